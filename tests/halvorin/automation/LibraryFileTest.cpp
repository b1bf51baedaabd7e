// Reading sections out of library files: hand-built ELF files of both classes and byte orders, and the
// damaged ones a reader must refuse with the fault named.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "halvorin/automation/ElfFile.h"
#include "halvorin/automation/TypeLibraryInfo.h"
#include "tests/support/ErrorMatchers.h"

namespace {

using halvorin::automation::ElfFile;

struct Layout {
    bool is64;
    bool bigEndian;
};

// Overwrites width bytes in place and never grows out, so out must already reach offset + width.
// The value 0x0102 with width 2 becomes 02 01 in little-endian order and 01 02 in big-endian.
void Put(std::string& out, size_t offset, uint64_t value, size_t width, bool bigEndian) {
    for (size_t i = 0; i < width; ++i)
        out[offset + i] = static_cast<char>((value >> (8 * (bigEndian ? width - 1 - i : i))) & 0xFF);
}

// Header, section contents, the name table, then the section headers: null, the given sections, the names.
std::string BuildElf(Layout layout, const std::vector<std::pair<std::string, std::string>>& sections) {
    const size_t headerSize = layout.is64 ? 64 : 52, entrySize = layout.is64 ? 64 : 40;
    std::string file(headerSize, '\0');
    // The literal is split because a hex escape takes in all hex digits that follow it: in one
    // piece, the E would become part of the escape.
    file.replace(0, 4,
                 "\x7F"
                 "ELF");
    // Class, byte order and version are single bytes, so a reader can take them before it knows
    // how to locate or decode any wider field.
    file[4] = layout.is64 ? 2 : 1;
    file[5] = layout.bigEndian ? 2 : 1;
    file[6] = 1;
    std::vector<std::pair<uint64_t, uint64_t>> placed;  // offset, size
    // Offset 0 of the name table holds the empty name, which the zeroed null section refers to.
    std::string names(1, '\0');
    std::vector<uint64_t> nameAt;
    for (const auto& [name, data] : sections) {
        placed.emplace_back(file.size(), data.size());
        file += data;
        // A section header refers to its name by where it starts: .text, added first, gets 1, and
        // a name after it gets 7, past five letters and a zero byte.
        nameAt.push_back(names.size());
        names += name + '\0';
    }
    // The name table lists its own name too, so that name goes in before the table's size is
    // recorded.
    nameAt.push_back(names.size());
    names += std::string(".shstrtab") + '\0';
    placed.emplace_back(file.size(), names.size());
    file += names;

    const uint64_t tableOffset = file.size();
    const size_t count = sections.size() + 2;
    file.resize(file.size() + count * entrySize, '\0');
    auto put = [&](size_t at, uint64_t v, size_t w) { Put(file, at, v, w, layout.bigEndian); };
    put(16, 3, 2);  // a shared object
    put(layout.is64 ? 40 : 32, tableOffset, layout.is64 ? 8 : 4);
    put(layout.is64 ? 58 : 46, entrySize, 2);
    put(layout.is64 ? 60 : 48, count, 2);
    put(layout.is64 ? 62 : 50, count - 1, 2);
    // Entry 0 stays all zeros as the null section; nameAt and placed have no element for it, hence
    // i - 1.
    for (size_t i = 1; i < count; ++i) {
        const size_t e = tableOffset + i * entrySize;
        put(e, nameAt[i - 1], 4);
        put(e + 4, i == count - 1 ? 3 : 1, 4);  // the name table, or program data
        put(e + (layout.is64 ? 24 : 16), placed[i - 1].first, layout.is64 ? 8 : 4);
        put(e + (layout.is64 ? 32 : 20), placed[i - 1].second, layout.is64 ? 8 : 4);
    }
    return file;
}

class LibraryFileTest : public testing::Test {
protected:
    // A missing file makes remove return false rather than throw, so tests that wrote nothing, or
    // removed the file themselves, also pass through here.
    void TearDown() override { std::filesystem::remove(path_); }
    const std::string& Write(const std::string& bytes) {
        // The temporary stream is closed at the end of this statement, so the bytes are written
        // out before a reader opens the path. Opening it truncates what an earlier case left
        // there.
        std::ofstream(path_, std::ios::binary) << bytes;
        return path_;
    }
    std::string Failure(const std::string& what) const { return "library file '" + path_ + "': " + what; }

