/*
 * Drives the start-up check with simulated keys and a scripted user, and looks at which dialogs
 * appear, whether start-up goes on and whether preferences were saved. Control asks for the
 * preferences, Shift for the description and then the preferences, and both together act as
 * Control alone. The cancel flag is shared state: the preferences dialog sets it on Cancel, and
 * RunStartupCheck clears it before showing anything and answers from it. Keys and script must
 * therefore be in place before the check is called.
 */
#include <memory>
#include <vector>

#include "entry/MAPIModule.h"
#include "entry/StartupCheck.h"
#include "platform/KeyState.h"
#include "tests/settings/SettingsFixture.h"
#include "tests/support/ErrorMatchers.h"

namespace pelmorix::test {
namespace {

using StartupCheckTest = SettingsTest;

// A HeldKey counts as down for as long as the object lives, so the inner scope is the press and
// its end the release. A code that is no key, such as -1, reads as up and raises nothing.
TEST_F(StartupCheckTest, IsKeyDownFollowsTheKeyState) {
    EXPECT_FALSE(IsKeyDown(platform::VirtualKeyControl));
    {
        platform::HeldKey control(platform::VirtualKeyControl);
        EXPECT_TRUE(IsKeyDown(platform::VirtualKeyControl));
        EXPECT_FALSE(IsKeyDown(platform::VirtualKeyShift));
    }
    EXPECT_FALSE(IsKeyDown(platform::VirtualKeyControl));
    EXPECT_FALSE(IsKeyDown(-1));
}

// One combination of keys with the user's actions, one to a line, and the expected outcome. goesOn
// is the result of the check.
struct StartupCase {
    const char* label;
    bool control, shift;
    const char* script;
    bool goesOn;
    std::vector<std::string> shown;  // the forms, in order
    bool saved;                      // the preferences reached the store
};

// Named in test listings by its case, not by a dump of its bytes.
void PrintTo(const StartupCase& c, std::ostream* os) {
    *os << c.label;
}

class StartupCombination : public StartupCheckTest, public testing::WithParamInterface<StartupCase> {};

TEST_P(StartupCombination, ShowsTheDialogsTheKeysAskFor) {
    const StartupCase& c = GetParam();
    // Declared at this level so that a key, once pressed, stays down until the test ends and not
    // just for the if statement that presses it.
    std::optional<platform::HeldKey> control, shift;
    if (c.control) control.emplace(platform::VirtualKeyControl);
    if (c.shift) shift.emplace(platform::VirtualKeyShift);
    SetPrefsCancelled(platform::True16);  // a leftover of an earlier showing: the check clears it
    auto ui = Script(c.script);

    EXPECT_EQ(RunStartupCheck(), c.goesOn);
    std::vector<std::string> shown;
    for (const auto& event : ui->Shown())
        if (event.form) shown.push_back(event.form->form);
    EXPECT_EQ(shown, c.shown);
    // An action left over would mean that a dialog the script expected did not open.
    EXPECT_EQ(ui->RemainingActions(), 0u);
    // The store starts empty, so the presence of this one key shows that a save took place.
    EXPECT_EQ(Stored("Start Mass").has_value(), c.saved);
}

const std::vector<std::string> Prefs = {"ScriptPreferences"};
const std::vector<std::string> DescThenPrefs = {"ScriptDescription", "ScriptPreferences"};

// Closing a dialog by its frame is not a cancel: start-up goes on, but nothing is saved. Closing
// the description that way still leads to the preferences.
INSTANTIATE_TEST_SUITE_P(
    Keys, StartupCombination,
    testing::Values(StartupCase{"NoKey", false, false, "", true, {}, false},
                    StartupCase{"ControlOk", true, false, "click SaveBtn\n", true, Prefs, true},
                    StartupCase{"ControlCancel", true, false, "click theCancel\n", false, Prefs, false},
                    StartupCase{"ControlFrameClose", true, false, "close\n", true, Prefs, false},
                    StartupCase{"ShiftOk", false, true, "click Command1\nclick SaveBtn\n", true, DescThenPrefs, true},
                    StartupCase{"ShiftCancel", false, true, "click Command1\nclick theCancel\n", false, DescThenPrefs,
                                false},
                    StartupCase{"ShiftFrameCloseBoth", false, true, "close\nclose\n", true, DescThenPrefs, false},
                    StartupCase{"BothCancel", true, true, "click theCancel\n", false, Prefs, false},
                    StartupCase{"BothOk", true, true, "click SaveBtn\n", true, Prefs, true}),
    [](const testing::TestParamInfo<StartupCase>& info) { return std::string(info.param.label); });

// Called directly, ShowPrefs leaves the flag to its caller. A save keeps an earlier True16 in
// place, while Cancel sets it.
TEST_F(StartupCheckTest, ShowPrefsNeitherResetsNorReadsTheFlag) {
    SetPrefsCancelled(platform::True16);
    Script("click SaveBtn\n");
    ShowPrefs();
    EXPECT_EQ(PrefsCancelled(), platform::True16);

    SetPrefsCancelled(platform::False16);
    Script("click theCancel\n");
    ShowPrefs();
    EXPECT_EQ(PrefsCancelled(), platform::True16);
    // The next start-up check starts from a cleared flag.
    platform::HeldKey control(platform::VirtualKeyControl);
    // The flag is still set from the Cancel above, and closing the frame does not touch it. An
    // answer of true therefore shows that the check cleared it first.
    Script("close\n");
    EXPECT_TRUE(RunStartupCheck());
}

TEST_F(StartupCheckTest, ShowDescShowsOnlyTheDescription) {
    auto ui = Script("click Command1\n");
    ShowDesc();
    // Stops here if the count is wrong, since the next line reads the first entry.
    ASSERT_EQ(ui->Shown().size(), 1u);
    EXPECT_EQ(ui->Shown()[0].form->form, "ScriptDescription");
}

TEST_F(StartupCheckTest, DialogFailuresPassOn) {
    // This text does not convert to a number, so opening the preferences fails with error 13.
    Store("Stop Mass", "lots");
    auto ui = Script("click Command1\n");
    {
        // Shift brings the description first, so the failure comes halfway through the check and
        // has to pass through it to the caller.
        platform::HeldKey shift(platform::VirtualKeyShift);
        EXPECT_SCRIPT_ERROR_NUMBER(RunStartupCheck(), 13);
    }
    EXPECT_EQ(ui->Shown().size(), 1u);  // the description was shown, the preferences never opened
    EXPECT_SCRIPT_ERROR_NUMBER(ShowPrefs(), 13);
    // Without a user interface, showing refuses instead of hanging.
    platform::SetUiBackend(nullptr);
    EXPECT_SCRIPT_ERROR_NUMBER(ShowDesc(), 5);
}

}  // namespace
}  // namespace pelmorix::test
