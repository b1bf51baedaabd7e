// Writes to a store from a process of its own, for the tests of concurrent writers and of writers killed
// mid-write.
//
//   store_writer distinct STORE KEY COUNT   writes "n<i>"="v<i>" for i in 0..COUNT-1, then exits
//   store_writer loop STORE KEY NAME START  writes NAME=StorePayload(i) for i = START, START+1, ... forever
//   store_writer limited STORE KEY NAME LIMIT SIZE
//                                           writes SIZE bytes under a file size limit of LIMIT bytes and
//                                           prints the error it gets as "<number> <description>"
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/ScriptError.h"
#include "platform/Store.h"
#include "tests/platform/tools/StorePayload.h"

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    try {
        if (mode == "distinct" && argc == 5) {
            platform::UserStore store(argv[2]);
            int count = std::atoi(argv[4]);
            for (int i = 0; i < count; ++i) store.Write(argv[3], "n" + std::to_string(i), "v" + std::to_string(i));
            return 0;
        }
        if (mode == "limited" && argc == 7) {
            // The limit stands in for a full disk; ignoring the signal turns it into a failing write.
            std::signal(SIGXFSZ, SIG_IGN);
            rlim_t bytes = std::strtoull(argv[5], nullptr, 10);
            rlimit limit{bytes, bytes};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
            try {
                platform::UserStore(argv[2]).Write(argv[3], argv[4], std::string(std::atoi(argv[6]), 'x'));
            } catch (const platform::ScriptError& e) {
                std::printf("%d %s\n", e.Number(), e.Description().c_str());
                return 0;
            }
            std::printf("no error\n");
            return 1;
        }
        if (mode == "loop" && argc == 6) {
            platform::UserStore store(argv[2]);
            for (long i = std::atol(argv[5]);; ++i) store.Write(argv[3], argv[4], StorePayload(i));
        }
    } catch (const platform::ScriptError& e) {
        std::fprintf(stderr, "store_writer: %d %s\n", e.Number(), e.Description().c_str());
        return 1;
    }
    std::fprintf(stderr,
                 "usage: store_writer distinct STORE KEY COUNT | loop STORE KEY NAME START |"
                 " limited STORE KEY NAME LIMIT SIZE\n");
    return 2;
}
