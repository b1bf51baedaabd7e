#include "halvorin/view/ViewCommand.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <thread>

#include "halvorin/run/ExitCodes.h"
#include "halvorin/run/ScriptMenu.h"
#include "halvorin/view/PrivateFolder.h"
#include "halvorin/view/Security.h"
#include "halvorin/view/SessionFile.h"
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
        // The old mask is kept so that the destructor can put it back.
        pthread_sigmask(SIG_BLOCK, &set_, &previous_);
    }
    ~SignalWatch() {
        if (watcher_.joinable()) {
            // Sent to the watcher thread alone. Once Ending() has been called, the watcher wakes,
            // skips the action and returns, so the join can finish.
            pthread_kill(watcher_.native_handle(), SIGTERM);  // wakes it when no signal came
            watcher_.join();
        }
        // A signal that came meanwhile is consumed before the old mask returns.
        timespec none{};
        // A zero timeout makes this a poll. A signal still pending when the mask is restored would
        // be delivered then and, by default, kill the process.
        while (sigtimedwait(&set_, nullptr, &none) > 0) {
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

    void OnSignal(std::function<void(int)> action) {
        watcher_ = std::thread([this, action = std::move(action)] {
            int signal = 0;
            // Waits for one signal only, so the action runs at most once.
            if (sigwait(&set_, &signal) == 0 && !ending_) action(signal);
        });
    }
    void Ending() { ending_ = true; }

private:
    sigset_t set_{}, previous_{};
    std::atomic<bool> ending_{false};
    std::thread watcher_;
};

// A page that sends the browser on to `url`, in a file only this user can read.
std::string WriteRedirectPage(const std::filesystem::path& folder, const std::string& url) {
    const std::filesystem::path page = folder / "open.html";
    std::ofstream out(page, std::ios::binary);  // the folder is private, so is the file made in it
    out << "<!DOCTYPE html>\n<meta charset=\"utf-8\">\n<meta http-equiv=\"refresh\" content=\"0;url=" << url
        << "\">\n<title>Halvorin viewer</title>\n<p><a href=\"" << url << "\">Open the Halvorin viewer</a></p>\n";
    out.close();
    if (!out) throw std::runtime_error("cannot write " + page.string());
    std::filesystem::permissions(page, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    return page.string();
}

// The browser is opened on a private page that leads to the address: the command line of the browser, which
// every local user can read, names the page and never the token.
void OpenInBrowser(const std::filesystem::path& folder, const std::string& url, std::ostream& err) {
    std::string page;
    try {
        page = WriteRedirectPage(folder, url);
    } catch (const std::exception& e) {
        err << "halvorin view: " << e.what() << "; open the address above yourself\n";
        return;
    }
    const char* argv[] = {"xdg-open", page.c_str(), nullptr};
    pid_t child = 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // The child starts with no signal blocked or ignored, whatever this thread has blocked or ignored.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, ignored;
    sigemptyset(&none);
    sigemptyset(&ignored);
    sigaddset(&ignored, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &ignored);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (posix_spawnp(&child, "xdg-open", &actions, &attributes, const_cast<char**>(argv), environ) != 0)
        err << "halvorin view: cannot start a browser (xdg-open); open the address above yourself\n";
    else
        std::thread([child] { ::waitpid(child, nullptr, 0); }).detach();
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
}

// The address a browser reaches the viewer at: an any-address bind is reached on the loopback of its family,
// and an IPv6 address is written in brackets.
std::string PageHost(const std::string& bind) {
    const std::string host = bind == "0.0.0.0" ? "127.0.0.1" : bind == "::" ? "::1" : bind;
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

}  // namespace

int ViewMain(const ViewOptions& options, std::ostream& out, std::ostream& err) {
    // A reader of standard output that has gone makes writing fail rather than end the viewer unannounced.
    ::signal(SIGPIPE, SIG_IGN);
    // Checked before anything opens a file, which would otherwise be given descriptor 1 and the address.
    if (::fcntl(STDOUT_FILENO, F_GETFD) == -1) {
        err << "halvorin view: standard output is closed, so the viewer's address cannot be shown\n";
        return run::exit_code::Usage;
    }
    std::vector<std::string> paths = options.paths;
    if (paths.empty()) paths.push_back(".");
    std::optional<FileCatalog> catalog;
    try {
        catalog.emplace(paths);
    } catch (...) {
        return run::ReportFailure(std::current_exception(), run::Raiser::Host, "halvorin view", err);
    }
    nlohmann::json session = nullptr;
    if (!options.sessionFile.empty()) {
        try {
            session = ReadSessionFile(options.sessionFile, *catalog);
        } catch (const std::invalid_argument& e) {
            err << "halvorin view: --session " << e.what() << "\n";
            return run::exit_code::Usage;
        }
    }
    if (options.port < 0 || options.port > 65535) {
        err << "halvorin view: --port " << options.port << " is not a port number (0 to 65535)\n";
        return run::exit_code::Usage;
    }

    SignalWatch signals;  // before any thread starts, so that they all inherit the blocked signals
    try {
        // Registered before the first run, so that the notice goes to the terminal rather than nowhere.
        run::EnsureComponentRegistered(err);
        ViewSession viewSession(std::move(*catalog));
        const std::string token = NewToken();
        ViewServer server(viewSession, token);
        server.OfferSession(std::move(session));
        const int port = server.Bind(options.bind, options.port);
        if (!IsLoopback(options.bind)) {
            err << "\n*** WARNING: the viewer listens on "
                << (options.bind.find(':') != std::string::npos ? "[" + options.bind + "]" : options.bind) << ":"
                << port
                << ". Anyone on that network who learns the\n*** address with its token can read the data files "
                   "given to it. Use --bind only on a network you trust.\n\n";
        }
        const std::string url = "http://" + PageHost(options.bind) + ":" + std::to_string(port) + "/?token=" + token;
        out << "Halvorin viewer at " << url << std::endl;
        // Nobody could reach a viewer whose address was not shown.
        if (!out) {
            err << "halvorin view: cannot write the viewer's address to standard output; stopping\n";
            return run::exit_code::Usage;
        }
        err << "Press Ctrl-C to stop the viewer.\n";
        std::optional<PrivateTempFolder> browserFolder;
        if (options.openBrowser && (std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY"))) {
            try {
                browserFolder.emplace("halvorin-open-");
                OpenInBrowser(browserFolder->Path(), url, err);
            } catch (const std::exception& e) {
                err << "halvorin view: " << e.what() << "; open the address above yourself\n";
            }
        }
        signals.OnSignal([&](int) {
            viewSession.Stop();
            server.Stop();
        });
        const bool served = server.Serve();
        signals.Ending();
        viewSession.Stop();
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
