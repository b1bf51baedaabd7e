// Reading resources out of library files: hand-built ELF files of both classes and byte orders, and the
// damaged ones a reader must refuse with the fault named; and finding the file that holds loaded code.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/LibraryResources.h"
#include "tests/support/ErrorMatchers.h"

namespace {

using platform::LibraryPathContaining;
using platform::ReadLibraryResource;

// Checks the resource reader against ELF files built in memory, and the lookup of the library file
// that contains an address. BuildElf lays out a small valid file for a given class and byte order,
// using Put for each number; the fixture's Write stores it at a path of its own, and
// ReadLibraryResource reads it back by section name. Damaged files are made by cutting a good one
// short or patching one field, so each case differs from a valid file in a single place. The last
// tests use libraries that were really built and loaded.
struct Layout {
    bool is64;
    bool bigEndian;
};

void Put(std::string& out, size_t offset, uint64_t value, size_t width, bool bigEndian) {
    // Overwrites bytes in place and does not grow the string, so the range must already exist. The
    // value 0x0102 in two bytes becomes 01 02 in big-endian order and 02 01 in little-endian
    // order.
    for (size_t i = 0; i < width; ++i)
        out[offset + i] = static_cast<char>((value >> (8 * (bigEndian ? width - 1 - i : i))) & 0xFF);
}

// Header, section contents, the name table, then the section headers: null, the given sections, the names.
std::string BuildElf(Layout layout, const std::vector<std::pair<std::string, std::string>>& sections) {
    const size_t headerSize = layout.is64 ? 64 : 52, entrySize = layout.is64 ? 64 : 40;
    std::string file(headerSize, '\0');
    file.replace(0, 4,
                 "\x7F"
                 "ELF");
    file[4] = layout.is64 ? 2 : 1;
    file[5] = layout.bigEndian ? 2 : 1;
    file[6] = 1;
    std::vector<std::pair<uint64_t, uint64_t>> placed;  // offset, size
    // The table starts with a zero byte so that offset 0 is the empty name, which the null section
    // uses.
    std::string names(1, '\0');
    std::vector<uint64_t> nameAt;
    for (const auto& [name, data] : sections) {
        placed.emplace_back(file.size(), data.size());
        file += data;
        // Taken before the name is appended, so it is the offset where the name starts. With .text
        // and .pelmorix.typelib the offsets are 1 and 7, and .shstrtab follows at 25.
        nameAt.push_back(names.size());
        names += name + '\0';
    }
    nameAt.push_back(names.size());
    names += std::string(".shstrtab") + '\0';
    placed.emplace_back(file.size(), names.size());
    file += names;

    const uint64_t tableOffset = file.size();
    // Two more than the given sections: the null header in front and the name table at the end.
    const size_t count = sections.size() + 2;
    // Filling with zeros completes the null header and every field that is not set below.
    file.resize(file.size() + count * entrySize, '\0');
    auto put = [&](size_t at, uint64_t v, size_t w) { Put(file, at, v, w, layout.bigEndian); };
    put(16, 3, 2);  // a shared object
    put(layout.is64 ? 40 : 32, tableOffset, layout.is64 ? 8 : 4);
    put(layout.is64 ? 58 : 46, entrySize, 2);
    put(layout.is64 ? 60 : 48, count, 2);
    // The name table is the last section, so its index is one less than the count.
    put(layout.is64 ? 62 : 50, count - 1, 2);
    // Starts at 1 to leave the null header zero. That header has no entry in nameAt or placed,
    // hence the i - 1 in both.
    for (size_t i = 1; i < count; ++i) {
        const size_t e = tableOffset + i * entrySize;
        put(e, nameAt[i - 1], 4);
        put(e + 4, i == count - 1 ? 3 : 1, 4);  // the name table, or program data
        put(e + (layout.is64 ? 24 : 16), placed[i - 1].first, layout.is64 ? 8 : 4);
        put(e + (layout.is64 ? 32 : 20), placed[i - 1].second, layout.is64 ? 8 : 4);
    }
    return file;
}

std::string Resolved(const std::string& path) {
    // With a null buffer realpath allocates the result with malloc, so it has to be released with
    // free. If the path cannot be resolved, it is returned unchanged.
    std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), &std::free);
    return resolved ? std::string(resolved.get()) : path;
}

