// Forms shown through the scripted backend: parsing the script, playing it, and the record of what was shown.
#include <gtest/gtest.h>

#include "platform/Forms.h"
#include "tests/support/ErrorMatchers.h"

namespace {

using namespace platform;

// Drives modal forms and message boxes from a text script instead of a real user and checks the
// record of what was shown. Script() parses the text into a ScriptedUi and installs it with
// SetUiBackend, so it has to run before ShowModal or ShowMessageBox. ShowModal then runs the
// handler's Load, records the form and plays the actions on it; a button click reaches
// PrefsHandler::Click, which saves, cancels or opens a message box. A form and the message boxes
// it opens draw from one action list, so the script must list their actions in the order they are
// needed.
std::string Arg(const std::string& detail) {
    return "Invalid procedure call or argument: " + detail;
}

// A small settings dialog: OK checks that the text box holds a number and reports it in a message box
// otherwise; Cancel closes and remembers it.
Control MakeControl(std::string name, ControlKind kind, std::string text, std::vector<std::string> items = {}) {
    // The checked flag is not set here; the tests rely on its default being off.
    Control c;
    c.name = std::move(name);
    c.kind = kind;
    c.text = std::move(text);
    c.listItems = std::move(items);
    return c;
}

Form MakeForm() {
    Form form;
    form.name = "Prefs";
    form.caption = "Pelmorix";
    // The order matters: the record test reads controls by position, with startMass at 2, ADCChck
    // at 4 and ADCCmb at 5.
    form.controls = {
        MakeControl("SaveBtn", ControlKind::PushButton, "OK"),
        MakeControl("theCancel", ControlKind::PushButton, "Cancel"),
        MakeControl("startMass", ControlKind::TextBox, ""),
        MakeControl("Label1", ControlKind::Label, "Start Mass:"),
        MakeControl("ADCChck", ControlKind::CheckBox, "Overlay ADC Trace"),
        MakeControl("ADCCmb", ControlKind::ComboBox, "", {"1", "2", "3"}),
    };
    return form;
}

class PrefsHandler : public FormHandler {
public:
    void Load(Form& form) override {
        // Counted before the possible throw, so a failed load counts too.
        ++loads;
        // Throws before the form is touched, so a failed load leaves the controls as MakeForm
        // built them.
        if (failLoad) throw ScriptError(6, "Overflow");
        // Only the two texts are reset; the check box keeps its state from one showing of the same
        // form to the next.
        form.At("startMass").text = "100";
        form.At("ADCCmb").text = "1";
    }
    // Runs in the middle of ShowModal. A name other than the two buttons is ignored and the form
    // stays open.
    void Click(ModalSession& session, const std::string& controlName) override {
        Form& form = session.GetForm();
        if (controlName == "SaveBtn") {
            const std::string& text = form.At("startMass").text;
            // The empty test is needed on its own: find_first_not_of gives npos for an empty
            // string, which would pass as a number. For "abc" it gives 0 and the text is refused;
            // a sign or a space is refused as well.
            if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
                ShowMessageBox("Pelmorix Nilo Error", "Pelmorix Nilo Error: Type mismatch");
                return;  // stays open
            }
            // Joins mass, combo text and check state into one string to compare, such as
            // "250/3/on".
            saved = text + "/" + form.At("ADCCmb").text + "/" + (form.At("ADCChck").checked ? "on" : "off");
            session.Close();
        } else if (controlName == "theCancel") {
            cancelled = true;
            session.Close();
        }
    }

    int loads = 0;
    bool failLoad = false;
    bool cancelled = false;
    std::string saved;
};

class FormsTest : public testing::Test {
protected:
    // Removes the backend after each test, so that one without a script, such as
    // WithoutABackendNothingCanBeShown, does not find an earlier one.
    void TearDown() override { SetUiBackend(nullptr); }

