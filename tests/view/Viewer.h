#pragma once
// A `halvorin view` process for a test: started on the given paths with its own store, its address read
// from its first line, asked over HTTP, and ended with SIGTERM.
#include <httplib.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace view_test {

struct Reply {
    int status = 0;
    nlohmann::json body;  // null when the body is not JSON
    std::string text;
    std::string contentType;
};

class Viewer {
public:
    // `options` come after the paths (such as --bind ADDRESS); `environment` adds to the viewer's and wins over
    // what it takes from this process. Without `openBrowser`, it is started with --no-browser.
    Viewer(const std::vector<std::string>& paths, const std::filesystem::path& store,
           const std::vector<std::string>& options = {}, const std::vector<std::string>& environment = {},
           bool openBrowser = false);
    ~Viewer();  // SIGTERM, then waits
    Viewer(const Viewer&) = delete;
    Viewer& operator=(const Viewer&) = delete;

    Reply Get(const std::string& path, const httplib::Headers& headers = {});
    Reply Post(const std::string& path, const nlohmann::json& body, const httplib::Headers& headers = {});
    // The workspace once the run has ended (polls; fails the test after 60 s).
    nlohmann::json AwaitRunEnd();
    // Waits until the workspace satisfies `ready`; fails the test after 60 s.
    nlohmann::json AwaitWorkspace(const std::function<bool(const nlohmann::json&)>& ready);

    // Sends SIGTERM and returns the exit code and what the viewer wrote to standard error.
    int Stop(std::string* err = nullptr);

    int Port() const { return port_; }
    const std::string& Host() const { return host_; }  // as printed: an IPv6 address in brackets
    const std::string& Token() const { return token_; }
    const std::string& FirstLine() const { return firstLine_; }
    httplib::Headers Auth() const { return {{"X-Halvorin-Token", token_}}; }

private:
    std::filesystem::path dir_;
    int pid_ = -1;
    int port_ = 0;
    std::string host_;
    std::string token_;
    std::string firstLine_;
};

}  // namespace view_test
