#pragma once
// Sections of a library file, read by name from its ELF section headers. Every offset and size the file
// declares is checked against the file's length before it is used.
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace halvorin::automation {

class ElfFile {
public:
    // Raises errors::FileAccess naming the file when it cannot be read, is not an ELF file or its section
    // headers are damaged.
    explicit ElfFile(std::string path);

    const std::string& Path() const { return path_; }
    bool HasSection(std::string_view name) const;
    // The section's bytes; errors::FileAccess naming file and section when there is no such section.
    std::string Section(std::string_view name);

private:
    struct SectionHeader {
        std::string name;
        uint32_t type = 0;
        uint64_t offset = 0;
        uint64_t size = 0;
    };

    [[noreturn]] void Fail(const std::string& what) const;
    std::string Read(uint64_t offset, uint64_t length, const std::string& what);
    uint64_t Field(const std::string& bytes, size_t offset, size_t width) const;

    std::string path_;
    std::ifstream in_;
    uint64_t size_ = 0;
    bool bigEndian_ = false;
    std::vector<SectionHeader> sections_;
};

}  // namespace halvorin::automation