class LibraryResourceTest : public testing::Test {
protected:
    // Removing a file that is already gone is not an error, so a test may delete it itself.
    void TearDown() override { std::filesystem::remove(path_); }
    const std::string& Write(const std::string& bytes) {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before a test reads it. Earlier contents are replaced.
        std::ofstream(path_, std::ios::binary) << bytes;
        return path_;
    }
    std::string Failure(const std::string& what) const { return "library file '" + path_ + "': " + what; }

    // The process id keeps test processes that run at the same time from writing to the same file.
    std::string path_ = testing::TempDir() + "library-resource-" + std::to_string(getpid()) + ".so";
};

TEST_F(LibraryResourceTest, ReadsANamedResourceInEveryClassAndByteOrder) {
    for (Layout layout : {Layout{true, false}, Layout{true, true}, Layout{false, false}, Layout{false, true}}) {
        SCOPED_TRACE(std::string(layout.is64 ? "64" : "32") + (layout.bigEndian ? " big" : " little"));
        // The length 3 is given because the data contains a zero byte, where a plain literal would
        // end. It shows that contents are read by size and not as a C string.
        Write(BuildElf(layout, {{".text", "code"}, {".pelmorix.typelib", std::string("{\0}", 3)}}));
        EXPECT_EQ(ReadLibraryResource(path_, ".pelmorix.typelib"), std::string("{\0}", 3));
        EXPECT_EQ(ReadLibraryResource(path_, ".text"), "code");
        // A name must match in full: .pelmorix is only the beginning of a section that does exist.
        EXPECT_SCRIPT_ERROR(ReadLibraryResource(path_, ".pelmorix"), platform::errors::FileAccess,
                            Failure("it has no section .pelmorix"));
        EXPECT_SCRIPT_ERROR(ReadLibraryResource(path_, ".pelmorix.version"), platform::errors::FileAccess,
                            Failure("it has no section .pelmorix.version"));
    }
}

TEST_F(LibraryResourceTest, RefusesDamagedFilesNamingTheFault) {
    const std::string good = BuildElf({true, false}, {{".pelmorix.typelib", "payload"}});
    // The file is 292 bytes long: a 64-byte header, 7 bytes of payload, 29 of names, then three
    // 64-byte headers starting at 100.
    const size_t table = good.size() - 3 * 64;  // the section headers: null, the section, the names
    auto patched = [&](size_t at, uint64_t value, size_t width) {
        std::string bytes = good;
        Put(bytes, at, value, width, false);
        return bytes;
    };
    // Offsets below 64 patch the file header; table + 64 is the header of the payload section and
    // table + 128 that of the name table. Cutting at table + 100 leaves 200 bytes, though the
    // second section header ends at 228. The offsets close to UINT64_MAX would wrap round when a
    // size is added: UINT64_MAX - 63 plus 64 is 0, so a simple test of the sum against the file
    // size would accept it.
    const std::pair<std::string, std::string> cases[] = {
        {"plain text, long enough", "it is not an ELF file"},
        {"\x7F"
         "ELF",
         "it is not an ELF file"},
        {good.substr(0, table + 100), "a section header lies beyond the end of the file"},
        {patched(40, UINT64_MAX - 63, 8), "a section header lies beyond the end of the file"},
        {patched(table + 64 + 32, 1u << 30, 8), "section .pelmorix.typelib lies beyond the end of the file"},
        {patched(table + 64 + 24, UINT64_MAX, 8), "section .pelmorix.typelib lies beyond the end of the file"},
        {patched(table + 64 + 4, 8, 4), "section .pelmorix.typelib has no contents in the file"},
        {patched(table + 128 + 4, 8, 4), "its section name table has no contents"},
        {patched(table + 64, 5000, 4), "a section name lies outside the section name table"},
        {patched(62, 7, 2), "its section name table index is out of range"},
        {patched(60, 60000, 2), "its section count 60000 exceeds the file"},
        {patched(58, 16, 2), "its section header size 16 is too small"},
        {patched(40, 0, 8), "it has no section headers"},
        {patched(4, 3, 1), "unknown ELF class 3"},
        {patched(5, 0, 1), "unknown ELF byte order 0"},
    };
    for (const auto& [bytes, fault] : cases) {
        SCOPED_TRACE(fault);
        Write(bytes);
        EXPECT_SCRIPT_ERROR(ReadLibraryResource(path_, ".pelmorix.typelib"), platform::errors::FileAccess,
                            Failure(fault));
    }
    // With the file deleted, the same call has to fail at opening instead.
    std::filesystem::remove(path_);
    EXPECT_SCRIPT_ERROR(ReadLibraryResource(path_, ".pelmorix.typelib"), platform::errors::FileAccess,
                        Failure("it cannot be opened"));
}

