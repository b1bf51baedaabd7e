#pragma once
// The description dialog: what the script does and how to reach its preferences.
#include <string>

#include "platform/Forms.h"

namespace pelmorix {

class ScriptDescription final : public platform::FormHandler {
public:
    // The calling thread's dialog object, created on first use.
    static ScriptDescription& ForThread();
    // The form as designed, before loading sets its caption and text.
    static platform::Form Design();

    // Modal, without owner window; returns when the dialog has closed. Caption and text are loaded anew at
    // each showing, so nothing typed into the text survives it.
    void Show();

    void Load(platform::Form& form) override;
    void Click(platform::ModalSession& session, const std::string& controlName) override;
};

}  // namespace pelmorix
