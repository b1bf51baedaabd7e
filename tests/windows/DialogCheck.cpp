// The component's dialogs as real windows. ProcessClass is created by its ProgID and called late bound, as a
// host's script engine calls it, with Control and Shift set in the calling thread's keyboard state; a second
// thread finds the dialogs and acts on them by window messages, as a user's typing, clicks and keys arrive.
// No host runs, so every run that starts ends in the host-attachment error: that is how a case sees whether
// the start-up check let the run go on.
// Usage: DialogCheck.exe [comma]; "comma" checks the dialog under a locale with a decimal comma (the caller
// sets it). Prints "N passed, N failed".
#include <ole2.h>
#include <oleauto.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

std::mutex reportMutex;
int passed = 0;
int failed = 0;

std::string Utf8(const std::wstring& text) {
    if (text.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// Built by appending: GCC 12 warns falsely (-Wrestrict) about "'" + text + "'".
std::string Quoted(const std::wstring& text) {
    std::string quoted(1, '\'');
    quoted.append(Utf8(text));
    quoted.push_back('\'');
    return quoted;
}

// Both threads report; the case label says which step of which case failed.
bool Check(const std::string& name, bool condition, const std::string& detail = {}) {
    std::lock_guard lock(reportMutex);
    if (condition) {
        ++passed;
    } else {
        ++failed;
        std::printf("FAIL %s%s%s\n", name.c_str(), detail.empty() ? "" : ": ", detail.c_str());
        std::fflush(stdout);
    }
    return condition;
}

bool CheckText(const std::string& name, const std::wstring& got, const std::wstring& expected) {
    return Check(name, got == expected, Quoted(got) + ", expected " + Quoted(expected));
}

const wchar_t* const ExploreText = L"Script processing can be started only from the Halvorin Nilo Explore module.";
const wchar_t* const DescriptionText =
    L"This script should be called after a user selected a time region of interest in a chromatogram.The script "
    L"will get the list of base peak masses and overlay the corresponding extracted ion chromatogramsin an Halvorin "
    L"Explore pane below the active pane. The largest peak in each XIC trace will be labelled with mass.\r\n\r\n"
    L"The user may optionally select to overlay the XIC traces with an ADC trace. The ADC trace will be normalized "
    L"to the most intense XIC trace.\r\n\r\n"
    L"In order to set the script preferences, press Control Key when selecting the script from the Halvorin Script "
    L"menu.";

// --- the settings in the registry ---

const wchar_t* const SettingsRoot = L"Software\\Application Settings\\Pelmorix Nilo";
const wchar_t* const SettingsKey = L"Software\\Application Settings\\Pelmorix Nilo\\Script Settings";

void ClearSettings() {
    RegDeleteTreeW(HKEY_CURRENT_USER, SettingsRoot);
}

std::optional<std::wstring> Setting(const wchar_t* name) {
    wchar_t data[256]{};
    DWORD bytes = sizeof data;
    if (RegGetValueW(HKEY_CURRENT_USER, SettingsKey, name, RRF_RT_REG_SZ, nullptr, data, &bytes) != ERROR_SUCCESS)
        return std::nullopt;
    return std::wstring(data);
}

struct Stored {
    const wchar_t* key;
    const wchar_t* text;  // nullptr: absent
};

void CheckStore(const std::string& label, std::initializer_list<Stored> expected) {
    for (const Stored& s : expected) {
        std::optional<std::wstring> got = Setting(s.key);
        std::string name = label + ": stored " + Utf8(s.key);
        if (!s.text)
            Check(name + " absent", !got, got ? Quoted(*got) : "");
        else
            CheckText(name, got.value_or(L"(absent)"), s.text);
    }
}

// --- windows of the component's thread, read and driven from another thread ---

constexpr auto AwaitLimit = std::chrono::seconds(5);

// Messages are sent with a timeout: a dialog thread that stopped pumping shows as a failure, not a hang.
LRESULT Send(HWND window, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutW(window, message, wParam, lParam, SMTO_ABORTIFHUNG, 2000, &result)) return -1;
    return static_cast<LRESULT>(result);
}

std::wstring Text(HWND window) {
    LRESULT length = Send(window, WM_GETTEXTLENGTH);
    if (length <= 0) return {};
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    LRESULT n = Send(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return text;
}

std::wstring ClassOf(HWND window) {
    wchar_t name[64]{};
    GetClassNameW(window, name, 64);
    return name;
}

LONG StyleOf(HWND window) {
    return GetWindowLongW(window, GWL_STYLE);
}

// Children in z-order, which is the order they were created in.
std::vector<HWND> Children(HWND parent) {
    std::vector<HWND> children;
    for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) children.push_back(c);
    return children;
}

struct Box {
    int left, top, width, height;
    bool operator==(const Box&) const = default;
};

std::string Describe(const Box& b) {
    return std::to_string(b.left) + "," + std::to_string(b.top) + " " + std::to_string(b.width) + "x" +
           std::to_string(b.height);
}

// A form's twips at 96 dots per inch.
Box Pixels(int left, int top, int width, int height) {
    auto px = [](int twips) { return static_cast<int>(std::lround(twips / 15.0)); };
    return {px(left), px(top), px(width), px(height)};
}

Box BoxIn(HWND dialog, HWND child) {
    RECT r{};
    GetWindowRect(child, &r);
    POINT corner{r.left, r.top};
    ScreenToClient(dialog, &corner);
    return {corner.x, corner.y, r.right - r.left, r.bottom - r.top};
}

// The kinds of the forms' controls, as the window classes and styles show them.
enum class Kind { Label, TextBox, MultiLine, PushButton, CheckBox, ComboBox, Other };

Kind KindOf(HWND window) {
    std::wstring name = ClassOf(window);
    LONG style = StyleOf(window);
    if (!lstrcmpiW(name.c_str(), L"Static")) return Kind::Label;
    if (!lstrcmpiW(name.c_str(), L"Edit")) return style & ES_MULTILINE ? Kind::MultiLine : Kind::TextBox;
    if (!lstrcmpiW(name.c_str(), L"ComboBox"))
        return (style & 3) == CBS_DROPDOWN ? Kind::ComboBox : Kind::Other;  // an editable field and a list
    if (!lstrcmpiW(name.c_str(), L"Button")) {
        LONG type = style & BS_TYPEMASK;
        if (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON) return Kind::PushButton;
        if (type == BS_AUTOCHECKBOX) return Kind::CheckBox;
    }
    return Kind::Other;
}

BOOL CALLBACK CollectDialog(HWND window, LPARAM found) {
    if (IsWindowVisible(window) && ClassOf(window) == L"#32770")
        reinterpret_cast<std::vector<HWND>*>(found)->push_back(window);
    return TRUE;
}

struct Abandon {};  // a step that cannot go on; the driver then closes whatever is left open

class Driver {
public:
    Driver(std::string label, DWORD uiThread) : label_(std::move(label)), uiThread_(uiThread) {}

    bool Check(const std::string& name, bool condition, const std::string& detail = {}) {
        return ::Check(label_ + ": " + name, condition, detail);
    }
    bool CheckText(const std::string& name, const std::wstring& got, const std::wstring& expected) {
        return ::CheckText(label_ + ": " + name, got, expected);
    }
    [[noreturn]] void Fail(const std::string& what) {
        Check(what, false);
        throw Abandon{};
    }

    // The visible dialogs of the component's thread (forms and message boxes alike).
    std::vector<HWND> Dialogs() const {
        std::vector<HWND> found;
        EnumThreadWindows(uiThread_, &CollectDialog, reinterpret_cast<LPARAM>(&found));
        return found;
    }

    // Waits for a new dialog titled `caption`; any other dialog but those still `open` is a fault.
    HWND Await(const std::wstring& caption, std::initializer_list<HWND> open = {}) {
        auto end = std::chrono::steady_clock::now() + AwaitLimit;
        while (std::chrono::steady_clock::now() < end) {
            for (HWND w : Dialogs()) {
                if (std::find(open.begin(), open.end(), w) != open.end()) continue;
                std::wstring title = Text(w);
                if (title == caption) return w;
                Fail("while waiting for '" + Utf8(caption) + "', the dialog '" + Utf8(title) + "' appeared");
            }
            Sleep(5);
        }
        Fail("no dialog '" + Utf8(caption) + "' within 5 s");
    }

    void AwaitGone(HWND window, const std::string& what) {
        auto end = std::chrono::steady_clock::now() + AwaitLimit;
        while (IsWindow(window)) {
            if (std::chrono::steady_clock::now() >= end) Fail(what + ": still open after 5 s");
            Sleep(5);
        }
    }

    HWND Focus() const {
        GUITHREADINFO gui{};
        gui.cbSize = sizeof gui;
        return GetGUIThreadInfo(uiThread_, &gui) ? gui.hwndFocus : nullptr;
    }

    // True once the focus is on `target` or inside it (a combo box's field); false after a short while.
    bool AwaitFocus(HWND target) const {
        for (int i = 0; i < 400; ++i) {
            HWND focus = Focus();
            if (focus && (focus == target || IsChild(target, focus))) return true;
            Sleep(5);
        }
        return false;
    }

    void Type(HWND field, const std::wstring& text) {
        if (Send(field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str())) != TRUE)
            Fail("typing '" + Utf8(text) + "' failed");
    }
    // As a button's click arrives at its dialog.
    void Click(HWND dialog, HWND button) {
        PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(button), BN_CLICKED),
                     reinterpret_cast<LPARAM>(button));
    }
    // A key pressed and released while the focus is where it is; the dialog's own loop sees it.
    void Press(UINT key) {
        HWND focus = Focus();
        if (!focus) Fail("no focus to press a key in");
        PostMessageW(focus, WM_KEYDOWN, key, 1);
        PostMessageW(focus, WM_KEYUP, key, static_cast<LPARAM>(0xC0000001u));
    }

    // Until the call has returned: anything still or newly shown is closed by its frame, and reported unless
    // an abandoned step left it.
    void Sweep(const std::atomic<bool>& returned, bool abandoned) {
        std::vector<HWND> reported;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!returned && std::chrono::steady_clock::now() < end) {
            for (HWND w : Dialogs()) {
                if (std::find(reported.begin(), reported.end(), w) == reported.end()) {
                    reported.push_back(w);
                    if (!abandoned) Check("no further dialog", false, Quoted(Text(w)) + " appeared");
                }
                PostMessageW(w, WM_CLOSE, 0, 0);
            }
            Sleep(5);
        }
    }