// A count of 0 or an index of 0xFFFF in the file header is therefore not a fault in itself, unlike
// the index 7 refused above. Here section 0 supplies 3 sections and index 2.
TEST_F(LibraryResourceTest, ManySectionsKeepTheirCountAndNameTableInSectionZero) {
    std::string bytes = BuildElf({false, true}, {{".pelmorix.version", "v1"}});
    const size_t table = bytes.size() - 3 * 40;
    Put(bytes, 48, 0, 2, true);          // the count: see section 0
    Put(bytes, 50, 0xFFFF, 2, true);     // the name table's index: see section 0
    Put(bytes, table + 20, 3, 4, true);  // section 0's size field holds the count
    Put(bytes, table + 24, 2, 4, true);  // and its link field the name table's index
    Write(bytes);
    EXPECT_EQ(ReadLibraryResource(path_, ".pelmorix.version"), "v1");
}

TEST(LibraryResource, ABuiltLibraryHasItsCodeAndNoTypeLibrary) {
    const std::string platformLibrary = PELMORIX_BIN_DIR "/libplatform.so";
    EXPECT_FALSE(ReadLibraryResource(platformLibrary, ".text").empty());
    EXPECT_SCRIPT_ERROR(ReadLibraryResource(platformLibrary, ".pelmorix.typelib"), platform::errors::FileAccess,
                        "library file '" + platformLibrary + "': it has no section .pelmorix.typelib");
}

TEST(LibraryPathContaining, NamesTheAbsolutePathOfTheFileHoldingTheAddress) {
    EXPECT_EQ(LibraryPathContaining(reinterpret_cast<const void*>(&platform::ReadLibraryResource)),
              Resolved(PELMORIX_BIN_DIR "/libplatform.so"));

    // Loaded under a name relative to the working folder: the loader reports that name as given.
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(PELMORIX_BIN_DIR);
    void* handle = dlopen("./libtestlib_agreeing.so", RTLD_NOW | RTLD_LOCAL);
    // The symbol is looked up only if the library was loaded; otherwise the path stays empty and
    // the assertion on the handle reports the failure.
    void* entry = handle ? dlsym(handle, "DllGetClassObject") : nullptr;
    // Has to run before the working folder is put back, since the relative name the loader reports
    // is only meaningful from this folder.
    std::string found = entry ? LibraryPathContaining(entry) : std::string();
    // Restored ahead of the assertions, because a failing ASSERT leaves the test at once and later
    // tests would run in the wrong folder.
    std::filesystem::current_path(before);
    ASSERT_NE(handle, nullptr) << dlerror();
    EXPECT_EQ(found, Resolved(PELMORIX_BIN_DIR "/libtestlib_agreeing.so"));
    dlclose(handle);
}

TEST(LibraryPathContaining, AnAddressNoFileHoldsIsRefused) {
    EXPECT_SCRIPT_ERROR_NUMBER(LibraryPathContaining(nullptr), platform::errors::FileAccess);
    // A stack address is valid memory but belongs to no library file, so it is refused just like
    // null.
    int onTheStack = 0;
    EXPECT_SCRIPT_ERROR_NUMBER(LibraryPathContaining(&onTheStack), platform::errors::FileAccess);
}

}  // namespace
