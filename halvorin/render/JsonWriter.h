#pragma once
// JSON written as it is produced, never held as a document: the host's records can hold millions of points.
//
// The layout is two-space indentation with each member and element on a line of its own, `"key": value`,
// and `{}` / `[]` for empty containers. Numbers are the shortest text that reads back to the same double
// (std::to_chars), written with a ".0" when they are whole and an exponent outside 1e-5 .. 1e15; values that
// are not finite are written as null, as JSON has no NaN. Text that is not valid UTF-8 (a file name in
// another encoding, a character reference to a lone surrogate) has each invalid sequence replaced by U+FFFD,
// so a record is always valid JSON.
//
// A large value (a trace's points) may be written by a worker thread while the caller goes on (Deferred):
// the text is the same, and comes out in the order the values were asked for.
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "halvorin/util/Cores.h"
#include "halvorin/util/OrderedText.h"

namespace halvorin::render {

class JsonWriter {
public:
    // Writes to `out` in blocks; a failing stream throws from the stream's own calls when its exceptions are
    // set, and Finish() reports it otherwise. Deferred values are written by `workers` threads (0: at once,
    // by the caller).
    explicit JsonWriter(std::ostream& out, unsigned workers = util::UsableCores());
    ~JsonWriter();
    JsonWriter(const JsonWriter&) = delete;
    JsonWriter& operator=(const JsonWriter&) = delete;

    void BeginObject();
    void EndObject();
    void BeginArray();
    void EndArray();
    // The next value is this member's.
    void Key(std::string_view name);

    void String(std::string_view utf8);
    void Number(double value);
    void Integer(int64_t value);
    void Bool(bool value);
    void Null();

    // The next value, written by `write` on a worker into a writer of its own. `write` writes one value and
    // reads only what stays unchanged until Finish or the writer's end; what it throws comes out of a later
    // call of this writer. A writer that is itself a deferred value's writes inline.
    void Deferred(std::function<void(JsonWriter&)> write);

    // Writes what is buffered and a final newline; throws std::ios_base::failure when the stream failed.
    void Finish();

private:
    // A deferred value's writer: its text stays in buffer_, nested `depth` levels deep.
    explicit JsonWriter(size_t depth);

    void BeforeValue();
    void End(char bracket);
    void Indent(size_t depth);
    void Flush();

    std::ostream* out_;  // none for a deferred value's writer
    size_t baseDepth_ = 0;
    std::string buffer_;
    struct Level {
        bool object = false;
        size_t count = 0;
    };
    std::vector<Level> levels_;
    bool afterKey_ = false;
    // Last, so its workers are stopped before what their values read is gone; none for a deferred value's.
    std::unique_ptr<util::OrderedText> ordered_;
};

}  // namespace halvorin::render
