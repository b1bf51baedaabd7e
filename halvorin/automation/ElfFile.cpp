/*
 * Reads the section headers of an ELF file once, in the constructor, and keeps the name, type,
 * place and size of each section; contents are fetched only when Section asks for them. Bytes come
 * in through Read, which checks the range against size_, and Field decodes numbers in the file's
 * byte order. The constructor must therefore set size_ before the first Read and bigEndian_ before
 * the first Field. Damage is reported through Fail, which names the file.
 */
#include "halvorin/automation/ElfFile.h"

#include "platform/ScriptError.h"

namespace halvorin::automation {

namespace {

constexpr uint32_t NoBits = 8;  // a section that occupies no space in the file
constexpr uint64_t ExtendedIndex = 0xFFFF;

}  // namespace

// in_ is opened from the member path_, not from the parameter, which has been moved from by then;
// this relies on path_ being declared before in_.
ElfFile::ElfFile(std::string path) : path_(std::move(path)), in_(path_, std::ios::binary) {
    if (!in_) Fail("it cannot be opened");
    in_.seekg(0, std::ios::end);
    size_ = static_cast<uint64_t>(in_.tellg());
    if (size_ < 16) Fail("it is not an ELF file");
    std::string ident = Read(0, 16, "the identification");
    if (ident.compare(0, 4,
                      "\x7F"
                      "ELF") != 0)
        Fail("it is not an ELF file");
    if (ident[4] != 1 && ident[4] != 2) Fail("unknown ELF class " + std::to_string(int(ident[4])));
    if (ident[5] != 1 && ident[5] != 2) Fail("unknown ELF byte order " + std::to_string(int(ident[5])));
    // The class decides the layout: the same header fields lie at other offsets and have other
    // widths in 32-bit and 64-bit files.
    const bool is64 = ident[4] == 2;
    bigEndian_ = ident[5] == 2;

    std::string header = Read(0, is64 ? 64 : 52, "the ELF header");
    const uint64_t tableOffset = is64 ? Field(header, 40, 8) : Field(header, 32, 4);
    const uint64_t entrySize = Field(header, is64 ? 58 : 46, 2);
    uint64_t count = Field(header, is64 ? 60 : 48, 2);
    uint64_t namesIndex = Field(header, is64 ? 62 : 50, 2);
    const size_t entryBytes = is64 ? 64 : 40;
    if (tableOffset == 0) Fail("it has no section headers");
    // Larger entries are accepted: the table is stepped by entrySize while only the first
    // entryBytes are read. The check also keeps a zero out of the division below.
    if (entrySize < entryBytes) Fail("its section header size " + std::to_string(entrySize) + " is too small");

    auto entry = [&](uint64_t i) { return Read(tableOffset + i * entrySize, entryBytes, "a section header"); };
    // With very many sections the real count and the name table's index are kept in section 0.
    if (count == 0 || namesIndex == ExtendedIndex) {
        std::string first = entry(0);
        if (count == 0) count = is64 ? Field(first, 32, 8) : Field(first, 20, 4);
        if (namesIndex == ExtendedIndex) namesIndex = Field(first, is64 ? 40 : 24, 4);
    }
    // Bounds the count before memory is reserved for it. With 64-byte entries, a file of 1000
    // bytes can hold at most 15.
    if (count > size_ / entrySize) Fail("its section count " + std::to_string(count) + " exceeds the file");
    if (namesIndex >= count) Fail("its section name table index is out of range");

    // The entries are kept raw at first because the name table is itself one of them and can stand
    // anywhere, so no name can be resolved until it is read.
    std::vector<std::string> raw;
    raw.reserve(count);
    for (uint64_t i = 0; i < count; ++i) raw.push_back(entry(i));
    auto place = [&](const std::string& e, SectionHeader& s) {
        s.type = static_cast<uint32_t>(Field(e, 4, 4));
        s.offset = is64 ? Field(e, 24, 8) : Field(e, 16, 4);
        s.size = is64 ? Field(e, 32, 8) : Field(e, 20, 4);
    };
    SectionHeader namesSection;
    place(raw[namesIndex], namesSection);
    if (namesSection.type == NoBits) Fail("its section name table has no contents");
    std::string names = Read(namesSection.offset, namesSection.size, "the section name table");
    for (const auto& e : raw) {
        SectionHeader s;
        place(e, s);
        uint64_t nameAt = Field(e, 0, 4);
        if (nameAt >= names.size()) Fail("a section name lies outside the section name table");
        // The search for the terminator stays inside the table, so a name running off its end is
        // reported instead of read.
        size_t end = names.find('\0', static_cast<size_t>(nameAt));
        if (end == std::string::npos) Fail("a section name is not terminated");
        s.name = names.substr(static_cast<size_t>(nameAt), end - static_cast<size_t>(nameAt));
        sections_.push_back(std::move(s));
    }
}

bool ElfFile::HasSection(std::string_view name) const {
    for (const auto& s : sections_)
        if (s.name == name) return true;
    return false;
}

// When several sections share the name, the first in table order is used.
std::string ElfFile::Section(std::string_view name) {
    for (const auto& s : sections_) {
        if (s.name != name) continue;
        if (s.type == NoBits) Fail("section " + s.name + " has no contents in the file");
        return Read(s.offset, s.size, "section " + s.name);
    }
    Fail("it has no section " + std::string(name));
}

void ElfFile::Fail(const std::string& what) const {
    throw platform::ScriptError(platform::errors::FileAccess, "library file '" + path_ + "': " + what);
}

std::string ElfFile::Read(uint64_t offset, uint64_t length, const std::string& what) {
    // Subtracting instead of adding avoids overflow with huge declared values. With a size of 100
    // and an offset of 90, a length of 20 exceeds the remaining 10 and fails.
    if (offset > size_ || length > size_ - offset) Fail(what + " lies beyond the end of the file");
    std::string bytes(static_cast<size_t>(length), '\0');
    // An earlier failed read leaves error flags on the stream that would make this seek and read
    // fail as well.
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(offset));
    if (!in_.read(bytes.data(), static_cast<std::streamsize>(length))) Fail("cannot read " + what);
    return bytes;
}

// The caller must pass enough bytes for offset + width. The bytes 01 02 give 0x0201 in a
// little-endian file and 0x0102 in a big-endian one.
uint64_t ElfFile::Field(const std::string& bytes, size_t offset, size_t width) const {
    uint64_t v = 0;
    for (size_t i = 0; i < width; ++i) {
        // Where char is signed, a byte of 0x80 or more would otherwise widen to a negative number
        // and set all the higher bits.
        auto b = static_cast<uint8_t>(bytes[offset + i]);
        v |= uint64_t{b} << (8 * (bigEndian_ ? width - 1 - i : i));
    }
    return v;
}

}  // namespace halvorin::automation
