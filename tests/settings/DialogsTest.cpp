/*
 * Drives the preferences and description dialogs with scripted user actions and checks what was
 * displayed, what was saved and how the cancel flag ended. A test seeds the store if it needs to,
 * queues actions with `Script`, then calls `Show`, which consumes them. Afterwards `Shown` holds
 * the forms and message boxes in order of appearance, and `Stored` gives the saved text. The
 * script must be queued before `Show`, and values meant to be loaded must be stored before the
 * dialog object first loads. That object lives on between showings in a thread, so state carried
 * from one `Show` to the next is part of what is tested.
 */
#include "platform/ScriptError.h"
#include "settings/ScriptDescription.h"
#include "settings/ScriptPreferences.h"
#include "tests/settings/SettingsFixture.h"
#include "tests/support/ErrorMatchers.h"

namespace pelmorix::test {
namespace {

using platform::Control;
using platform::ControlKind;

using PreferencesDialogTest = SettingsTest;

// Returns a reference into `controls`, valid only while that vector lives. An unknown name throws,
// so a renamed control fails the test at the lookup instead of comparing against some default.
const Control& Find(const std::vector<Control>& controls, const std::string& name) {
    for (const auto& c : controls)
        if (c.name == name) return c;
    throw std::runtime_error("no control " + name);
}

// The entries the dialog displayed when it opened.
struct Displayed {
    // Kept as the text on screen, not as numbers, so the regional form counts: "0,25" and "0.25"
    // are different entries.
    std::string start, stop, tol, threshold, channel;
    bool ticked;
    friend bool operator==(const Displayed&, const Displayed&) = default;
    // Lets GoogleTest print both sides in readable form when a comparison of two `Displayed`
    // values fails.
    friend std::ostream& operator<<(std::ostream& os, const Displayed& d) {
        return os << d.start << " " << d.stop << " " << d.tol << " " << d.threshold << " " << d.channel << " "
                  << d.ticked;
    }
};

// `value()` throws when the event carries no form, so passing a message box event by mistake ends
// the test with an exception.
Displayed DisplayedIn(const platform::UiEvent& event) {
    const auto& c = event.form.value().controls;
    return {Find(c, "startMass").text, Find(c, "stopMass").text, Find(c, "massTol").text,
            Find(c, "minThres").text,  Find(c, "ADCCmb").text,   Find(c, "ADCChck").checked};
}

TEST_F(PreferencesDialogTest, DesignMatchesTheLayout) {
    const platform::Form form = ScriptPreferences::Design();
    EXPECT_EQ(form.caption, "Pelmorix");
    EXPECT_EQ(form.clientWidth, 3840);
    EXPECT_EQ(form.clientHeight, 3975);
    EXPECT_EQ(form.initialFocus, "SaveBtn");
    struct Row {
        int tab;
        const char* name;
        ControlKind kind;
        const char* text;
        int left, top, width, height;
    };
    // Positions are absolute, so moving one control means changing its row here too. The rows are
    // in tab order, but each is looked up by name, so the order of the form's own vector does not
    // matter.
    const Row rows[] = {
        {0, "SaveBtn", ControlKind::PushButton, "OK", 600, 3360, 1215, 375},
        {1, "theCancel", ControlKind::PushButton, "Cancel", 1920, 3360, 1095, 375},
        {2, "startMass", ControlKind::TextBox, "", 1440, 240, 975, 285},
        {3, "Label1", ControlKind::Label, "Start Mass:", 360, 240, 855, 375},
        {4, "stopMass", ControlKind::TextBox, "", 1440, 720, 975, 285},
        {5, "Label2", ControlKind::Label, "Stop Mass:", 360, 720, 975, 375},
        {6, "massTol", ControlKind::TextBox, "", 1440, 1200, 975, 285},
        {7, "Label3", ControlKind::Label, "Mass Tolerance:", 360, 1080, 975, 375},
        {8, "minThres", ControlKind::TextBox, "", 1440, 1680, 975, 285},
        {9, "Label4", ControlKind::Label, "Threshold:", 360, 1680, 1095, 375},
        {10, "Label5", ControlKind::Label, "amu", 2520, 240, 495, 375},
        {11, "Label6", ControlKind::Label, "amu", 2520, 720, 495, 255},
        {12, "Label7", ControlKind::Label, "amu", 2520, 1200, 495, 255},
        {13, "Label8", ControlKind::Label, "counts", 2520, 1680, 495, 255},
        {14, "ADCChck", ControlKind::CheckBox, "Overlay ADC Trace", 360, 2160, 2775, 255},
        {15, "ADCCmb", ControlKind::ComboBox, "", 2040, 2640, 975, 315},
        {16, "Label9", ControlKind::Label, "ADC Channel Number:", 360, 2640, 1600, 255},
    };
    // The equal count closes the gap left by looking up names: 17 controls and 17 distinct names
    // found means the form has no extra control. It is an ASSERT because the row checks mean
    // little once the counts differ.
    ASSERT_EQ(form.controls.size(), std::size(rows));
    for (const Row& row : rows) {
        const Control& c = Find(form.controls, row.name);
        SCOPED_TRACE(row.name);
        EXPECT_EQ(c.tabIndex, row.tab);
        EXPECT_EQ(c.kind, row.kind);
        EXPECT_EQ(c.text, row.text);
        EXPECT_EQ(std::tie(c.left, c.top, c.width, c.height), std::tie(row.left, row.top, row.width, row.height));
        EXPECT_FALSE(c.checked);
    }
    // The list offers 1 to 12, while the check on OK accepts up to 16. Channels 13 to 16 can
    // therefore be typed but not picked, which the entry cases below rely on.
    EXPECT_EQ(Find(form.controls, "ADCCmb").listItems,
              (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"}));
}

// The store starts empty, so the form shows the built-in defaults. OK writes them although nothing
// was edited, with the unticked box saved as "0".
TEST_F(PreferencesDialogTest, FirstShowingDisplaysTheDefaultsAndOkSavesThem) {
    auto ui = Script("click SaveBtn\n");
    ScriptPreferences::ForThread().Show();
    ASSERT_EQ(ui->Shown().size(), 1u);
    EXPECT_EQ(ui->Shown()[0].form->caption, "Pelmorix");
    EXPECT_EQ(DisplayedIn(ui->Shown()[0]), (Displayed{"100", "1000", "0.5", "10", "1", false}));
    EXPECT_EQ(Stored("Start Mass"), "100");
    EXPECT_EQ(Stored("Overlay ADC"), "0");
    EXPECT_EQ(PrefsCancelled(), platform::False16);
}

TEST_F(PreferencesDialogTest, OkAppliesTheEntriesInTheUsersRegionalFormat) {
    // Comma as decimal sign, point as grouping sign. So "1.200" is read as twelve hundred and
    // saved as "1200", while "150,5" keeps its comma in the store.
    platform::SetRegionalSettings({U',', U'.'});
    Store("Mass Tolerance", "0,25");
    // Seeded as on, so that the box opens ticked and `untick` in the script has a change to make.
    Store("Overlay ADC", "1");
    auto ui = Script(
        "type startMass 150,5\ntype stopMass 1.200\ntype massTol 0,75\ntype minThres 3\npick ADCCmb 12\n"
        "untick ADCChck\nclick SaveBtn\n");
    ScriptPreferences::ForThread().Show();
    EXPECT_EQ(DisplayedIn(ui->Shown()[0]), (Displayed{"100", "1000", "0,25", "10", "1", true}));
    EXPECT_EQ(Stored("Start Mass"), "150,5");
    EXPECT_EQ(Stored("Stop Mass"), "1200");
    EXPECT_EQ(Stored("Mass Tolerance"), "0,75");
    EXPECT_EQ(Stored("Threshold (counts)"), "3");
    EXPECT_EQ(Stored("ADC Channel"), "12");
    EXPECT_EQ(Stored("Overlay ADC"), "0");
}

// OK hands the entries to the settings object one after another: 500 is taken as start mass, then
// 400 is refused as stop mass. The object keeps the 500, but nothing is written because saving
// comes after the checks.
TEST_F(PreferencesDialogTest, FailedOkShowsTheErrorKeepsTheEntriesAndTheStore) {
    // `click OK` answers the message box, not the form. The form is still open behind it, which is
    // why `theCancel` can be clicked next.
    auto ui = Script(
        "type startMass 500\ntype stopMass 400\nclick SaveBtn\nclick OK\n"
        "click theCancel\n");
    ScriptPreferences::ForThread().Show();
    ASSERT_EQ(ui->Shown().size(), 2u);
    ASSERT_TRUE(ui->Shown()[1].messageBox);
    EXPECT_EQ(ui->Shown()[1].messageBox->caption, "Pelmorix Nilo Error");
    EXPECT_EQ(ui->Shown()[1].messageBox->text,
              "Pelmorix Nilo Error: The stop mass must be higher than the start mass.");
    EXPECT_EQ(ScriptPreferences::ForThread().Prefs()->MinMass(), 500);
    EXPECT_FALSE(std::filesystem::exists(storePath_));
    EXPECT_EQ(PrefsCancelled(), platform::True16);

    // The same settings object: the next showing shows the start mass of the failed attempt.
    ui = Script("type stopMass 600\nclick SaveBtn\n");
    ScriptPreferences::ForThread().Show();
    // The 500 can only come from the object kept in memory, since the store file did not exist
    // after the first showing. Typing just a stop mass of 600 is then enough for a valid save.
    EXPECT_EQ(DisplayedIn(ui->Shown()[0]).start, "500");
    EXPECT_EQ(Stored("Start Mass"), "500");
    EXPECT_EQ(Stored("Stop Mass"), "600");
}

TEST_F(PreferencesDialogTest, EntriesStayAsTypedAfterAFailure) {
    auto ui = Script("type startMass 42\ntype minThres 0.5\nclick SaveBtn\nclick OK\ntype minThres 2\nclick SaveBtn\n");
    ScriptPreferences::ForThread().Show();
    // No action left over proves that the form stayed open after the refusal and took the second
    // round. The 42 was typed once, before the failure, and is still what gets saved.
    EXPECT_EQ(ui->RemainingActions(), 0u);
    EXPECT_EQ(Stored("Start Mass"), "42");
    EXPECT_EQ(Stored("Threshold (counts)"), "2");
}

// One row of the parameterized test. Either `error` is set and the other two stay null, or `error`
// is null and both `key` and `saved` must be given, as the test then reads them.
struct EntryCase {
    std::vector<std::pair<const char*, const char*>> typed;  // control, text
    const char* error;                                       // nullptr: accepted
    const char* key = nullptr;                               // accepted: the key and the text saved
    const char* saved = nullptr;
};

class PreferencesEntry : public PreferencesDialogTest, public testing::WithParamInterface<EntryCase> {};

TEST_P(PreferencesEntry, OkChecksTheEntry) {
    const EntryCase& c = GetParam();
    std::string script;
    // Builds one line per entry, such as "type massTol 0". An empty text gives "type startMass "
    // with nothing after the blank, which clears the box.
    for (const auto& [control, text] : c.typed) script += std::string("type ") + control + " " + text + "\n";
    script += "click SaveBtn\n";
    // After a refusal the form is left by its frame, not by Cancel: Cancel would set the flag to
    // true and break the final check, which is shared by both outcomes.
    if (c.error) script += "click OK\nclose\n";
    auto ui = Script(script);
    ScriptPreferences::ForThread().Show();
    EXPECT_EQ(ui->RemainingActions(), 0u);
    if (c.error) {
        ASSERT_EQ(ui->Shown().size(), 2u);
        EXPECT_EQ(ui->Shown()[1].messageBox.value().text, std::string("Pelmorix Nilo Error: ") + c.error);
        // Holds only because no test case seeds the store, so the file's mere existence would show
        // that something was saved.
        EXPECT_FALSE(std::filesystem::exists(storePath_));
    } else {
        EXPECT_EQ(ui->Shown().size(), 1u);
        EXPECT_EQ(Stored(c.key), c.saved);
    }
    EXPECT_EQ(PrefsCancelled(), platform::False16);
}

constexpr const char* ThresholdText = "The intensity threshold must be set to 1 count or more.";
// Shown for whole numbers outside the range, such as 0 and 17. Text that cannot be converted fails
// earlier with its own message: "abc" gives "Type mismatch" and 40000 gives "Overflow".
constexpr const char* ChannelText = "The valid ADC channel number is a number from 1 to 16.";

// The tolerance has no check: 0 and below are saved, and with a threshold of 0 beside it the threshold's
// refusal is the one shown.
INSTANTIATE_TEST_SUITE_P(
    Entries, PreferencesEntry,
    testing::Values(EntryCase{{{"massTol", "0.0001"}}, nullptr, "Mass Tolerance", "0.0001"},
                    EntryCase{{{"massTol", "0"}}, nullptr, "Mass Tolerance", "0"},
                    EntryCase{{{"massTol", "-0.5"}}, nullptr, "Mass Tolerance", "-0.5"},
                    EntryCase{{{"massTol", "0"}, {"minThres", "0"}}, ThresholdText},
                    EntryCase{{{"massTol", "-0.5"}, {"minThres", "0"}}, ThresholdText},
                    EntryCase{{{"ADCCmb", "16"}}, nullptr, "ADC Channel", "16"},
                    EntryCase{{{"ADCCmb", "13"}}, nullptr, "ADC Channel", "13"},
                    EntryCase{{{"ADCCmb", "17"}}, ChannelText}, EntryCase{{{"ADCCmb", "0"}}, ChannelText},
                    EntryCase{{{"ADCCmb", "abc"}}, "Type mismatch"}, EntryCase{{{"ADCCmb", "40000"}}, "Overflow"},
                    EntryCase{{{"startMass", ""}}, "Type mismatch"}, EntryCase{{{"stopMass", "x"}}, "Type mismatch"},
                    EntryCase{{{"stopMass", "100"}}, "The stop mass must be higher than the start mass."},
                    EntryCase{{{"minThres", "0.99"}}, ThresholdText},
                    EntryCase{{{"minThres", "1"}}, nullptr, "Threshold (counts)", "1"}));

TEST_F(PreferencesDialogTest, FrameCloseSavesNothingAndLeavesTheFlag) {
    // Both starting values are tried, because with one alone a close that always set the flag to
    // that value would go unnoticed.
    for (auto flag : {platform::False16, platform::True16}) {
        SetPrefsCancelled(flag);
        Script("type startMass 1\nclose\n");
        ScriptPreferences::ForThread().Show();
        EXPECT_EQ(PrefsCancelled(), flag);
    }
    EXPECT_FALSE(std::filesystem::exists(storePath_));
}

// The first `Show` loads the thread's object, with a start mass of 100. Another object then saves
// 321, yet the second `Show` still displays 100, so an object already loaded does not read the
// store again.
TEST_F(PreferencesDialogTest, ShowsItsOwnObjectNotLaterSavesByOthers) {
    Script("close\n");
    ScriptPreferences::ForThread().Show();
    auto other = MScriptPrefs::Create();
    other->MinMass(321);
    other->SavePrefs();
    auto ui = Script("close\n");
    ScriptPreferences::ForThread().Show();
    EXPECT_EQ(DisplayedIn(ui->Shown()[0]).start, "100");
}

TEST_F(PreferencesDialogTest, LoadFailureReachesTheCallerBeforeAnythingIsShown) {
    Store("ADC Channel", "40000");
    auto ui = Script("click SaveBtn\n");
    EXPECT_SCRIPT_ERROR(ScriptPreferences::ForThread().Show(), 6, "Overflow");
    // The failed load consumed no action, so the queued click is still waiting and serves the
    // successful showing at the end of this test.
    EXPECT_TRUE(ui->Shown().empty());

    // The channel is still 40000 here, yet the error expected is 13 and not 6: the start mass is
    // read first, and its failure ends the load.
    Store("Start Mass", "abc");
    ScriptPreferences::ReleaseForThread();
    EXPECT_SCRIPT_ERROR_NUMBER(ScriptPreferences::ForThread().Show(), 13);
    // Once the value is corrected, the dialog opens.
    Store("Start Mass", "200");
    Store("ADC Channel", "2");
    // No release comes before this call: after a failed load, the next `Show` reads the store
    // again and finds the corrected values.
    ScriptPreferences::ForThread().Show();
    EXPECT_EQ(DisplayedIn(ui->Shown().at(0)).start, "200");
}

TEST_F(PreferencesDialogTest, CancelAfterAFailedOkLeavesTheStoreAlone) {
    // Seeding makes the file exist beforehand, so the whole contents can be compared before and
    // after. The other tests can only check that no file appeared.
    Store("Start Mass", "100");
    const std::string before = StoreFileContents();
    Script("type minThres 0\nclick SaveBtn\nclick OK\nclick theCancel\n");
    ScriptPreferences::ForThread().Show();
    EXPECT_EQ(PrefsCancelled(), platform::True16);
    EXPECT_EQ(StoreFileContents(), before);
}

using DescriptionDialogTest = SettingsTest;

// Compared as a whole, so blanks and the `\r\n` line ends count. A change to the dialog's text
// must be repeated here exactly.
constexpr const char* DescriptionText =
    "This script should be called after a user selected a time region of interest in a chromatogram.The script "
    "will get the list of base peak masses and overlay the corresponding extracted ion chromatogramsin an Halvorin "
    "Explore pane below the active pane. The largest peak in each XIC trace will be labelled with mass.\r\n\r\n"
    "The user may optionally select to overlay the XIC traces with an ADC trace. The ADC trace will be normalized "
    "to the most intense XIC trace.\r\n\r\n"
    "In order to set the script preferences, press Control Key when selecting the script from the Halvorin Script "
    "menu.";

TEST_F(DescriptionDialogTest, DesignAndLoadedCaptionAndText) {
    const platform::Form design = ScriptDescription::Design();
    // The caption at design time differs from the one expected once the dialog is shown, because
    // loading replaces it. Both are checked, so they must not be merged into one constant.
    EXPECT_EQ(design.caption, "Pelmorix Description");
    EXPECT_EQ(std::tie(design.clientWidth, design.clientHeight), std::make_tuple(5955, 3705));
    EXPECT_EQ(design.initialFocus, "Text1");
    ASSERT_EQ(design.controls.size(), 2u);
    const Control& text = Find(design.controls, "Text1");
    EXPECT_EQ(text.kind, ControlKind::MultiLineTextBox);
    EXPECT_TRUE(text.verticalScrollBar);
    EXPECT_EQ(std::tie(text.tabIndex, text.left, text.top, text.width, text.height),
              std::make_tuple(0, 120, 120, 5775, 2775));
    const Control& button = Find(design.controls, "Command1");
    EXPECT_EQ(button.kind, ControlKind::PushButton);
    EXPECT_EQ(button.text, "Continue");
    EXPECT_EQ(std::tie(button.tabIndex, button.left, button.top, button.width, button.height),
              std::make_tuple(1, 4080, 3120, 1575, 375));

    auto ui = Script("click Command1\n");
    ScriptDescription::ForThread().Show();
    ASSERT_EQ(ui->Shown().size(), 1u);
    EXPECT_EQ(ui->Shown()[0].form->caption, "Pelmorix Nilo Description");
    EXPECT_EQ(Find(ui->Shown()[0].form->controls, "Text1").text, DescriptionText);
}

TEST_F(DescriptionDialogTest, TypedTextIsDiscardedAndFrameCloseCloses) {
    // One script feeds both showings: `close` ends the first and the button click ends the second.
    // The text typed in the first must be gone in the second.
    auto ui = Script("type Text1 scribbled over\nclose\nclick Command1\n");
    ScriptDescription::ForThread().Show();
    ScriptDescription::ForThread().Show();
    ASSERT_EQ(ui->Shown().size(), 2u);
    EXPECT_EQ(Find(ui->Shown()[1].form->controls, "Text1").text, DescriptionText);
    EXPECT_EQ(ui->RemainingActions(), 0u);
}

}  // namespace
}  // namespace pelmorix::test
