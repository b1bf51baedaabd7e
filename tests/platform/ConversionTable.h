/*
 * Reads a text table of conversion cases and runs each case through three conversions of the
 * runtime. ReadTable turns every line that is neither blank nor a # comment into a Row, and throws
 * at the first malformed one, so a typo cannot quietly drop a case. Differences then converts the
 * row's text and returns one sentence for each mismatch. It uses the regional settings it finds,
 * so the caller must first put those of Profile(row.profile) in force. Expected and actual
 * outcomes are both Results, so a refusal is compared as strictly as a number.
 */
#pragma once
// The table of texts both builds must convert alike (conversions.txt beside this file), and the check of one
// row against the runtime's conversions. Plain C++ over the runtime's headers: the Linux tests and the Windows
// check program (tests/windows/ConversionCheck.cpp) share it.
#include <charconv>
#include <cstdint>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Regional.h"
#include "platform/ScriptError.h"

namespace conversions {

// The regional settings a profile of the table names.
inline std::optional<platform::RegionalSettings> Profile(std::string_view name) {
    if (name == "period") return platform::RegionalSettings{U'.', U',', U'$'};
    if (name == "comma") return platform::RegionalSettings{U',', U'.', U'\u20AC'};
    // ReadTable rejects a row whose profile ends here, so the profile of a row it returned can be
    // dereferenced without a check.
    return std::nullopt;
}

// A number, or the number of the error raised.
struct Result {
    std::optional<int32_t> error;
    // Stays 0 beside an error on both the expected and the actual side, so two refusals are equal
    // when their numbers are.
    double value = 0;
    friend bool operator==(const Result&, const Result&) = default;
};

inline std::string ToString(const Result& result) {
    if (result.error) return "!" + std::to_string(*result.error);
    char buffer[64];
    // Without a precision, to_chars writes the shortest text that reads back as the same double,
    // so two different results never print alike in a failure.
    auto end = std::to_chars(buffer, buffer + sizeof buffer, result.value).ptr;
    return std::string(buffer, end);
}

struct Row {
    int line = 0;
    std::string profile;
    std::string text;
    // The integer results are kept as doubles too: a double holds every 32-bit integer exactly, so
    // comparing them loses nothing.
    Result toDouble, toInt32, toInt16;
};

namespace detail {

[[noreturn]] inline void Malformed(int line, const std::string& what) {
    throw std::runtime_error("conversions.txt, line " + std::to_string(line) + ": " + what);
}

// Cuts the next run of non-blanks off the front of rest: "  7 !13" gives "7" and leaves " !13". At
// the end of the line the field is empty, which callers use to detect missing or surplus results.
inline std::string_view NextField(std::string_view& rest) {
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    size_t end = rest.find(' ');
    std::string_view field = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    return field;
}

// Reads "!13" as error 13 and "-1.5" as a value. The whole field must be consumed, so "12x" is
// malformed rather than 12.
inline Result ParseResult(std::string_view field, int line) {
    Result result;
    int32_t number = 0;
    if (field.starts_with('!')) {
        auto [end, error] = std::from_chars(field.data() + 1, field.data() + field.size(), number);
        if (error != std::errc() || end != field.data() + field.size()) Malformed(line, "a bad error number");
        result.error = number;
        return result;
    }
    auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), result.value);
    if (field.empty() || error != std::errc() || end != field.data() + field.size())
        Malformed(line, "a bad number '" + std::string(field) + "'");
    return result;
}

}  // namespace detail

inline std::vector<Row> ReadTable(const std::string& path) {
    // Binary mode keeps a carriage return on every platform; it is stripped below, so the file may
    // have either kind of line ending.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::vector<Row> rows;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string_view rest(line);
        while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
        if (rest.empty() || rest.front() == '#') continue;
        Row row;
        row.line = number;
        row.profile = std::string(detail::NextField(rest));
        if (!Profile(row.profile)) detail::Malformed(number, "unknown profile '" + row.profile + "'");
        while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
        if (!rest.starts_with('"')) detail::Malformed(number, "the text must be quoted");
        size_t i = 1;
        // Starts after the opening quote and stops at the closing one or at the end of the line.
        // An escape moves i a second time, so the quote in \" is added to the text instead of
        // ending it.
        for (; i < rest.size() && rest[i] != '"'; ++i) {
            if (rest[i] != '\\') {
                row.text += rest[i];
                continue;
            }
            if (++i == rest.size()) detail::Malformed(number, "a \\ at the end of the line");
            switch (rest[i]) {
                case 't': row.text += '\t'; break;
                case 'n': row.text += '\n'; break;
                case '\\': row.text += '\\'; break;
                case '"': row.text += '"'; break;
                default: detail::Malformed(number, std::string("unknown escape \\") + rest[i]);
            }
        }
        if (i == rest.size()) detail::Malformed(number, "the text has no closing quote");
        rest.remove_prefix(i + 1);
        row.toDouble = detail::ParseResult(detail::NextField(rest), number);
        row.toInt32 = detail::ParseResult(detail::NextField(rest), number);
        row.toInt16 = detail::ParseResult(detail::NextField(rest), number);
        if (!detail::NextField(rest).empty()) detail::Malformed(number, "more than three results");
        rows.push_back(std::move(row));
    }
    return rows;
}

// Only a ScriptError counts as a refusal; another exception passes through and ends the check.
template <typename Convert>
Result Try(Convert convert) {
    try {
        return Result{std::nullopt, static_cast<double>(convert())};
    } catch (const platform::ScriptError& e) {
        return Result{e.Number(), 0};
    }
}

// How the runtime's conversions, under the regional settings in force, differ from the row; empty when
// they agree. A zero's sign does not count.
inline std::vector<std::string> Differences(const Row& row) {
    std::vector<std::string> differences;
    auto compare = [&](const char* conversion, const Result& expected, const Result& got) {
        if (!(got == expected))
            differences.push_back("line " + std::to_string(row.line) + ", " + row.profile + " \"" + row.text + "\" " +
                                  conversion + ": " + ToString(got) + ", expected " + ToString(expected));
    };
    compare("TextToDouble", row.toDouble, Try([&] { return platform::TextToDouble(row.text); }));
    compare("TextToInt32", row.toInt32, Try([&] { return platform::TextToInt32(row.text); }));
    compare("TextToInt16", row.toInt16, Try([&] { return platform::TextToInt16(row.text); }));
    return differences;
}

}  // namespace conversions
