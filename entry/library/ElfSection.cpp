/*
 * Finds one section of an ELF file by name and returns its bytes, for 32-bit and 64-bit files in
 * either byte order. FileBytes does the bounded reading and raises the errors, while Decoder turns
 * header bytes into numbers. ReadElfSection goes from the file header to the section header table,
 * then to the name table, and last through the entries one by one. Each step takes its offsets
 * from the step before, so the order is fixed.
 */
#include "entry/library/ElfSection.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <vector>

#include "platform/ScriptError.h"

namespace pelmorix::library {

namespace {

// A file read at chosen offsets: every read is checked against the file's size, so a truncated or forged
// header cannot make us read past the end or allocate without bound.
class FileBytes {
public:
    // Measuring the size leaves the read position at the end of the file; Read seeks before it
    // reads, so nothing depends on that position.
    explicit FileBytes(const std::string& path) : path_(path), in_(path, std::ios::binary) {
        if (!in_) Fail("it cannot be opened");
        in_.seekg(0, std::ios::end);
        size_ = static_cast<uint64_t>(in_.tellg());
    }

    [[noreturn]] void Fail(const std::string& what) const {
        throw platform::ScriptError(platform::errors::FileAccess, "library file '" + path_ + "': " + what);
    }

    uint64_t Size() const { return size_; }

    std::string Read(uint64_t offset, uint64_t length, const char* what) {
        // Comparing with size_ - offset avoids the sum offset + length, which could wrap around.
        // In a file of 100 bytes, offset 90 with length 20 fails because 20 > 10, while offset 100
        // with length 0 passes.
        if (offset > size_ || length > size_ - offset) Fail(std::string(what) + " lies beyond the end of the file");
        std::string bytes(static_cast<size_t>(length), '\0');
        in_.seekg(static_cast<std::streamoff>(offset));
        if (!in_.read(bytes.data(), static_cast<std::streamsize>(length))) Fail(std::string("cannot read ") + what);
        return bytes;
    }

private:
    std::string path_;
    std::ifstream in_;
    uint64_t size_ = 0;
};

class Decoder {
public:
    // Only a reference to the bytes is kept, so the string must outlive the decoder.
    Decoder(const std::string& bytes, bool bigEndian) : bytes_(bytes), bigEndian_(bigEndian) {}
    uint64_t Unsigned(size_t offset, size_t width) const {
        uint64_t v = 0;
        for (size_t i = 0; i < width; ++i) {
            // The cast to uint8_t matters because a char of 0x80 or more may be negative and would
            // fill the higher bytes with ones. The bytes 34 12 give 0x1234 in little-endian order
            // and 0x3412 in big-endian order.
            auto b = static_cast<uint8_t>(bytes_[offset + i]);
            v |= uint64_t{b} << (8 * (bigEndian_ ? width - 1 - i : i));
        }
        return v;
    }

private:
    const std::string& bytes_;
    bool bigEndian_;
};

}  // namespace

std::string ReadElfSection(const std::string& path, std::string_view sectionName) {
    FileBytes file(path);
    if (file.Size() < 16) file.Fail("not an ELF file");
    std::string ident = file.Read(0, 16, "the ELF identification");
    if (ident.compare(0, 4,
                      "\x7F"
                      "ELF") != 0)
        file.Fail("not an ELF file");
    const bool is64 = ident[4] == 2;
    if (ident[4] != 1 && !is64) file.Fail("unknown ELF class");
    if (ident[5] != 1 && ident[5] != 2) file.Fail("unknown ELF byte order");
    const bool bigEndian = ident[5] == 2;

    const size_t headerSize = is64 ? 64 : 52;
    std::string header = file.Read(0, headerSize, "the ELF header");
    Decoder h(header, bigEndian);
    const uint64_t sectionOffset = is64 ? h.Unsigned(40, 8) : h.Unsigned(32, 4);
    const uint64_t entrySize = h.Unsigned(is64 ? 58 : 46, 2);
    uint64_t count = h.Unsigned(is64 ? 60 : 48, 2);
    uint64_t namesIndex = h.Unsigned(is64 ? 62 : 50, 2);
    const size_t minEntry = is64 ? 64 : 40;
    if (sectionOffset == 0) file.Fail("the file has no section headers");
    if (entrySize < minEntry) file.Fail("the section header size is too small");

    // Entry i's fields: name, type, offset, size.
    auto entry = [&](uint64_t i) {
        // count is captured by reference, so this check follows the changes made to it below.
        if (i >= count) file.Fail("a section index is out of range");
        // Entries lie entrySize apart, but only the minEntry bytes with the known fields are read,
        // so larger entries are accepted.
        return file.Read(sectionOffset + i * entrySize, minEntry, "a section header");
    };
    auto offsetAndSize = [&](const std::string& e) {
        Decoder d(e, bigEndian);
        return std::pair{is64 ? d.Unsigned(24, 8) : d.Unsigned(16, 4), is64 ? d.Unsigned(32, 8) : d.Unsigned(20, 4)};
    };
    // Many sections: the real count and name table index sit in section 0.
    if (count == 0 || namesIndex == 0xFFFF) {
        count = std::max<uint64_t>(count, 1);
        std::string first = entry(0);
        Decoder d(first, bigEndian);
        // The header field is decoded again because count was raised to 1 above, just to let
        // entry(0) pass its range check.
        if (h.Unsigned(is64 ? 60 : 48, 2) == 0) count = is64 ? d.Unsigned(32, 8) : d.Unsigned(20, 4);
        if (namesIndex == 0xFFFF) namesIndex = d.Unsigned(is64 ? 40 : 24, 4);
    }
    // A division cannot overflow as count * entrySize could, and entrySize is not zero since it is
    // at least minEntry.
    if (count > file.Size() / entrySize) file.Fail("the section count exceeds the file");

    auto [namesOffset, namesSize] = offsetAndSize(entry(namesIndex));
    std::string names = file.Read(namesOffset, namesSize, "the section name table");
    for (uint64_t i = 0; i < count; ++i) {
        std::string e = entry(i);
        uint64_t nameAt = Decoder(e, bigEndian).Unsigned(0, 4);
        if (nameAt >= names.size()) file.Fail("a section name lies outside the name table");
        // A name runs from its offset to the next zero byte, so an offset into the middle of a
        // longer name works too: ".text" can be the tail of ".rela.text".
        size_t end = names.find('\0', static_cast<size_t>(nameAt));
        if (end == std::string::npos) file.Fail("a section name is not terminated");
        if (std::string_view(names).substr(nameAt, end - nameAt) != sectionName) continue;
        if (Decoder(e, bigEndian).Unsigned(4, 4) == 8)
            file.Fail("section " + std::string(sectionName) + " has no contents in the file");
        auto [offset, size] = offsetAndSize(e);
        return file.Read(offset, size, "the section");
    }
    file.Fail("no section " + std::string(sectionName));
}

}  // namespace pelmorix::library
