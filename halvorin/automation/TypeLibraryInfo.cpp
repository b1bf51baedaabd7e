#include "halvorin/automation/TypeLibraryInfo.h"

#include <nlohmann/json.hpp>
#include <ostream>

#include "halvorin/automation/ElfFile.h"
#include "platform/Guid.h"
#include "platform/ScriptError.h"

namespace halvorin::automation {

using nlohmann::json;

namespace {

// Reads fields of a JSON document, naming the path of whatever is missing or of the wrong kind.
class Fields {
public:
    Fields(std::string origin, std::string section) : origin_(std::move(origin)), section_(std::move(section)) {}

    [[noreturn]] void Fail(const std::string& where, const std::string& what) const {
        throw platform::ScriptError(
            platform::errors::FileAccess,
            "library file '" + origin_ + "': section " + section_ + " is malformed at " + where + ": " + what);
    }
    const json& Get(const json& object, const std::string& where, const char* name) const {
        if (!object.is_object()) Fail(where, "not an object");
        auto it = object.find(name);
        if (it == object.end()) Fail(where, std::string("no \"") + name + "\"");
        return *it;
    }
    std::string Text(const json& object, const std::string& where, const char* name) const {
        const json& v = Get(object, where, name);
        if (!v.is_string()) Fail(where + "." + name, "not a string");
        return v.get<std::string>();
    }
    std::string GuidText(const json& object, const std::string& where, const char* name) const {
        std::string text = Text(object, where, name);
        if (!platform::Guid::Parse(text)) Fail(where + "." + name, "not a GUID: " + text);
        return text;
    }
    uint64_t Unsigned(const json& v, const std::string& where, uint64_t high) const {
        if (!v.is_number_unsigned() || v.get<uint64_t>() > high)
            Fail(where, "not a number from 0 to " + std::to_string(high));
        return v.get<uint64_t>();
    }
    int64_t Signed(const json& object, const std::string& where, const char* name) const {
        const json& v = Get(object, where, name);
        if (!v.is_number_integer()) Fail(where + "." + name, "not an integer");
        int64_t n = v.get<int64_t>();
        if (n < INT32_MIN || n > INT32_MAX) Fail(where + "." + name, "out of range");
        return n;
    }
    bool Flag(const json& object, const std::string& where, const char* name) const {
        const json& v = Get(object, where, name);
        if (!v.is_boolean()) Fail(where + "." + name, "not true or false");
        return v.get<bool>();
    }
    const json& Array(const json& object, const std::string& where, const char* name) const {
        const json& v = Get(object, where, name);
        if (!v.is_array()) Fail(where + "." + name, "not an array");
        return v;
    }
    std::vector<std::string> Texts(const json& object, const std::string& where, const char* name) const {
        std::vector<std::string> out;
        const json& a = Array(object, where, name);
        for (size_t i = 0; i < a.size(); ++i) {
            if (!a[i].is_string()) Fail(Index(where + "." + name, i), "not a string");
            out.push_back(a[i].get<std::string>());
        }
        return out;
    }
    json Document(const std::string& text, const char* format) const {
        json document = json::parse(text, nullptr, false);
        if (document.is_discarded()) Fail("the start", "not JSON");
        if (!document.is_object() || Text(document, "the document", "format") != format)
            Fail("the document", std::string("not of the format ") + format);
        const json& version = Get(document, "the document", "formatVersion");
        if (!version.is_number_integer() || version.get<int64_t>() != 1)
            Fail("the document", "format version " + version.dump() + " is not supported");
        return document;
    }
    static std::string Index(const std::string& where, size_t i) { return where + "[" + std::to_string(i) + "]"; }

private:
    std::string origin_;
    std::string section_;
};

MemberInfo ReadMember(const Fields& f, const json& m, const std::string& where) {
    MemberInfo member;
    member.name = f.Text(m, where, "name");
    member.dispId = static_cast<int32_t>(f.Signed(m, where, "dispId"));
    member.kind = f.Text(m, where, "kind");
    if (member.kind != "method" && member.kind != "propget" && member.kind != "propput")
        f.Fail(where + ".kind", "unknown member kind " + member.kind);
    member.result = f.Text(m, where, "result");
    const json& params = f.Array(m, where, "params");
    for (size_t i = 0; i < params.size(); ++i) {
        std::string at = Fields::Index(where + ".params", i);
        member.params.push_back({f.Text(params[i], at, "name"), f.Text(params[i], at, "type"),
                                 f.Texts(params[i], at, "flags"), f.Flag(params[i], at, "byRef")});
    }
    return member;
}

TypeInfo ReadType(const Fields& f, const json& t, const std::string& where) {
    TypeInfo type;
    type.kind = f.Text(t, where, "kind");
    type.name = f.Text(t, where, "name");
    type.guid = f.GuidText(t, where, "guid");
    type.flags = f.Texts(t, where, "flags");
    if (type.kind == "interface") {
        type.baseName = f.Text(f.Get(t, where, "base"), where + ".base", "name");
        const json& members = f.Array(t, where, "members");
        for (size_t i = 0; i < members.size(); ++i)
            type.members.push_back(ReadMember(f, members[i], Fields::Index(where + ".members", i)));
    } else if (type.kind == "coclass") {
        const json& interfaces = f.Array(t, where, "interfaces");
        for (size_t i = 0; i < interfaces.size(); ++i) {
            std::string at = Fields::Index(where + ".interfaces", i);
            if (!f.Flag(interfaces[i], at, "default")) continue;
            if (!type.defaultInterfaceGuid.empty()) f.Fail(at, "a second default interface");
            type.defaultInterfaceName = f.Text(interfaces[i], at, "name");
            type.defaultInterfaceGuid = f.GuidText(interfaces[i], at, "guid");
        }
        if (type.defaultInterfaceGuid.empty()) f.Fail(where, "no default interface");
    } else {
        f.Fail(where + ".kind", "unknown type kind " + type.kind);
    }
    return type;
}

std::array<uint32_t, 4> FourPartVersion(const Fields& f, const json& document, const char* name) {
    const json& a = f.Array(document, "the document", name);
    if (a.size() != 4) f.Fail(std::string("the document.") + name, "not four numbers");
    std::array<uint32_t, 4> v{};
    for (size_t i = 0; i < 4; ++i)
        v[i] = static_cast<uint32_t>(f.Unsigned(a[i], Fields::Index(std::string("the document.") + name, i), 0xFFFF));
    return v;
}

std::string Joined(const std::vector<std::string>& parts, const char* separator) {
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : separator) + p;
    return out;
}

std::string VersionText(const std::array<uint32_t, 4>& v) {
    return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." + std::to_string(v[3]);
}

std::string Signature(const MemberInfo& m) {
    std::vector<std::string> params;
    for (const auto& p : m.params)
        params.push_back("[" + Joined(p.flags, ", ") + "] " + p.type + (p.byRef ? "* " : " ") + p.name);
    std::string text = m.kind + " " + m.name + "(" + Joined(params, ", ") + ")";
    if (m.result != "Empty") text += " as " + m.result;
    return text;
}

std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

}  // namespace

