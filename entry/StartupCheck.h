#pragma once
// The dialogs shown before a run: Control opens the preferences, Shift the description and then the
// preferences.
namespace pelmorix {

// Clears PrefsCancelled, shows what the held modifier keys ask for and returns whether the run may go on:
// false only when the preferences dialog was left with its Cancel button. Failures of the dialogs pass on.
bool RunStartupCheck();

// The dialogs on the host's request: modal, without owner window, catching nothing. ShowPrefs leaves
// PrefsCancelled alone.
void ShowDesc();
void ShowPrefs();

}  // namespace pelmorix
