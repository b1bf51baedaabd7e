/*
 * Checked accessors over parsed JSON: each returns a value of the demanded kind or throws a
 * ScriptError carrying errors::FileAccess. Document comes first and checks the header; the typed
 * readers then fetch a member through Get and test its kind. Callers pass the place reached so far
 * as text, and the readers extend it with the member name for the message. Get and Array return
 * references into the caller's JSON, which must outlive them.
 */
#pragma once
// Inside the runtime only: reads the fields of a JSON resource of a library file, naming the place of
// whatever is missing or of the wrong kind, so a damaged file says where it is damaged.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Guid.h"
#include "platform/ScriptError.h"

namespace platform::detail {

class JsonFields {
public:
    using json = nlohmann::json;

    JsonFields(const std::string& libraryPath, std::string_view resource)
        : prefix_("library file '" + libraryPath + "': section " + std::string(resource) + " is malformed at ") {}

    [[noreturn]] void Fail(const std::string& where, const std::string& what) const {
        throw ScriptError(errors::FileAccess, prefix_ + where + ": " + what);
    }

    // Zero-based, as in the array itself: Index("a.b", 2) gives "a.b[2]".
    static std::string Index(const std::string& where, size_t i) { return where + "[" + std::to_string(i) + "]"; }

    // The parsed text, once it is a document of `format` in its first version.
    json Document(std::string_view text, const char* format) const {
        // The false turns parse exceptions off; bad text yields a discarded value instead, so a
        // syntax error leaves through Fail like the other faults.
        json document = json::parse(text, nullptr, false);
        if (document.is_discarded()) Fail("the start", "not JSON");
        // A missing or non-text "format" already fails inside Text, with its own message; this one
        // is for a different name.
        if (!document.is_object() || Text(document, "the document", "format") != format)
            Fail("the document", std::string("not of the format ") + format);
        const json& version = Get(document, "the document", "formatVersion");
        // The kind is tested before the value is read, so "1" as text or 1.0 is refused too.
        if (!version.is_number_integer() || version.get<int64_t>() != 1)
            Fail("the document", "format version " + version.dump() + " is not supported");
        return document;
    }

    const json& Get(const json& object, const std::string& where, const char* name) const {
        if (!object.is_object()) Fail(where, "not an object");
        // A member that is present but null counts as found; the typed readers then refuse it by
        // kind.
        auto it = object.find(name);
        if (it == object.end()) Fail(where, std::string("no \"") + name + "\"");
        return *it;
    }
    std::string Text(const json& object, const std::string& where, const char* name) const {
        const json& v = Get(object, where, name);
        if (!v.is_string()) Fail(where + "." + name, "not a string");
        return v.get<std::string>();
    }
    Guid GuidField(const json& object, const std::string& where, const char* name) const {
        std::string text = Text(object, where, name);
        auto g = Guid::Parse(text);
        // The rejected text goes into the message, so the bad identifier can be searched for in
        // the file.
        if (!g) Fail(where + "." + name, "not a GUID: " + text);
        return *g;
    }
    uint64_t Unsigned(const json& v, const std::string& where, uint64_t high) const {
        // The parser stores only non-negative integers as unsigned, so -1 and 2.0 fail here before
        // the conversion. `high` itself is accepted.
        if (!v.is_number_unsigned() || v.get<uint64_t>() > high)
            Fail(where, "not a number from 0 to " + std::to_string(high));
        return v.get<uint64_t>();
    }
    uint64_t Unsigned(const json& object, const std::string& where, const char* name, uint64_t high) const {
        return Unsigned(Get(object, where, name), where + "." + name, high);
    }
    int32_t Signed(const json& object, const std::string& where, const char* name) const {
        const json& v = Get(object, where, name);
        if (!v.is_number_integer()) Fail(where + "." + name, "not an integer");
        int64_t n = v.get<int64_t>();
        if (n < INT32_MIN || n > INT32_MAX) Fail(where + "." + name, "out of range");
        return static_cast<int32_t>(n);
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
        // An empty array gives an empty list; one element of another kind fails the whole read,
        // named by its index.
        std::vector<std::string> out;
        const json& a = Array(object, where, name);
        for (size_t i = 0; i < a.size(); ++i) {
            if (!a[i].is_string()) Fail(Index(where + "." + name, i), "not a string");
            out.push_back(a[i].get<std::string>());
        }
        return out;
    }

private:
    // The only state, fixed at construction. It ends in "at ", so Fail just appends the place and
    // the fault: "... is malformed at the document: not an object".
    std::string prefix_;
};

}  // namespace platform::detail
