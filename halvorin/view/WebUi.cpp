/*
 * Shows forms and message boxes modally, with each open one held in the stack frame of the
 * RunModal or ShowMessageBox call that pumps for it. forms_ and boxes_ point into those frames,
 * and the last entry is the one the user can act on. Act and DismissMessageBox run as work inside
 * those pumps: they change the entry, and the loop that owns it notices once the pump returns.
 * Publish turns the innermost entries into JSON under a mutex, which is the state other threads
 * read; the stacks themselves have no lock and belong to the user-interface thread.
 */
#include "halvorin/view/WebUi.h"

#include <algorithm>

#include "platform/MessageQueue.h"
#include "platform/ScriptError.h"

namespace halvorin::view {

using nlohmann::json;

namespace {

const char* KindName(platform::ControlKind kind) {
    switch (kind) {
        case platform::ControlKind::Label: return "label";
        case platform::ControlKind::TextBox: return "textbox";
        case platform::ControlKind::MultiLineTextBox: return "multilinetextbox";
        case platform::ControlKind::PushButton: return "button";
        case platform::ControlKind::CheckBox: return "checkbox";
        case platform::ControlKind::ComboBox: return "combobox";
    }
    return "label";
}

// Removes the entry it was made for when the showing ends, however it ends.
template <class T>
class Opened {
public:
    Opened(std::vector<T*>& stack, T& entry, std::function<void()> publish)
        : stack_(stack), entry_(entry), publish_(std::move(publish)) {
        stack_.push_back(&entry_);
        publish_();
    }
    ~Opened() {
        // The entry goes before the publish, so with form A under form B, the end of B publishes A
        // again.
        stack_.erase(std::remove(stack_.begin(), stack_.end(), &entry_), stack_.end());
        try {
            publish_();
        } catch (...) {  // a listener's failure must not replace the showing's own outcome
        }
    }
    Opened(const Opened&) = delete;
    Opened& operator=(const Opened&) = delete;

private:
    std::vector<T*>& stack_;
    T& entry_;
    std::function<void()> publish_;
};

}  // namespace

// Controls are keyed by name, so of two with the same name the later one replaces the earlier.
// "checked" and "items" appear just for the kinds that have them.
json FormJson(const platform::Form& form) {
    json controls = json::object();
    for (const platform::Control& c : form.controls) {
        json entry = {{"kind", KindName(c.kind)}, {"text", c.text},
                      {"left", c.left},           {"top", c.top},
                      {"width", c.width},         {"height", c.height},
                      {"tabIndex", c.tabIndex},   {"scrollBar", c.verticalScrollBar}};
        if (c.kind == platform::ControlKind::CheckBox) entry["checked"] = c.checked;
        if (c.kind == platform::ControlKind::ComboBox) entry["items"] = c.listItems;
        controls[c.name] = std::move(entry);
    }
    return {{"form", form.name},           {"caption", form.caption},    {"width", form.clientWidth},
            {"height", form.clientHeight}, {"focus", form.initialFocus}, {"controls", std::move(controls)}};
}

void WebUi::Publish() {
    {
        // The lock ends with this block, before the hook runs: a listener may then call DialogJson
        // or MessageBoxJson, which take the same non-recursive mutex.
        std::lock_guard lock(publishedMutex_);
        publishedDialog_ = forms_.empty() ? json(nullptr) : FormJson(forms_.back()->session->GetForm());
        publishedBox_ = boxes_.empty() ? json(nullptr)
                                       : json{{"caption", boxes_.back()->caption},
                                              {"text", boxes_.back()->text},
                                              {"buttons", json::array({"OK"})}};
    }
    if (hooks_.changed) hooks_.changed();
}

// A handler's exception is parked in `open` by Act and rethrown here after the inner block, so the
// form has left the stack and the published state before its caller sees the failure. Closing and
// failing both end the loop at its next test.
void WebUi::RunModal(platform::ModalSession& session) {
    OpenForm open{&session, nullptr};
    {
        Opened<OpenForm> shown(forms_, open, [this] { Publish(); });
        // The user's actions are on their way from the page: the pumps wait for them rather than spin.
        const platform::PostsExpected actions;
        while (!session.Closed() && !open.failure) {
            if (hooks_.stopping && hooks_.stopping()) {
                // The viewer is ending: the form gets its frame's close command, as when its window goes.
                try {
                    session.CloseFrame();
                } catch (...) {
                    open.failure = std::current_exception();
                }
                // The frame's close command may fail or leave the form open; this closes it
                // regardless, so that ending the viewer cannot hang on a form.
                if (!session.Closed()) session.Close();
                break;
            }
            platform::PumpMessages();
        }
    }
    if (open.failure) std::rethrow_exception(open.failure);
}

void WebUi::ShowMessageBox(const std::string& caption, const std::string& text, platform::MessageBoxButtons) {
    OpenBox box{caption, text, false};
    Opened<OpenBox> shown(boxes_, box, [this] { Publish(); });
    // The user's answer is on its way from the page: the pumps wait for it rather than spin.
    const platform::PostsExpected answer;
    while (!box.dismissed && !(hooks_.stopping && hooks_.stopping())) platform::PumpMessages();
}

Answer WebUi::Act(const platform::UiAction& action) {
    if (!boxes_.empty()) return Answer::Error(409, "a message box is open: answer it first");
    if (forms_.empty()) return Answer::Error(409, "no dialog is open");
    // This refers to the object in RunModal's frame, not to a slot of forms_, so it stays valid
    // when the handler opens another form and the vector grows.
    OpenForm& open = *forms_.back();
    // A failure in these two kinds belongs to the form's caller and is parked for RunModal. In the
    // other kinds a script error means that the request was wrong, so the page gets a 400 and the
    // form stays open.
    const bool callsHandler =
        action.kind == platform::UiAction::Kind::Click || action.kind == platform::UiAction::Kind::Close;
    if (action.kind == platform::UiAction::Kind::Click) {
        // Checked here so that only the handler's own failures end the showing.
        const platform::Form& form = open.session->GetForm();
        const auto it = std::find_if(form.controls.begin(), form.controls.end(),
                                     [&](const platform::Control& c) { return c.name == action.control; });
        if (it == form.controls.end())
            return Answer::Error(400, "the form '" + form.name + "' has no control '" + action.control + "'");
        if (it->kind != platform::ControlKind::PushButton)
            return Answer::Error(400, "'" + action.control + "' is not a push button");
    }
    try {
        platform::ApplyUiAction(*open.session, action);
    } catch (const platform::ScriptError& e) {
        if (!callsHandler) return Answer::Error(400, e.Description());
        open.failure = std::current_exception();
    } catch (...) {
        if (!callsHandler) throw;
        open.failure = std::current_exception();
    }
    Publish();
    return {};
}

Answer WebUi::DismissMessageBox(const std::string& button) {
    if (boxes_.empty()) return Answer::Error(409, "no message box is open");
    if (button != "OK") return Answer::Error(400, "the message box has one button, 'OK', not '" + button + "'");
    // This just sets the flag; the box leaves boxes_ when ShowMessageBox resumes from its pump and
    // tests it.
    boxes_.back()->dismissed = true;
    return {};
}

json WebUi::DialogJson() const {
    std::lock_guard lock(publishedMutex_);
    return publishedDialog_;
}

json WebUi::MessageBoxJson() const {
    std::lock_guard lock(publishedMutex_);
    return publishedBox_;
}

}  // namespace halvorin::view
