#pragma once
// The preferences dialog: edits the six settings of its own MScriptPrefs and saves them on OK.
#include <memory>
#include <string>

#include "platform/Forms.h"
#include "platform/Object.h"
#include "settings/MScriptPrefs.h"

namespace pelmorix {

class ScriptPreferences final : public platform::FormHandler {
public:
    // The calling thread's dialog object, created on first use. It outlives its showings.
    static ScriptPreferences& ForThread();
    // Destroys the calling thread's dialog object and its settings object (the component unloading from the
    // thread, or a test ending); the next showing starts from the store again.
    static void ReleaseForThread() noexcept;
    // The form as designed, before loading fills its fields.
    static platform::Form Design();

    // Modal, without owner window; returns when the dialog has closed. Failures of loading reach the caller
    // and the dialog is not shown.
    void Show();
    // The dialog's own settings object, created (and so loaded from the store) on first need.
    platform::Ref<MScriptPrefs> Prefs();

    void Load(platform::Form& form) override;
    void Click(platform::ModalSession& session, const std::string& controlName) override;

private:
    void Save(platform::ModalSession& session);

    platform::Ref<MScriptPrefs> prefs_;
};

}  // namespace pelmorix
