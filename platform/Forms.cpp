/*
 * Runs modal forms and message boxes through one process-wide backend, and supplies a backend that
 * plays a prepared list of actions. ShowModal fetches the backend, lets the handler load the form,
 * then hands over a ModalSession, through which clicks and the close command reach the handler.
 * ParseUiScript turns text into actions; ScriptedUi takes them in order and ApplyUiAction carries
 * each out on the form. Forms and message boxes draw on the same list and position, so a script
 * must list its actions in the order in which things are shown.
 */
#include "platform/Forms.h"

#include <algorithm>
#include <mutex>
#include <string_view>

#include "platform/ScriptError.h"

namespace platform {

namespace {

// The return type follows the constness of the form, so one body serves both At overloads; front()
// is only named there, not run, so an empty form is fine. With duplicate names the first control
// wins. The pointer goes into the vector and is invalid once controls are added or removed.
template <class F>
auto FindControl(F& form, std::string_view controlName) -> decltype(&form.controls.front()) {
    auto it = std::find_if(form.controls.begin(), form.controls.end(),
                           [&](const Control& c) { return c.name == controlName; });
    return it == form.controls.end() ? nullptr : &*it;
}

template <class F>
auto& ControlAt(F& form, std::string_view controlName) {
    auto* control = FindControl(form, controlName);
    if (!control)
        RaiseStandard(errors::SubscriptOutOfRange,
                      "the form '" + form.name + "' has no control '" + std::string(controlName) + "'");
    return *control;
}

}  // namespace

Control& Form::At(std::string_view controlName) {
    return ControlAt(*this, controlName);
}
const Control& Form::At(std::string_view controlName) const {
    return ControlAt(*this, controlName);
}

void FormHandler::FrameClose(ModalSession& session) {
    session.Close();
}

void ModalSession::ClickButton(const std::string& controlName) {
    // The name is passed on without a check that such a button exists; ApplyUiAction makes that
    // check before calling.
    handler_.Click(*this, controlName);
}
void ModalSession::CloseFrame() {
    handler_.FrameClose(*this);
}

UiBackend::~UiBackend() = default;

namespace {

// The mutex guards the pointer only, not the calls made on the backend.
struct BackendSlot {
    std::mutex mutex;
    std::shared_ptr<UiBackend> backend;
};

BackendSlot& Slot() {
    // Built on first use, so a backend can be set even while other static objects are still being
    // initialised.
    static BackendSlot slot;
    return slot;
}

std::shared_ptr<UiBackend> RequireBackend(const std::string& caption) {
    std::shared_ptr<UiBackend> backend = GetUiBackend();
    if (!backend) RaiseStandard(errors::InvalidArgument, "no user interface is available to show '" + caption + "'");
    return backend;
}

}  // namespace

void SetUiBackend(std::shared_ptr<UiBackend> backend) {
    BackendSlot& slot = Slot();
    // Were the last reference dropped under the lock, a backend whose destructor calls
    // GetUiBackend would lock the same mutex twice.
    std::lock_guard lock(slot.mutex);
    // The old backend is released after the lock, by `backend` going out of scope.
    slot.backend.swap(backend);
}

std::shared_ptr<UiBackend> GetUiBackend() {
    BackendSlot& slot = Slot();
    std::lock_guard lock(slot.mutex);
    // The copy is made under the lock and gives the caller its own share in the backend.
    return slot.backend;
}

void ShowModal(Form& form, FormHandler& handler) {
    // Asked first, so that a showing that cannot happen does not load anything (a dialog's settings object).
    // Held for the whole showing, so a backend replaced meanwhile stays alive until it returns.
    std::shared_ptr<UiBackend> backend = RequireBackend(form.caption);
    handler.Load(form);
    // The session refers to the form and the handler without owning them. It does not exist during
    // Load, so Load can stop the showing only by throwing.
    ModalSession session(form, handler);
    backend->RunModal(session);
}

void ShowMessageBox(const std::string& caption, const std::string& text, MessageBoxButtons buttons) {
    // The temporary pointer lives to the end of the statement, which keeps the backend alive while
    // the box is open.
    RequireBackend(caption)->ShowMessageBox(caption, text, buttons);
}

// --- the scripted backend ---

namespace {

[[noreturn]] void BadScript(size_t lineNumber, const std::string& what) {
    RaiseStandard(errors::InvalidArgument, "UI script line " + std::to_string(lineNumber) + ": " + what);
}

std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

const char* VerbOf(UiAction::Kind kind) {
    switch (kind) {
        case UiAction::Kind::Type: return "type";
        case UiAction::Kind::Tick: return "tick";
        case UiAction::Kind::Untick: return "untick";
        case UiAction::Kind::Pick: return "pick";
        case UiAction::Kind::Click: return "click";
        case UiAction::Kind::Close: return "close";
    }
    return "?";
}

// The action as it would be written in a script, for error texts.
std::string Describe(const UiAction& action) {
    std::string text = VerbOf(action.kind);
    if (action.kind == UiAction::Kind::Close) return text;
    text += " " + action.control;
    if (action.kind == UiAction::Kind::Type || action.kind == UiAction::Kind::Pick) text += " " + action.text;
    return text;
}

const char* KindName(ControlKind kind) {
    switch (kind) {
        case ControlKind::Label: return "a label";
        case ControlKind::TextBox: return "a text box";
        case ControlKind::MultiLineTextBox: return "a multi-line text box";
        case ControlKind::PushButton: return "a push button";
        case ControlKind::CheckBox: return "a check box";
        case ControlKind::ComboBox: return "a combo box";
    }
    return "a control";
}

// Splits one line into verb, control and text. For "type Name  two" the verb is "type", the
// control "Name" and the text " two": one space separates the parts and any further one belongs to
// the text.
UiAction ParseLine(std::string_view line, size_t lineNumber) {
    // Leading blanks only: the text of `type` and `pick` is the rest of the line as written.
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    // Without a space this is npos, and the whole line becomes the verb.
    size_t space = line.find(' ');
    std::string verb(line.substr(0, space));
    std::string_view rest = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);