private:
    std::string label_;
    DWORD uiThread_;
};

// --- the component, late bound ---

struct Outcome {
    HRESULT hr = E_FAIL;
    SCODE scode = 0;
    std::wstring description;
};

Outcome Call(IDispatch* object, const wchar_t* member) {
    Outcome out;
    LPOLESTR names[] = {const_cast<LPOLESTR>(member)};
    DISPID id = 0;
    out.hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(out.hr)) return out;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    EXCEPINFO excep{};
    out.hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none, nullptr, &excep, nullptr);
    if (out.hr == DISP_E_EXCEPTION) {
        if (excep.pfnDeferredFillIn) excep.pfnDeferredFillIn(&excep);
        out.scode = excep.scode;
        if (excep.bstrDescription) out.description = excep.bstrDescription;
    }
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrSource);
    SysFreeString(excep.bstrHelpFile);
    return out;
}

// Control and Shift as the host's thread sees them while it dispatches the user's pick.
class HeldKeys {
public:
    HeldKeys(bool control, bool shift) {
        GetKeyboardState(saved_);
        BYTE state[256];
        std::copy(std::begin(saved_), std::end(saved_), state);
        state[VK_CONTROL] = control ? 0x80 : 0;
        state[VK_SHIFT] = shift ? 0x80 : 0;
        SetKeyboardState(state);
    }
    ~HeldKeys() { SetKeyboardState(saved_); }
    HeldKeys(const HeldKeys&) = delete;
    HeldKeys& operator=(const HeldKeys&) = delete;

private:
    BYTE saved_[256]{};
};

