/*
 * Turns one script line into a command in two passes. The line is first cut into words that
 * remember whether they were quoted; the first word then picks a table row that says how many
 * names and arguments must follow. Names are copied as written, and the remaining words become
 * typed values. What is malformed is raised under a single error number with a text telling what
 * was wrong, and nothing is kept between calls.
 */
#include "halvorin/automation/AutomateCommand.h"

#include "halvorin/automation/NumberLiteral.h"
#include "platform/ScriptError.h"

namespace halvorin::automation {

namespace {

using Verb = AutomateCommand::Verb;

[[noreturn]] void Malformed(const std::string& what) {
    throw platform::ScriptError(platform::errors::InvalidArgument, what);
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

// Folds only A to Z, whatever the locale; the bytes of other characters stay as they are.
std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The flag keeps what the removed quotes meant: "5" stays a string while 5 becomes a number, and
// "" is still a word although its text is empty.
struct Word {
    std::string text;
    bool quoted = false;
};

std::vector<Word> Split(std::string_view line) {
    std::vector<Word> words;
    size_t i = 0;
    while (i < line.size()) {
        if (IsBlank(line[i])) {
            ++i;
            continue;
        }
        Word word;
        if (line[i] == '"') {
            word.quoted = true;
            const size_t start = i++;
            for (;; ++i) {
                if (i >= line.size())
                    Malformed("the string starting at column " + std::to_string(start + 1) + " is not closed");
                if (line[i] == '"') break;
                if (line[i] == '\\') {
                    // A backslash at the very end of the line is refused here too, so the step
                    // onto the escaped character cannot leave the line.
                    if (i + 1 >= line.size() || (line[i + 1] != '"' && line[i + 1] != '\\'))
                        Malformed("unknown escape at column " + std::to_string(i + 1) +
                                  " (only \\\" and \\\\ are known)");
                    ++i;
                }
                word.text += line[i];
            }
            ++i;
            // i now stands just past the closing quote, so its value equals that quote's one-based
            // column: in "ab"x the quote has index 3 and i is 4.
            if (i < line.size() && !IsBlank(line[i]))
                Malformed("a blank must follow the string closed at column " + std::to_string(i));
        } else {
            while (i < line.size() && !IsBlank(line[i])) {
                if (line[i] == '"') Malformed("a quote inside a word at column " + std::to_string(i + 1));
                word.text += line[i++];
            }
        }
        words.push_back(std::move(word));
    }
    return words;
}

platform::Variant Argument(const Word& word) {
    if (word.quoted) return platform::Variant(word.text);
    std::string lower = Lower(word.text);
    if (lower == "true") return platform::Variant(platform::True16);
    if (lower == "false") return platform::Variant(platform::False16);
    // A literal, the same in every locale; a number in the user's format is written as a quoted text, which
    // the member it is passed to converts by the regional settings.
    std::optional<double> number;
    try {
        number = ReadNumberLiteral(word.text);
    } catch (const platform::ScriptError&) {
        Malformed("'" + word.text + "' is beyond the range of a number");
    }
    if (number) return platform::Variant(*number);
    Malformed("'" + word.text + "' is not a number, a quoted string, True or False");
}

// minArgs and maxArgs count only the words after the names. The word must be in lower case,
// because it is compared with the lowered verb.
struct Shape {
    std::string_view word;
    Verb verb;
    size_t names;  // NAME, then PROGID or MEMBER
    size_t minArgs;
    size_t maxArgs;
    std::string_view usage;
};
constexpr size_t Unbounded = SIZE_MAX;
constexpr Shape Shapes[] = {
    {"new", Verb::New, 2, 0, 0, "new NAME PROGID"},
    {"get", Verb::Get, 2, 0, 0, "get NAME MEMBER"},
    {"put", Verb::Put, 2, 1, 1, "put NAME MEMBER VALUE"},
    {"call", Verb::Call, 2, 0, Unbounded, "call NAME MEMBER [ARGS...]"},
    {"release", Verb::Release, 1, 0, 0, "release NAME"},
    {"unload", Verb::Unload, 0, 0, 0, "unload"},
    {"canunload", Verb::CanUnload, 0, 0, 0, "canunload"},
};

}  // namespace

std::optional<AutomateCommand> ParseAutomateLine(std::string_view line) {
    size_t first = 0;
    while (first < line.size() && IsBlank(line[first])) ++first;
    // Past this test the line has a non-blank character, so Split returns at least one word and
    // words[0] exists. A # later in the line is ordinary text.
    if (first == line.size() || line[first] == '#') return std::nullopt;

    std::vector<Word> words = Split(line);
    if (words[0].quoted) Malformed("a command must start with a command word, not a string");
    const std::string verb = Lower(words[0].text);
    for (const Shape& shape : Shapes) {
        if (shape.word != verb) continue;
        const size_t given = words.size() - 1;
        // The first test also keeps the subtraction from wrapping below zero. For put, 3 words
        // after the verb leave 3 - 2 = 1 value, which fits; 4 words leave 2, above its maximum of
        // 1.
        if (given < shape.names + shape.minArgs || given - shape.names > shape.maxArgs)
            Malformed("'" + verb + "' takes the form: " + std::string(shape.usage));
        AutomateCommand command;
        command.verb = shape.verb;
        for (size_t i = 1; i <= shape.names; ++i)
            if (words[i].quoted) Malformed("a name or ProgID cannot be a quoted string: \"" + words[i].text + "\"");
        if (shape.names >= 1) command.name = words[1].text;
        if (shape.names >= 2) command.target = words[2].text;
        for (size_t i = 1 + shape.names; i < words.size(); ++i) command.args.push_back(Argument(words[i]));
        return command;
    }
    Malformed("unknown command '" + words[0].text + "'");
}

}  // namespace halvorin::automation
