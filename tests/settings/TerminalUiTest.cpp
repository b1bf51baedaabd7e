// The terminal backend driven through a pseudo-terminal, as a user at the keyboard would drive it.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "entry/StartupCheck.h"
#include "platform/TerminalUi.h"
#include "tests/settings/SettingsFixture.h"

namespace pelmorix::test {
namespace {

// Keys as an xterm in keypad mode sends them.
constexpr const char* Tab = "\t";
constexpr const char* ShiftTab = "\x1b[Z";
constexpr const char* Enter = "\r";
constexpr const char* F4 = "\x1bOS";
constexpr const char* Down = "\x1bOB";

class TerminalUiTest : public SettingsTest {
protected:
    void TearDown() override {
        if (child_ > 0) {
            kill(child_, SIGKILL);
            waitpid(child_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
        SettingsTest::TearDown();
    }

    // Shows the preferences dialog in a child process on a new pseudo-terminal of 24 x 80.
    void StartDialog() {
        winsize size{};
        size.ws_row = 24;
        size.ws_col = 80;
        child_ = forkpty(&master_, nullptr, nullptr, &size);
        ASSERT_GE(child_, 0);
        if (child_ == 0) {
            alarm(30);
            int code = 0;
            try {
                platform::SetUiBackend(std::make_shared<platform::TerminalUi>(stdin, stdout, "xterm"));
                ShowPrefs();
                platform::SetUiBackend(nullptr);
            } catch (...) {
                code = 3;
            }
            std::fflush(stdout);
            _exit(code);
        }
    }

    // Reads what the dialog draws until every text has appeared since the last wait. The texts may arrive in
    // any order, in one read or several, as the terminal library chooses to draw them.
    bool WaitFor(std::initializer_list<std::string> texts) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        auto allShown = [&] {
            for (const std::string& text : texts)
                if (screen_.find(text, seen_) == std::string::npos) return false;
            return true;
        };
        while (std::chrono::steady_clock::now() < deadline) {
            if (allShown()) {
                seen_ = screen_.size();
                return true;
            }
            if (!ReadSome(100)) break;
        }
        for (const std::string& text : texts)
            if (screen_.find(text, seen_) == std::string::npos)
                ADD_FAILURE() << "the terminal never showed \"" << text << "\"";
        return false;
    }
    bool WaitFor(const std::string& text) { return WaitFor({text}); }

    void Press(std::initializer_list<const char*> keys) {
        for (const char* key : keys) ASSERT_EQ(write(master_, key, strlen(key)), ssize_t(strlen(key)));
    }

    // The child's exit status, draining the terminal meanwhile so it never blocks on output.
    int Finish() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(child_, &status, WNOHANG) == child_) {
                child_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            ReadSome(50);
        }
        return -1;
    }

    bool ReadSome(int timeoutMs) {
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) return true;
        char buffer[4096];
        ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0) return false;  // the child has gone
        screen_.append(buffer, static_cast<size_t>(n));
        return true;
    }

    pid_t child_ = -1;
    int master_ = -1;
    std::string screen_;
    size_t seen_ = 0;
};

TEST_F(TerminalUiTest, TypingTabbingAndPressingOkSavesTheSettings) {
    StartDialog();
    ASSERT_TRUE(WaitFor({"Mass:", "F10/Ctrl-Q close"}));
    // The focus starts on OK; two tabs reach the start mass, whose text typing replaces.
    Press({Tab, Tab, "250", Tab, "50", ShiftTab, ShiftTab, ShiftTab, Enter});
    ASSERT_TRUE(WaitFor("Nilo Error"));
    EXPECT_FALSE(std::filesystem::exists(storePath_)) << "a refused OK wrote to the store";
    Press({Enter});
    // Back on the form with the entries as typed: correct the stop mass, tick, pick channel 3 from the list.
    Press({Tab, Tab, Tab, "2000", Tab, Tab, Tab, " ", Tab, F4, Down, Down, Enter, Tab, Enter});
    EXPECT_EQ(Finish(), 0);
    EXPECT_EQ(Stored("Start Mass"), "250");
    EXPECT_EQ(Stored("Stop Mass"), "2000");
    EXPECT_EQ(Stored("Mass Tolerance"), "0.5");
    EXPECT_EQ(Stored("Overlay ADC"), "1");
    EXPECT_EQ(Stored("ADC Channel"), "3");
}

}  // namespace
}  // namespace pelmorix::test