    UiAction action;
    if (verb == "close") {
        if (!TrimBlanks(rest).empty()) BadScript(lineNumber, "'close' takes nothing after it");
        action.kind = UiAction::Kind::Close;
        return action;
    }
    if (verb == "type" || verb == "pick") {
        action.kind = verb == "type" ? UiAction::Kind::Type : UiAction::Kind::Pick;
        size_t end = rest.find(' ');
        action.control = std::string(rest.substr(0, end));
        // Two spaces after the verb also end here, because the control name then ends at position
        // 0.
        if (action.control.empty()) BadScript(lineNumber, "'" + verb + "' needs a control name");
        if (end != std::string_view::npos) action.text = std::string(rest.substr(end + 1));
        // For `type` an empty text is valid and clears the field; `pick` has to name an item.
        if (action.kind == UiAction::Kind::Pick && action.text.empty())
            BadScript(lineNumber, "'pick " + action.control + "' needs the item to pick");
        return action;
    }
    if (verb == "tick" || verb == "untick" || verb == "click") {
        action.kind = verb == "tick"     ? UiAction::Kind::Tick
                      : verb == "untick" ? UiAction::Kind::Untick
                                         : UiAction::Kind::Click;
        // No free text follows these verbs, so extra blanks around the name are dropped, unlike
        // after `type` and `pick`.
        rest = TrimBlanks(rest);
        if (rest.empty()) BadScript(lineNumber, "'" + verb + "' needs a control name");
        if (rest.find_first_of(" \t") != std::string_view::npos)
            BadScript(lineNumber, "'" + verb + "' takes one control name, not '" + std::string(rest) + "'");
        action.control = std::string(rest);
        return action;
    }
    BadScript(lineNumber, "unknown action '" + verb + "'");
}

}  // namespace

std::vector<UiAction> ParseUiScript(const std::string& text) {
    std::vector<UiAction> actions;
    size_t lineNumber = 0;
    size_t start = 0;
    // Position size() still counts as a line, an empty one that is skipped. For "close\n" the
    // second round starts at 6, finds nothing, sets start to 7 and ends the loop.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + start, end - start);
        // Counted before blank lines and comments are skipped, so error texts give the line as an
        // editor shows it.
        ++lineNumber;
        start = end + 1;
        // TrimBlanks leaves a carriage return alone, so without this a Windows line end would
        // become part of a control name or typed text.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::string_view trimmed = TrimBlanks(line);
        if (trimmed.empty() || trimmed.front() == '#') continue;
        // The untrimmed line is passed because trailing blanks belong to the text of `type` and
        // `pick`.
        actions.push_back(ParseLine(line, lineNumber));
    }
    return actions;
}

