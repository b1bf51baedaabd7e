#pragma once
// Reads one section of a library file by its name, the way registration reads the component's type library
// back from the file it was loaded from.
#include <string>
#include <string_view>

namespace pelmorix::library {

// The bytes of the section. Raises errors::FileAccess naming the file and the fault when the file cannot
// be read, is not an ELF file, is damaged, or has no section of that name.
std::string ReadElfSection(const std::string& path, std::string_view sectionName);

}  // namespace pelmorix::library