    std::string path_ = testing::TempDir() + "library-file-" + std::to_string(getpid()) + ".so";
};

TEST_F(LibraryFileTest, ReadsANamedSectionInEveryClassAndByteOrder) {
    for (Layout layout : {Layout{true, false}, Layout{true, true}, Layout{false, false}, Layout{false, true}}) {
        SCOPED_TRACE(std::string(layout.is64 ? "64" : "32") + (layout.bigEndian ? " big" : " little"));
        // The length 3 is given because the contents hold a zero byte; built from the bare
        // literal, the string would end after the brace, and a reader that stopped at zero bytes
        // would go unnoticed.
        ElfFile file(Write(BuildElf(layout, {{".text", "code"}, {".pelmorix.typelib", std::string("{\0}", 3)}})));
        EXPECT_TRUE(file.HasSection(".text"));
        // .pelmorix is only the beginning of a section name that exists, so names must match
        // whole.
        EXPECT_FALSE(file.HasSection(".pelmorix"));
        EXPECT_EQ(file.Section(".pelmorix.typelib"), std::string("{\0}", 3));
        EXPECT_EQ(file.Section(".text"), "code");
        EXPECT_SCRIPT_ERROR(file.Section(".pelmorix.version"), platform::errors::FileAccess,
                            Failure("it has no section .pelmorix.version"));
    }
}

TEST_F(LibraryFileTest, RefusesDamagedFilesNamingTheFault) {
    const std::string good = BuildElf({true, false}, {{".pelmorix.typelib", "payload"}});
    // Here 64 header bytes, 7 of payload and 29 of names put the table at offset 100 of a 292-byte
    // file.
    const size_t table = good.size() - 3 * 64;  // the section headers: null, the section, the names
    auto patched = [&](size_t at, uint64_t value, size_t width) {
        std::string bytes = good;
        Put(bytes, at, value, width, false);
        return bytes;
    };
    // Each patch hits one field of the 64-bit little-endian layout: in the file header 4 is the
    // class, 40 the table offset, 58 the header size, 60 the count and 62 the name table index; in
    // the section's own header, at table + 64, 0 is the name and 32 the size. Cutting at table +
    // 100 ends the file inside that header, which runs from 64 to 128.
    const std::pair<std::string, std::string> cases[] = {
        {"plain text, long enough", "it is not an ELF file"},
        {"\x7F"
         "ELF",
         "it is not an ELF file"},
        {good.substr(0, table + 100), "a section header lies beyond the end of the file"},
        {patched(table + 64 + 32, 1u << 30, 8), "section .pelmorix.typelib lies beyond the end of the file"},
        {patched(table + 64, 5000, 4), "a section name lies outside the section name table"},
        {patched(62, 7, 2), "its section name table index is out of range"},
        {patched(60, 60000, 2), "its section count 60000 exceeds the file"},
        {patched(58, 16, 2), "its section header size 16 is too small"},
        {patched(40, 0, 8), "it has no section headers"},
        {patched(4, 3, 1), "unknown ELF class 3"},
    };
    for (const auto& [bytes, fault] : cases) {
        Write(bytes);
        // Opening and reading stand in one expression, so a case passes whether the constructor or
        // Section reports the fault.
        EXPECT_SCRIPT_ERROR(ElfFile(path_).Section(".pelmorix.typelib"), platform::errors::FileAccess, Failure(fault));
    }
    std::filesystem::remove(path_);
    // Braces make this a temporary built from the member; ElfFile(path_) as a statement of its own
    // would declare a new variable called path_.
    EXPECT_SCRIPT_ERROR(ElfFile{path_}, platform::errors::FileAccess, Failure("it cannot be opened"));
}

TEST_F(LibraryFileTest, ALibraryWithoutATypeLibrarySaysSo) {
    const std::string platformLibrary = PELMORIX_BIN_DIR "/libplatform.so";
    ElfFile file(platformLibrary);
    EXPECT_TRUE(file.HasSection(".text"));
    EXPECT_SCRIPT_ERROR(halvorin::automation::ReadTypeLibraryInfo(platformLibrary), platform::errors::FileAccess,
                        "library file '" + platformLibrary + "': it has no section .pelmorix.typelib");
}

TEST(TypeLibraryInfoParse, NamesThePlaceOfAFault) {
    const std::string prefix = "library file 'x.so': section .pelmorix.typelib is malformed at ";
    // Valid up to the types, so the first fault met lies in what a case appends: the array and the
    // closing brace.
    const std::string head =
        R"({"format": "pelmorix-typelib", "formatVersion": 1, "name": "L", "libid": "{4A47E93F-4CC6-4A75-A88C-90CF17A29263}",
            "version": "1.0", "lcid": 0, "platform": "linux", "references": [], "types": )";
    // The cases go from the outside in: syntax, document, type, member. The place is a path with
    // indices from 0, so types[0].members[0].kind is the kind of the first member of the first
    // type.
    const std::pair<std::string, std::string> cases[] = {
        {"{", "the start: not JSON"},
        {R"({"format": "other", "formatVersion": 1})", "the document: not of the format pelmorix-typelib"},
        {R"({"format": "pelmorix-typelib", "formatVersion": 2})", "the document: format version 2 is not supported"},
        {head + R"([{"kind": "interface", "name": "I", "flags": []}]})", "types[0]: no \"guid\""},
        {head + R"([{"kind": "coclass", "name": "C", "guid": "{nope}", "flags": []}]})",
         "types[0].guid: not a GUID: {nope}"},
        {head + R"([{"kind": "coclass", "name": "C", "guid": "{4A47E93F-4CC6-4A75-A88C-90CF17A29263}", "flags": [],
                     "interfaces": []}]})",
         "types[0]: no default interface"},
        {head + R"([{"kind": "interface", "name": "I", "guid": "{4A47E93F-4CC6-4A75-A88C-90CF17A29263}", "flags": [],
                     "base": {"name": "IDispatch"}, "members": [{"name": "M", "dispId": 1, "kind": "event",
                     "result": "Empty", "params": []}]}]})",
         "types[0].members[0].kind: unknown member kind event"},
    };
    for (const auto& [json, fault] : cases)
        EXPECT_SCRIPT_ERROR(halvorin::automation::ParseTypeLibraryInfo(json, "x.so"), platform::errors::FileAccess,
                            prefix + fault);
}

}  // namespace
