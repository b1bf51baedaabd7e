/*
 * Runs the program as a child process whose output goes to files in a temporary folder of its own.
 * The constructor polls the output file until the address line is complete and takes host, port
 * and token from it; the requests then use that port and token. The waiting methods are built on
 * Get and poll the workspace. Stop ends the child and collects its exit status, and a pid_ of -1
 * marks that there is no child left to signal.
 */
#include "Viewer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace view_test {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A file that cannot be opened reads as empty, so polling may begin before the child has written
// anything.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A request that got no answer leaves status 0 and a null body. Parsing does not throw: a binary
// body gives null too, and its bytes are in `text`.
Reply ToReply(const httplib::Result& result) {
    Reply reply;
    if (!result) return reply;
    reply.status = result->status;
    reply.text = result->body;
    reply.contentType = result->get_header_value("Content-Type");
    reply.body = json::parse(result->body, nullptr, false);
    if (reply.body.is_discarded()) reply.body = nullptr;
    return reply;
}

}  // namespace

Viewer::Viewer(const std::vector<std::string>& paths, const fs::path& store, const std::vector<std::string>& options,
               const std::vector<std::string>& environment, bool openBrowser) {
    dir_ = fs::temp_directory_path() / ("view-test-" + std::to_string(::getpid()) + "-" +
                                        std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(dir_);
    const std::string program = std::string(PELMORIX_BIN_DIR) + "/halvorin";
    std::vector<std::string> args{program, "view"};
    if (!openBrowser) args.push_back("--no-browser");
    args.insert(args.end(), paths.begin(), paths.end());
    args.insert(args.end(), options.begin(), options.end());
    std::vector<std::string> env{"PELMORIX_STORE=" + store.string(), "LC_ALL=C", "HOME=" + dir_.string()};
    // Order matters where a name occurs twice, as a lookup usually takes the first entry: the
    // test's own values stand before those copied from this process.
    env.insert(env.end(), environment.begin(), environment.end());
    for (const char* name : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "PELMORIX_TEST"})
        if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    // The pointers lead into the strings themselves, so args and env must not change before the
    // spawn. The closing null ends the list for posix_spawn.
    auto pointers = [](std::vector<std::string>& strings) {
        std::vector<char*> p;
        for (std::string& s : strings) p.push_back(s.data());
        p.push_back(nullptr);
        return p;
    };
    std::vector<char*> argv = pointers(args), envp = pointers(env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (dir_ / "out").c_str(), O_WRONLY | O_CREAT, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (dir_ / "err").c_str(), O_WRONLY | O_CREAT, 0600);
    const int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start " + program);

    const std::regex address(R"(^Halvorin viewer at http://([^/]+):(\d+)/\?token=([0-9a-f]+)\n)");
    // 600 turns of 50 ms give the child about 30 seconds.
    for (int i = 0; i < 600; ++i) {
        const std::string out = ReadAll(dir_ / "out");
        std::smatch m;
        if (std::regex_search(out, m, address)) {
            firstLine_ = out.substr(0, out.find('\n'));
            host_ = m[1];
            port_ = std::stoi(m[2]);
            token_ = m[3];
            return;
        }
        // Non-zero only once the child has ended. It is then already reaped, so waiting out the
        // remaining turns is pointless.
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    throw std::runtime_error("the viewer printed no address: " + ReadAll(dir_ / "err"));
}

Viewer::~Viewer() {
    // The child goes first, as it writes into the folder removed below.
    Stop();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
}

// Returns -1 if the child was already collected, which lets the destructor follow a test's own
// call. A child ended by a signal gives 128 plus its number, so 143 for SIGTERM (15). The error
// text is read after the wait, when it is complete.
int Viewer::Stop(std::string* err) {
    if (pid_ < 0) return -1;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    if (err) *err = ReadAll(dir_ / "err");
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

Reply Viewer::Get(const std::string& path, const httplib::Headers& headers) {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(120, 0);
    return ToReply(client.Get(path.c_str(), headers.empty() ? Auth() : headers));
}

Reply Viewer::Post(const std::string& path, const json& body, const httplib::Headers& headers) {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(120, 0);
    return ToReply(client.Post(path.c_str(), headers.empty() ? Auth() : headers, body.dump(), "application/json"));
}

// `ready` is not called on a null body; that counts as not there yet. On timeout the failure is
// recorded without throwing, and the caller goes on with the last workspace seen.
json Viewer::AwaitWorkspace(const std::function<bool(const json&)>& ready) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    json workspace;
    while (std::chrono::steady_clock::now() < deadline) {
        workspace = Get("/api/workspace").body;
        if (!workspace.is_null() && ready(workspace)) return workspace;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "the workspace did not reach the awaited state: " << workspace.dump().substr(0, 2000);
    return workspace;
}

json Viewer::AwaitRunEnd() {
    return AwaitWorkspace([](const json& w) { return !w["running"].get<bool>(); });
}

}  // namespace view_test