enum class End { Quietly, NotFromExplore };

struct Case {
    std::string label;
    const wchar_t* member = L"ProcessActive";
    bool control = false, shift = false;
    std::function<void(Driver&)> drive;  // what the user does, from the second thread
    End end = End::Quietly;
};

void Run(IDispatch* script, const Case& c) {
    Driver driver(c.label, GetCurrentThreadId());
    std::atomic<bool> returned{false};
    std::thread user([&] {
        bool abandoned = false;
        try {
            c.drive(driver);
        } catch (const Abandon&) {
            abandoned = true;
        }
        driver.Sweep(returned, abandoned);
    });
    Outcome out;
    {
        HeldKeys keys(c.control, c.shift);
        out = Call(script, c.member);
    }
    returned = true;
    user.join();

    char hr[16];
    std::snprintf(hr, sizeof hr, "0x%08lX", static_cast<unsigned long>(out.hr));
    if (c.end == End::Quietly) {
        Check(c.label + ": ends without error", out.hr == S_OK, std::string(hr) + " " + Utf8(out.description));
    } else {
        Check(c.label + ": ends in error 334",
              out.hr == DISP_E_EXCEPTION && out.scode == static_cast<SCODE>(0x800A014E),
              std::string(hr) + " " + Utf8(out.description));
        CheckText(c.label + ": the error's text", out.description, ExploreText);
    }
}

