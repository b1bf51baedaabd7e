/*
 * Hands the given text to the platform's message box under a fixed caption.
 */
#include "settings/base_peak.h"

#include "platform/Forms.h"

namespace pelmorix {

void ShowScriptError(const std::string& text) {
    platform::ShowMessageBox("Pelmorix Nilo Error", text, platform::MessageBoxButtons::Ok);
}

}  // namespace pelmorix