const TypeInfo* TypeLibraryInfo::FindType(const std::string& guid) const {
    for (const auto& t : types)
        if (Lower(t.guid) == Lower(guid)) return &t;
    return nullptr;
}

std::optional<std::string> VersionInformation::String(const std::string& key) const {
    for (const auto& [k, v] : strings)
        if (k == key) return v;
    return std::nullopt;
}

TypeLibraryInfo ParseTypeLibraryInfo(const std::string& text, const std::string& origin) {
    Fields f(origin, ".pelmorix.typelib");
    json document = f.Document(text, "pelmorix-typelib");
    const std::string top = "the document";
    TypeLibraryInfo library;
    library.name = f.Text(document, top, "name");
    library.libId = f.GuidText(document, top, "libid");
    library.version = f.Text(document, top, "version");
    library.lcid = static_cast<uint32_t>(f.Unsigned(f.Get(document, top, "lcid"), top + ".lcid", UINT32_MAX));
    library.platform = f.Text(document, top, "platform");
    const json& references = f.Array(document, top, "references");
    for (size_t i = 0; i < references.size(); ++i) {
        std::string at = Fields::Index("references", i);
        library.references.push_back({f.Text(references[i], at, "name"), f.GuidText(references[i], at, "libid"),
                                      f.Text(references[i], at, "version")});
    }
    const json& types = f.Array(document, top, "types");
    for (size_t i = 0; i < types.size(); ++i) library.types.push_back(ReadType(f, types[i], Fields::Index("types", i)));
    return library;
}

