// The viewer's server under what other local processes can do to it without the token (connections that send
// their heads slowly or nothing at all), and with it (every event stream it allows): its user's request is
// still answered. Also the answers it gives to requests it will not serve, and how it starts and stops. All
// traffic goes to the loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "../cli/Program.h"
#include "Viewer.h"

namespace view_test {
namespace {

using cli_test::TempDir;
using nlohmann::json;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The user's request is answered in milliseconds; the bound leaves room for a loaded two-core machine under
// the sanitizers, and the starvation it guards against lasted a minute.
constexpr auto UserBound = std::chrono::seconds(10);

// Returns a connected blocking socket that the caller must close, or -1 on failure. SOCK_CLOEXEC
// keeps the descriptor out of programs the test starts, where a copy would hold the connection
// open after the test closed its own.
int ConnectLoopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Connections held open by a hostile local process; closed when it goes.
class Load {
public:
    // The order matters: the sending thread walks fds_, so it has to be stopped and joined before
    // the descriptors are closed, or it could write to a number already reused. Destroying a
    // std::thread that is still joinable would end the program.
    virtual ~Load() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        for (int fd : fds_) ::close(fd);
    }
    // At least one connection must have succeeded, because front() on an empty vector is
    // undefined.
    int Fd() const { return fds_.front(); }

protected:
    // The constructors fill this before any thread starts and nothing changes it afterwards, so
    // the thread reads it without a lock. stop_ does change while the thread runs and is therefore
    // atomic.
    std::vector<int> fds_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Connections that send a request head one byte a second, never finishing it.
class SlowHeads : public Load {
public:
    SlowHeads(int port, size_t count) {
        // A connection that fails is skipped, so fewer than count may be held.
        for (size_t i = 0; i < count; ++i)
            if (const int fd = ConnectLoopback(port); fd >= 0) fds_.push_back(fd);
        thread_ = std::thread([this] {
            const std::string head = "GET /api/files HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Padding: ";
            for (size_t at = 0; !stop_; ++at) {
                for (int fd : fds_) {
                    // Each round sends one byte on each connection: first 'G', then 'E', and so
                    // on. The fixed part is 53 bytes long, so from at = 53 the header value just
                    // grows by an 'a' a round, and the blank line that would end the head never
                    // comes.
                    const char byte = at < head.size() ? head[at] : 'a';
                    // The server is expected to close some of these connections. MSG_NOSIGNAL
                    // turns a write to a closed one into an error, which is ignored, instead of a
                    // SIGPIPE that would end the test.
                    [[maybe_unused]] const ssize_t n = ::send(fd, &byte, 1, MSG_NOSIGNAL);
                }
                // The second is slept in ten steps of 100 ms with a look at stop_ before each, so
                // the destructor's join need not wait for a whole second.
                for (int i = 0; i < 10 && !stop_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
    }
};

// Connections that send nothing.
class IdleConnections : public Load {
public:
    // No thread is started, so the base destructor skips the join and only closes the descriptors.
    IdleConnections(int port, size_t count) {
        for (size_t i = 0; i < count; ++i)
            if (const int fd = ConnectLoopback(port); fd >= 0) fds_.push_back(fd);
    }
};

// Event streams with the token, as many as the viewer allows, each read by nobody.
class EventStreams : public Load {
public:
    EventStreams(int port, const std::string& token, size_t count) {
        // Unlike the slow heads, this request is complete, with the port in its Host header, the
        // token and the closing blank line, so the server can start the stream.
        const std::string request = "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                    "\r\nX-Halvorin-Token: " + token + "\r\n\r\n";
        for (size_t i = 0; i < count; ++i)
            if (const int fd = ConnectLoopback(port); fd >= 0) {
                [[maybe_unused]] const ssize_t n = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
                fds_.push_back(fd);
            }
    }
};

// As many descriptors as the test may open, up to `wanted`, leaving some for everything else.
size_t Descriptors(size_t wanted) {
    // Starting from zeros means that a failed getrlimit leaves a limit of 0, and the function then
    // returns at most 100.
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    // The soft limit is raised towards the hard one when it cannot hold wanted plus 200. It is
    // read again afterwards because setrlimit may have been refused.
    if (limit.rlim_cur < wanted + 200 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, wanted + 200);
        ::setrlimit(RLIMIT_NOFILE, &limit);
        ::getrlimit(RLIMIT_NOFILE, &limit);
    }
    // For 3000 wanted, a limit of 3200 or more gives 3000, while one fixed at 1024 gives 824. At
    // 300 or below the result is 100 at most.
    return std::min<size_t>(wanted, limit.rlim_cur > 300 ? limit.rlim_cur - 200 : 100);
}

struct Timed {
    int status = 0;
    Clock::duration took{};
};

Timed UsersRequest(Viewer& viewer) {
    httplib::Client client("127.0.0.1", viewer.Port());
    // The client waits twice the bound, so an answer that comes too late still arrives and is
    // reported with its time instead of as a failed request.
    client.set_connection_timeout(UserBound * 2);
    client.set_read_timeout(UserBound * 2);
    const Clock::time_point start = Clock::now();
    const httplib::Result r = client.Get("/api/workspace", viewer.Auth());
    // The status is -1 when no answer came at all, which sets that case apart from an HTTP error.
    return {r ? r->status : -1, Clock::now() - start};
}

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

struct DemoViewer {
    TempDir dir;
    // Declared after dir, the viewer is destroyed first, while the folder with its store file
    // still exists.
    Viewer viewer{{cli_test::DemoFile().string()}, dir / "store.ini"};
};

// The number of slow heads is at least 16 because hardware_concurrency may report 0 when it does
// not know; a machine with 12 threads gives 24.
TEST(ViewServerLoad, UsersRequestIsAnsweredWhileOthersHoldConnections) {
    // More slow heads than any server thread count the library would choose on this machine.
    const size_t slow = std::max<size_t>(16, 2 * std::thread::hardware_concurrency());
    struct Case {
        const char* load;
        std::function<std::unique_ptr<Load>(Viewer&)> make;
    } cases[] = {
        {"slow request heads", [&](Viewer& v) { return std::make_unique<SlowHeads>(v.Port(), slow); }},
        {"3000 idle connections",
         [](Viewer& v) { return std::make_unique<IdleConnections>(v.Port(), Descriptors(3000)); }},
        {"every event stream allowed",
         [](Viewer& v) { return std::make_unique<EventStreams>(v.Port(), v.Token(), 8); }},
    };
    for (const Case& c : cases) {
        DemoViewer d;
        // The load is declared after the viewer and so goes first at the end of each round: its
        // thread stops and its connections close while the server still runs. The next case starts
        // with a viewer of its own.
        const std::unique_ptr<Load> load = c.make(d.viewer);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the server has taken them all
        const Timed user = UsersRequest(d.viewer);
        EXPECT_EQ(user.status, 200) << c.load << ": after " << Seconds(user.took) << " s";
        // Checked apart from the status, since a 200 that arrives between one and two bounds is a
        // failure too.
        EXPECT_LT(user.took, UserBound) << c.load << ": " << Seconds(user.took) << " s";
        RecordProperty(std::string(c.load) + " (ms)",
                       static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(user.took).count()));
    }
}

TEST(ViewServerLoad, HeadsThatDoNotComeInTimeAreAnswered408AndIdleConnectionsClosed) {
    DemoViewer d;
    // One slow connection is enough, and slow.Fd() below reads the answer from that same socket.
    const SlowHeads slow(d.viewer.Port(), 1);
    const int idle = ConnectLoopback(d.viewer.Port());
    ASSERT_GE(idle, 0);
    // The server closes both within its bounds (seconds); the test allows far more.
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    std::string slowAnswer;
    bool slowClosed = false, idleClosed = false;
    while (Clock::now() < deadline && !(slowClosed && idleClosed)) {
        // Only the idle connection is polled. Until it ends, this wait of up to 200 ms also paces
        // the reads of the slow one.
        pollfd p{idle, POLLIN, 0};
        ::poll(&p, 1, 200);
        char buffer[4096];
        // A result of 0 is an orderly close and -1 an error such as a reset; both count as closed.
        // Received bytes alone would not.
        if (!idleClosed && (p.revents & (POLLIN | POLLHUP)))
            idleClosed = ::recv(idle, buffer, sizeof buffer, MSG_DONTWAIT) <= 0;
        if (!slowClosed) {
            // The trickle thread writes; reading here only sees what the server answered.
            const ssize_t n = ::recv(slow.Fd(), buffer, sizeof buffer, MSG_DONTWAIT);
            // The answer may come in pieces, so they are collected until recv returns 0. A result
            // of -1 is what an empty queue gives under MSG_DONTWAIT and leaves the connection
            // counted as open.
            if (n > 0) slowAnswer.append(buffer, static_cast<size_t>(n));
            if (n == 0) slowClosed = true;
        }
    }
    ::close(idle);
    EXPECT_TRUE(idleClosed) << "an idle connection is closed";
    EXPECT_TRUE(slowClosed) << "a head that never ends is not waited for";
    EXPECT_EQ(slowAnswer.rfind("HTTP/1.1 408 ", 0), 0u) << slowAnswer;
    EXPECT_NE(slowAnswer.find("{\"error\":"), std::string::npos) << slowAnswer;
}

TEST(ViewServerHttp, RequestThatCameWholeIsAnsweredWhenItsClientStopsSending) {
    DemoViewer d;
    const int fd = ConnectLoopback(d.viewer.Port());
    ASSERT_GE(fd, 0);
    const std::string request = "GET /api/files HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(d.viewer.Port()) +
                                "\r\nX-Halvorin-Token: " + d.viewer.Token() + "\r\n\r\n";
    // The whole request has to be out before the shutdown below, otherwise this would test a
    // truncated one. SHUT_WR ends only the sending side, so the answer can still be read.
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    ::shutdown(fd, SHUT_WR);
    std::string answer;
    char buffer[4096];
    pollfd p{fd, POLLIN, 0};
    // Reading goes on until the server closes, an error occurs, or nothing comes for 20 seconds.
    // Only the start of the answer is judged, so a timeout after it does not fail the test.
    while (::poll(&p, 1, 20000) > 0) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        answer.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 ", 0), 0u) << answer;
}

TEST(ViewServerHttp, OneByteRangeIsServedAndMoreAreRefused) {
    DemoViewer d;
    httplib::Client client("127.0.0.1", d.viewer.Port());
    httplib::Headers headers = d.viewer.Auth();
    // Both ends of a byte range are included, so 0-9 is ten bytes and the body must have size 10.
    headers.emplace("Range", "bytes=0-9");
    const httplib::Result one = client.Get("/main.js", headers);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->status, 206);
    EXPECT_EQ(one->body.size(), 10u);
    // The loop makes this 301 ranges that each cover the whole file; serving them all would send
    // it 301 times over. The second text tried below shows that two small ranges are refused as
    // well.
    std::string many = "bytes=0-";
    for (int i = 0; i < 300; ++i) many += ",0-";
    for (const std::string& ranges : {many, std::string("bytes=0-1,5-9")}) {
        httplib::Headers h = d.viewer.Auth();
        h.emplace("Range", ranges);
        const httplib::Result r = client.Get("/main.js", h);
        ASSERT_TRUE(r) << ranges.substr(0, 40);
        EXPECT_EQ(r->status, 416) << ranges.substr(0, 40);
        EXPECT_LT(r->body.size(), 200u) << "no answer grows beyond its body";
        // With exceptions turned off, parse yields a discarded value for text that is not JSON,
        // and contains is false for it, so a bad body fails the check instead of throwing.
        EXPECT_TRUE(json::parse(r->body, nullptr, false).contains("error")) << r->body;
    }
}

TEST(ViewServerHttp, RequestsItCannotServeAreAnsweredWithWhyAndNoInternals) {
    DemoViewer d;
    httplib::Client client("127.0.0.1", d.viewer.Port());
    struct Case {
        const char* what;
        std::function<httplib::Result()> send;
        int status;
    } cases[] = {
        {"a text where a boolean belongs",
         [&] {
             // The numbers are well formed, so "add" is the one field whose type is wrong.
             return client.Post("/api/select", d.viewer.Auth(), R"({"start": 1, "end": 2, "add": "yes"})",
                                "application/json");
         },
         400},
        {"a number where a boolean belongs",
         [&] {
             return client.Post("/api/script", d.viewer.Auth(), R"({"name": "Pelmorix", "ctrl": 1})",
                                "application/json");
         },
         400},
        {"query bytes that are not UTF-8", [&] { return client.Get("/api/export?format=%FF%FE", d.viewer.Auth()); },
         400},
        {"a file name that is not UTF-8", [&] { return client.Get("/api/fileinfo?file=%FFx", d.viewer.Auth()); }, 400},
        {"no such call", [&] { return client.Get("/api/nothing", d.viewer.Auth()); }, 404},
        {"a head larger than the server takes",
         [&] {
             httplib::Headers h = d.viewer.Auth();
             // The padding alone is 20000 bytes, so the head is over the limit whatever the other
             // headers add.
             h.emplace("X-Padding", std::string(20000, 'a'));
             return client.Get("/api/files", h);
         },
         431},
    };
    for (const Case& c : cases) {
        const httplib::Result r = c.send();
        // The lines below dereference the result, which is empty when the connection ended without
        // an answer.
        ASSERT_TRUE(r) << c.what;
        EXPECT_EQ(r->status, c.status) << c.what << ": " << r->body;
        const json body = json::parse(r->body, nullptr, false);
        // The order of the conditions matters: operator[] on a const json needs the key to be
        // there, so contains has to be asked first.
        EXPECT_TRUE(body.is_object() && body.contains("error") && body["error"].is_string())
            << c.what << ": " << r->body;
        // cpp-httplib can put the text of an exception that escapes a handler into this header.
        // The next check looks for the marker with which nlohmann::json begins its own messages,
        // so neither library's wording reaches the client.
        EXPECT_FALSE(r->has_header("EXCEPTION_WHAT")) << c.what << ": " << r->get_header_value("EXCEPTION_WHAT");
        EXPECT_EQ(r->body.find("json.exception"), std::string::npos) << c.what << ": " << r->body;
    }
    EXPECT_EQ(d.viewer.Get("/api/workspace").status, 200) << "the viewer serves on";
}

TEST(ViewServerHttp, FilesAreListedWhenOneNameIsNotUtf8) {
    const TempDir dir;
    fs::create_directories(dir / "data");
    fs::copy_file(cli_test::DemoFile(), dir / "data" / "good.mzML");
    // Both files are copies of the same demo file, so only the name can make the difference
    // between them.
    fs::copy_file(cli_test::DemoFile(), dir / "data" / "bad\xFF.mzML");
    Viewer viewer({(dir / "data").string()}, dir / "store.ini");
    const Reply files = viewer.Get("/api/files");
    ASSERT_EQ(files.status, 200) << files.text;
    EXPECT_EQ(files.body["files"], json::array({fs::canonical(dir / "data" / "good.mzML").string()}));
    ASSERT_EQ(files.body["unshown"].size(), 1u) << files.text;
    // Only the end of the path is compared, with the byte 0xFF shown as a backslash followed by
    // xff.
    EXPECT_NE(files.body["unshown"][0].get<std::string>().find("bad\\xff.mzML"), std::string::npos) << files.text;
}

TEST(ViewServerHttp, ExportsAreWrittenInAFolderOnlyTheUserCanEnter) {
    const TempDir dir;
    fs::create_directories(dir / "tmp");
    // The folder is new and empty and serves as the viewer's TMPDIR, so the single entry found
    // after the export can be taken for the one the viewer made.
    Viewer viewer({cli_test::DemoFile().string()}, dir / "store.ini", {}, {"TMPDIR=" + (dir / "tmp").string()});
    ASSERT_EQ(viewer.Post("/api/open", {{"file", fs::canonical(cli_test::DemoFile()).string()}}).status, 200);
    const Reply exported = viewer.Get("/api/export?format=json");
    ASSERT_EQ(exported.status, 200) << exported.text;
    std::vector<fs::path> made;
    for (const fs::directory_entry& e : fs::directory_iterator(dir / "tmp")) made.push_back(e.path());
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].filename().string().rfind("halvorin-view-", 0), 0u) << made[0];
    struct stat st {};
    ASSERT_EQ(::lstat(made[0].c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u) << made[0];
    // Stopped by hand rather than by the destructor, so that the removal can be checked while dir
    // still exists.
    viewer.Stop();
    EXPECT_FALSE(fs::exists(made[0])) << "removed when the viewer stops";
}

// Tells whether this machine has the address by binding a socket to it. The port stays 0, so the
// system picks a free one and no port in use can spoil the answer.
bool CanListenOn(const std::string& address) {
    const int fd = ::socket(address.find(':') != std::string::npos ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    bool ok = false;
    if (address.find(':') != std::string::npos) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        // inet_pton returns 1 only for a valid address, and the && keeps bind from being tried
        // with one that was not filled in.
        ok = ::inet_pton(AF_INET6, address.c_str(), &a.sin6_addr) == 1 &&
             ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    } else {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ok = ::inet_pton(AF_INET, address.c_str(), &a.sin_addr) == 1 &&
             ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ::close(fd);
    return ok;
}

// The wildcard "::" is an address to listen on, not one to connect to, so for that row the viewer
// must print the loopback "[::1]" instead. IPv6 addresses are printed in brackets to keep the port
// apart.
TEST(ViewCommandStart, PrintsTheAddressItListensOn) {
    struct Case {
        const char* bind;
        const char* printed;
        const char* connect;
    } cases[] = {
        {"::1", "[::1]", "::1"},
        {"127.0.0.2", "127.0.0.2", "127.0.0.2"},
        {"::", "[::1]", "::1"},
    };
    for (const Case& c : cases) {
        // Only this row is left out, so a machine without IPv6 still checks the IPv4 one.
        if (!CanListenOn(c.connect)) {
            std::cout << "[  SKIPPED ] " << c.bind << ": this machine cannot listen on " << c.connect << "\n";
            continue;
        }
        const TempDir dir;
        Viewer viewer({cli_test::DemoFile().string()}, dir / "store.ini", {"--bind", c.bind});
        EXPECT_EQ(viewer.Host(), c.printed) << viewer.FirstLine();
        httplib::Client client(c.connect, viewer.Port());
        httplib::Headers headers = viewer.Auth();
        // The Host header is built from what the viewer printed, so the test also fails if the
        // viewer refuses the very address it shows to its user.
        headers.emplace("Host", viewer.Host() + ":" + std::to_string(viewer.Port()));
        const httplib::Result r = client.Get("/api/files", headers);
        ASSERT_TRUE(r) << c.bind << ": nothing answers at " << viewer.FirstLine();
        EXPECT_EQ(r->status, 200) << c.bind << ": " << r->body;
    }
}

TEST(ViewCommandStart, StopsWithAnErrorWhenItCannotShowItsAddress) {
    // On Linux, each write to /dev/full fails as if the disk were full, so the output can be
    // opened but not written.
    for (const std::string standardOutput : {"/dev/full", cli_test::ClosedOutput}) {
        const TempDir dir;
        bool keptServing = false;
        // A viewer that serves on is ended after a while, so that the test fails rather than hangs.
        const auto watch = [&](pid_t pid) {
            const auto deadline = Clock::now() + std::chrono::seconds(60);
            siginfo_t info{};
            while (Clock::now() < deadline) {
                // With WNOHANG, waitid also returns 0 when the child is still running, so the
                // process id is cleared first and tells the two cases apart.
                info.si_pid = 0;
                // WNOWAIT leaves the ended child to be waited for again. Without it the exit
                // status would be used up here and be lost to the code that started the program.
                if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                    info.si_pid == pid)
                    return;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            // Set before the kill, so a viewer that had to be ended is told apart from one that
            // stopped by itself.
            keptServing = true;
            ::kill(pid, SIGKILL);
        };
        const cli_test::ProgramResult r = cli_test::RunProgram(std::string(PELMORIX_BIN_DIR) + "/halvorin",
                                                               {"view", "--no-browser", cli_test::DemoFile().string()},
                                                               dir / "store.ini", watch, standardOutput);
        EXPECT_FALSE(keptServing) << standardOutput << ": the viewer kept serving";
        EXPECT_EQ(r.exitCode, 1) << standardOutput << ": " << r.err;
        EXPECT_NE(r.err.find("standard output"), std::string::npos) << standardOutput << ": " << r.err;
    }
}

TEST(ViewCommandStart, BrowserIsOpenedOnAPrivatePageAndItsCommandLineHoldsNoToken) {
    const TempDir dir;
    fs::create_directories(dir / "bin");
    // A browser that notes what it was given: its arguments, and the page with its mode.
    const std::string record = (dir / "record").string();
    // The record is written last because the test waits for it: once it exists, the mode and the
    // page are already complete. The arguments go in one to a line, the page's path first.
    cli_test::WriteFile(dir / "bin" / "xdg-open", "#!/bin/sh\nstat -c %a \"$1\" > '" + record +
                                                      ".mode'\ncat \"$1\" > '" + record +
                                                      ".page'\nprintf '%s\\n' \"$@\" > '" + record + "'\n");
    fs::permissions(dir / "bin" / "xdg-open", fs::perms::owner_all);
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    Viewer viewer({cli_test::DemoFile().string()}, dir / "store.ini", {},
                  {"DISPLAY=:99", "PATH=" + (dir / "bin").string() + ":" + path}, true);
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (!fs::exists(record) && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The shell creates the record when it sets up the redirection, before printf has written to
    // it. This pause gives the arguments time to arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(fs::exists(record)) << "no browser was opened";
    const std::string arguments = cli_test::ReadFile(record);
    EXPECT_EQ(arguments.find(viewer.Token()), std::string::npos)
        << "the browser's command line holds the token: " << arguments;
    // Mode 600 lets the owner alone read and write the page; the line break comes from stat.
    EXPECT_EQ(cli_test::ReadFile(record + ".mode"), "600\n");
    const std::string url = viewer.FirstLine().substr(viewer.FirstLine().find("http://"));
    EXPECT_NE(cli_test::ReadFile(record + ".page").find(url), std::string::npos) << "the page leads to " << url;
    viewer.Stop();
    // The first line of the record is the path handed to the browser, so this looks for the page
    // itself after the stop.
    EXPECT_FALSE(fs::exists(arguments.substr(0, arguments.find('\n')))) << "the page goes with the viewer";
}

}  // namespace
}  // namespace view_test
