/*
 * Builds the description of the component's public classes, checks it, and converts it to JSON and
 * back. ComponentTypeLibrary collects the types from PublicClasses, CheckTypeLibrary tests the
 * rules that hold between types and members, and TypeLibraryToJson writes the text.
 * TypeLibraryFromJson reads that text through Reader, whose lookups raise an error naming the
 * place of the fault. Writer and reader share the name tables and the format constants, so a
 * change to the fields on one side needs its match on the other.
 */
#include "entry/library/TypeLibrary.h"

#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "entry/library/PublicClasses.h"
#include "platform/ScriptError.h"

namespace pelmorix::library {

using nlohmann::json;
using platform::InvokeKind;
using platform::VarType;

namespace {

constexpr std::string_view FormatName = "pelmorix-typelib";
// The reader accepts exactly this number. Raising it makes the new code refuse type libraries
// written before.
constexpr int FormatVersion = 1;

// The standard automation library, which holds the dispatch interface the public interfaces derive from.
constexpr platform::Guid StandardLibraryId = platform::GuidOf("{00020430-0000-0000-C000-000000000046}");

struct TypeName {
    VarType type;
    std::string_view name;
};
// One table serves both directions: NameOf writes a name from it and Reader::Type looks the same
// name up again. Changing a string here changes the file format, and a type without a row cannot
// be written.
constexpr TypeName TypeNames[] = {
    {VarType::Empty, "Empty"},   {VarType::Int16, "Int16"},   {VarType::Int32, "Int32"},
    {VarType::Double, "Double"}, {VarType::String, "String"}, {VarType::Object, "Object"},
    {VarType::Bool, "Bool"},     {VarType::Any, "Variant"},   {VarType::Unknown, "Unknown"},
};

struct KindName {
    InvokeKind kind;
    std::string_view name;
};
// As with TypeNames, these strings are part of the file format and are used for writing and for
// reading.
constexpr KindName KindNames[] = {
    {InvokeKind::Method, "method"}, {InvokeKind::PropertyGet, "propget"}, {InvokeKind::PropertyPut, "propput"}};

// Only the ASCII letters A to Z change, whatever the locale: 'D' is 68, and 68 - 65 + 97 = 100 is
// 'd'. Other bytes, such as those of UTF-8 sequences, stay as they are.
std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Plain numbers without padding, so 1 and 0 give "1.0", the form that Reader::Version takes apart
// again.
std::string VersionText(uint16_t major, uint16_t minor) {
    return std::to_string(major) + "." + std::to_string(minor);
}

std::string_view NameOf(VarType type) {
    for (const auto& t : TypeNames)
        if (t.type == type) return t.name;
    // Raising an error here stops the writer from producing a file whose type name the reader
    // would refuse.
    throw platform::ScriptError(platform::errors::InvalidArgument,
                                "type " + std::to_string(static_cast<int>(type)) + " has no type library name");
}

std::string_view NameOf(InvokeKind kind) {
    for (const auto& k : KindNames)
        if (k.kind == kind) return k.name;
    throw platform::ScriptError(platform::errors::InvalidArgument, "unknown member kind");
}

// The members come from the same description the class dispatches by, so names and dispatch ids
// need no second list. The flags and the IDispatch base are the same for each interface.
TypeDescription InterfaceType(const platform::InterfaceDescription& interface) {
    TypeDescription type;
    type.kind = TypeDescription::Kind::Interface;
    type.name = interface.name;
    type.guid = interface.iid;
    type.flags = {"dual", "hidden", "nonextensible", "oleautomation"};
    type.baseName = "IDispatch";
    type.baseGuid = platform::Dispatch::Iid;
    type.members = interface.members;
    return type;
}

// The default interface's name and id are taken from the same function that supplies the
// interface's own entry, so the two entries agree, as CheckTypeLibrary demands.
TypeDescription ClassType(const PublicClass& c) {
    TypeDescription type;
    type.kind = TypeDescription::Kind::CoClass;
    type.name = c.name;
    type.guid = c.classId;
    type.flags = {"creatable"};
    type.defaultInterfaceName = c.defaultInterface().name;
    type.defaultInterfaceGuid = c.defaultInterface().iid;
    return type;
}

json GuidJson(const platform::Guid& g) {
    return g.ToString();
}

json MemberJson(const platform::MemberDescription& m) {
    json params = json::array();
    // Both "flags" and "byRef" are derived from p.byRef: a by-reference parameter is written as in
    // and out, another one as in only. ReadMember takes just "byRef" back, so the flags are there
    // for other users of the file.
    for (const auto& p : m.params)
        params.push_back({{"name", p.name},
                          {"type", NameOf(p.type)},
                          {"flags", p.byRef ? json::array({"in", "out"}) : json::array({"in"})},
                          {"byRef", p.byRef}});
    return {{"name", m.name},
            {"dispId", m.dispId},
            {"kind", NameOf(m.kind)},
            {"result", NameOf(m.resultType)},
            {"params", std::move(params)}};
}

// --- reading: every lookup names what it looked for, so a damaged section says where it is damaged ---

class Reader {
public:
    explicit Reader(std::string origin) : origin_(std::move(origin)) {}

