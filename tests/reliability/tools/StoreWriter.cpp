// Writes to a store file until killed, for the tests that kill writers or run several at once.
//   store_writer loop PATH        generation g = C + 1, ...: writes keys A, B, C of one section to g in turn
//   store_writer distinct PATH ID N   writes N keys of its own, "ID-0" ... "ID-(N-1)"
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/ScriptError.h"
#include "platform/Store.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: store_writer loop PATH | distinct PATH ID N\n");
        return 2;
    }
    const std::string mode = argv[1];
    platform::UserStore store(argv[2]);
    try {
        if (mode == "loop") {
            // Each writer carries on after the last generation completed, so values only ever grow.
            const auto last = store.Read("Software/Kill Test", "C");
            for (long g = last ? std::strtol(last->c_str(), nullptr, 10) + 1 : 1;; ++g) {
                const std::string value = std::to_string(g);
                for (const char* key : {"A", "B", "C"}) store.Write("Software/Kill Test", key, value);
            }
        }
        if (mode == "distinct" && argc == 5) {
            const long n = std::strtol(argv[4], nullptr, 10);
            for (long i = 0; i < n; ++i)
                store.Write("Software/Concurrent", std::string(argv[3]) + "-" + std::to_string(i), "v");
            return 0;
        }
    } catch (const platform::ScriptError& e) {
        std::fprintf(stderr, "store_writer: %d %s\n", e.Number(), e.Description().c_str());
        return 1;
    }
    std::fprintf(stderr, "store_writer: bad arguments\n");
    return 2;
}