VersionInformation ParseVersionInformation(const std::string& text, const std::string& origin) {
    Fields f(origin, ".pelmorix.version");
    json document = f.Document(text, "pelmorix-version");
    const std::string top = "the document";
    VersionInformation info;
    info.fileVersion = FourPartVersion(f, document, "fileVersion");
    info.productVersion = FourPartVersion(f, document, "productVersion");
    info.fileType = f.Text(document, top, "fileType");
    info.fileOs = f.Text(document, top, "fileOs");
    const json& tables = f.Array(document, top, "stringTables");
    if (tables.size() != 1) f.Fail(top + ".stringTables", "not exactly one string table");
    const json& table = tables[0];
    info.language = static_cast<uint32_t>(
        f.Unsigned(f.Get(table, "stringTables[0]", "language"), "stringTables[0].language", 0xFFFF));
    info.codePage = static_cast<uint32_t>(
        f.Unsigned(f.Get(table, "stringTables[0]", "codePage"), "stringTables[0].codePage", 0xFFFF));
    const json& strings = f.Array(table, "stringTables[0]", "strings");
    for (size_t i = 0; i < strings.size(); ++i) {
        std::string at = Fields::Index("stringTables[0].strings", i);
        const json& pair = strings[i];
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
            f.Fail(at, "not a pair of strings");
        info.strings.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
    }
    return info;
}

TypeLibraryInfo ReadTypeLibraryInfo(const std::string& libraryPath) {
    ElfFile file(libraryPath);
    return ParseTypeLibraryInfo(file.Section(".pelmorix.typelib"), libraryPath);
}

VersionInformation ReadVersionInformation(const std::string& libraryPath) {
    ElfFile file(libraryPath);
    return ParseVersionInformation(file.Section(".pelmorix.version"), libraryPath);
}

void DescribeTypeLibrary(const std::string& libraryPath, std::ostream& out) {
    // Both are read before anything is printed, so a damaged file prints only its error.
    TypeLibraryInfo library = ReadTypeLibraryInfo(libraryPath);
    VersionInformation version = ReadVersionInformation(libraryPath);

    out << "Type library " << library.name << " " << library.version << " " << library.libId << "\n";
    out << "  file: " << libraryPath << "\n";
    out << "  locale: " << library.lcid << (library.lcid == 0 ? " (neutral)" : "") << ", platform: " << library.platform
        << "\n";
    for (const auto& r : library.references)
        out << "  refers to: " << r.name << " " << r.version << " " << r.libId << "\n";
    for (const auto& t : library.types) {
        out << "\n" << t.kind << " " << t.name << " " << t.guid << "\n";
        out << "  flags: " << (t.flags.empty() ? "none" : Joined(t.flags, ", ")) << "\n";
        if (t.kind == "interface") {
            out << "  derived from: " << t.baseName << "\n";
            for (const auto& m : t.members) out << "  [id " << m.dispId << "] " << Signature(m) << "\n";
        } else {
            out << "  default interface: " << t.defaultInterfaceName << " " << t.defaultInterfaceGuid << "\n";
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
