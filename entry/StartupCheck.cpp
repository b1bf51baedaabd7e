/*
 * Turns the modifier keys held when a run starts into dialogs and a go or stop answer.
 */
#include "entry/StartupCheck.h"

#include "entry/MAPIModule.h"
#include "platform/KeyState.h"
#include "settings/PrefsCancelled.h"
#include "settings/ScriptDescription.h"
#include "settings/ScriptPreferences.h"

namespace pelmorix {

bool RunStartupCheck() {
    SetPrefsCancelled(platform::False16);
    // Control is tested first, so with both keys held only the preferences appear.
    if (IsKeyDown(platform::VirtualKeyControl)) {
        ShowPrefs();
    } else if (IsKeyDown(platform::VirtualKeyShift)) {
        ShowDesc();
        ShowPrefs();
    } else {
        return true;
    }
    return PrefsCancelled().value == 0;
}

void ShowDesc() {
    ScriptDescription::ForThread().Show();
}

void ShowPrefs() {
    ScriptPreferences::ForThread().Show();
}

}  // namespace pelmorix