    // Replaces the backend installed before, so a test can call it several times. The returned
    // pointer lets the test read the record and the count of unused actions afterwards.
    std::shared_ptr<ScriptedUi> Script(const std::string& text) {
        auto ui = std::make_shared<ScriptedUi>(ParseUiScript(text));
        SetUiBackend(ui);
        return ui;
    }

    // GoogleTest builds a new fixture for each test, so changes to the form and handler carry over
    // only between showings within one test.
    Form form = MakeForm();
    PrefsHandler handler;
};

// Eleven lines give eight actions, as the comment and the two blank lines yield none. Typed text
// keeps its trailing space but loses the carriage return, so the second line gives "12 34 ".
// Blanks before an action and after a check box name are dropped, and the last line needs no
// newline.
TEST_F(FormsTest, ScriptsParseOneActionALine) {
    auto actions = ParseUiScript(
        "# set up\n"
        "type startMass 12 34 \r\n"
        "\n"
        "   \t\n"
        "type startMass\n"
        "type startMass \n"
        "  tick ADCChck\n"
        "untick ADCChck  \n"
        "pick ADCCmb 2\n"
        "click SaveBtn\n"
        "close");
    using K = UiAction::Kind;
    struct Expected {
        K kind;
        const char* control;
        const char* text;
    };
    const Expected expected[] = {
        {K::Type, "startMass", "12 34 "}, {K::Type, "startMass", ""}, {K::Type, "startMass", ""},
        {K::Tick, "ADCChck", ""},         {K::Untick, "ADCChck", ""}, {K::Pick, "ADCCmb", "2"},
        {K::Click, "SaveBtn", ""},        {K::Close, "", ""},
    };
    // Has to stop the test on a mismatch, because the loop below indexes the expected array with
    // the same counter.
    ASSERT_EQ(actions.size(), std::size(expected));
    for (size_t i = 0; i < actions.size(); ++i) {
        EXPECT_EQ(actions[i].kind, expected[i].kind) << i;
        EXPECT_EQ(actions[i].control, expected[i].control) << i;
        EXPECT_EQ(actions[i].text, expected[i].text) << i;
    }
    EXPECT_TRUE(ParseUiScript("").empty());
    EXPECT_TRUE(ParseUiScript("\n# only a comment\n").empty());
}

TEST_F(FormsTest, ScriptErrorsNameTheLineAndTheFault) {
    struct Case {
        const char* script;
        const char* error;
    };
    for (Case c : {
             Case{"push SaveBtn", "UI script line 1: unknown action 'push'"},
             {"close\n\nClick SaveBtn", "UI script line 3: unknown action 'Click'"},
             {"click", "UI script line 1: 'click' needs a control name"},
             {"click  ", "UI script line 1: 'click' needs a control name"},
             {"tick ADCChck startMass", "UI script line 1: 'tick' takes one control name, not 'ADCChck startMass'"},
             {"# x\ntype", "UI script line 2: 'type' needs a control name"},
             {"type  100", "UI script line 1: 'type' needs a control name"},
             {"pick ADCCmb", "UI script line 1: 'pick ADCCmb' needs the item to pick"},
             {"close now", "UI script line 1: 'close' takes nothing after it"},
         }) {
        SCOPED_TRACE(c.script);
        EXPECT_SCRIPT_ERROR(ParseUiScript(c.script), errors::InvalidArgument, Arg(c.error));
    }
}

TEST_F(FormsTest, WithoutABackendNothingCanBeShown) {
    EXPECT_SCRIPT_ERROR(ShowModal(form, handler), errors::InvalidArgument,
                        Arg("no user interface is available to show 'Pelmorix'"));
    EXPECT_SCRIPT_ERROR(ShowMessageBox("Pelmorix Nilo Error", "text"), errors::InvalidArgument,
                        Arg("no user interface is available to show 'Pelmorix Nilo Error'"));
}

// Load runs before the form is recorded and before an action is taken, so its error leaves the
// record empty and the single click unused.
TEST_F(FormsTest, AFailingLoadShowsNothing) {
    auto ui = Script("click SaveBtn");
    handler.failLoad = true;
    EXPECT_SCRIPT_ERROR(ShowModal(form, handler), 6, "Overflow");
    EXPECT_TRUE(ui->Shown().empty());
    EXPECT_EQ(ui->RemainingActions(), 1u);
}