// --- the preferences dialog ---

// The controls in tab order; labels take no focus.
enum Prefs {
    SaveBtn,
    theCancel,
    startMass,
    Label1,
    stopMass,
    Label2,
    massTol,
    Label3,
    minThres,
    Label4,
    Label5,
    Label6,
    Label7,
    Label8,
    ADCChck,
    ADCCmb,
    Label9,
    PrefsControls
};
const char* const PrefsNames[PrefsControls] = {"SaveBtn", "theCancel", "startMass", "Label1", "stopMass", "Label2",
                                               "massTol", "Label3",    "minThres",  "Label4", "Label5",   "Label6",
                                               "Label7",  "Label8",    "ADCChck",   "ADCCmb", "Label9"};

struct Designed {
    Kind kind;
    const wchar_t* caption;  // nullptr for fields, which show values
    Box box;
};

const Designed PrefsDesign[PrefsControls] = {
    {Kind::PushButton, L"OK", Pixels(600, 3360, 1215, 375)},
    {Kind::PushButton, L"Cancel", Pixels(1920, 3360, 1095, 375)},
    {Kind::TextBox, nullptr, Pixels(1440, 240, 975, 285)},
    {Kind::Label, L"Start Mass:", Pixels(360, 240, 855, 375)},
    {Kind::TextBox, nullptr, Pixels(1440, 720, 975, 285)},
    {Kind::Label, L"Stop Mass:", Pixels(360, 720, 975, 375)},
    {Kind::TextBox, nullptr, Pixels(1440, 1200, 975, 285)},
    {Kind::Label, L"Mass Tolerance:", Pixels(360, 1080, 975, 375)},
    {Kind::TextBox, nullptr, Pixels(1440, 1680, 975, 285)},
    {Kind::Label, L"Threshold:", Pixels(360, 1680, 1095, 375)},
    {Kind::Label, L"amu", Pixels(2520, 240, 495, 375)},
    {Kind::Label, L"amu", Pixels(2520, 720, 495, 255)},
    {Kind::Label, L"amu", Pixels(2520, 1200, 495, 255)},
    {Kind::Label, L"counts", Pixels(2520, 1680, 495, 255)},
    {Kind::CheckBox, L"Overlay ADC Trace", Pixels(360, 2160, 2775, 255)},
    {Kind::ComboBox, nullptr, Pixels(2040, 2640, 975, 315)},
    {Kind::Label, L"ADC Channel Number:", Pixels(360, 2640, 1600, 255)},
};

struct Entries {
    std::wstring start, stop, tolerance, threshold, channel;
    bool ticked = false;
    bool operator==(const Entries&) const = default;
};

std::string Describe(const Entries& e) {
    return Utf8(e.start + L" " + e.stop + L" " + e.tolerance + L" " + e.threshold + L" " + e.channel) +
           (e.ticked ? " ticked" : " unticked");
}

// One showing of the preferences dialog, its controls addressed by their place in the form.
class PrefsWindow {
public:
    PrefsWindow(Driver& driver, std::initializer_list<HWND> open = {})
        : driver_(driver), window_(driver.Await(L"Pelmorix", open)), controls_(Children(window_)) {
        if (!driver_.Check("the preferences dialog has its 17 controls", controls_.size() == PrefsControls,
                           std::to_string(controls_.size())))
            throw Abandon{};
        // The focus settles once the dialog is active; it must reach SaveBtn.
        driver_.Check("the focus starts on SaveBtn", driver_.AwaitFocus(At(SaveBtn)));
    }

