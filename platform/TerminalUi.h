#pragma once
// The interactive backend of the command line: forms and message boxes as small dialogs in a text terminal.
//
// Keys: Tab and Shift-Tab move the focus in tab order; text fields take typing, Backspace, Delete, the
// arrows, Home and End; Space ticks a check box; F4, Alt-Down or Enter opens a combo box's list (arrows
// and Enter pick, Escape leaves it); Enter or Space presses the focused button; F10 or Ctrl-Q is the window
// frame's close command (shown on the frame). Escape does nothing on a form, as it has no cancel button.
#include <cstdio>
#include <memory>
#include <string>

#include "platform/Export.h"
#include "platform/Forms.h"

namespace platform {

class PLATFORM_API TerminalUi : public UiBackend {
public:
    // Reads keys from `input` and draws on `output`, both on one terminal; neither is closed here, and
    // standard output is left alone. An empty terminal type means $TERM.
    TerminalUi(std::FILE* input, std::FILE* output, std::string terminalType = {});
    // On the controlling terminal of the process (/dev/tty); 5 when the process has none.
    static std::shared_ptr<TerminalUi> OpenControllingTerminal();
    ~TerminalUi() override;
    TerminalUi(const TerminalUi&) = delete;
    TerminalUi& operator=(const TerminalUi&) = delete;

    // The terminal is in screen mode only while something is shown, and restored on every way out.
    void RunModal(ModalSession& session) override;
    void ShowMessageBox(const std::string& caption, const std::string& text, MessageBoxButtons buttons) override;

private:
    class Screen;
    class ScreenUse;

    std::FILE* input_;
    std::FILE* output_;
    std::string terminalType_;
    std::shared_ptr<std::FILE> ownedTerminal_;
    std::unique_ptr<Screen> screen_;  // while anything is shown; message boxes of a form share it
    int depth_ = 0;
};

}  // namespace platform
