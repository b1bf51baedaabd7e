#include "halvorin/view/ViewCommand.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <optional>
#include <thread>

#include "halvorin/run/ExitCodes.h"
#include "halvorin/run/ScriptMenu.h"
#include "halvorin/view/Security.h"
#include "halvorin/view/ViewServer.h"
#include "halvorin/view/ViewSession.h"

extern char** environ;

namespace halvorin::view {

namespace {

// Ctrl-C and SIGTERM reach one thread that waits for them, so every other thread runs undisturbed and the
// server ends from ordinary code rather than from a signal handler.
class SignalWatch {
public:
    SignalWatch() {
        sigemptyset(&set_);
        sigaddset(&set_, SIGINT);
        sigaddset(&set_, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &set_, &previous_);
    }
    ~SignalWatch() {
        if (watcher_.joinable()) {
            pthread_kill(watcher_.native_handle(), SIGTERM);  // wakes it when no signal came
            watcher_.join();
        }
        // A signal that came meanwhile is consumed before the old mask returns.
        timespec none{};
        while (sigtimedwait(&set_, nullptr, &none) > 0) {
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

    void OnSignal(std::function<void(int)> action) {
        watcher_ = std::thread([this, action = std::move(action)] {
            int signal = 0;
            if (sigwait(&set_, &signal) == 0 && !ending_) action(signal);
        });
    }
    void Ending() { ending_ = true; }

private:
    sigset_t set_{}, previous_{};
    std::atomic<bool> ending_{false};
    std::thread watcher_;
};

void OpenInBrowser(const std::string& url, std::ostream& err) {
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) return;
    const char* argv[] = {"xdg-open", url.c_str(), nullptr};
    pid_t child = 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // The child starts with no signal blocked, whatever this thread has blocked.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    if (posix_spawnp(&child, "xdg-open", &actions, &attributes, const_cast<char**>(argv), environ) != 0)
        err << "halvorin view: cannot start a browser (xdg-open); open the address above yourself\n";
    else
        std::thread([child] { ::waitpid(child, nullptr, 0); }).detach();
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
}

}  // namespace

int ViewMain(const ViewOptions& options, std::ostream& out, std::ostream& err) {
    std::vector<std::string> paths = options.paths;
    if (paths.empty()) paths.push_back(".");
    std::optional<FileCatalog> catalog;
    try {
        catalog.emplace(paths);
    } catch (...) {
        return run::ReportFailure(std::current_exception(), run::Raiser::Host, "halvorin view", err);
    }
    if (options.port < 0 || options.port > 65535) {
        err << "halvorin view: --port " << options.port << " is not a port number (0 to 65535)\n";
        return run::exit_code::Usage;
    }

    SignalWatch signals;  // before any thread starts, so that they all inherit the blocked signals
    try {
        // Registered before the first run, so that the notice goes to the terminal rather than nowhere.
        run::EnsureComponentRegistered(err);
        ViewSession session(std::move(*catalog));
        const std::string token = NewToken();
        ViewServer server(session, token);
        const int port = server.Bind(options.bind, options.port);
        if (!IsLoopback(options.bind)) {
            err << "\n*** WARNING: the viewer listens on " << options.bind << ":" << port
                << ". Anyone on that network who learns the\n*** address with its token can read the data files "
                   "given to it. Use --bind only on a network you trust.\n\n";
        }
        const std::string host = options.bind == "0.0.0.0" || options.bind == "::" || IsLoopback(options.bind)
                                     ? std::string("127.0.0.1")
                                     : options.bind;
        const std::string url = "http://" + host + ":" + std::to_string(port) + "/?token=" + token;
        out << "Halvorin viewer at " << url << std::endl;
        err << "Press Ctrl-C to stop the viewer.\n";
        if (options.openBrowser) OpenInBrowser(url, err);
        signals.OnSignal([&](int) {
            session.Stop();
            server.Stop();
        });
        const bool served = server.Serve();
        signals.Ending();
        session.Stop();
        if (!served) {
            err << "halvorin view: the server stopped unexpectedly\n";
            return run::exit_code::Usage;
        }
    } catch (...) {
        return run::ReportFailure(std::current_exception(), run::Raiser::Host, "halvorin view", err);
    }
    err << "The viewer has stopped.\n";
    return run::exit_code::Ok;
}

}  // namespace halvorin::view
