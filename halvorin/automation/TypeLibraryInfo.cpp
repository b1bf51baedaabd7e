/*
 * Prints a component library's type library and version block as indented text.
 * DescribeTypeLibrary holds both descriptions in memory and walks them in a fixed order: header,
 * references, types with their members, version numbers, string table. The helpers above it each
 * turn one piece into a string and keep no state, so the layout is decided in that one function.
 */
#include "halvorin/automation/TypeLibraryInfo.h"

#include <ostream>
#include <vector>

#include "platform/TypeLibrary.h"
#include "platform/VersionInfo.h"

namespace halvorin::automation {

namespace {

using platform::TypeDescription;

// The separator goes in front of a part only once `out` holds text, so there is no trailing
// separator and an empty list gives an empty string.
std::string Joined(const std::vector<std::string>& parts, const char* separator) {
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : separator) + p;
    return out;
}

std::string VersionText(const std::array<uint16_t, 4>& v) {
    return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." + std::to_string(v[3]);
}

// A by-reference parameter gets "[in, out]" and a "*" after its type, any other gets "[in]" and no
// star. Joined puts the commas in, so a member without parameters ends in "()".
std::string Signature(const platform::MemberDescription& m) {
    std::vector<std::string> params;
    for (const auto& p : m.params)
        params.push_back(std::string(p.byRef ? "[in, out] " : "[in] ") + std::string(platform::TypeName(p.type)) +
                         (p.byRef ? "* " : " ") + p.name);
    std::string text = std::string(platform::KindName(m.kind)) + " " + m.name + "(" + Joined(params, ", ") + ")";
    // VarType::Empty means there is no result to name, and the text then ends at the closing
    // parenthesis.
    if (m.resultType != platform::VarType::Empty) text += " as " + std::string(platform::TypeName(m.resultType));
    return text;
}

}  // namespace

void DescribeTypeLibrary(const std::string& libraryPath, std::ostream& out) {
    const platform::TypeLibrary library = platform::ReadTypeLibrary(libraryPath);
    const platform::VersionInfo version = platform::ReadVersionInfo(libraryPath);

    out << "Type library " << library.name << " " << library.VersionText() << " " << library.libId.ToString() << "\n";
    out << "  file: " << libraryPath << "\n";
    out << "  locale: " << library.lcid << (library.lcid == 0 ? " (neutral)" : "")
        << ", platform: " << library.targetPlatform << "\n";
    for (const auto& r : library.references)
        out << "  refers to: " << r.name << " " << r.majorVersion << "." << r.minorVersion << " " << r.libId.ToString()
            << "\n";
    for (const auto& t : library.types) {
        // There are two layouts only: a kind other than Interface is printed as a coclass, with
        // its default interface in place of a member list.
        const bool isInterface = t.kind == TypeDescription::Kind::Interface;
        out << "\n" << (isInterface ? "interface " : "coclass ") << t.name << " " << t.guid.ToString() << "\n";
        out << "  flags: " << (t.flags.empty() ? "none" : Joined(t.flags, ", ")) << "\n";
        if (isInterface) {
            out << "  derived from: " << t.baseName << "\n";
            for (const auto& m : t.members) out << "  [id " << m.dispId << "] " << Signature(m) << "\n";
        } else {
            out << "  default interface: " << t.defaultInterfaceName << " " << t.defaultInterfaceGuid.ToString()
                << "\n";
        }
    }
    out << "\nVersion information\n";
    out << "  file version: " << VersionText(version.fileVersion) << "\n";
    out << "  product version: " << VersionText(version.productVersion) << "\n";
    out << "  file type: " << version.fileType << ", operating system: " << version.fileOs << "\n";
    out << "  string table: language " << version.language << ", code page " << version.codePage << "\n";
    for (const auto& [key, value] : version.strings) out << "    " << key << ": \"" << value << "\"\n";
}

}  // namespace halvorin::automation
