// Resources are ELF sections, found through the section headers. Every offset, size and count the file
// declares is checked against the file's length before it is used, so a truncated or forged file can make
// the reader neither read past the end nor allocate without bound.
#include "platform/LibraryResources.h"

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <vector>

#include "platform/ScriptError.h"

namespace platform {

namespace {

constexpr uint32_t NoBits = 8;  // a section that occupies no space in the file
constexpr uint64_t ExtendedIndex = 0xFFFF;

// Offset and size are as the file declares them; they stay unchecked until Read is called with
// them.
struct Section {
    std::string name;
    uint32_t type = 0;
    uint64_t offset = 0;
    uint64_t size = 0;
};

// The constructor indexes the sections by parsing their headers; section bytes are read from the
// still open stream only when Contents asks for them.
class ElfFile {
public:
    explicit ElfFile(const std::string& path) : path_(path), in_(path, std::ios::binary) {
        if (!in_) Fail("it cannot be opened");
        in_.seekg(0, std::ios::end);
        // Must be known before ReadSectionHeaders runs, since Read checks its ranges against it.
        size_ = static_cast<uint64_t>(in_.tellg());
        ReadSectionHeaders();
    }

    std::string Contents(std::string_view name) {
        // When several sections share a name, the first in header order wins.
        for (const auto& s : sections_) {
            if (s.name != name) continue;
            if (s.type == NoBits) Fail("section " + s.name + " has no contents in the file");
            return Read(s.offset, s.size, "section " + s.name);
        }
        Fail("it has no section " + std::string(name));
    }

private:
    [[noreturn]] void Fail(const std::string& what) const {
        throw ScriptError(errors::FileAccess, "library file '" + path_ + "': " + what);
    }

    std::string Read(uint64_t offset, uint64_t length, const std::string& what) {
        // Comparing with the remaining length avoids the sum offset + length, which could wrap
        // around. For a 100-byte file, offset 90 and length 20 fail because 20 > 10. Testing the
        // offset first keeps the subtraction from going below zero.
        if (offset > size_ || length > size_ - offset) Fail(what + " lies beyond the end of the file");
        std::string bytes(static_cast<size_t>(length), '\0');
        in_.clear();
        in_.seekg(static_cast<std::streamoff>(offset));
        if (!in_.read(bytes.data(), static_cast<std::streamsize>(length))) Fail("cannot read " + what);
        return bytes;
    }

    // Assembles an unsigned number in the file's byte order, whatever the host's. The bytes 12 34
    // give 0x1234 when bigEndian_ is set and 0x3412 otherwise. The caller must make sure that
    // offset + width lies within `bytes`.
    uint64_t Field(const std::string& bytes, size_t offset, size_t width) const {
        uint64_t v = 0;
        for (size_t i = 0; i < width; ++i) {
            auto b = static_cast<uint8_t>(bytes[offset + i]);
            v |= uint64_t{b} << (8 * (bigEndian_ ? width - 1 - i : i));
        }
        return v;
    }

