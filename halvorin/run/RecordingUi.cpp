/*
 * Notes each dialog and message box in one list, in the order shown, before handing it to the
 * inner backend, so a showing that fails there is still on record.
 */
#include "halvorin/run/RecordingUi.h"

#include "platform/ScriptError.h"

namespace halvorin::run {

// Called only after the showing is recorded; without an inner backend it raises a script error
// naming the caption instead of returning.
platform::UiBackend& RecordingUi::Inner(const std::string& caption) {
    if (!inner_)
        platform::RaiseStandard(
            platform::errors::InvalidArgument,
            "no user interface is available to show '" + caption + "' (run from a terminal, or pass --ui script:FILE)");
    return *inner_;
}

void RecordingUi::RunModal(platform::ModalSession& session) {
    const platform::Form& form = session.GetForm();
    shown_.push_back({platform::ShownForm{form.name, form.caption, form.controls}, std::nullopt});
    Inner(form.caption).RunModal(session);
}

void RecordingUi::ShowMessageBox(const std::string& caption, const std::string& text,
                                 platform::MessageBoxButtons buttons) {
    shown_.push_back({std::nullopt, platform::ShownMessageBox{caption, text}});
    Inner(caption).ShowMessageBox(caption, text, buttons);
}

}  // namespace halvorin::run
