/*
 * Turns version information into JSON text and back. VersionInfoToJson writes exactly one string
 * table, and VersionInfoFromJson insists on exactly one, because VersionInfo has room for a single
 * language and code page. ReadVersionInfo fetches the text from a library's resource and passes it
 * on to the parser.
 */
#include "platform/VersionInfo.h"

#include <nlohmann/json.hpp>

#include "platform/JsonFields.h"
#include "platform/LibraryResources.h"

namespace platform {

using nlohmann::json;

namespace {

using detail::JsonFields;

constexpr const char* FormatName = "pelmorix-version";

// Requires exactly four elements, each within 16 bits: [1, 2, 0, 7] passes, [1, 2, 0] fails. The
// element's index goes into the path of an error.
std::array<uint16_t, 4> FourPartVersion(const JsonFields& f, const json& document, const char* name) {
    const std::string where = std::string("the document.") + name;
    const json& a = f.Array(document, "the document", name);
    if (a.size() != 4) f.Fail(where, "not four numbers");
    std::array<uint16_t, 4> v{};
    for (size_t i = 0; i < 4; ++i) v[i] = static_cast<uint16_t>(f.Unsigned(a[i], JsonFields::Index(where, i), 0xFFFF));
    return v;
}

}  // namespace

// Compares keys exactly and returns the first match, so a later pair with the same key is not
// reachable this way.
std::optional<std::string> VersionInfo::String(std::string_view key) const {
    for (const auto& [k, v] : strings)
        if (k == key) return v;
    return std::nullopt;
}

std::string VersionInfoToJson(const VersionInfo& info) {
    json strings = json::array();
    // An array of pairs keeps the order of the strings and any repeated key, both of which a JSON
    // object would lose.
    for (const auto& [key, value] : info.strings) strings.push_back(json::array({key, value}));
    json document = {
        {"format", FormatName},
        {"formatVersion", 1},
        {"fileVersion", info.fileVersion},
        {"productVersion", info.productVersion},
        {"fileType", info.fileType},
        {"fileOs", info.fileOs},
        {"stringTables",
         json::array({{{"language", info.language}, {"codePage", info.codePage}, {"strings", strings}}})},
    };
    return document.dump(2) + "\n";
}

VersionInfo VersionInfoFromJson(std::string_view text, const std::string& libraryPath) {
    JsonFields f(libraryPath, VersionResource);
    const json document = f.Document(text, FormatName);
    const std::string top = "the document";
    VersionInfo info;
    info.fileVersion = FourPartVersion(f, document, "fileVersion");
    info.productVersion = FourPartVersion(f, document, "productVersion");
    info.fileType = f.Text(document, top, "fileType");
    info.fileOs = f.Text(document, top, "fileOs");
    const json& tables = f.Array(document, top, "stringTables");
    if (tables.size() != 1) f.Fail(top + ".stringTables", "not exactly one string table");
    const std::string at = "stringTables[0]";
    const json& table = tables[0];
    info.language = static_cast<uint16_t>(f.Unsigned(table, at, "language", 0xFFFF));
    info.codePage = static_cast<uint16_t>(f.Unsigned(table, at, "codePage", 0xFFFF));
    const json& strings = f.Array(table, at, "strings");
    for (size_t i = 0; i < strings.size(); ++i) {
        const json& pair = strings[i];
        // The array and size tests come first, because the two elements may be looked at only once
        // they are known to exist.
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
            f.Fail(JsonFields::Index(at + ".strings", i), "not a pair of strings");
        info.strings.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
    }
    return info;
}

VersionInfo ReadVersionInfo(const std::string& libraryPath) {
    return VersionInfoFromJson(ReadLibraryResource(libraryPath, VersionResource), libraryPath);
}

}  // namespace platform
