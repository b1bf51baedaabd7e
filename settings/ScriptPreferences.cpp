/*
 * Puts the six script settings into a modal form and writes the entries back. Show builds a form
 * with Design and hands it to the platform together with this object, which then answers through
 * Load and Click. Click sends OK to Save, while Cancel sets the cancelled flag and closes.
 * Controls are looked up by name, so the strings in Design, Load, Click and Save have to agree.
 * Each thread has one dialog object, and its settings object lives on between showings until
 * ReleaseForThread.
 */
#include "settings/ScriptPreferences.h"

#include <string>

#include "platform/Regional.h"
#include "platform/ScriptError.h"
#include "settings/PrefsCancelled.h"
#include "settings/base_peak.h"

namespace pelmorix {

namespace {

using platform::Control;
using platform::ControlKind;

// Thread-local, so two threads do not share a dialog or its settings object and no lock is needed
// here.
thread_local std::unique_ptr<ScriptPreferences> dialog;

Control Make(std::string name, ControlKind kind, std::string text, int left, int top, int width, int height,
             int tabIndex) {
    Control c;
    c.name = std::move(name);
    c.kind = kind;
    c.text = std::move(text);
    c.left = left;
    c.top = top;
    c.width = width;
    c.height = height;
    c.tabIndex = tabIndex;
    return c;
}

}  // namespace

ScriptPreferences& ScriptPreferences::ForThread() {
    // A reference handed out earlier dangles once ReleaseForThread has run on this thread; the
    // next call here builds a new object.
    if (!dialog) dialog = std::make_unique<ScriptPreferences>();
    return *dialog;
}

void ScriptPreferences::ReleaseForThread() noexcept {
    dialog.reset();
}

platform::Form ScriptPreferences::Design() {
    platform::Form form;
    form.name = "ScriptPreferences";
    form.caption = "Pelmorix";
    form.clientWidth = 3840;
    form.clientHeight = 3975;
    form.initialFocus = "SaveBtn";
    auto& c = form.controls;
    // Tab indices run from 0 to 16 in the order of insertion, with the combo box at 15, so a
    // control put in between means renumbering those after it.
    c.push_back(Make("SaveBtn", ControlKind::PushButton, "OK", 600, 3360, 1215, 375, 0));
    c.push_back(Make("theCancel", ControlKind::PushButton, "Cancel", 1920, 3360, 1095, 375, 1));
    c.push_back(Make("startMass", ControlKind::TextBox, "", 1440, 240, 975, 285, 2));
    c.push_back(Make("Label1", ControlKind::Label, "Start Mass:", 360, 240, 855, 375, 3));
    c.push_back(Make("stopMass", ControlKind::TextBox, "", 1440, 720, 975, 285, 4));
    c.push_back(Make("Label2", ControlKind::Label, "Stop Mass:", 360, 720, 975, 375, 5));
    c.push_back(Make("massTol", ControlKind::TextBox, "", 1440, 1200, 975, 285, 6));
    c.push_back(Make("Label3", ControlKind::Label, "Mass Tolerance:", 360, 1080, 975, 375, 7));
    c.push_back(Make("minThres", ControlKind::TextBox, "", 1440, 1680, 975, 285, 8));
    c.push_back(Make("Label4", ControlKind::Label, "Threshold:", 360, 1680, 1095, 375, 9));
    c.push_back(Make("Label5", ControlKind::Label, "amu", 2520, 240, 495, 375, 10));
    c.push_back(Make("Label6", ControlKind::Label, "amu", 2520, 720, 495, 255, 11));
    c.push_back(Make("Label7", ControlKind::Label, "amu", 2520, 1200, 495, 255, 12));
    c.push_back(Make("Label8", ControlKind::Label, "counts", 2520, 1680, 495, 255, 13));
    c.push_back(Make("ADCChck", ControlKind::CheckBox, "Overlay ADC Trace", 360, 2160, 2775, 255, 14));
    Control combo = Make("ADCCmb", ControlKind::ComboBox, "", 2040, 2640, 975, 315, 15);
    // The items are the texts "1" to "12". Save converts the text and not the list position, so
    // the third item gives channel 3.
    for (int i = 1; i <= 12; ++i) combo.listItems.push_back(std::to_string(i));
    c.push_back(std::move(combo));
    c.push_back(Make("Label9", ControlKind::Label, "ADC Channel Number:", 360, 2640, 1600, 255, 16));
    return form;
}

void ScriptPreferences::Show() {
    // Each showing builds its window afresh; only the settings object carries over.
    platform::Form form = Design();
    platform::ShowModal(form, *this);
}

platform::Ref<MScriptPrefs> ScriptPreferences::Prefs() {
    // If Create throws, prefs_ stays empty and the next call tries again.
    if (!prefs_) prefs_ = MScriptPrefs::Create();
    return prefs_;
}

void ScriptPreferences::Load(platform::Form& form) {
    form.At("startMass").text = platform::DoubleToText(Prefs()->MinMass());
    form.At("stopMass").text = platform::DoubleToText(Prefs()->MaxMass());
    form.At("massTol").text = platform::DoubleToText(Prefs()->massTol());
    form.At("minThres").text = platform::DoubleToText(Prefs()->BPCThreshold());
    form.At("ADCCmb").text = platform::IntegerToText(Prefs()->ADCChannel());
    // Any nonzero value ticks the box; Save writes back only True16 or False16.
    if (Prefs()->UseADC().value != 0) form.At("ADCChck").checked = true;
}

void ScriptPreferences::Click(platform::ModalSession& session, const std::string& controlName) {
    if (controlName == "SaveBtn") {
        Save(session);
    } else if (controlName == "theCancel") {
        // Set before closing, so the flag is already in place when Show returns to its caller.
        SetPrefsCancelled(platform::True16);
        session.Close();
    }
}

// The first failing step ends the attempt; the steps before it stay applied to the settings object, and
// the dialog stays open with the entries as typed.
void ScriptPreferences::Save(platform::ModalSession& session) {
    const platform::Form& form = session.GetForm();
    try {
        // The temporary Ref ends with this statement; the reference stays valid because prefs_
        // still holds the object.
        MScriptPrefs& prefs = *Prefs();
        prefs.MinMass(platform::TextToDouble(form.At("startMass").text));
        prefs.MaxMass(platform::TextToDouble(form.At("stopMass").text));
        // Any tolerance is taken, 0 and below too: the host is the one to say what such a run finds.
        prefs.massTol(platform::TextToDouble(form.At("massTol").text));
        prefs.BPCThreshold(platform::TextToDouble(form.At("minThres").text));
        prefs.ADCChannel(platform::TextToInt16(form.At("ADCCmb").text));
        prefs.UseADC(form.At("ADCChck").checked ? platform::True16 : platform::False16);
        // Comes after all six setters, so a rejected entry means nothing is saved. If the massTol
        // step throws, for example, both masses are already changed in the object but the store is
        // not written.
        prefs.SavePrefs();
        session.Close();
    } catch (const platform::ScriptError& e) {
        ShowScriptError(std::string(SettingsApplication) + " Error: " + e.Description());
    }
}

}  // namespace pelmorix
