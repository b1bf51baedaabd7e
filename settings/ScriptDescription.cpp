/*
 * Shows a fixed help text in a modal dialog with one text box and one button. Show builds a fresh
 * form from Design and hands it with this object to ShowModal, which calls back through Load and
 * Click. Load fills in the caption and text, and Click ends the session. The handlers find
 * controls by name, so the strings in Design must match those used in Load and Click.
 */
#include "settings/ScriptDescription.h"

#include <memory>

namespace pelmorix {

namespace {

thread_local std::unique_ptr<ScriptDescription> dialog;

constexpr const char* Paragraphs[] = {
    "This script should be called after a user selected a time region of interest in a chromatogram.The script "
    "will get the list of base peak masses and overlay the corresponding extracted ion chromatogramsin an "
    "Halvorin Explore pane below the active pane. The largest peak in each XIC trace will be labelled with mass.",
    "The user may optionally select to overlay the XIC traces with an ADC trace. The ADC trace will be normalized "
    "to the most intense XIC trace.",
    "In order to set the script preferences, press Control Key when selecting the script from the Halvorin "
    "Script menu.",
};

std::string DescriptionText() {
    std::string text;
    // The separator goes in front of every paragraph but the first, so three paragraphs get two
    // blank lines and none trails.
    for (const char* paragraph : Paragraphs) {
        if (!text.empty()) text += "\r\n\r\n";
        text += paragraph;
    }
    return text;
}

}  // namespace

ScriptDescription& ScriptDescription::ForThread() {
    // No lock is needed, since the pointer is thread-local; the object then lives until its thread
    // ends.
    if (!dialog) dialog = std::make_unique<ScriptDescription>();
    return *dialog;
}

platform::Form ScriptDescription::Design() {
    platform::Form form;
    form.name = "ScriptDescription";
    form.caption = "Pelmorix Description";
    form.clientWidth = 5955;
    form.clientHeight = 3705;
    form.initialFocus = "Text1";

    platform::Control text;
    text.name = "Text1";
    text.kind = platform::ControlKind::MultiLineTextBox;
    text.left = 120;
    text.top = 120;
    text.width = 5775;
    text.height = 2775;
    text.tabIndex = 0;
    text.verticalScrollBar = true;
    form.controls.push_back(std::move(text));

    platform::Control button;
    button.name = "Command1";
    button.kind = platform::ControlKind::PushButton;
    button.text = "Continue";
    button.left = 4080;
    button.top = 3120;
    button.width = 1575;
    button.height = 375;
    button.tabIndex = 1;
    form.controls.push_back(std::move(button));
    return form;
}

void ScriptDescription::Show() {
    platform::Form form = Design();
    platform::ShowModal(form, *this);
}

void ScriptDescription::Load(platform::Form& form) {
    form.caption = std::string("Pelmorix Nilo") + " Description";
    form.At("Text1").text = DescriptionText();
}

void ScriptDescription::Click(platform::ModalSession& session, const std::string& controlName) {
    // Clicks reported for another control are ignored.
    if (controlName == "Command1") session.Close();
}

}  // namespace pelmorix