    HWND Window() const { return window_; }
    HWND At(Prefs control) const { return controls_[control]; }

    Entries Shown() const {
        return {Text(At(startMass)), Text(At(stopMass)), Text(At(massTol)),
                Text(At(minThres)),  Text(At(ADCCmb)),   Send(At(ADCChck), BM_GETCHECK) == BST_CHECKED};
    }
    void CheckShown(const std::string& when, const Entries& expected) {
        Entries shown = Shown();
        driver_.Check(when, shown == expected, Describe(shown) + ", expected " + Describe(expected));
    }

    void Type(Prefs field, const std::wstring& text) { driver_.Type(At(field), text); }
    void Tick(bool on) { Send(At(ADCChck), BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED); }
    void Pick(int item) {
        if (Send(At(ADCCmb), CB_SETCURSEL, static_cast<WPARAM>(item)) != item) driver_.Fail("picking a list item");
    }
    void Click(Prefs button) { driver_.Click(window_, At(button)); }
    void AwaitClosed(const std::string& what) { driver_.AwaitGone(window_, what); }

    // OK with an entry it refuses: the error box, and the dialog open again with the entries as typed.
    void RefusedOk(const std::wstring& description) {
        Entries typed = Shown();
        Click(SaveBtn);
        HWND box = driver_.Await(L"Pelmorix Nilo Error", {window_});
        std::wstring prompt;
        std::vector<std::wstring> buttons;
        bool icon = false;
        for (HWND c : Children(box)) {
            if (!IsWindowVisible(c)) continue;
            if (KindOf(c) == Kind::PushButton) buttons.push_back(Text(c));
            // The box keeps an icon control; without an icon it holds none.
            if (KindOf(c) == Kind::Label && (StyleOf(c) & SS_TYPEMASK) == SS_ICON && Send(c, STM_GETICON) != 0)
                icon = true;
            if (KindOf(c) == Kind::Label && (StyleOf(c) & SS_TYPEMASK) != SS_ICON && !Text(c).empty()) prompt = Text(c);
        }
        driver_.CheckText("the error box's text", prompt, L"Pelmorix Nilo Error: " + description);
        std::wstring shownButtons;
        for (const std::wstring& b : buttons) shownButtons += L"[" + b + L"]";
        driver_.Check("the error box has one OK button and no icon",
                      buttons == std::vector<std::wstring>{L"OK"} && !icon,
                      Utf8(shownButtons) + (icon ? " and an icon" : ""));
        driver_.Check("the dialog waits while the box is shown", !IsWindowEnabled(window_));
        PostMessageW(box, WM_COMMAND, IDOK, 0);
        driver_.AwaitGone(box, "the error box after OK");
        driver_.Check("the dialog stays open after the error", IsWindow(window_) && IsWindowVisible(window_));
        CheckShown("the entries stay as typed", typed);
        driver_.Check("nothing is saved", !Setting(L"Start Mass") && !Setting(L"Overlay ADC"));
    }

private:
    Driver& driver_;
    HWND window_;
    std::vector<HWND> controls_;
};

// Where the system puts a new top-level window that leaves its place to the system.
POINT DefaultPlace() {
    HWND probe = CreateWindowExW(0, L"Static", L"", WS_OVERLAPPED | WS_CAPTION, CW_USEDEFAULT, CW_USEDEFAULT, 100, 100,
                                 nullptr, nullptr, nullptr, nullptr);
    RECT r{};
    GetWindowRect(probe, &r);
    DestroyWindow(probe);
    return {r.left, r.top};
}

