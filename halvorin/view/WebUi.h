#pragma once
// The runtime's forms shown in the viewer's page. The component's dialogs and message boxes run modally on
// the session's user-interface thread, as anywhere else: while one is open its loop pumps that thread's
// message queue, so the page's actions, posted there, reach the form. The page reads the open form from
// the description published here (controls, geometry in twips, tab order, state); no button is the default, as in the
// form.
#include <exception>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "halvorin/view/Answer.h"
#include "platform/Forms.h"

namespace halvorin::view {

class WebUi : public platform::UiBackend {
public:
    struct Hooks {
        std::function<void()> changed;   // a form or box opened, changed or closed (the published state moved)
        std::function<bool()> stopping;  // the viewer is ending: open forms close, boxes are dismissed
    };
    explicit WebUi(Hooks hooks) : hooks_(std::move(hooks)) {}

    // On the user-interface thread only.
    void RunModal(platform::ModalSession& session) override;
    void ShowMessageBox(const std::string& caption, const std::string& text,
                        platform::MessageBoxButtons buttons) override;
    // The page's action on the open form, in the scripted UI's words.
    Answer Act(const platform::UiAction& action);
    Answer DismissMessageBox(const std::string& button);

    // From any thread: the open form and box, null when none.
    nlohmann::json DialogJson() const;
    nlohmann::json MessageBoxJson() const;

private:
    struct OpenForm {
        platform::ModalSession* session = nullptr;
        std::exception_ptr failure;  // a handler's failure, raised by RunModal to the form's caller
    };
    struct OpenBox {
        std::string caption, text;
        bool dismissed = false;
    };
    void Publish();

    Hooks hooks_;
    std::vector<OpenForm*> forms_;  // innermost last; each lives in its RunModal
    std::vector<OpenBox*> boxes_;
    mutable std::mutex publishedMutex_;
    nlohmann::json publishedDialog_;
    nlohmann::json publishedBox_;
};

// The form as the page draws it: {"form", "caption", "width", "height" (twips), "focus",
// "controls": {NAME: {"kind", "text", "checked"?, "items"?, "left", "top", "width", "height", "tabIndex"}}}.
nlohmann::json FormJson(const platform::Form& form);

}  // namespace halvorin::view