TEST_F(FormsTest, TheRecordHoldsTheFormAsOpenedAndActionsChangeIt) {
    auto ui = Script("type startMass 250\ntick ADCChck\npick ADCCmb 3\nclick SaveBtn\n");
    ShowModal(form, handler);
    EXPECT_EQ(handler.loads, 1);
    EXPECT_EQ(handler.saved, "250/3/on");
    EXPECT_EQ(form.At("startMass").text, "250");

    // Stops here if nothing was recorded, since the next line takes the first event.
    ASSERT_EQ(ui->Shown().size(), 1u);
    const UiEvent& event = ui->Shown()[0];
    // An event holds either a form or a message box; the one it holds is tested before it is
    // dereferenced.
    ASSERT_TRUE(event.form);
    EXPECT_FALSE(event.messageBox);
    EXPECT_EQ(event.form->form, "Prefs");
    EXPECT_EQ(event.form->caption, "Pelmorix");
    ASSERT_EQ(event.form->controls.size(), form.controls.size());
    EXPECT_EQ(event.form->controls[2].name, "startMass");
    EXPECT_EQ(event.form->controls[2].text, "100");  // after Load, before typing
    EXPECT_FALSE(event.form->controls[4].checked);
    EXPECT_EQ(event.form->controls[5].listItems, (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(ui->RemainingActions(), 0u);
}

// The message box opens inside Click, so it takes "click OK" while the form's own showing is still
// in progress. The form then resumes at the untick line. The first showing uses seven of the eight
// actions.
TEST_F(FormsTest, AMessageBoxShownByAClickTakesTheNextActionAndTheDialogGoesOn) {
    auto ui = Script(
        "type startMass abc\n"
        "click SaveBtn\n"
        "click OK\n"
        "untick ADCChck\n"
        "type ADCCmb 16\n"
        "type startMass 7\n"
        "click SaveBtn\n"
        "click SaveBtn\n");  // left for a later showing
    ShowModal(form, handler);
    EXPECT_EQ(handler.saved, "7/16/off");  // a combo box takes typed text outside its list
    ASSERT_EQ(ui->Shown().size(), 2u);
    EXPECT_TRUE(ui->Shown()[0].form);
    ASSERT_TRUE(ui->Shown()[1].messageBox);
    EXPECT_EQ(ui->Shown()[1].messageBox->caption, "Pelmorix Nilo Error");
    EXPECT_EQ(ui->Shown()[1].messageBox->text, "Pelmorix Nilo Error: Type mismatch");
    EXPECT_EQ(ui->RemainingActions(), 1u);

    // Each showing loads again.
    ShowModal(form, handler);
    EXPECT_EQ(handler.loads, 2);
    EXPECT_EQ(handler.saved, "100/1/off");
}

TEST_F(FormsTest, AMessageBoxAcceptsOnlyClickOK) {
    // Each action is valid script, so the refusal comes from the message box and not from the
    // parser. The error quotes the action as written.
    for (const char* action : {"close", "click Cancel", "type OK x"}) {
        auto ui = Script(std::string("type startMass x\nclick SaveBtn\n") + action);
        Form fresh = MakeForm();
        EXPECT_SCRIPT_ERROR(
            ShowModal(fresh, handler), errors::InvalidArgument,
            Arg(std::string("the message box 'Pelmorix Nilo Error' needs 'click OK', not '") + action + "'"));
    }
    // A message box can also be shown on its own, with no form open.
    auto ui = Script("click OK");
    ShowMessageBox("Notice", "done");
    ASSERT_EQ(ui->Shown().size(), 1u);
    EXPECT_EQ(ui->Shown()[0].messageBox->text, "done");
    EXPECT_EQ(ui->RemainingActions(), 0u);
}

// The error names the caption of whatever is waiting: the form itself, the message box opened by
// its click, or a message box shown alone.
TEST_F(FormsTest, RunningOutOfActionsNamesWhatWaits) {
    Script("type startMass 5");
    EXPECT_SCRIPT_ERROR(ShowModal(form, handler), errors::InvalidArgument,
                        Arg("the UI script has no action left for 'Pelmorix'"));
    Form fresh = MakeForm();
    Script("type startMass x\nclick SaveBtn");
    EXPECT_SCRIPT_ERROR(ShowModal(fresh, handler), errors::InvalidArgument,
                        Arg("the UI script has no action left for 'Pelmorix Nilo Error'"));
    Script("");
    EXPECT_SCRIPT_ERROR(ShowMessageBox("Notice", "done"), errors::InvalidArgument,
                        Arg("the UI script has no action left for 'Notice'"));
}

// Control names are case-sensitive, so startmass is not found. Picking 4 fails because the list
// holds 1 to 3, whereas typing into the same combo box accepts other text.
TEST_F(FormsTest, ActionsOnMissingOrWrongControlsFail) {
    struct Case {
        const char* action;
        const char* error;
    };
    for (Case c : {
             Case{"type Label1 x", "'type Label1 x': 'Label1' is a label, not a text box or combo box"},
             {"type SaveBtn x", "'type SaveBtn x': 'SaveBtn' is a push button, not a text box or combo box"},
             {"tick startMass", "'tick startMass': 'startMass' is a text box, not a check box"},
             {"untick ADCCmb", "'untick ADCCmb': 'ADCCmb' is a combo box, not a check box"},
             {"pick startMass 1", "'pick startMass 1': 'startMass' is a text box, not a combo box"},
             {"pick ADCCmb 4", "'pick ADCCmb 4': '4' is not in the list of 'ADCCmb'"},
             {"click ADCChck", "'click ADCChck': 'ADCChck' is a check box, not a push button"},
             {"click Nope", "'click Nope': the form 'Prefs' has no control 'Nope'"},
             {"type startmass 1", "'type startmass 1': the form 'Prefs' has no control 'startmass'"},
         }) {
        Script(c.action);
        // A new form for each case, so that no case starts from controls an earlier one has
        // changed.
        Form fresh = MakeForm();
        SCOPED_TRACE(c.action);
        EXPECT_SCRIPT_ERROR(ShowModal(fresh, handler), errors::InvalidArgument, Arg(c.error));
    }
}

// PrefsHandler does not override FrameClose, so the default closes the form; neither button's code
// runs and nothing is saved or cancelled.
TEST_F(FormsTest, TheFrameCloseClosesUnlessTheHandlerSaysOtherwise) {
    Script("type startMass 5\nclose");
    ShowModal(form, handler);
    EXPECT_TRUE(handler.saved.empty());
    EXPECT_FALSE(handler.cancelled);

    struct StubbornHandler : PrefsHandler {
        int frameCloses = 0;
        // Does not call Close on the session, so the form stays open and takes the next action.
        // Both closes are counted and only the Cancel click ends the showing.
        void FrameClose(ModalSession&) override { ++frameCloses; }
    } stubborn;
    auto ui = Script("close\nclose\nclick theCancel");
    ShowModal(form, stubborn);
    EXPECT_EQ(stubborn.frameCloses, 2);
    EXPECT_TRUE(stubborn.cancelled);
    EXPECT_EQ(ui->RemainingActions(), 0u);
}

TEST_F(FormsTest, ControlsAreFoundByName) {
    EXPECT_EQ(form.At("Label1").text, "Start Mass:");
    // Goes through a const reference so that At is also tried on a form that cannot be changed.
    const Form& constForm = form;
    EXPECT_EQ(constForm.At("ADCCmb").kind, ControlKind::ComboBox);
    EXPECT_SCRIPT_ERROR(form.At("label1"), errors::SubscriptOutOfRange,
                        "Subscript out of range: the form 'Prefs' has no control 'label1'");
}

}  // namespace
