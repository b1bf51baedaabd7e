#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <stdexcept>

#include "halvorin/render/JsonWriter.h"
#include "halvorin/util/Utf8Text.h"

namespace halvorin::render {
namespace {

// Runs the given calls on a fresh writer. The text is read only after Finish, since output may
// still be held back before that.
template <class Write>
std::string Written(Write write) {
    std::ostringstream out;
    JsonWriter json(out);
    write(json);
    json.Finish();
    return out.str();
}

std::string NumberText(double value) {
    std::string text = Written([&](JsonWriter& json) { json.Number(value); });
    text.pop_back();  // the final newline
    return text;
}

// The layout is the one result.json always had: the JSON library's two-space dump, which serves as oracle.
TEST(JsonWriter, LaysOutDocumentsAsTheTwoSpaceDump) {
    const std::string text = Written([](JsonWriter& json) {
        json.BeginObject();
        json.Key("empty");
        json.BeginArray();
        json.EndArray();
        json.Key("none");
        json.BeginObject();
        json.EndObject();
        json.Key("list");
        json.BeginArray();
        json.Integer(-3);
        json.Bool(true);
        json.Null();
        json.BeginArray();
        json.Number(4);
        json.Number(0.5);
        json.EndArray();
        json.BeginObject();
        json.Key("a \"quoted\" key");
        // Covers the short escapes, a control character without one, and bytes such as 0x7f and a
        // two-byte character, whose treatment must match the library's.
        json.String("tab\tnew\nline\x01 back\\slash \x7f \xc3\xa9");
        json.EndObject();
        json.EndArray();
        json.EndObject();
    });
    // The ordered variant keeps keys as inserted. The plain json type would sort them, and the
    // texts could not match.
    nlohmann::ordered_json oracle;
    oracle["empty"] = nlohmann::ordered_json::array();
    oracle["none"] = nlohmann::ordered_json::object();
    oracle["list"] = {
        -3, true, nullptr, {4.0, 0.5}, {{"a \"quoted\" key", "tab\tnew\nline\x01 back\\slash \x7f \xc3\xa9"}}};
    EXPECT_EQ(text, oracle.dump(2) + "\n");
    EXPECT_EQ(Written([](JsonWriter& json) { json.String(""); }), "\"\"\n");
}

TEST(JsonWriter, NumbersAreShortestAndReadBackExactly) {
    // Whole numbers keep a ".0" so they still read as floating point. Plain notation reaches down
    // to 0.0001 and still holds for 123456789012345.0, while 1e-5 and 1e15 switch to an exponent.
    // Non-finite values become null.
    const std::pair<double, const char*> cases[] = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {4.0, "4.0"},
        {2.5e6, "2500000.0"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e-4, "0.0001"},
        {1e-5, "1e-05"},
        {1e15, "1e+15"},
        {123456789012345.0, "123456789012345.0"},
        {-1e-300, "-1e-300"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {4.4270003, "4.4270003"},
        {NAN, "null"},
        {-INFINITY, "null"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(NumberText(value), text) << value;

    // Random bit patterns and retention times: every text reads back to the same double, and no shorter
    // digit string would (to_chars' promise, checked here on the layout around it).
    std::mt19937_64 random(11);
    // The fixed seed makes a failure repeatable. Odd rounds take raw 64-bit patterns, which reach
    // extreme exponents, and even rounds take times between 0 and 90.
    for (int i = 0; i < 20000; ++i) {
        double value;
        if (i % 2) {
            const uint64_t bits = random();
            std::memcpy(&value, &bits, sizeof value);
            // Random bits can form NaN or infinity, which are written as null and cannot be read
            // back as numbers.
            if (!std::isfinite(value)) continue;
        } else {
            value = std::uniform_real_distribution<double>(0, 90)(random);
        }
        const std::string text = NumberText(value);
        double back = 0;
        const auto [end, fault] = std::from_chars(text.data(), text.data() + text.size(), back);
        ASSERT_EQ(fault, std::errc()) << text;
        // The whole text must be consumed; otherwise a number followed by stray characters would
        // pass.
        ASSERT_EQ(end, text.data() + text.size()) << text;
        ASSERT_EQ(back, value) << text;
        ASSERT_EQ(nlohmann::json::parse(text).get<double>(), value) << text;
    }
}

// Invalid UTF-8 becomes U+FFFD, one for each maximal invalid part, so the document stays valid.
TEST(JsonWriter, ReplacesInvalidUtf8) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain \xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "plain \xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"a\xff"
         "b",
         "a\xef\xbf\xbd"
         "b"},
        {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // a lone surrogate, from &#xD800;
        {"\xe2\x82", "\xef\xbf\xbd"},                              // cut short at the end
        {"\xe2\x82x", "\xef\xbf\xbdx"},
        {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},                                  // overlong
        {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // above U+10FFFF
        {"\xf0\x9f\x98", "\xef\xbf\xbd"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(halvorin::util::ValidUtf8(in), out) << ::testing::PrintToString(in);
        const std::string text = Written([&](JsonWriter& json) { json.String(in); });
        EXPECT_EQ(nlohmann::json::parse(text).get<std::string>(), out);
    }
}

// Values written on workers come out as the same text, in order: at any depth, after a key or in an array,
// nested in each other, more of them than the writer keeps waiting, around blocks flushed in between.
TEST(JsonWriter, DeferredValuesAreTheSameTextInTheSameOrder) {
    auto points = [](JsonWriter& json, int trace) {
        json.BeginArray();
        // The point count runs from 0 to 240 with trace % 7: trace 7 has none and trace 6 has 240.
        // Uneven sizes let later values be ready before earlier ones, which tests the ordering.
        for (int i = 0; i < 40 * (trace % 7); ++i) {  // some empty
            json.BeginArray();
            json.Number(trace + i / 8.0);
            json.Number(1e-7 * i);
            json.EndArray();
        }
        json.EndArray();
    };
    // Builds one document in either mode, so the text written directly is the expectation for the
    // deferred one.
    auto document = [&](bool defer) {
        return Written([&](JsonWriter& json) {
            json.BeginObject();
            json.Key("panes");
            json.BeginArray();
            for (int pane = 0; pane < 3; ++pane) {
                json.BeginObject();
                json.Key("traces");
                json.BeginArray();
                for (int trace = 0; trace < 150; ++trace) {
                    json.BeginObject();
                    json.Key("points");
                    if (defer)
                        json.Deferred([&points, trace](JsonWriter& value) { points(value, trace); });
                    else
                        points(json, trace);
                    json.Key("title");
                    json.String("XIC " + std::to_string(trace));
                    json.EndObject();
                }
                json.EndArray();
                json.EndObject();
            }
            if (defer)
                json.Deferred([&](JsonWriter& value) {
                    // A deferred value may defer a part of its own through the writer it is
                    // handed.
                    value.BeginObject();
                    value.Key("inner");
                    value.Deferred([](JsonWriter& inner) { inner.Integer(7); });
                    value.EndObject();
                });
            else {
                json.BeginObject();
                json.Key("inner");
                json.Integer(7);
                json.EndObject();
            }
            json.EndArray();
            json.EndObject();
        });
    };
    const std::string inline_ = document(false);
    // Guards the test itself: below 1048576 bytes the document might be too small to be flushed in
    // blocks while values are waiting.
    ASSERT_GT(inline_.size(), 1u << 20);  // several blocks
    const std::string deferred = document(true);
    // Compared by the first difference: a failure message holding both megabytes would be of no use.
    const auto [at, _] = std::mismatch(deferred.begin(), deferred.end(), inline_.begin(), inline_.end());
    // The mismatch search stops at the shorter text, so a deferred text cut off early would look
    // equal without this size check.
    EXPECT_EQ(deferred.size(), inline_.size());
    EXPECT_TRUE(at == deferred.end()) << "differs at byte " << at - deferred.begin() << ": "
                                      << std::string(at, deferred.end()).substr(0, 80);
}

TEST(JsonWriter, ADeferredValuesErrorComesOutAndAnUnfinishedWriterEndsCleanly) {
    std::ostringstream out;
    {
        JsonWriter json(out);
        json.BeginArray();
        json.Deferred([](JsonWriter& value) { value.Integer(1); });
        // The error comes out of the first call that reaches the value in its order: Finish, or an earlier
        // call when a worker has already made it.
        try {
            json.Deferred([](JsonWriter&) { throw std::runtime_error("trace 2 is damaged"); });
            json.Finish();
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "trace 2 is damaged");
        }
    }
    {
        JsonWriter json(out);  // ends with values still queued or being written
        json.BeginArray();
        for (int i = 0; i < 100; ++i)
            json.Deferred([](JsonWriter& value) {
                value.BeginArray();
                for (int k = 0; k < 1000; ++k) value.Number(k * 0.25);
                value.EndArray();
            });
    }
}

TEST(JsonWriter, AFailingStreamIsReported) {
    std::ostringstream out;
    // The stream is already bad before the writer gets it. String is not expected to throw, so
    // Finish is the call that must report the failure.
    out.setstate(std::ios::badbit);
    JsonWriter json(out);
    json.String("x");
    EXPECT_THROW(json.Finish(), std::ios_base::failure);
}

}  // namespace
}  // namespace halvorin::render
