#include "platform/win32/WindowsUi.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "platform/ScriptError.h"
#include "platform/win32/WideText.h"
#include "platform/win32/Win32.h"

namespace platform::win32 {

namespace {

constexpr int FirstControlId = 100;

// The dialog is created empty from an in-memory template; its controls are made in WM_INITDIALOG in
// pixels, so the form's twips map exactly instead of through dialog units.
struct EmptyDialog {
    DLGTEMPLATE header;
    WORD menu = 0, windowClass = 0, title = 0;
};

class DialogRun {
public:
    DialogRun(ModalSession& session) : session_(session) {}

    void Run() {
        EmptyDialog templ{};
        // A template at CW_USEDEFAULT leaves the place to the system; an overlapped frame, unlike a popup, then
        // goes where new windows go.
        templ.header.style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
        templ.header.x = static_cast<short>(CW_USEDEFAULT & 0xFFFF);
        INT_PTR r = DialogBoxIndirectParamW(GetModuleHandleW(nullptr), &templ.header, nullptr, &DialogRun::Proc,
                                            reinterpret_cast<LPARAM>(this));
        if (failure_) std::rethrow_exception(failure_);
        if (r == -1)
            RaiseStandard(errors::InvalidArgument, "the dialog '" + session_.GetForm().caption +
                                                       "' cannot be shown (error " + std::to_string(GetLastError()) +
                                                       ")");
    }

private:
    static INT_PTR CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_INITDIALOG) SetWindowLongPtrW(window, DWLP_USER, lParam);
        auto* self = reinterpret_cast<DialogRun*>(GetWindowLongPtrW(window, DWLP_USER));
        if (!self) return FALSE;
        // Nothing may unwind through the window procedure: a failure ends the dialog and is raised after it.
        try {
            return self->Handle(window, message, wParam);
        } catch (...) {
            self->failure_ = std::current_exception();
            EndDialog(window, IDABORT);
            return TRUE;
        }
    }

    INT_PTR Handle(HWND window, UINT message, WPARAM wParam) {
        switch (message) {
            case WM_INITDIALOG: return Build(window);
            case WM_COMMAND: {
                int id = LOWORD(wParam);
                if (HIWORD(wParam) != BN_CLICKED || id < FirstControlId) return TRUE;  // Enter, Escape
                const Control& c = session_.GetForm().controls.at(static_cast<size_t>(id - FirstControlId));
                if (c.kind != ControlKind::PushButton) return FALSE;
                Act(window, [&] { session_.ClickButton(c.name); });
                return TRUE;
            }
            case WM_CLOSE: Act(window, [&] { session_.CloseFrame(); }); return TRUE;
            default: return FALSE;
        }
    }

    template <class F>
    void Act(HWND window, F action) {
        ReadControls(window);
        action();
        if (session_.Closed()) {
            EndDialog(window, IDOK);
            return;
        }
        WriteControls(window);
    }

