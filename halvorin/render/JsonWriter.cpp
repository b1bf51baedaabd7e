/*
 * Turns Begin, End, Key and value calls into indented JSON text in a buffer, which goes to the
 * stream in blocks of about 64 KiB. A value first passes through BeforeValue, which writes the
 * comma and line break it needs from the counts in levels_, unless Key has already done so.
 * Deferred hands a callback to ordered_, to be run on a second kind of writer that has no stream
 * and just fills its buffer. Finish has to come last, as it passes on the remaining text and
 * reports a failed stream.
 */
#include "halvorin/render/JsonWriter.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "halvorin/util/Utf8Text.h"

namespace halvorin::render {

namespace {

constexpr size_t BlockBytes = 1 << 16;

}  // namespace

JsonWriter::JsonWriter(std::ostream& out, unsigned workers)
    : out_(&out), ordered_(std::make_unique<util::OrderedText>(out, workers)) {
    buffer_.reserve(BlockBytes + 64);
}

JsonWriter::JsonWriter(size_t depth) : out_(nullptr), baseDepth_(depth) {}

JsonWriter::~JsonWriter() = default;

void JsonWriter::Flush() {
    if (!out_) return;  // a deferred value is handed over whole
    ordered_->Text(std::move(buffer_));
    // A moved-from string has an unspecified value, so a new one takes its place before the next
    // append.
    buffer_ = std::string();
    buffer_.reserve(BlockBytes + 64);
}

void JsonWriter::Deferred(std::function<void(JsonWriter&)> write) {
    if (!out_) {
        write(*this);
        return;
    }
    // The separator belongs to this writer's text, so it is written and flushed before the
    // deferred text is queued behind it.
    BeforeValue();
    Flush();
    const size_t depth = baseDepth_ + levels_.size();
    ordered_->Later([depth, write = std::move(write)] {
        // This writer starts with no open levels, so it puts no separator before its value; depth
        // just shifts the inner lines to the right.
        JsonWriter value(depth);
        write(value);
        return std::move(value.buffer_);
    });
}

void JsonWriter::Indent(size_t depth) {
    buffer_ += '\n';
    buffer_.append(2 * (baseDepth_ + depth), ' ');
}

void JsonWriter::BeforeValue() {
    if (buffer_.size() >= BlockBytes) Flush();
    // Key has already written the comma, the indentation and the name, so the value follows on the
    // same line.
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (levels_.empty()) return;
    Level& level = levels_.back();
    if (level.count++ > 0) buffer_ += ',';
    Indent(levels_.size());
}

void JsonWriter::BeginObject() {
    BeforeValue();
    buffer_ += '{';
    levels_.push_back({true, 0});
}

void JsonWriter::BeginArray() {
    BeforeValue();
    buffer_ += '[';
    levels_.push_back({false, 0});
}

void JsonWriter::End(char bracket) {
    // Read before the pop: a container without entries closes on the line it was opened on.
    const bool empty = levels_.back().count == 0;
    levels_.pop_back();
    if (!empty) Indent(levels_.size());
    buffer_ += bracket;
}

void JsonWriter::EndObject() {
    End('}');
}

void JsonWriter::EndArray() {
    End(']');
}

void JsonWriter::Key(std::string_view name) {
    // The name passes through BeforeValue and is counted as the member; afterKey_ is set
    // afterwards, or the name itself would use it up.
    String(name);
    buffer_ += ": ";
    afterKey_ = true;
}

void JsonWriter::String(std::string_view utf8) {
    BeforeValue();
    buffer_ += '"';
    for (size_t at = 0; at < utf8.size();) {
        const char c = utf8[at];
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x80) {
            // No multi-byte sequence holds an ASCII byte, so each run of the others is checked on its own.
            size_t end = at;
            while (end < utf8.size() && static_cast<unsigned char>(utf8[end]) >= 0x80) ++end;
            util::AppendValidUtf8(utf8.substr(at, end - at), buffer_);
            at = end;
            continue;
        }
        ++at;
        switch (c) {
            case '"': buffer_ += "\\\""; break;
            case '\\': buffer_ += "\\\\"; break;
            case '\b': buffer_ += "\\b"; break;
            case '\f': buffer_ += "\\f"; break;
            case '\n': buffer_ += "\\n"; break;
            case '\r': buffer_ += "\\r"; break;
            case '\t': buffer_ += "\\t"; break;
            default:
                if (u < 0x20) {
                    static constexpr char Hex[] = "0123456789abcdef";
                    buffer_ += "\\u00";
                    buffer_ += Hex[u >> 4];
                    buffer_ += Hex[u & 15];
                } else {
                    buffer_ += c;
                }
        }
    }
    buffer_ += '"';
}

