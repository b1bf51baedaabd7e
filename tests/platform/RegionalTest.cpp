/*
 * Checks the conversions between text and numbers in two ways. The fixture tests run in this
 * process: where a result depends on the separators, they first set them with SetRegionalSettings,
 * because the setting is shared by the whole process. Refusals are compared by error number and
 * description together. The locale tests leave this process alone and start a probe program
 * through RunProbe, whose separators follow from the locale variables it is given, and compare its
 * one line of output.
 */
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <random>
#include <vector>

#include "platform/Regional.h"
#include "tests/support/ErrorMatchers.h"

extern char** environ;

namespace {

using platform::RegionalSettings;

// The decimal separator comes first and the grouping separator second: under kComma "0,5" reads as
// 0.5 and "1.000" as 1000.
const RegionalSettings kPeriod{U'.', U','};
const RegionalSettings kComma{U',', U'.'};

// Each test sets the separators it needs; the process's own are put back afterwards.
class RegionalTest : public testing::Test {
protected:
    void SetUp() override { saved_ = platform::CurrentRegionalSettings(); }
    void TearDown() override { platform::SetRegionalSettings(saved_); }

private:
    RegionalSettings saved_;
};

// The value is compared with EXPECT_EQ, without a tolerance, so the text has to give the very
// double the compiler makes of the literal.
struct TextCase {
    const char* text;
    double value;
};

// A number, or an error number (13 not a number, 6 overflow).
struct ErrorCase {
    const char* text;
    int32_t number;
};

TEST_F(RegionalTest, TextToDoubleUnderPeriodDecimal) {
    platform::SetRegionalSettings(kPeriod);
    // Grouping separators are skipped without checking the size of the groups, so "1,00,000" is
    // 100000. White space around the number is ignored, tabs and line ends included. A number too
    // small for a double becomes 0 and is not an error, as "1e-400" shows.
    const TextCase cases[] = {
        {"0.5", 0.5},         {"  12 ", 12}, {"\t3\n", 3}, {"1,000.5", 1000.5}, {"1e3", 1000},
        {"-2.5E-3", -0.0025}, {"+7", 7},     {".5", 0.5},  {"5.", 5},           {"12,345,678", 12345678},
        {"1,00,000", 100000}, {"1E+2", 100}, {"007", 7},   {"1e-400", 0},       {"-0", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::TextToDouble(c.text), c.value) << '"' << c.text << '"';
}

TEST_F(RegionalTest, TextToDoubleRefusals) {
    platform::SetRegionalSettings(kPeriod);
    // A grouping separator needs a digit before it, so ",5" is refused although "1,00,000" is
    // accepted. Forms that strtod would take, such as "0x10", "inf" and "nan", are refused too. An
    // exponent with more digits than an integer can hold is still a well-formed number, and so
    // gives 6 and not 13.
    const ErrorCase cases[] = {
        {"", 13},     {"   ", 13},   {"abc", 13},
        {"+", 13},    {"-", 13},     {".", 13},
        {"+.", 13},   {",5", 13},    {"1e", 13},
        {"1e+", 13},  {"1.2.3", 13}, {"1 2", 13},
        {"12a", 13},  {"--1", 13},   {"0x10", 13},
        {"inf", 13},  {"nan", 13},   {"e5", 13},
        {"1e400", 6}, {"-1e400", 6}, {"1e99999999999999999999", 6},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        EXPECT_SCRIPT_ERROR(platform::TextToDouble(text), c.number, c.number == 13 ? "Type mismatch" : "Overflow");
    }
}

// Under a comma decimal the period groups digits, wherever it stands: "0.5" is 5, as the platform reads it.
TEST_F(RegionalTest, TextToDoubleUnderCommaDecimal) {
    platform::SetRegionalSettings(kComma);
    // Dropping the periods turns "1.25" into 125, and "0.125" into 0125, which is 125 as well.
    const TextCase cases[] = {{"0,5", 0.5},  {"1.000", 1000}, {"1.000,5", 1000.5}, {"-2,5e2", -250},
                              {",25", 0.25}, {"0.5", 5},      {"1.25", 125},       {"0.125", 125}};
    for (const auto& c : cases) EXPECT_EQ(platform::TextToDouble(c.text), c.value) << '"' << c.text << '"';
    // The first comma is the decimal separator, so the second one makes the text malformed; the
    // period between them in "1,000.5," is only grouping.
    for (const char* text : {"1,000.5,", "1,5,"})
        EXPECT_SCRIPT_ERROR(platform::TextToDouble(text), 13, "Type mismatch");
}

TEST_F(RegionalTest, MultiByteSeparators) {
    platform::SetRegionalSettings({U',', U'\u00A0'});  // no-break space grouping, as some locales have
    EXPECT_EQ(platform::TextToDouble("1\u00A0234\u00A0567,25"), 1234567.25);
    // Only the configured character groups digits: an ordinary space is refused even while the
    // no-break space is accepted.
    EXPECT_SCRIPT_ERROR(platform::TextToDouble("1 234"), 13, "Type mismatch");
    platform::SetRegionalSettings({U'\u066B', U'\u066C'});  // Arabic decimal and thousands separators
    EXPECT_EQ(platform::DoubleToText(1.5), "1\u066B5");
    EXPECT_EQ(platform::TextToDouble("1\u066C000\u066B5"), 1000.5);
}

TEST_F(RegionalTest, DoubleToTextUnderBothSeparators) {
    struct Case {
        double value;
        const char* period;
        const char* comma;
    };
    // Text carries at most 15 significant digits, which is why 0.1 + 0.2 gives "0.3". Plain
    // notation covers 0.0001 up to 15 whole digits; 1e15 needs 16 and turns to an exponent,
    // written with a sign and at least two digits. Negative zero loses its sign, and no grouping
    // is ever written, so 1234.5 stays "1234.5".
    const Case cases[] = {
        {0.1 + 0.2, "0.3", "0,3"},
        {1e16, "1E+16", "1E+16"},
        {1e15, "1E+15", "1E+15"},
        {123456789012345.0, "123456789012345", "123456789012345"},
        {123456789012345678.0, "1.23456789012346E+17", "1,23456789012346E+17"},
        {1e-5, "1E-05", "1E-05"},
        {1.5e-5, "1.5E-05", "1,5E-05"},
        {0.0001, "0.0001", "0,0001"},
        {-1.5, "-1.5", "-1,5"},
        {100, "100", "100"},
        {0.5, "0.5", "0,5"},
        {1234.5, "1234.5", "1234,5"},
        {1e300, "1E+300", "1E+300"},
        {-0.0, "0", "0"},
        {0, "0", "0"},
        {2.0 / 3.0, "0.666666666666667", "0,666666666666667"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN", "NaN"},
        {std::numeric_limits<double>::infinity(), "Infinity", "Infinity"},
        {-std::numeric_limits<double>::infinity(), "-Infinity", "-Infinity"},
    };
    for (const auto& c : cases) {
        platform::SetRegionalSettings(kPeriod);
        EXPECT_EQ(platform::DoubleToText(c.value), c.period);
        platform::SetRegionalSettings(kComma);
        EXPECT_EQ(platform::DoubleToText(c.value), c.comma);
    }
}

// What one conversion writes the other reads back, under either setting: the settings store relies on it.
TEST_F(RegionalTest, TextRoundTripOfRandomDoubles) {
    // The fixed seed gives the same values in every run, so a failure can be repeated.
    std::mt19937_64 random(20240611);
    std::uniform_real_distribution<double> mantissa(-10, 10);
    std::uniform_int_distribution<int> exponent(-30, 30);
    for (const RegionalSettings& settings : {kPeriod, kComma}) {
        platform::SetRegionalSettings(settings);
        for (int i = 0; i < 2000; ++i) {
            double value = mantissa(random) * std::pow(10.0, exponent(random));
            std::string text = platform::DoubleToText(value);
            double back = platform::TextToDouble(text);
            // Fifteen digits cannot carry every double exactly, so the value may move slightly on
            // the first trip. The text must not: converting back and forth again has to give the
            // same characters, while the value is only held to a relative error of 1e-14.
            EXPECT_EQ(platform::DoubleToText(back), text);
            EXPECT_NEAR(back, value, std::fabs(value) * 1e-14) << text;
        }
    }
}

TEST_F(RegionalTest, TextToIntegersRoundHalfToEven) {
    platform::SetRegionalSettings(kPeriod);
    struct Case {
        const char* text;
        int32_t value;
    };
    // The range is checked after rounding: "-32768.5" goes to the even neighbour -32768 and still
    // fits 16 bits.
    const Case cases[] = {{"2.5", 2},       {"3.5", 4},           {"-2.5", -2},  {"-3.5", -4},        {"0.5", 0},
                          {"1.5", 2},       {"2.4999", 2},        {"2.5001", 3}, {" 1,000.4 ", 1000}, {"-0.4", 0},
                          {"32767", 32767}, {"-32768.5", -32768}, {"1e2", 100}};
    for (const auto& c : cases) {
        EXPECT_EQ(platform::TextToInt16(c.text), c.value) << c.text;
        EXPECT_EQ(platform::TextToInt32(c.text), c.value) << c.text;
    }
    EXPECT_EQ(platform::TextToInt32("2147483647"), 2147483647);
    EXPECT_EQ(platform::TextToInt32("-2147483648.5"), std::numeric_limits<int32_t>::min());
    // The same text overflows in TextToInt16, because the half rounds up to the even 32768.
    EXPECT_EQ(platform::TextToInt32("32767.5"), 32768);

    platform::SetRegionalSettings(kComma);
    EXPECT_EQ(platform::TextToInt16("2,5"), 2);
    EXPECT_EQ(platform::TextToInt32("1.000.000"), 1000000);
}

TEST_F(RegionalTest, TextToIntegersRefusals) {
    platform::SetRegionalSettings(kPeriod);
    for (const char* text : {"", "abc", "+", "1.5.", "1e400"}) {
        // "1e400" is a well-formed number that is too large even for a double, so it gives
        // overflow; the other texts are malformed.
        int32_t number = std::string(text) == "1e400" ? 6 : 13;
        const char* description = number == 6 ? "Overflow" : "Type mismatch";
        EXPECT_SCRIPT_ERROR(platform::TextToInt16(text), number, description);
        EXPECT_SCRIPT_ERROR(platform::TextToInt32(text), number, description);
    }
    // Rounding pushes two of these over the edge: 32767.5 becomes 32768 and -32768.6 becomes
    // -32769.
    for (const char* text : {"32767.5", "-32769", "-32768.6", "40000"})
        EXPECT_SCRIPT_ERROR(platform::TextToInt16(text), 6, "Overflow");
    for (const char* text : {"2147483647.5", "-2147483649", "1e10"})
        EXPECT_SCRIPT_ERROR(platform::TextToInt32(text), 6, "Overflow");
}

TEST_F(RegionalTest, DoubleToIntegers) {
    EXPECT_EQ(platform::DoubleToInt16(2.5), 2);
    EXPECT_EQ(platform::DoubleToInt16(-3.5), -4);
    EXPECT_EQ(platform::DoubleToInt16(32767.4), 32767);
    EXPECT_EQ(platform::DoubleToInt32(-2147483648.0), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(platform::DoubleToInt32(4.5), 4);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // NaN and the infinities are reported as overflow, not as a type mismatch, since the input is
    // already a number.
    for (double value : {nan, inf, -inf, 32767.5, -32768.6})
        EXPECT_SCRIPT_ERROR(platform::DoubleToInt16(value), 6, "Overflow");
    for (double value : {nan, inf, 2147483647.5, -2147483648.6})
        EXPECT_SCRIPT_ERROR(platform::DoubleToInt32(value), 6, "Overflow");
}

TEST_F(RegionalTest, FormatFixed) {
    platform::SetRegionalSettings(kPeriod);
    // Halves go away from zero here, unlike in the integer conversions: 0.5 with no decimals is
    // "1", and -0.125 with two is "-0.13". A negative value that rounds to zero keeps its minus
    // sign, as -0.004 gives "-0.00", but negative zero itself is written without one. Large values
    // are written out in full, never with an exponent.
    struct Case {
        double value;
        int decimals;
        const char* text;
    };
    // Halves are decided on the value as written with 15 digits: 2.675 and 1.005 are stored a little
    // below the half and still round up.
    const Case cases[] = {
        {0.125, 2, "0.13"},   {2.675, 2, "2.68"},   {1.005, 2, "1.01"},    {-0.125, 2, "-0.13"},
        {-0.004, 2, "-0.00"}, {-0.005, 2, "-0.01"}, {0.005, 2, "0.01"},    {0, 2, "0.00"},
        {-0.0, 1, "0.0"},     {0.05, 1, "0.1"},     {0.04, 1, "0.0"},      {-0.04, 1, "-0.0"},
        {-0.05, 1, "-0.1"},   {9.995, 2, "10.00"},  {99.95, 1, "100.0"},   {1234567.891, 2, "1234567.89"},
        {0.5, 0, "1"},        {-0.4, 0, "-0"},      {123.456, 1, "123.5"}, {1e20, 2, "100000000000000000000.00"},
        {3, 2, "3.00"},       {1e-20, 2, "0.00"},   {0.999, 2, "1.00"},    {-0.999, 1, "-1.0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::FormatFixed(c.value, c.decimals), c.text) << c.value << " with " << c.decimals;

    platform::SetRegionalSettings(kComma);
    EXPECT_EQ(platform::FormatFixed(0.125, 2), "0,13");
    EXPECT_EQ(platform::FormatFixed(-1.5, 1), "-1,5");
    EXPECT_EQ(platform::FormatFixed(1234.5, 2), "1234,50");
    EXPECT_SCRIPT_ERROR(platform::FormatFixed(1, -1), 5,
                        "Invalid procedure call or argument: FormatFixed needs 0 to 100 decimals, not -1");
}

TEST_F(RegionalTest, IntegerToText) {
    EXPECT_EQ(platform::IntegerToText(0), "0");
    EXPECT_EQ(platform::IntegerToText(-5), "-5");
    EXPECT_EQ(platform::IntegerToText(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
    EXPECT_EQ(platform::IntegerToText(std::numeric_limits<int64_t>::max()), "9223372036854775807");
}

// Runs the probe in a fresh process with the given locale environment; returns its output line.
std::string RunProbe(const std::vector<std::string>& environment) {
    // The child gets only the entries listed here, not this process's environment, so the locale
    // variables of the machine running the tests cannot change the result. The array holds
    // borrowed pointers, so the strings must outlive the call to posix_spawn.
    std::vector<char*> envp;
    // glibc keeps the LOCPATH list newlocale builds for good, which the leak checker of a sanitizer build
    // would report as the probe's leak.
    std::string noLeakCheck = "ASAN_OPTIONS=detect_leaks=0";
    envp.push_back(noLeakCheck.data());
    for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    char probePath[] = PELMORIX_REGIONAL_PROBE;
    char* argv[] = {probePath, nullptr};
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, probePath, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must close its own copy of the write end, or the read loop below would never see
    // the end of the output.
    close(fds[1]);
    std::string output;
    char buffer[256];
    // The output is drained before waiting for the child, which could otherwise block on a full
    // pipe and never exit.
    for (ssize_t got; (got = read(fds[0], buffer, sizeof buffer)) > 0;) output.append(buffer, got);
    close(fds[0]);
    // Tested only after both ends of the pipe are closed, and before waitpid, since a failed spawn
    // leaves no child to wait for.
    if (spawned != 0) return "spawn failed";
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "probe failed";
    if (!output.empty() && output.back() == '\n') output.pop_back();
    return output;
}

TEST(RegionalLocaleTest, CLocaleAndUnknownLocaleGivePeriodAndComma) {
    // The line starts with the code points of the decimal and grouping separators: 46 is the
    // period and 44 the comma. An unknown locale name must give the same line as the C locale.
    EXPECT_EQ(RunProbe({"LC_ALL=C"}), "46 44 0 1234.5 C");
    EXPECT_EQ(RunProbe({"LC_ALL=xx_NOWHERE.UTF-8"}), "46 44 0 1234.5 C");
}

// A comma-decimal locale compiled for the test, since the machine may have none installed.
TEST(RegionalLocaleTest, CommaDecimalLocaleIsReadWithoutChangingTheGlobalLocale) {
    // The process id in the name keeps test runs going on at the same time out of each other's
    // folders.
    std::string folder =
        (std::filesystem::temp_directory_path() / ("pelmorix-locale-" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(folder);
    std::string command = "localedef -i de_DE -f UTF-8 " + folder + "/de_DE.UTF-8 >/dev/null 2>&1";
    int built = std::system(command.c_str());
    // Without localedef or its de_DE source the test is skipped, not failed. GTEST_SKIP returns
    // from the test at once, so the folder has to be removed first.
    if (built != 0 || !std::filesystem::exists(folder + "/de_DE.UTF-8")) {
        std::filesystem::remove_all(folder);
        GTEST_SKIP() << "localedef cannot build de_DE.UTF-8 here";
    }
    // LC_NUMERIC alone, and through LANG, as the locale's fall-back order has it.
    EXPECT_EQ(RunProbe({"LOCPATH=" + folder, "LC_NUMERIC=de_DE.UTF-8"}), "44 46 0 1234,5 C");
    EXPECT_EQ(RunProbe({"LOCPATH=" + folder, "LANG=de_DE.UTF-8"}), "44 46 8364 1234,5 C");
    // LC_ALL overrides LANG, so the C locale wins although the comma locale can be found.
    EXPECT_EQ(RunProbe({"LOCPATH=" + folder, "LANG=de_DE.UTF-8", "LC_ALL=C"}), "46 44 0 1234.5 C");
    std::filesystem::remove_all(folder);
}

}  // namespace