void CheckPrefsLayout(Driver& d, const PrefsWindow& p) {
    RECT frame{};
    GetWindowRect(p.Window(), &frame);
    POINT place = DefaultPlace();
    d.Check("placed where new windows go", frame.left == place.x && frame.top == place.y,
            std::to_string(frame.left) + "," + std::to_string(frame.top) + ", expected " + std::to_string(place.x) +
                "," + std::to_string(place.y));
    RECT client{};
    GetClientRect(p.Window(), &client);
    d.Check("client area 256 x 265", client.right == 256 && client.bottom == 265,
            std::to_string(client.right) + " x " + std::to_string(client.bottom));
    for (int i = 0; i < PrefsControls; ++i) {
        HWND c = p.At(static_cast<Prefs>(i));
        const Designed& designed = PrefsDesign[i];
        std::string place = PrefsNames[i];
        d.Check(place + " kind", KindOf(c) == designed.kind, Utf8(ClassOf(c)));
        if (designed.caption) d.CheckText(place + " caption", Text(c), designed.caption);
        Box box = BoxIn(p.Window(), c);
        d.Check(place + " position and size", box == designed.box,
                Describe(box) + ", expected " + Describe(designed.box));
    }
    LRESULT count = Send(p.At(ADCCmb), CB_GETCOUNT);
    std::wstring items;
    for (LRESULT i = 0; i < count; ++i) {
        wchar_t item[16]{};
        Send(p.At(ADCCmb), CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(item));
        items += (i ? L" " : L"") + std::wstring(item);
    }
    d.CheckText("ADCCmb lists 1 to 12, unsorted", items, L"1 2 3 4 5 6 7 8 9 10 11 12");
    d.Check("ADCCmb does not sort", !(StyleOf(p.At(ADCCmb)) & CBS_SORT));
}

// --- the description dialog ---

void CheckDescription(Driver& d, HWND dialog) {
    RECT client{};
    GetClientRect(dialog, &client);
    d.Check("client area 397 x 247", client.right == 397 && client.bottom == 247,
            std::to_string(client.right) + " x " + std::to_string(client.bottom));
    std::vector<HWND> c = Children(dialog);
    if (!d.Check("the description has its 2 controls", c.size() == 2, std::to_string(c.size()))) throw Abandon{};
    LONG style = StyleOf(c[0]);
    d.Check("Text1: a multi-line box with a vertical scroll bar only, editable",
            KindOf(c[0]) == Kind::MultiLine && (style & WS_VSCROLL) && !(style & WS_HSCROLL) &&
                !(style & ES_AUTOHSCROLL) && !(style & ES_READONLY));
    Box designed = Pixels(120, 120, 5775, 2775);
    d.Check("Text1 position and size", BoxIn(dialog, c[0]) == designed, Describe(BoxIn(dialog, c[0])));
    d.CheckText("Text1 holds the description", Text(c[0]), DescriptionText);
    d.Check("Command1: the push button Continue", KindOf(c[1]) == Kind::PushButton && Text(c[1]) == L"Continue");
    designed = Pixels(4080, 3120, 1575, 375);
    d.Check("Command1 position and size", BoxIn(dialog, c[1]) == designed, Describe(BoxIn(dialog, c[1])));
    d.Check("the focus starts in Text1", d.AwaitFocus(c[0]));
}

const Entries Defaults{L"100", L"1000", L"0.5", L"10", L"1", false};