void JsonWriter::Number(double value) {
    if (!std::isfinite(value)) {
        Null();
        return;
    }
    BeforeValue();
    // signbit also catches negative zero, which becomes -0.0.
    if (std::signbit(value)) {
        buffer_ += '-';
        value = -value;
    }
    if (value == 0) {
        buffer_ += "0.0";
        return;
    }
    // The shortest digits and their decimal exponent, then laid out as fixed or scientific notation.
    char text[32];
    const char* end = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific).ptr;
    const char* e = static_cast<const char*>(std::memchr(text, 'e', static_cast<size_t>(end - text)));
    char digits[24];
    int k = 0;
    for (const char* p = text; p < e; ++p)
        if (*p != '.') digits[k++] = *p;
    int exponent = 0;
    // from_chars accepts a minus sign but no plus sign, so a plus is skipped.
    std::from_chars(e + (e[1] == '+' ? 2 : 1), end, exponent);
    const int n = exponent + 1;  // where the decimal point falls, counted from the first digit
    constexpr int MinPoint = -4, MaxPoint = 15;
    if (k <= n && n <= MaxPoint) {
        // 1500 has the digits 15 and n = 4, so two zeros and .0 follow: 1500.0.
        buffer_.append(digits, static_cast<size_t>(k));
        buffer_.append(static_cast<size_t>(n - k), '0');
        buffer_ += ".0";
    } else if (0 < n && n <= MaxPoint) {
        buffer_.append(digits, static_cast<size_t>(n));
        buffer_ += '.';
        buffer_.append(digits + n, static_cast<size_t>(k - n));
    } else if (MinPoint < n && n <= 0) {
        // 0.00012 has the digits 12 and n = -3, which gives 0. then 000 then 12.
        buffer_ += "0.";
        buffer_.append(static_cast<size_t>(-n), '0');
        buffer_.append(digits, static_cast<size_t>(k));
    } else {
        // 1e15 has n = 16, past MaxPoint, and comes out as 1e+15.
        buffer_ += digits[0];
        if (k > 1) {
            buffer_ += '.';
            buffer_.append(digits + 1, static_cast<size_t>(k - 1));
        }
        const int power = n - 1;
        buffer_ += power < 0 ? "e-" : "e+";
        const int magnitude = power < 0 ? -power : power;
        if (magnitude < 10) buffer_ += '0';  // at least two digits, as printf's %g writes them
        char exp[8];
        buffer_.append(exp, std::to_chars(exp, exp + sizeof exp, magnitude).ptr);
    }
}

void JsonWriter::Integer(int64_t value) {
    BeforeValue();
    char text[24];
    buffer_.append(text, std::to_chars(text, text + sizeof text, value).ptr);
}

void JsonWriter::Bool(bool value) {
    BeforeValue();
    buffer_ += value ? "true" : "false";
}

void JsonWriter::Null() {
    BeforeValue();
    buffer_ += "null";
}

void JsonWriter::Finish() {
    buffer_ += '\n';
    Flush();
    ordered_->Finish();
    // Flushed before the test, so that a failure in the last bytes shows in the stream's state.
    out_->flush();
    if (!*out_) throw std::ios_base::failure("the JSON output could not be written");
}

}  // namespace halvorin::render
