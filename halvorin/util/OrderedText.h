#pragma once
// Text written to a stream in the order it is given, while its large pieces are made on worker threads: the
// outputs' numbers are formatted on every core and still come out as one thread would write them.
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <ostream>
#include <string>

#include "halvorin/util/Cores.h"

namespace halvorin::util {

class OrderedText {
public:
    // `workers` threads make the pieces given to Later (started at its first call); with 0 the caller makes
    // each at once, which gives the same text.
    explicit OrderedText(std::ostream& out, unsigned workers = UsableCores());
    ~OrderedText();
    OrderedText(const OrderedText&) = delete;
    OrderedText& operator=(const OrderedText&) = delete;

    // Written now when nothing made on a worker is still ahead of it, else queued behind that.
    void Text(std::string text);
    // A piece made by `make` on a worker; `make` reads only what stays unchanged until Finish or this
    // object's end. What it throws comes out of this call or a later one.
    void Later(std::function<std::string()> make);
    // Writes every piece, waiting for those still being made.
    void Finish();

private:
    class Workers;
    struct Piece {
        std::string text;
        std::future<std::string> made;  // valid for a piece given to Later
    };
    // Writes the pieces in order as far as the first one not made yet, and on, waiting for each, while more
    // than `keepWaiting` pieces are being made.
    void Write(size_t keepWaiting);

    std::ostream& out_;
    unsigned workerCount_;
    std::deque<Piece> pieces_;
    size_t making_ = 0;
    // Last, so the workers are stopped before what their pieces read is gone.
    std::unique_ptr<Workers> workers_;
};

}  // namespace halvorin::util