    // Since this never returns, the lookups below can end in Fail without a return value, and code
    // after a failed check can rely on what was checked.
    [[noreturn]] void Fail(const std::string& where, const std::string& what) const {
        throw platform::ScriptError(platform::errors::FileAccess,
                                    "the type library of " + origin_ + " is malformed: " + where + ": " + what);
    }

    // The reference points into the parsed document, so it is good only while that document lives;
    // TypeLibraryFromJson keeps it until all types are read. Testing for an object first turns a
    // wrongly shaped value into an error that names the place.
    const json& Field(const json& object, const char* name, const std::string& where) const {
        if (!object.is_object()) Fail(where, "not an object");
        auto it = object.find(name);
        if (it == object.end()) Fail(where, std::string("no \"") + name + "\"");
        return *it;
    }
    std::string Text(const json& object, const char* name, const std::string& where) const {
        const json& v = Field(object, name, where);
        if (!v.is_string()) Fail(where, std::string("\"") + name + "\" is not a string");
        return v.get<std::string>();
    }
    int64_t Integer(const json& object, const char* name, const std::string& where, int64_t low, int64_t high) const {
        const json& v = Field(object, name, where);
        // A number written with a fraction, such as 1.0, is not an integer to the JSON library and
        // is refused.
        if (!v.is_number_integer()) Fail(where, std::string("\"") + name + "\" is not an integer");
        int64_t n = v.get<int64_t>();
        // Both ends of the range are allowed. Callers that narrow the result pass the limits of
        // their target type, so their casts lose nothing.
        if (n < low || n > high) Fail(where, std::string("\"") + name + "\" is out of range");
        return n;
    }
    platform::Guid GuidField(const json& object, const char* name, const std::string& where) const {
        std::string text = Text(object, name, where);
        auto g = platform::Guid::Parse(text);
        if (!g) Fail(where, std::string("\"") + name + "\" is not a GUID: " + text);
        return *g;
    }
    const json& Array(const json& object, const char* name, const std::string& where) const {
        const json& v = Field(object, name, where);
        if (!v.is_array()) Fail(where, std::string("\"") + name + "\" is not an array");
        return v;
    }
    void Version(const json& object, const std::string& where, uint16_t& major, uint16_t& minor) const {
        std::string text = Text(object, "version", where);
        unsigned a = 0, b = 0;
        char tail = 0;
        // The trailing %c is there to catch leftover text: "1.0" converts 2 items and passes,
        // "1.0x" converts 3 and "1" only 1, so both fail. Five digits at most are read per number,
        // which rules out overflow in sscanf, and the comparison with 0xFFFF then refuses a value
        // such as 70000.
        if (std::sscanf(text.c_str(), "%5u.%5u%c", &a, &b, &tail) != 2 || a > 0xFFFF || b > 0xFFFF)
            Fail(where, "\"version\" is not MAJOR.MINOR: " + text);
        major = static_cast<uint16_t>(a);
        minor = static_cast<uint16_t>(b);
    }
    VarType Type(const json& object, const char* name, const std::string& where) const {
        std::string text = Text(object, name, where);
        // The match is exact, including upper and lower case, so "int32" is not taken for "Int32".
        for (const auto& t : TypeNames)
            if (t.name == text) return t.type;
        Fail(where, "unknown type " + text);
    }
    InvokeKind Kind(const json& object, const std::string& where) const {
        std::string text = Text(object, "kind", where);
        for (const auto& k : KindNames)
            if (k.name == text) return k.kind;
        Fail(where, "unknown member kind " + text);
    }

private:
    std::string origin_;
};

// Flags are kept as text in their order in the file; an unknown flag is no error, but a value that
// is not a string is.
std::vector<std::string> Flags(const Reader& r, const json& object, const std::string& where) {
    std::vector<std::string> flags;
    for (const json& f : r.Array(object, "flags", where)) {
        if (!f.is_string()) r.Fail(where, "a flag is not a string");
        flags.push_back(f.get<std::string>());
    }
    return flags;
}

platform::MemberDescription ReadMember(const Reader& r, const json& m, const std::string& where) {
    platform::MemberDescription member;
    // The name is read first so that errors in the remaining fields can say which member they
    // concern.
    member.name = r.Text(m, "name", where);
    std::string at = where + ", member " + member.name;
    member.dispId = static_cast<int32_t>(r.Integer(m, "dispId", at, INT32_MIN, INT32_MAX));
    member.kind = r.Kind(m, at);
    member.resultType = r.Type(m, "result", at);
    for (const json& p : r.Array(m, "params", at)) {
        platform::ParamDescription param;
        param.name = r.Text(p, "name", at);
        param.type = r.Type(p, "type", at + ", parameter " + param.name);
        const json& byRef = r.Field(p, "byRef", at + ", parameter " + param.name);
        if (!byRef.is_boolean()) r.Fail(at + ", parameter " + param.name, "\"byRef\" is not true or false");
        param.byRef = byRef.get<bool>();
        member.params.push_back(std::move(param));
    }
    return member;
}

TypeDescription ReadType(const Reader& r, const json& t, size_t index) {
    // Positions are counted from 1 in messages. Index 2 starts as "type 3", and the name is added
    // once it has been read, since a fault in the name itself can only be placed by number.
    std::string where = "type " + std::to_string(index + 1);
    TypeDescription type;
    type.name = r.Text(t, "name", where);
    where += " (" + type.name + ")";
    type.guid = r.GuidField(t, "guid", where);
    type.flags = Flags(r, t, where);
    std::string kind = r.Text(t, "kind", where);
    if (kind == "interface") {
        type.kind = TypeDescription::Kind::Interface;
        const json& base = r.Field(t, "base", where);
        type.baseName = r.Text(base, "name", where + ", base");
        type.baseGuid = r.GuidField(base, "guid", where + ", base");
        for (const json& m : r.Array(t, "members", where)) type.members.push_back(ReadMember(r, m, where));
    } else if (kind == "coclass") {
        type.kind = TypeDescription::Kind::CoClass;
        bool found = false;
        // Entries whose "default" is not true are skipped without reading their name or GUID,
        // though the field itself must be present. Exactly one default has to remain: a second one
        // fails inside the loop, none at all fails after it.
        for (const json& i : r.Array(t, "interfaces", where)) {
            const json& isDefault = r.Field(i, "default", where + ", interface");
            if (!isDefault.is_boolean() || !isDefault.get<bool>()) continue;
            if (found) r.Fail(where, "more than one default interface");
            type.defaultInterfaceName = r.Text(i, "name", where + ", interface");
            type.defaultInterfaceGuid = r.GuidField(i, "guid", where + ", interface");
            found = true;
        }
        if (!found) r.Fail(where, "no default interface");
    } else {
        r.Fail(where, "unknown kind " + kind);
    }
    return type;
}

}  // namespace

std::string TypeLibrary::VersionText() const {
    // The namespace must be spelled out, because inside this method the plain name VersionText
    // finds the method itself and hides the function with two parameters.
    return library::VersionText(majorVersion, minorVersion);
}

TypeLibrary ComponentTypeLibrary() {
    TypeLibrary library;
    library.name = std::string(TypeLibraryName);
    library.libId = TypeLibraryId;
    library.majorVersion = 1;
    library.minorVersion = 0;
    library.lcid = 0;
    library.references.push_back({"stdole", StandardLibraryId, 2, 0, 0});
    // Each class adds two types, its interface first and then the class, so the order of
    // PublicClasses decides the order in the file.
    for (const auto& c : PublicClasses()) {
        library.types.push_back(InterfaceType(c.defaultInterface()));
        library.types.push_back(ClassType(c));
    }
    return library;
}

// Raises InvalidArgument at the first broken rule. A class needs its default interface among the
// library's types, and an interface's members must use names and dispatch ids consistently.
void CheckTypeLibrary(const TypeLibrary& library) {
    auto fail = [](const std::string& what) { throw platform::ScriptError(platform::errors::InvalidArgument, what); };
    for (const auto& type : library.types) {
        if (type.kind == TypeDescription::Kind::CoClass) {
            bool held = false;
            // The whole list is searched, so the interface may stand before or after its class. It
            // is matched by GUID alone; the name serves only for the message.
            for (const auto& other : library.types)
                held =
                    held || (other.kind == TypeDescription::Kind::Interface && other.guid == type.defaultInterfaceGuid);
            if (!held)
                fail("class " + type.name + ": its default interface " + type.defaultInterfaceName + " is missing");
            continue;
        }
        for (size_t i = 0; i < type.members.size(); ++i) {
            const auto& m = type.members[i];
            std::string where = type.name + "." + m.name;
            if (m.dispId == 0) fail(where + " has the default member's id 0");
            // Comparing each member with the earlier ones covers every pair once. A propget and a
            // propput may share a name and an id: "Color" with id 3 in both kinds passes. "color"
            // with id 4 beside it fails as two ids, and "Size" with id 3 fails as a shared id.
            for (size_t j = 0; j < i; ++j) {
                const auto& earlier = type.members[j];
                // Case is ignored, so names that differ only in case count as one member and must
                // share one id.
                bool sameName = Lower(earlier.name) == Lower(m.name);
                if (sameName && earlier.dispId != m.dispId) fail(where + " appears under two dispatch ids");
                if (!sameName && earlier.dispId == m.dispId) fail(where + " shares its id with " + earlier.name);
                // Members with different names and one id have already failed above, so what is
                // caught here is the same member repeated with the same kind.
                if (earlier.dispId == m.dispId && earlier.kind == m.kind) fail(where + " is declared twice");
            }
        }
    }
}

std::string TypeLibraryToJson(const TypeLibrary& library) {
    json references = json::array();
    for (const auto& r : library.references)
        references.push_back({{"name", r.name},
                              {"libid", GuidJson(r.libId)},
                              {"version", VersionText(r.majorVersion, r.minorVersion)},
                              {"lcid", r.lcid}});
    json types = json::array();
    for (const auto& t : library.types) {
        json type = {{"name", t.name}, {"guid", GuidJson(t.guid)}, {"flags", t.flags}};
        if (t.kind == TypeDescription::Kind::Interface) {
            type["kind"] = "interface";
            type["base"] = {{"name", t.baseName}, {"guid", GuidJson(t.baseGuid)}, {"library", "stdole"}};
            json members = json::array();
            for (const auto& m : t.members) members.push_back(MemberJson(m));
            type["members"] = std::move(members);
        } else {
            type["kind"] = "coclass";
            // The list holds a single entry marked as default, which is what ReadType looks for
            // when it reads a class back.
            type["interfaces"] = json::array(
                {{{"name", t.defaultInterfaceName}, {"guid", GuidJson(t.defaultInterfaceGuid)}, {"default", true}}});
        }
        types.push_back(std::move(type));
    }
    json document = {{"format", FormatName},
                     {"formatVersion", FormatVersion},
                     {"name", library.name},
                     {"libid", GuidJson(library.libId)},
                     {"version", library.VersionText()},
                     {"lcid", library.lcid},
                     {"platform", TypeLibraryPlatform},
                     {"references", std::move(references)},
                     {"types", std::move(types)}};
    // The JSON library keeps object keys sorted, so equal libraries give equal text whatever the
    // order of the fields above; arrays keep their own order.
    return document.dump(2) + "\n";
}

// Only the form of the document is tested here; the rules between types and members belong to
// CheckTypeLibrary, which is not called. Fields that are not looked up, such as "platform", are
// ignored.
TypeLibrary TypeLibraryFromJson(std::string_view text, const std::string& origin) {
    Reader r(origin);
    // With exceptions switched off, a syntax error gives a discarded value, which Fail then
    // reports as FileAccess with the origin, like the other faults.
    json document = json::parse(text, nullptr, false);
    if (document.is_discarded()) r.Fail("the document", "not JSON");
    // Format and version are tested before the rest, so a foreign or newer document is reported as
    // such and not as one with a missing field.
    if (r.Text(document, "format", "the document") != FormatName) r.Fail("the document", "not a type library");
    if (r.Integer(document, "formatVersion", "the document", 0, INT32_MAX) != FormatVersion)
        r.Fail("the document", "unsupported format version");
    TypeLibrary library;
    library.name = r.Text(document, "name", "the document");
    library.libId = r.GuidField(document, "libid", "the document");
    r.Version(document, "the document", library.majorVersion, library.minorVersion);
    library.lcid = static_cast<uint32_t>(r.Integer(document, "lcid", "the document", 0, UINT32_MAX));
    const json& references = r.Array(document, "references", "the document");
    for (size_t i = 0; i < references.size(); ++i) {
        std::string where = "reference " + std::to_string(i + 1);
        TypeLibraryReference ref;
        ref.name = r.Text(references[i], "name", where);
        ref.libId = r.GuidField(references[i], "libid", where);
        r.Version(references[i], where, ref.majorVersion, ref.minorVersion);
        ref.lcid = static_cast<uint32_t>(r.Integer(references[i], "lcid", where, 0, UINT32_MAX));
        library.references.push_back(std::move(ref));
    }
    const json& types = r.Array(document, "types", "the document");
    for (size_t i = 0; i < types.size(); ++i) library.types.push_back(ReadType(r, types[i], i));
    return library;
}

}  // namespace pelmorix::library