std::vector<Case> Cases() {
    std::vector<Case> cases;

    // The first showing, over an empty store: the layout, refused entries, then a saved OK; the run follows.
    cases.push_back({"Control, OK", L"ProcessActive", true, false,
                     [](Driver& d) {
                         PrefsWindow p(d);
                         CheckPrefsLayout(d, p);
                         p.CheckShown("the defaults are shown", Defaults);
                         struct Refusal {
                             Prefs field;
                             const wchar_t* text;
                             const wchar_t* description;
                         };
                         // Cumulative: each entry stays as typed for the next attempt.
                         const Refusal refusals[] = {
                             {startMass, L"", L"Type mismatch"},
                             {startMass, L"500", nullptr},
                             {stopMass, L"400", L"The stop mass must be higher than the start mass."},
                             {stopMass, L"900", nullptr},
                             // The tolerance has no check: with 0 there, the threshold's refusal is the one shown.
                             {massTol, L"0", nullptr},
                             {minThres, L"0.99", L"The intensity threshold must be set to 1 count or more."},
                             {minThres, L"2", nullptr},
                             {ADCCmb, L"17", L"The valid ADC channel number is a number from 1 to 16."},
                         };
                         for (const Refusal& r : refusals) {
                             p.Type(r.field, r.text);
                             if (r.description) p.RefusedOk(r.description);
                         }
                         p.Type(massTol, L"0.25");
                         p.Pick(11);
                         p.Tick(true);
                         p.CheckShown("the entries before OK", {L"500", L"900", L"0.25", L"2", L"12", true});
                         p.Click(SaveBtn);
                         p.AwaitClosed("the dialog after a good OK");
                     },
                     End::NotFromExplore});

    // Its own settings object: shown as the last OK left it. Keys: Escape does nothing, Enter in a text box
    // does nothing, Tab walks the tab order, Enter on the focused Cancel cancels: no run.
    cases.push_back({"Control, keys, Cancel", L"ProcessActive", true, false,
                     [](Driver& d) {
                         PrefsWindow p(d);
                         p.CheckShown("the saved entries are shown", {L"500", L"900", L"0.25", L"2", L"12", true});
                         p.Type(startMass, L"1");
                         d.Press(VK_ESCAPE);
                         const Prefs order[] = {theCancel, startMass, stopMass, massTol,  minThres,
                                                ADCChck,   ADCCmb,    SaveBtn,  theCancel};
                         for (Prefs next : order) {
                             d.Press(VK_TAB);
                             if (!d.Check(std::string("Tab reaches ") + PrefsNames[next], d.AwaitFocus(p.At(next))))
                                 throw Abandon{};
                             if (next == startMass) d.Press(VK_RETURN);
                         }
                         d.Check("Escape and Enter in a text box leave the dialog open",
                                 IsWindow(p.Window()) && d.Dialogs().size() == 1);
                         d.Press(VK_RETURN);
                         p.AwaitClosed("the dialog after Enter on Cancel");
                     },
                     End::Quietly});

    // Shift: the description, typed into and continued; then the preferences, cancelled: no run.
    cases.push_back({"Shift, Continue, Cancel", L"ProcessActive", false, true,
                     [](Driver& d) {
                         HWND description = d.Await(L"Pelmorix Nilo Description");
                         CheckDescription(d, description);
                         HWND text = GetWindow(description, GW_CHILD);
                         // Typed at the caret, which starts at the beginning; Enter breaks the line there.
                         const std::wstring typed = L"x\r\n" + std::wstring(DescriptionText);
                         PostMessageW(text, WM_CHAR, L'x', 1);
                         d.Press(VK_RETURN);
                         for (int i = 0; i < 200 && Text(text) != typed; ++i) Sleep(5);
                         d.Check("Text1 takes typing and Enter", Text(text) == typed, Quoted(Text(text).substr(0, 12)));
                         d.Click(description, GetWindow(text, GW_HWNDNEXT));
                         d.AwaitGone(description, "the description after Continue");
                         PrefsWindow p(d);
                         p.Click(theCancel);
                         p.AwaitClosed("the dialog after Cancel");
                     },
                     End::Quietly});

    // Shift again: the typing is gone; both closed by their frames, and the run goes on with the store.
    cases.push_back({"Shift, frame closes", L"ProcessActive", false, true,
                     [](Driver& d) {
                         HWND description = d.Await(L"Pelmorix Nilo Description");
                         d.CheckText("the description is shown afresh", Text(GetWindow(description, GW_CHILD)),
                                     DescriptionText);
                         PostMessageW(description, WM_CLOSE, 0, 0);
                         d.AwaitGone(description, "the description after its frame's close");
                         PrefsWindow p(d);
                         p.Type(minThres, L"7");
                         PostMessageW(p.Window(), WM_CLOSE, 0, 0);
                         p.AwaitClosed("the dialog after its frame's close");
                     },
                     End::NotFromExplore});

    // Control and Shift: only the preferences (a description would be reported); Enter on the focused OK.
    cases.push_back({"Control and Shift, Enter", L"ProcessActive", true, true,
                     [](Driver& d) {
                         PrefsWindow p(d);
                         p.Type(minThres, L"3");
                         d.Press(VK_RETURN);
                         p.AwaitClosed("the dialog after Enter on OK");
                     },
                     End::NotFromExplore});

    cases.push_back({"no key", L"ProcessActive", false, false, [](Driver&) {}, End::NotFromExplore});

    // A Cancel through ShowPrefs leaves the flag set; the next start-up check clears it, so a frame close
    // lets the run go on.
    cases.push_back({"ShowPrefs, Cancel", L"ShowPrefs", false, false,
                     [](Driver& d) {
                         PrefsWindow p(d);
                         p.Type(startMass, L"1");
                         p.Click(theCancel);
                         p.AwaitClosed("the dialog after Cancel");
                     },
                     End::Quietly});
    cases.push_back({"Control, frame close", L"ProcessActive", true, false,
                     [](Driver& d) {
                         PrefsWindow p(d);
                         p.Type(startMass, L"1");
                         PostMessageW(p.Window(), WM_CLOSE, 0, 0);
                         p.AwaitClosed("the dialog after its frame's close");
                     },
                     End::NotFromExplore});
    return cases;
}