    void ReadSectionHeaders() {
        if (size_ < 16) Fail("it is not an ELF file");
        std::string ident = Read(0, 16, "the identification");
        if (ident.compare(0, 4,
                          "\x7F"
                          "ELF") != 0)
            Fail("it is not an ELF file");
        if (ident[4] != 1 && ident[4] != 2) Fail("unknown ELF class " + std::to_string(int(ident[4])));
        if (ident[5] != 1 && ident[5] != 2) Fail("unknown ELF byte order " + std::to_string(int(ident[5])));
        const bool is64 = ident[4] == 2;
        // Has to be set before the first Field call, as Field decodes by it.
        bigEndian_ = ident[5] == 2;

        std::string header = Read(0, is64 ? 64 : 52, "the ELF header");
        const uint64_t tableOffset = is64 ? Field(header, 40, 8) : Field(header, 32, 4);
        const uint64_t entrySize = Field(header, is64 ? 58 : 46, 2);
        uint64_t count = Field(header, is64 ? 60 : 48, 2);
        uint64_t namesIndex = Field(header, is64 ? 62 : 50, 2);
        const size_t entryBytes = is64 ? 64 : 40;
        if (tableOffset == 0) Fail("it has no section headers");
        // Entries may be larger than the part read here, but not smaller. This also rules out
        // zero, by which the checks below would otherwise divide.
        if (entrySize < entryBytes) Fail("its section header size " + std::to_string(entrySize) + " is too small");

        auto entry = [&](uint64_t i) {
            // Divided rather than multiplied, so a forged offset cannot wrap around to a valid one.
            if (tableOffset > size_ || i > (size_ - tableOffset) / entrySize)
                Fail("a section header lies beyond the end of the file");
            // Steps by the declared entry size but reads only the fields known here. Read still
            // has to check the end: with a 1000-byte file, a table at 900 and 64-byte entries,
            // index 1 passes the division (100 / 64 = 1), yet 964 + 64 exceeds 1000.
            return Read(tableOffset + i * entrySize, entryBytes, "a section header");
        };
        // With very many sections the real count and the name table's index are kept in section 0.
        if (count == 0 || namesIndex == ExtendedIndex) {
            std::string first = entry(0);
            if (count == 0) count = is64 ? Field(first, 32, 8) : Field(first, 20, 4);
            if (namesIndex == ExtendedIndex) namesIndex = Field(first, is64 ? 40 : 24, 4);
        }
        // Bounds the reserve below: a 6400-byte file with 64-byte entries can declare at most 100
        // sections.
        if (count > size_ / entrySize) Fail("its section count " + std::to_string(count) + " exceeds the file");
        // Also refuses a count that is still zero, so raw[namesIndex] below exists.
        if (namesIndex >= count) Fail("its section name table index is out of range");

        std::vector<std::string> raw;
        raw.reserve(count);
        // The headers are collected first because names can be resolved only once the name table,
        // itself one of these sections, has been read.
        for (uint64_t i = 0; i < count; ++i) raw.push_back(entry(i));
        // Leaves the name empty; the loop below fills it in from the name table.
        auto place = [&](const std::string& e) {
            Section s;
            s.type = static_cast<uint32_t>(Field(e, 4, 4));
            s.offset = is64 ? Field(e, 24, 8) : Field(e, 16, 4);
            s.size = is64 ? Field(e, 32, 8) : Field(e, 20, 4);
            return s;
        };
        const Section namesSection = place(raw[namesIndex]);
        if (namesSection.type == NoBits) Fail("its section name table has no contents");
        const std::string names = Read(namesSection.offset, namesSection.size, "the section name table");
        for (const auto& e : raw) {
            Section s = place(e);
            const uint64_t nameAt = Field(e, 0, 4);
            if (nameAt >= names.size()) Fail("a section name lies outside the section name table");
            const size_t end = names.find('\0', static_cast<size_t>(nameAt));
            if (end == std::string::npos) Fail("a section name is not terminated");
            // A name may start inside another one: in a table holding a zero byte and then
            // ".rela.text", offset 1 gives ".rela.text" and offset 6 gives ".text".
            s.name = names.substr(static_cast<size_t>(nameAt), end - static_cast<size_t>(nameAt));
            sections_.push_back(std::move(s));
        }
    }

    std::string path_;
    std::ifstream in_;
    uint64_t size_ = 0;
    bool bigEndian_ = false;
    std::vector<Section> sections_;
};

}  // namespace

// Opens and parses the file anew at each call; the returned bytes are a copy that outlives the
// reader.
std::string ReadLibraryResource(const std::string& libraryPath, std::string_view name) {
    return ElfFile(libraryPath).Contents(name);
}

// Asks the loader which loaded object covers the address, then turns that object's file name into
// an absolute path without symbolic links.
std::string LibraryPathContaining(const void* address) {
    Dl_info info{};
    if (dladdr(address, &info) == 0 || !info.dli_fname || !*info.dli_fname) {
        char text[32];
        std::snprintf(text, sizeof text, "%p", address);
        throw ScriptError(errors::FileAccess, std::string("no loaded library holds the address ") + text);
    }
    // The loader reports the name it was given, which may be relative to the working folder of that moment.
    std::unique_ptr<char, decltype(&std::free)> resolved(realpath(info.dli_fname, nullptr), &std::free);
    // realpath returns null when the name no longer leads to a file, for instance after the
    // library was moved or deleted while loaded.
    if (!resolved)
        throw ScriptError(errors::FileAccess,
                          std::string("library file '") + info.dli_fname + "' cannot be resolved to an absolute path");
    return resolved.get();
}

}  // namespace platform
