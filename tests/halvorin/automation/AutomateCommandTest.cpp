// The client's line parser: the forms it accepts, and a clear error for every other line.
#include <gtest/gtest.h>

#include <optional>

#include "halvorin/automation/AutomateCommand.h"
#include "platform/Regional.h"
#include "tests/support/ErrorMatchers.h"

namespace {

using halvorin::automation::AutomateCommand;
using halvorin::automation::ParseAutomateLine;
using platform::Variant;
using Verb = AutomateCommand::Verb;

// A command that takes no name or no target is expected to leave an empty string there, as
// `unload` does for both.
struct Accepted {
    const char* line;
    Verb verb;
    const char* name;
    const char* target;
    std::vector<Variant> args;
};

// Command words are matched without regard to case, and blanks or tabs may surround the words. An
// unquoted number becomes a double even when written as 3, and an unquoted true or false becomes a
// Boolean in either case, while the quoted "True" stays a string.
TEST(ParseAutomateLine, AcceptsEachCommandWithItsArguments) {
    const Accepted cases[] = {
        {"new p Pelmorix.MScriptPrefs", Verb::New, "p", "Pelmorix.MScriptPrefs", {}},
        {"  GET\tp massTol  ", Verb::Get, "p", "massTol", {}},
        {"put p massTol -1.5E+2", Verb::Put, "p", "massTol", {Variant(-150.0)}},
        {"put p UseADC true", Verb::Put, "p", "UseADC", {Variant(platform::True16)}},
        {"put p UseADC False", Verb::Put, "p", "UseADC", {Variant(platform::False16)}},
        {"call s SampleStart \"a \\\"b\\\" \\\\c\" 3",
         Verb::Call,
         "s",
         "SampleStart",
         {Variant("a \"b\" \\c"), Variant(3.0)}},
        {"call s ProcessActive", Verb::Call, "s", "ProcessActive", {}},
        {"call s Echo \"\" \"True\"", Verb::Call, "s", "Echo", {Variant(""), Variant("True")}},
        {"release p", Verb::Release, "p", "", {}},
        {"unload", Verb::Unload, "", "", {}},
        {"CanUnload", Verb::CanUnload, "", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        auto command = ParseAutomateLine(c.line);
        // The parser returns an optional, so it has to hold a command before the fields are read.
        ASSERT_TRUE(command);
        EXPECT_EQ(command->verb, c.verb);
        EXPECT_EQ(command->name, c.name);
        EXPECT_EQ(command->target, c.target);
        EXPECT_EQ(command->args, c.args);
    }
}

TEST(ParseAutomateLine, BlankAndCommentLinesHoldNoCommand) {
    // The # may follow blanks. Such lines give an empty optional instead of an error, so a caller
    // can tell nothing to do from a bad line.
    for (const char* line : {"", "   \t", "# new p X", "  # comment"}) EXPECT_FALSE(ParseAutomateLine(line)) << line;
}

TEST(ParseAutomateLine, RefusesMalformedLinesSayingWhatIsWrong) {
    // Columns count from 1 and point at the character at fault. In `call s Echo "open` the opening
    // quote is character 13; in the line with the unknown escape the backslash is character 15,
    // after the quote and the a. A wrong number of words is answered with the form of that
    // command.
    const std::pair<const char*, const char*> cases[] = {
        {"frobnicate p", "unknown command 'frobnicate'"},
        {"new p", "'new' takes the form: new NAME PROGID"},
        {"get p a b", "'get' takes the form: get NAME MEMBER"},
        {"put p massTol", "'put' takes the form: put NAME MEMBER VALUE"},
        {"put p massTol 1 2", "'put' takes the form: put NAME MEMBER VALUE"},
        {"release", "'release' takes the form: release NAME"},
        {"unload now", "'unload' takes the form: unload"},
        {"put p massTol abc", "'abc' is not a number, a quoted string, True or False"},
        {"call s Echo \"open", "the string starting at column 13 is not closed"},
        {"call s Echo \"a\\n\"", "unknown escape at column 15 (only \\\" and \\\\ are known)"},
        {"call s Echo \"a\"b", "a blank must follow the string closed at column 15"},
        {"call s Echo a\"b\"", "a quote inside a word at column 14"},
        {"new \"p\" X", "a name or ProgID cannot be a quoted string: \"p\""},
        {"\"new\" p X", "a command must start with a command word, not a string"},
    };
    // Every refusal carries the same error number, so only the description tells the cases apart.
    for (auto [line, description] : cases)
        EXPECT_SCRIPT_ERROR(ParseAutomateLine(line), platform::errors::InvalidArgument, description);
}

// A number in a command is a literal, read alike under a period and a comma decimal separator; a quoted text
// stays text, for the member's own conversion by the regional settings.
TEST(ParseAutomateLine, ReadsNumberLiteralsTheSameInEveryLocale) {
    struct Case {
        const char* value;
        std::optional<Variant> argument;  // nothing: the line is refused
    };
    // 40000 stays a double although it is too large for a 16-bit integer. Too small a number,
    // 1e-400, becomes 0, but too large a one, 1e999, is refused. Hexadecimal, inf and nan are
    // refused too, although the C library's strtod would read them, and 0,25 is refused as a whole
    // instead of being read as 0 up to the comma.
    const Case cases[] = {
        {"0.25", Variant(0.25)},       {"-0.5", Variant(-0.5)},       {"+7", Variant(7.0)},
        {".5", Variant(0.5)},          {"5.", Variant(5.0)},          {"1e3", Variant(1000.0)},
        {"2.5E-1", Variant(0.25)},     {"40000", Variant(40000.0)},   {"1e-400", Variant(0.0)},
        {"\"0,25\"", Variant("0,25")}, {"\"0.25\"", Variant("0.25")}, {"0,25", std::nullopt},
        {"1.234,5", std::nullopt},     {".", std::nullopt},           {"1e", std::nullopt},
        {"0x10", std::nullopt},        {"inf", std::nullopt},         {"nan", std::nullopt},
        {"1e999", std::nullopt},       {"--1", std::nullopt},
    };
    // The loop changes the regional settings, so those in force at the start are kept and put back
    // after it.
    const platform::RegionalSettings saved = platform::CurrentRegionalSettings();
    // The two settings swap the period and the comma, and one table of expected values serves
    // both: a parser that asked the regional settings would fail under the second.
    for (const platform::RegionalSettings regional :
         {platform::RegionalSettings{U'.', U','}, platform::RegionalSettings{U',', U'.'}}) {
        platform::SetRegionalSettings(regional);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.value) + (regional.decimalSeparator == U',' ? " (comma)" : " (period)"));
            const std::string line = std::string("put p massTol ") + c.value;
            if (c.argument) {
                auto command = ParseAutomateLine(line);
                ASSERT_TRUE(command);
                EXPECT_EQ(command->args, std::vector<Variant>{*c.argument});
            } else {
                // Only the error number is compared here; the wording of a refused value is
                // covered by the test of malformed lines.
                EXPECT_SCRIPT_ERROR_NUMBER(ParseAutomateLine(line), platform::errors::InvalidArgument);
            }
        }
    }
    platform::SetRegionalSettings(saved);
}

}  // namespace
