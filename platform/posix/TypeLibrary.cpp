/*
 * Turns a type library description into JSON text and back, and checks a description for
 * contradictions. Writing runs from TypeLibraryToJson down to MemberJson; reading runs from
 * ReadTypeLibrary through TypeLibraryFromJson, ReadType and ReadMember, each handing down a path
 * text that names the place in error messages. Both directions use the same two name tables and
 * the same ParamFlags, so what one writes the other accepts. CheckTypeLibrary is a separate step
 * that neither direction calls.
 */
#include "platform/TypeLibrary.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "platform/JsonFields.h"
#include "platform/LibraryResources.h"
#include "platform/ScriptError.h"

namespace platform {

using nlohmann::json;

namespace {

using detail::JsonFields;
using Kind = TypeDescription::Kind;

// Written as "format" and handed to the reader as the expected format, so both directions change
// together.
constexpr const char* FormatName = "pelmorix-typelib";

struct VarTypeName {
    VarType type;
    std::string_view name;
};
// Searched by value in TypeName and by name in ReadVarType, so each value and each name may appear
// only once. The text is not always the enumerator's name: VarType::Any is written as "Variant".
constexpr VarTypeName VarTypeNames[] = {
    {VarType::Empty, "Empty"},   {VarType::Int16, "Int16"},   {VarType::Int32, "Int32"},
    {VarType::Double, "Double"}, {VarType::String, "String"}, {VarType::Object, "Object"},
    {VarType::Bool, "Bool"},     {VarType::Any, "Variant"},   {VarType::Unknown, "Unknown"},
};

struct InvokeKindName {
    InvokeKind kind;
    std::string_view name;
};
// KindName and ReadKind both search this table. A new InvokeKind needs a row here, or writing it
// throws.
constexpr InvokeKindName InvokeKindNames[] = {
    {InvokeKind::Method, "method"}, {InvokeKind::PropertyGet, "propget"}, {InvokeKind::PropertyPut, "propput"}};

// Changes only ASCII letters and ignores the locale, so the bytes of a multi-byte UTF-8 character
// stay as they are.
std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string VersionText(uint16_t major, uint16_t minor) {
    return std::to_string(major) + "." + std::to_string(minor);
}

// The order is part of the format: ReadMember compares the whole list with this one, so {"out",
// "in"} would be refused.
std::vector<std::string> ParamFlags(bool byRef) {
    return byRef ? std::vector<std::string>{"in", "out"} : std::vector<std::string>{"in"};
}

json MemberJson(const MemberDescription& m) {
    // Made an array explicitly, so that a member without parameters is written as [] and not as
    // null.
    json params = json::array();
    for (const auto& p : m.params)
        params.push_back(
            {{"name", p.name}, {"type", TypeName(p.type)}, {"flags", ParamFlags(p.byRef)}, {"byRef", p.byRef}});
    return {{"name", m.name},
            {"dispId", m.dispId},
            {"kind", KindName(m.kind)},
            {"result", TypeName(m.resultType)},
            {"params", std::move(params)}};
}

// --- reading ---

void ReadVersion(const JsonFields& f, const json& object, const std::string& where, uint16_t& major, uint16_t& minor) {
    std::string text = f.Text(object, where, "version");
    unsigned a = 0, b = 0;
    char tail = 0;
    // The %c catches anything after the minor number: "1.0" converts two items and passes, "1.0x"
    // converts three and fails, "1" converts one and fails. The width of five digits keeps the
    // numbers within unsigned, and the comparison then refuses values such as 70000.
    if (std::sscanf(text.c_str(), "%5u.%5u%c", &a, &b, &tail) != 2 || a > 0xFFFF || b > 0xFFFF)
        f.Fail(where + ".version", "not MAJOR.MINOR: " + text);
    major = static_cast<uint16_t>(a);
    minor = static_cast<uint16_t>(b);
}

// The match is exact, case included: "Int16" is found, "int16" is reported as unknown. The
// function relies on Fail not returning.
VarType ReadVarType(const JsonFields& f, const json& object, const std::string& where, const char* name) {
    std::string text = f.Text(object, where, name);
    for (const auto& t : VarTypeNames)
        if (t.name == text) return t.type;
    f.Fail(where + "." + name, "unknown type " + text);
}

InvokeKind ReadKind(const JsonFields& f, const json& object, const std::string& where) {
    std::string text = f.Text(object, where, "kind");
    for (const auto& k : InvokeKindNames)
        if (k.name == text) return k.kind;
    f.Fail(where + ".kind", "unknown member kind " + text);
}

// Reads what MemberJson writes. The path grows with each level, so a fault in a parameter is
// reported with its member and its index.
MemberDescription ReadMember(const JsonFields& f, const json& m, const std::string& where) {
    MemberDescription member;
    member.name = f.Text(m, where, "name");
    member.dispId = f.Signed(m, where, "dispId");
    member.kind = ReadKind(f, m, where);
    member.resultType = ReadVarType(f, m, where, "result");
    const json& params = f.Array(m, where, "params");
    for (size_t i = 0; i < params.size(); ++i) {
        const std::string at = JsonFields::Index(where + ".params", i);
        ParamDescription param;
        param.name = f.Text(params[i], at, "name");
        param.type = ReadVarType(f, params[i], at, "type");
        std::vector<std::string> flags = f.Texts(params[i], at, "flags");
        param.byRef = f.Flag(params[i], at, "byRef");
        // The flags say nothing byRef does not; flags that disagree with it would describe another member.
        if (flags != ParamFlags(param.byRef)) f.Fail(at + ".flags", "they do not agree with byRef");
        member.params.push_back(std::move(param));
    }
    return member;
}

// Name, guid and flags are common to both kinds; the kind then decides which other fields are
// filled. An interface gets its base and members, a coclass its default interface, and the fields
// of the other kind keep their initial values.
TypeDescription ReadType(const JsonFields& f, const json& t, const std::string& where) {
    TypeDescription type;
    const std::string kind = f.Text(t, where, "kind");
    type.name = f.Text(t, where, "name");
    type.guid = f.GuidField(t, where, "guid");
    type.flags = f.Texts(t, where, "flags");
    if (kind == "interface") {
        type.kind = Kind::Interface;
        // The writer also puts a "library" entry into the base; it is not read back.
        const json& base = f.Get(t, where, "base");
        type.baseName = f.Text(base, where + ".base", "name");
        type.baseGuid = f.GuidField(base, where + ".base", "guid");
        const json& members = f.Array(t, where, "members");
        for (size_t i = 0; i < members.size(); ++i)
            type.members.push_back(ReadMember(f, members[i], JsonFields::Index(where + ".members", i)));
    } else if (kind == "coclass") {
        type.kind = Kind::CoClass;
        bool found = false;
        const json& interfaces = f.Array(t, where, "interfaces");
        for (size_t i = 0; i < interfaces.size(); ++i) {
            const std::string at = JsonFields::Index(where + ".interfaces", i);
            // Interfaces that are not the default are passed over before their name and guid are
            // read, so they do not appear in the result.
            if (!f.Flag(interfaces[i], at, "default")) continue;
            if (found) f.Fail(at, "a second default interface");
            type.defaultInterfaceName = f.Text(interfaces[i], at, "name");
            type.defaultInterfaceGuid = f.GuidField(interfaces[i], at, "guid");
            found = true;
        }
        // Together with the test in the loop this requires exactly one default interface. An empty
        // list ends up here too.
        if (!found) f.Fail(where, "no default interface");
    } else {
        f.Fail(where + ".kind", "unknown type kind " + kind);
    }
    return type;
}

}  // namespace

std::string TypeLibrary::VersionText() const {
    // The qualification is needed: inside the class the plain name finds this member, which takes
    // no arguments, and hides the function.
    return platform::VersionText(majorVersion, minorVersion);
}

// The result points into the types vector, so it lasts only until that vector is changed or
// destroyed. It is null when no type has the guid.
const TypeDescription* TypeLibrary::FindType(const Guid& guid) const {
    for (const auto& t : types)
        if (t.guid == guid) return &t;
    return nullptr;
}

// The returned view refers to a string literal in the table, so it stays valid for the whole run.
// A value without a row throws InvalidArgument.
std::string_view TypeName(VarType type) {
    for (const auto& t : VarTypeNames)
        if (t.type == type) return t.name;
    throw ScriptError(errors::InvalidArgument,
                      "type " + std::to_string(static_cast<int>(type)) + " has no type library name");
}

std::string_view KindName(InvokeKind kind) {
    for (const auto& k : InvokeKindNames)
        if (k.kind == kind) return k.name;
    throw ScriptError(errors::InvalidArgument, "unknown member kind " + std::to_string(static_cast<int>(kind)));
}

// Throws InvalidArgument at the first broken rule and changes nothing. A class must find its
// default interface, matched by guid, among the interfaces of the same library; an interface's
// members must not contradict each other.
void CheckTypeLibrary(const TypeLibrary& library) {
    auto fail = [](const std::string& what) { throw ScriptError(errors::InvalidArgument, what); };
    for (const auto& type : library.types) {
        if (type.kind == Kind::CoClass) {
            bool held = false;
            for (const auto& other : library.types)
                held = held || (other.kind == Kind::Interface && other.guid == type.defaultInterfaceGuid);
            if (!held)
                fail("class " + type.name + ": its default interface " + type.defaultInterfaceName + " is missing");
            // The member rules below concern interfaces only.
            continue;
        }
        for (size_t i = 0; i < type.members.size(); ++i) {
            const auto& m = type.members[i];
            std::string where = type.name + "." + m.name;
            if (m.dispId == 0) fail(where + " has the default member's id 0");
            // Comparing each member with the earlier ones covers every pair once. Equal names,
            // ignoring ASCII case, and equal ids must go together: a propget "Name" and a propput
            // "name" may share id 3, but "Name" under 3 and 4 fails, and so do "Name" and "Size"
            // both under 3.
            for (size_t j = 0; j < i; ++j) {
                const auto& earlier = type.members[j];
                bool sameName = Lower(earlier.name) == Lower(m.name);
                if (sameName && earlier.dispId != m.dispId) fail(where + " appears under two dispatch ids");
                if (!sameName && earlier.dispId == m.dispId) fail(where + " shares its id with " + earlier.name);
                // Equal ids imply equal names by now, since the two tests above have thrown
                // otherwise. Only the kind can still tell the two apart.
                if (earlier.dispId == m.dispId && earlier.kind == m.kind) fail(where + " is declared twice");
            }
        }
    }
}

// nlohmann::json keeps object keys sorted, so the text does not depend on the order in which the
// entries are listed here. dump throws when a string is not valid UTF-8.
std::string TypeLibraryToJson(const TypeLibrary& library) {
    json references = json::array();
    for (const auto& r : library.references)
        references.push_back({{"name", r.name},
                              {"libid", r.libId.ToString()},
                              {"version", VersionText(r.majorVersion, r.minorVersion)},
                              {"lcid", r.lcid}});
    json types = json::array();
    for (const auto& t : library.types) {
        json type = {{"name", t.name}, {"guid", t.guid.ToString()}, {"flags", t.flags}};
        if (t.kind == Kind::Interface) {
            type["kind"] = "interface";
            type["base"] = {{"name", t.baseName}, {"guid", t.baseGuid.ToString()}, {"library", "stdole"}};
            json members = json::array();
            for (const auto& m : t.members) members.push_back(MemberJson(m));
            type["members"] = std::move(members);
        } else {
            type["kind"] = "coclass";
            // A description holds only the default interface, so the array has one element; its
            // "default" flag is what ReadType looks for.
            type["interfaces"] = json::array(
                {{{"name", t.defaultInterfaceName}, {"guid", t.defaultInterfaceGuid.ToString()}, {"default", true}}});
        }
        types.push_back(std::move(type));
    }
    json document = {{"format", FormatName},
                     {"formatVersion", 1},
                     {"name", library.name},
                     {"libid", library.libId.ToString()},
                     {"version", library.VersionText()},
                     {"lcid", library.lcid},
                     {"platform", library.targetPlatform},
                     {"references", std::move(references)},
                     {"types", std::move(types)}};
    return document.dump(2) + "\n";
}

// Opens no file: libraryPath goes to JsonFields only, and the content comes from text. A failure
// leaves no partial result, because the library is local until it is returned.
TypeLibrary TypeLibraryFromJson(std::string_view text, const std::string& libraryPath) {
    JsonFields f(libraryPath, TypeLibraryResource);
    const json document = f.Document(text, FormatName);
    const std::string top = "the document";
    TypeLibrary library;
    library.name = f.Text(document, top, "name");
    library.libId = f.GuidField(document, top, "libid");
    ReadVersion(f, document, top, library.majorVersion, library.minorVersion);
    // The limit handed to Unsigned is the largest uint32_t, which is what lets the cast keep the
    // value.
    library.lcid = static_cast<uint32_t>(f.Unsigned(document, top, "lcid", UINT32_MAX));
    library.targetPlatform = f.Text(document, top, "platform");
    const json& references = f.Array(document, top, "references");
    for (size_t i = 0; i < references.size(); ++i) {
        const std::string at = JsonFields::Index("references", i);
        TypeLibraryReference ref;
        ref.name = f.Text(references[i], at, "name");
        ref.libId = f.GuidField(references[i], at, "libid");
        ReadVersion(f, references[i], at, ref.majorVersion, ref.minorVersion);
        ref.lcid = static_cast<uint32_t>(f.Unsigned(references[i], at, "lcid", UINT32_MAX));
        library.references.push_back(std::move(ref));
    }
    const json& types = f.Array(document, top, "types");
    for (size_t i = 0; i < types.size(); ++i)
        library.types.push_back(ReadType(f, types[i], JsonFields::Index("types", i)));
    return library;
}

TypeLibrary ReadTypeLibrary(const std::string& libraryPath) {
    return TypeLibraryFromJson(ReadLibraryResource(libraryPath, TypeLibraryResource), libraryPath);
}

}  // namespace platform
