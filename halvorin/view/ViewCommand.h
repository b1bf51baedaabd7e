#pragma once
// `halvorin view`: the host's Explore window in the browser, served from this process.
#include <iosfwd>
#include <string>
#include <vector>

namespace halvorin::view {

struct ViewOptions {
    std::vector<std::string> paths;  // files and folders the page may open; none: the current folder
    std::string bind = "127.0.0.1";
    int port = 0;  // 0: a free port
    bool openBrowser = true;
    std::string sessionFile;  // a session saved from the page, to open as it was; empty: none
};

// Serves until Ctrl-C or SIGTERM. The first line on `out` is the page's address with its token.
int ViewMain(const ViewOptions& options, std::ostream& out, std::ostream& err);

}  // namespace halvorin::view