ScriptedUi::ScriptedUi(std::vector<UiAction> actions) : actions_(std::move(actions)) {}

size_t ScriptedUi::RemainingActions() const {
    // Cannot wrap below zero: next_ advances only after a check that it is less than the size.
    return actions_.size() - next_;
}

namespace {

[[noreturn]] void BadAction(const UiAction& action, const std::string& what) {
    RaiseStandard(errors::InvalidArgument, "'" + Describe(action) + "': " + what);
}

// Returns only when the control exists and its kind is listed. Callers change the control after
// this returns, so a refused action leaves the form as it was.
Control& ActionTarget(Form& form, const UiAction& action, std::initializer_list<ControlKind> kinds,
                      const char* expected) {
    Control* control = FindControl(form, action.control);
    if (!control) BadAction(action, "the form '" + form.name + "' has no control '" + action.control + "'");
    if (std::find(kinds.begin(), kinds.end(), control->kind) == kinds.end())
        BadAction(action, "'" + action.control + "' is " + KindName(control->kind) + ", not " + expected);
    return *control;
}

}  // namespace

void ApplyUiAction(ModalSession& session, const UiAction& action) {
    Form& form = session.GetForm();
    switch (action.kind) {
        case UiAction::Kind::Type:
            // Replaces the whole contents rather than appending. A combo box takes any text here,
            // whereas `pick` insists on a list item.
            ActionTarget(form, action, {ControlKind::TextBox, ControlKind::MultiLineTextBox, ControlKind::ComboBox},
                         "a text box or combo box")
                .text = action.text;
            break;
        case UiAction::Kind::Tick:
        case UiAction::Kind::Untick:
            ActionTarget(form, action, {ControlKind::CheckBox}, "a check box").checked =
                action.kind == UiAction::Kind::Tick;
            break;
        case UiAction::Kind::Pick: {
            Control& combo = ActionTarget(form, action, {ControlKind::ComboBox}, "a combo box");
            // The match is exact, including case and trailing blanks.
            if (std::find(combo.listItems.begin(), combo.listItems.end(), action.text) == combo.listItems.end())
                BadAction(action, "'" + action.text + "' is not in the list of '" + action.control + "'");
            combo.text = action.text;
            break;
        }
        case UiAction::Kind::Click:
            // Called for its checks alone; the handler is given the name, not the control.
            ActionTarget(form, action, {ControlKind::PushButton}, "a push button");
            session.ClickButton(action.control);
            break;
        // Whether the form really closes is up to the handler's FrameClose.
        case UiAction::Kind::Close: session.CloseFrame(); break;
    }
}

void ScriptedUi::RunModal(ModalSession& session) {
    Form& form = session.GetForm();
    // The controls are copied after Load and before the first action, so later typing does not
    // alter the record.
    shown_.push_back({ShownForm{form.name, form.caption, form.controls}, std::nullopt});
    // Ends as soon as the handler closes the form, leaving the remaining actions for the next
    // showing. A form still open when the list runs out raises an error instead of waiting.
    while (!session.Closed()) {
        if (next_ >= actions_.size())
            RaiseStandard(errors::InvalidArgument,
                          "the UI script has no action left for '" + session.GetForm().caption + "'");
        // A copy: a handler may show a message box that consumes further actions meanwhile.
        const UiAction action = actions_[next_++];
        // With the actions "click Save", "click OK", "close", a Save handler that shows a message
        // box uses up "click OK" inside this call, and the loop goes on with "close". The position
        // has already moved, so an action that fails is not tried again.
        ApplyUiAction(session, action);
    }
}

void ScriptedUi::ShowMessageBox(const std::string& caption, const std::string& text, MessageBoxButtons) {
    // Recorded before the script is checked, so Shown() includes the box even when the call then
    // raises.
    shown_.push_back({std::nullopt, ShownMessageBox{caption, text}});
    if (next_ >= actions_.size())
        RaiseStandard(errors::InvalidArgument, "the UI script has no action left for '" + caption + "'");
    const UiAction& action = actions_[next_++];
    // The action is already used up at this point, even if it turns out to be the wrong one.
    if (action.kind != UiAction::Kind::Click || action.control != "OK")
        RaiseStandard(errors::InvalidArgument,
                      "the message box '" + caption + "' needs 'click OK', not '" + Describe(action) + "'");
}

}  // namespace platform
