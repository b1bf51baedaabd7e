#pragma once
// Dialogs described once as forms, shown modally through a UI backend, and message boxes.
//
// A form is data (controls with geometry in twips, tab order, texts, check and list state); its behaviour
// lives in a FormHandler. A backend shows the form, lets the user act on it and calls the handler. The
// scripted backend plays a list of user actions and records what was shown; a terminal backend serves
// the command line.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Export.h"

namespace platform {

enum class ControlKind { Label, TextBox, MultiLineTextBox, PushButton, CheckBox, ComboBox };

struct Control {
    std::string name;
    ControlKind kind = ControlKind::Label;
    std::string text;  // caption of a label, button or check box; contents of a text or combo field
    int left = 0, top = 0, width = 0, height = 0;  // twips
    int tabIndex = 0;
    bool checked = false;                // check boxes
    std::vector<std::string> listItems;  // combo boxes, in display order
    bool verticalScrollBar = false;
};

struct PLATFORM_API Form {
    std::string name;                       // e.g. "ScriptPreferences"
    std::string caption;                    // window title
    int clientWidth = 0, clientHeight = 0;  // twips
    std::vector<Control> controls;
    std::string initialFocus;  // control name

    Control& At(std::string_view controlName);  // 9 when there is no such control
    const Control& At(std::string_view controlName) const;
};

class ModalSession;

// The behaviour of a form. Handlers may raise; a failure in Load ends the showing before anything is shown.
class PLATFORM_API FormHandler {
public:
    virtual ~FormHandler() = default;
    virtual void Load(Form& form) = 0;  // before the form is displayed
    virtual void Click(ModalSession& session, const std::string& controlName) = 0;
    // The window frame's close command; the default closes the form.
    virtual void FrameClose(ModalSession& session);
};

// One modal showing, as the backend runs it.
class PLATFORM_API ModalSession {
public:
    ModalSession(Form& form, FormHandler& handler) : form_(form), handler_(handler) {}
    Form& GetForm() { return form_; }
    void Close() { closed_ = true; }
    bool Closed() const { return closed_; }
    // User actions, for backends.
    void ClickButton(const std::string& controlName);
    void CloseFrame();

private:
    Form& form_;
    FormHandler& handler_;
    bool closed_ = false;
};

enum class MessageBoxButtons { Ok };

class PLATFORM_API UiBackend {
public:
    virtual ~UiBackend();
    // Displays the loaded form and lets the user act until session.Closed().
    virtual void RunModal(ModalSession& session) = 0;
    // Returns when the user has dismissed the box.
    virtual void ShowMessageBox(const std::string& caption, const std::string& text, MessageBoxButtons buttons) = 0;
};

// The backend of the calling process. Without one, showing anything raises errors::InvalidArgument with a
// description saying that no user interface is available (never hangs).
PLATFORM_API void SetUiBackend(std::shared_ptr<UiBackend> backend);
PLATFORM_API std::shared_ptr<UiBackend> GetUiBackend();

// Loads the form through its handler, then runs it modally until it closes.
PLATFORM_API void ShowModal(Form& form, FormHandler& handler);
PLATFORM_API void ShowMessageBox(const std::string& caption, const std::string& text,
                                 MessageBoxButtons buttons = MessageBoxButtons::Ok);

// --- the scripted backend ---

// One user action: "type CONTROL TEXT", "tick CONTROL", "untick CONTROL", "pick CONTROL ITEM",
// "click CONTROL" (a message box's button is "OK"), "close".
struct UiAction {
    enum class Kind { Type, Tick, Untick, Pick, Click, Close } kind = Kind::Click;
    std::string control;
    std::string text;
};

// Parses one action a line (blank lines and lines starting with '#' are skipped); errors::InvalidArgument
// naming the line number and what is wrong.
PLATFORM_API std::vector<UiAction> ParseUiScript(const std::string& text);

// Applies one user action to the showing: sets a control's state, or passes a click or the frame's close
// command to the form's handler. errors::InvalidArgument, before anything changes, when the form has no such
// control, the control is of another kind, or the item is not in the list.
PLATFORM_API void ApplyUiAction(ModalSession& session, const UiAction& action);

// What one showing displayed on opening.
struct ShownForm {
    std::string form;
    std::string caption;
    std::vector<Control> controls;
};
struct ShownMessageBox {
    std::string caption;
    std::string text;
};
struct UiEvent {  // in the order shown
    std::optional<ShownForm> form;
    std::optional<ShownMessageBox> messageBox;
};

class PLATFORM_API ScriptedUi : public UiBackend {
public:
    explicit ScriptedUi(std::vector<UiAction> actions);
    void RunModal(ModalSession& session) override;
    void ShowMessageBox(const std::string& caption, const std::string& text, MessageBoxButtons buttons) override;

    const std::vector<UiEvent>& Shown() const { return shown_; }
    size_t RemainingActions() const;

private:
    std::vector<UiAction> actions_;
    size_t next_ = 0;
    std::vector<UiEvent> shown_;
};

}  // namespace platform