    INT_PTR Build(HWND window) {
        Form& form = session_.GetForm();
        SetWindowTextW(window, Widen(form.caption).c_str());
        RECT frame{0, 0, TwipsToPixels(form.clientWidth), TwipsToPixels(form.clientHeight)};
        AdjustWindowRectEx(&frame, GetWindowLongW(window, GWL_STYLE), FALSE, GetWindowLongW(window, GWL_EXSTYLE));
        SetWindowPos(window, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                     SWP_NOMOVE | SWP_NOZORDER);
        HFONT font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));

        // Created in tab order, which is the order Tab moves the focus in.
        std::vector<size_t> order(form.controls.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return form.controls[a].tabIndex < form.controls[b].tabIndex; });
        HWND focus = nullptr;
        for (size_t i : order) {
            const Control& c = form.controls[i];
            const wchar_t* windowClass = L"BUTTON";
            DWORD style = WS_CHILD | WS_VISIBLE | WS_TABSTOP;
            DWORD exStyle = 0;
            int height = TwipsToPixels(c.height);
            switch (c.kind) {
                case ControlKind::Label:
                    windowClass = L"STATIC";
                    style = WS_CHILD | WS_VISIBLE | SS_LEFT;
                    break;
                case ControlKind::TextBox:
                    windowClass = L"EDIT";
                    style |= ES_AUTOHSCROLL;
                    exStyle = WS_EX_CLIENTEDGE;
                    break;
                case ControlKind::MultiLineTextBox:
                    windowClass = L"EDIT";
                    // Editable: what the user types is theirs to see, and the form reloads it next time.
                    style |= ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN | (c.verticalScrollBar ? WS_VSCROLL : 0);
                    exStyle = WS_EX_CLIENTEDGE;
                    break;
                case ControlKind::PushButton: style |= BS_PUSHBUTTON; break;
                case ControlKind::CheckBox: style |= BS_AUTOCHECKBOX; break;
                case ControlKind::ComboBox:
                    windowClass = L"COMBOBOX";
                    style |= CBS_DROPDOWN | CBS_AUTOHSCROLL | WS_VSCROLL;
                    height += 8 * 16;  // room for the dropped list
                    break;
            }
            HWND child = CreateWindowExW(
                exStyle, windowClass, L"", style, TwipsToPixels(c.left), TwipsToPixels(c.top), TwipsToPixels(c.width),
                height, window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(FirstControlId + i)), nullptr, nullptr);
            if (!child)
                RaiseStandard(errors::InvalidArgument,
                              "the control '" + c.name + "' of '" + form.caption + "' cannot be created");
            SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
            if (c.kind == ControlKind::ComboBox)
                for (const std::string& item : c.listItems)
                    SendMessageW(child, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Widen(item).c_str()));
            if (c.name == form.initialFocus) focus = child;
        }
        WriteControls(window);
        if (focus) {
            // A push button gets it through the dialog manager, which also makes it the button Enter activates,
            // as Tab does; a text box gets it plainly, with the caret at the start and nothing selected.
            if (form.At(form.initialFocus).kind == ControlKind::PushButton)
                SendMessageW(window, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(focus), TRUE);
            else
                SetFocus(focus);
            return FALSE;  // the focus is set here
        }
        return TRUE;
    }

    HWND Child(HWND window, size_t i) const { return GetDlgItem(window, FirstControlId + static_cast<int>(i)); }

    void ReadControls(HWND window) {
        Form& form = session_.GetForm();
        for (size_t i = 0; i < form.controls.size(); ++i) {
            Control& c = form.controls[i];
            HWND child = Child(window, i);
            if (c.kind == ControlKind::TextBox || c.kind == ControlKind::ComboBox) {
                std::wstring text(static_cast<size_t>(GetWindowTextLengthW(child)) + 1, L'\0');
                int n = GetWindowTextW(child, text.data(), static_cast<int>(text.size()));
                c.text = Narrow(std::wstring_view(text.data(), static_cast<size_t>(n)));
            } else if (c.kind == ControlKind::CheckBox) {
                c.checked = SendMessageW(child, BM_GETCHECK, 0, 0) == BST_CHECKED;
            }
        }
    }

    void WriteControls(HWND window) {
        const Form& form = session_.GetForm();
        for (size_t i = 0; i < form.controls.size(); ++i) {
            const Control& c = form.controls[i];
            HWND child = Child(window, i);
            std::wstring text = Widen(c.text);
            if (c.kind == ControlKind::MultiLineTextBox) {
                // The edit control breaks lines only at CR LF, and reads CR CR LF as a soft break of its own.
                std::wstring lines;
                for (wchar_t ch : text) {
                    if (ch == L'\n' && (lines.empty() || lines.back() != L'\r')) lines += L'\r';
                    lines += ch;
                }
                text = lines;
            }
            std::wstring shown(static_cast<size_t>(GetWindowTextLengthW(child)) + 1, L'\0');
            shown.resize(static_cast<size_t>(GetWindowTextW(child, shown.data(), static_cast<int>(shown.size()))));
            if (shown != text) SetWindowTextW(child, text.c_str());
            if (c.kind == ControlKind::CheckBox)
                SendMessageW(child, BM_SETCHECK, c.checked ? BST_CHECKED : BST_UNCHECKED, 0);
        }
    }

    ModalSession& session_;
    std::exception_ptr failure_;
};

class WindowsUi final : public UiBackend {
public:
    void RunModal(ModalSession& session) override { DialogRun(session).Run(); }

    void ShowMessageBox(const std::string& caption, const std::string& text, MessageBoxButtons) override {
        // Without an owner, and with no icon, as the component's error box is specified.
        if (MessageBoxW(nullptr, Widen(text).c_str(), Widen(caption).c_str(), MB_OK | MB_TASKMODAL) == 0)
            RaiseStandard(errors::InvalidArgument, "the message box '" + caption + "' cannot be shown (error " +
                                                       std::to_string(GetLastError()) + ")");
    }
};

}  // namespace

std::shared_ptr<UiBackend> NewWindowsUi() {
    return std::make_shared<WindowsUi>();
}

}  // namespace platform::win32