// Under a decimal comma: the fields show it, and OK reads it and the grouping.
Case CommaCase() {
    return {"comma locale, OK",
            L"ProcessActive",
            true,
            false,
            [](Driver& d) {
                PrefsWindow p(d);
                p.CheckShown("the defaults with a comma", {L"100", L"1000", L"0,5", L"10", L"1", false});
                p.Type(massTol, L"0,75");
                p.Type(stopMass, L"1.200");
                p.Click(SaveBtn);
                p.AwaitClosed("the dialog after OK");
            },
            End::NotFromExplore};
}

}  // namespace

// The preferences dialog of another process (the host started with Control held): waits for it and
// presses `button`, "OK" or "Cancel".
void DriveHostDialog(const std::wstring& button) {
    HWND dialog = nullptr;
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         !dialog && std::chrono::steady_clock::now() < end; Sleep(10)) {
        HWND w = FindWindowW(L"#32770", L"Pelmorix");
        if (w && IsWindowVisible(w)) dialog = w;
    }
    if (!Check("the host shows the preferences dialog", dialog != nullptr)) return;
    Driver d("host", GetWindowThreadProcessId(dialog, nullptr));
    try {
        HWND target = nullptr;
        for (HWND child : Children(dialog))
            if (Text(child) == button) target = child;
        if (!target) d.Fail("no " + Utf8(button) + " button");
        d.Click(dialog, target);
        d.AwaitGone(dialog, Utf8(button));
        d.Check(Utf8(button) + " closes it", true);
    } catch (const Abandon&) {
        PostMessageW(dialog, WM_CLOSE, 0, 0);
    }
}

int wmain(int argc, wchar_t** argv) {
    const bool comma = argc == 2 && std::wstring(argv[1]) == L"comma";
    if (argc == 3 && std::wstring(argv[1]) == L"host") {
        DriveHostDialog(argv[2]);
        std::printf("%d passed, %d failed\n", passed, failed);
        return failed == 0 ? 0 : 1;
    }
    if (argc > 2 || (argc == 2 && !comma)) {
        std::printf("usage: DialogCheck [comma | host OK|Cancel]\n");
        return 2;
    }
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    CLSID hostClass{};
    IUnknown* host = nullptr;
    bool noHost = FAILED(CLSIDFromProgID(L"Halvorin.Application", &hostClass)) ||
                  FAILED(GetActiveObject(hostClass, nullptr, &host));
    if (host) host->Release();
    Check("no host in the running object table", noHost);

    CLSID scriptClass{};
    IDispatch* script = nullptr;
    if (SUCCEEDED(CLSIDFromProgID(L"Pelmorix.ProcessClass", &scriptClass)))
        CoCreateInstance(scriptClass, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, reinterpret_cast<void**>(&script));
    if (Check("Pelmorix.ProcessClass is created by its ProgID", script != nullptr)) {
        ClearSettings();
        if (comma) {
            Run(script, CommaCase());
            CheckStore("comma locale",
                       {{L"Mass Tolerance", L"0,75"}, {L"Stop Mass", L"1200"}, {L"Start Mass", L"100"}});
        } else {
            std::vector<Case> cases = Cases();
            Run(script, cases[0]);
            CheckStore(cases[0].label, {{L"Start Mass", L"500"},
                                        {L"Stop Mass", L"900"},
                                        {L"Mass Tolerance", L"0.25"},
                                        {L"Threshold (counts)", L"2"},
                                        {L"ADC Channel", L"12"},
                                        {L"Overlay ADC", L"1"}});
            for (size_t i = 1; i < cases.size(); ++i) Run(script, cases[i]);
            // Only the Enter on OK saved again: every cancel and frame close left the store alone.
            CheckStore("after the other cases", {{L"Start Mass", L"500"}, {L"Threshold (counts)", L"3"}});
        }
        ClearSettings();
        script->Release();
    }
    std::printf("%d passed, %d failed\n", passed, failed);
    CoUninitialize();
    return failed == 0 ? 0 : 1;
}
