/*
 * Shows modal forms and message boxes as text windows in a terminal, using curses. RunModal and
 * ShowMessageBox each take a hold on one shared curses screen; a depth count opens it for the
 * outermost showing and restores the terminal when that one ends, so a button handler can show
 * more dialogs in between. A form runs in a loop: the layout is worked out from twips, the window
 * is drawn, one key is read, and the key changes the session's form directly or is passed to the
 * session, until the session reports itself closed. Texts are kept as UTF-8, while cursors, scroll
 * positions and widths count glyphs, so the helpers at the top turn glyph positions into byte
 * offsets before a text is cut or changed.
 */
#include "platform/TerminalUi.h"

#include <curses.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <map>
#include <vector>

#include "platform/ScriptError.h"

namespace platform {

namespace {

// A character cell is taken as 90 twips wide and 240 twips high: a dialog keeps roughly its designed
// proportions, and the labels of the designs stay on the rows of their fields.
constexpr int TwipsPerColumn = 90;
constexpr int TwipsPerRow = 240;
constexpr int CtrlQ = 17;
constexpr int Escape = 27;
constexpr int ComboArrowWidth = 3;  // "[v]" after the field
constexpr int MessageTextWidth = 60;

// --- UTF-8 text as a sequence of glyphs, each shown in one cell ---

bool IsContinuation(unsigned char c) {
    // Bytes of the form 10xxxxxx carry on a character begun earlier; any other byte starts a
    // glyph.
    return (c & 0xC0) == 0x80;
}

// Counts the bytes that start a glyph, so "né" has three bytes but counts as 2.
size_t GlyphCount(const std::string& text) {
    size_t n = 0;
    for (unsigned char c : text)
        if (!IsContinuation(c)) ++n;
    return n;
}

// The byte offset of a glyph (text.size() for one past the end).
size_t ByteOffset(const std::string& text, size_t glyph) {
    size_t i = 0;
    // Walks the starting bytes and stops at the one numbered glyph, counting from 0. In "éa" glyph
    // 1 is at byte 2, because é takes bytes 0 and 1.
    for (size_t g = 0; i < text.size(); ++i) {
        if (IsContinuation(static_cast<unsigned char>(text[i]))) continue;
        if (g++ == glyph) return i;
    }
    return text.size();
}

// A range that runs past the end is cut there, and one that starts past it gives an empty string,
// because ByteOffset stops at text.size(). Callers may therefore ask for more glyphs than there
// are.
std::string Glyphs(const std::string& text, size_t first, size_t count) {
    size_t begin = ByteOffset(text, first);
    size_t end = ByteOffset(text, first + count);
    return text.substr(begin, end - begin);
}

int Cells(const std::string& text) {
    return static_cast<int>(GlyphCount(text));
}

// One shown line of a multi-line text: glyphs [first, first + count) of the text.
struct Line {
    size_t first = 0;
    size_t count = 0;
};

// Breaks at CR LF (or a lone LF) and wraps at the last blank before the width, or at the width.
std::vector<Line> WrapLines(const std::string& text, int width) {
    std::vector<Line> lines;
    // At least one glyph per line, or a full line would end where it starts and the loop would not
    // advance.
    const size_t w = static_cast<size_t>(std::max(width, 1));
    std::vector<std::string> glyphs;
    for (size_t i = 0; i < text.size();) {
        size_t j = i + 1;
        while (j < text.size() && IsContinuation(static_cast<unsigned char>(text[j]))) ++j;
        glyphs.push_back(text.substr(i, j - i));
        i = j;
    }
    size_t start = 0;
    // Each pass makes one line. An empty text gives one empty line, and a text ending in a break
    // gives an empty last line, so there is at least one line for the caret to stand on.
    while (true) {
        size_t end = start;
        size_t lastBlank = std::string::npos;
        bool hardBreak = false;
        while (end < glyphs.size()) {
            if (glyphs[end] == "\r" || glyphs[end] == "\n") {
                hardBreak = true;
                break;
            }
            // Tested after the break characters, so a line that exactly fills the width and is
            // followed by CR LF ends at that break and gets no empty line after it.
            if (end - start == w) break;
            if (glyphs[end] == " ") lastBlank = end;
            ++end;
        }
        if (hardBreak) {
            lines.push_back({start, end - start});
            size_t next = end + 1;
            // CR LF is skipped as one break; a CR without LF also counts as a break.
            if (glyphs[end] == "\r" && next < glyphs.size() && glyphs[next] == "\n") ++next;
            start = next;
            continue;
        }
        if (end == glyphs.size()) {
            lines.push_back({start, end - start});
            break;
        }
        // The line is full: break after the last blank when there is one.
        if (lastBlank != std::string::npos && lastBlank > start) end = lastBlank + 1;
        // The blank stays at the end of the line it closes, so wrapped lines join without a gap
        // and each glyph keeps a place for the caret. With width 6, "one two three" gives {0,4},
        // {4,4} and {8,5}. A word longer than the width is cut at the width.
        lines.push_back({start, end - start});
        start = end;
    }
    return lines;
}

// --- windows ---

struct WindowDeleter {
    void operator()(WINDOW* w) const noexcept { delwin(w); }
};
using Window = std::unique_ptr<WINDOW, WindowDeleter>;

// A window of the given size centred on the screen, clipped to it.
Window CentredWindow(int height, int width) {
    int screenRows = 0, screenCols = 0;
    getmaxyx(stdscr, screenRows, screenCols);
    // The inner max keeps the upper bound at 1 or more, since std::clamp needs its low bound not
    // to exceed its high one.
    height = std::clamp(height, 1, std::max(screenRows, 1));
    width = std::clamp(width, 1, std::max(screenCols, 1));
    Window w(newwin(height, width, std::max(0, (screenRows - height) / 2), std::max(0, (screenCols - width) / 2)));
    if (!w) RaiseStandard(errors::InvalidArgument, "the terminal cannot show a window");
    // Keypad mode belongs to each window. Without it arrows and function keys would reach ReadKey
    // as raw escape sequences instead of KEY_ codes.
    keypad(w.get(), TRUE);
    return w;
}

// Text at a position, clipped to the window (curses refuses what starts outside it).
void Put(WINDOW* w, int row, int col, const std::string& text, attr_t attributes = A_NORMAL) {
    int rows = 0, cols = 0;
    getmaxyx(w, rows, cols);
    if (row < 0 || row >= rows || col >= cols) return;
    std::string shown = text;
    if (col < 0) {
        // Drops the glyphs left of the window: at column -3 the text starts with its fourth glyph
        // in column 0. The count is larger than what remains, and Glyphs cuts it.
        shown = Glyphs(text, static_cast<size_t>(-col), GlyphCount(text));
        col = 0;
    }
    // Curses would carry a longer text on to the next row, over the border and other controls.
    shown = Glyphs(shown, 0, static_cast<size_t>(cols - col));
    wattron(w, attributes);
    mvwaddstr(w, row, col, shown.c_str());
    wattroff(w, attributes);
}

// Plain characters: line-drawing sets depend on the terminal and the locale.
void AsciiBox(WINDOW* w) {
    wborder(w, '|', '|', '-', '-', '+', '+', '+', '+');
}

void Frame(WINDOW* w, const std::string& caption, const std::string& hint) {
    AsciiBox(w);
    int rows = 0, cols = 0;
    getmaxyx(w, rows, cols);
    // Caption and hint are written over the border, so the box has to be drawn first.
    Put(w, 0, 2, " " + caption + " ", A_BOLD);
    // Sets the hint against the right corner: an 18-cell hint in a 40-column window starts at
    // column 20 and ends at 37. In a narrow window it starts at column 1 and Put cuts its end.
    Put(w, rows - 1, std::max(1, cols - Cells(hint) - 2), hint);
}

// --- keys ---

enum class Key {
    None,
    Char,
    Tab,
    BackTab,
    Enter,
    Space,
    Backspace,
    Delete,
    Left,
    Right,
    Up,
    Down,
    Home,
    End,
    OpenList,
    CloseFrame,
    Escape,
    Resize
};

struct KeyPress {
    Key key = Key::None;
    std::string text;  // Key::Char: one glyph
};

// Waits until a key arrives that the dialogs know, dropping others on the way. The text in showing
// is used just for the error message when the input ends.
KeyPress ReadKey(WINDOW* w, const std::string& showing) {
    for (;;) {
        // wgetch reports a signal and the end of input both as ERR; errno tells them apart.
        // Clearing it first keeps an old EINTR from being read as a new one, which would repeat
        // the call forever at the end of input.
        errno = 0;
        int c = wgetch(w);
        if (c == ERR) {
            if (errno == EINTR) continue;
            RaiseStandard(errors::Abort, "the terminal's input ended while showing '" + showing + "'");
        }
        switch (c) {
            case '\t': return {Key::Tab, {}};
            case KEY_BTAB: return {Key::BackTab, {}};
            case '\n':
            case '\r':
            case KEY_ENTER: return {Key::Enter, {}};
            // Space is a key of its own because it presses buttons and toggles check boxes, yet it
            // carries its text so that Edit can insert it like a character.
            case ' ': return {Key::Space, " "};
            // Terminals differ in what the Backspace key sends: DEL (127), BS (8) or a sequence
            // curses knows.
            case KEY_BACKSPACE:
            case 127:
            case 8: return {Key::Backspace, {}};
            case KEY_DC: return {Key::Delete, {}};
            case KEY_LEFT: return {Key::Left, {}};
            case KEY_RIGHT: return {Key::Right, {}};
            case KEY_UP: return {Key::Up, {}};
            case KEY_DOWN: return {Key::Down, {}};
            case KEY_HOME: return {Key::Home, {}};
            case KEY_END: return {Key::End, {}};
            case KEY_F(4): return {Key::OpenList, {}};
            case KEY_F(10):
            case CtrlQ: return {Key::CloseFrame, {}};
            case KEY_RESIZE: return {Key::Resize, {}};
            case Escape: {
                // Alt-Down arrives as Escape and Down; Escape alone is its own key.
                wtimeout(w, 50);
                int next = wgetch(w);
                // Back to waiting without limit before anything returns. With the timeout left on,
                // the next quiet 50 ms would give ERR and be taken for the end of the input.
                wtimeout(w, -1);
                if (next == KEY_DOWN) return {Key::OpenList, {}};
                if (next == ERR) return {Key::Escape, {}};
                continue;  // another Alt combination: nothing here uses it
            }
            default: break;
        }
        // Codes from KEY_MIN up are curses keys, not bytes of text, so they must be sorted out
        // before the code below treats c as a byte.
        if (c >= KEY_MIN) {
            // Alt-Down as a key of its own, where the terminal description names it.
            static const int altDown = [] {
                const char* sequence = tigetstr("kDN3");
                // tigetstr gives null or (char*)-1 when the terminal has no such string, and
                // key_defined gives a positive code only for a sequence bound to a key. The lookup
                // runs once, at the first key that gets here, when the terminal description is
                // already loaded.
                return sequence && sequence != reinterpret_cast<char*>(-1) ? key_defined(sequence) : 0;
            }();
            if (altDown > 0 && c == altDown) return {Key::OpenList, {}};
            continue;
        }
        // Other control characters are dropped, so they cannot get into a text and upset the count
        // of one cell per glyph.
        if (c < 32) continue;
        std::string glyph(1, static_cast<char>(c));
        // The continuation bytes of a UTF-8 character follow at once.
        int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        // The first byte tells how many follow: for "€" (E2 82 AC) more is 2, and the three bytes
        // leave as one glyph.
        for (int i = 0; i < more; ++i) {
            int b = wgetch(w);
            if (b == ERR || b < 0x80 || b > 0xBF) break;
            glyph.push_back(static_cast<char>(b));
        }
        return {Key::Char, glyph};
    }
}

// --- the layout of a form in character cells ---

struct Cell {
    int row = 0, col = 0, width = 1, height = 1;
};

int Round(double v) {
    return static_cast<int>(std::lround(v));
}

bool TakesFocus(ControlKind kind) {
    return kind != ControlKind::Label;
}

// The width in cells that a control needs. Labels and check boxes follow their text and ignore the
// designed width; the others keep the designed width with a minimum. A button 900 twips wide is
// designed as 10 columns, but a text of 8 glyphs raises it to 12 for the "[ " and " ]" around it.
int NaturalWidth(const Control& c) {
    int designed = std::max(1, Round(double(c.width) / TwipsPerColumn));
    switch (c.kind) {
        case ControlKind::Label: return std::max(1, Cells(c.text));
        case ControlKind::CheckBox: return 4 + Cells(c.text);
        case ControlKind::PushButton: return std::max(designed, Cells(c.text) + 4);
        case ControlKind::ComboBox: return std::max(designed, 4 + ComboArrowWidth);
        case ControlKind::TextBox: return std::max(designed, 4);
        case ControlKind::MultiLineTextBox: return std::max(designed, 8);
    }
    return designed;
}

struct Layout {
    std::vector<Cell> cells;  // by control index, inside the frame
    int rows = 0, cols = 0;
};

// Rows come from each control's vertical centre, so a label sits on the row of the field beside it.
// Columns keep the designed order of left edges, pushed right where a text would run into its neighbour.
Layout LayOut(const Form& form) {
    Layout layout;
    const auto& controls = form.controls;
    // Cells are matched to controls by index, here and in FormView, so the order of form.controls
    // must stay as it is.
    layout.cells.resize(controls.size());
    for (size_t i = 0; i < controls.size(); ++i) {
        const Control& c = controls[i];
        Cell& cell = layout.cells[i];
        if (c.kind == ControlKind::MultiLineTextBox) {
            // A tall box is placed by its top edge, because its centre would put it several rows
            // too low. It gets at least two rows.
            cell.row = Round(double(c.top) / TwipsPerRow);
            cell.height = std::max(2, Round(double(c.height) / TwipsPerRow));
        } else {
            // Whole division keeps the centres within one 240-twip band on one row: a field at 720
            // with height 300 has its centre at 870, a label at 760 with height 200 at 860, and
            // both land on row 3.
            cell.row = (c.top + c.height / 2) / TwipsPerRow;
        }
        cell.width = NaturalWidth(c);
    }
    auto overlapRows = [&](size_t a, size_t b) {
        const Cell &x = layout.cells[a], &y = layout.cells[b];
        // Row ranges exclude their end, so controls on adjoining rows do not overlap and do not
        // push each other.
        return x.row < y.row + y.height && y.row < x.row + x.height;
    };
    std::vector<int> lefts;
    for (const auto& c : controls) lefts.push_back(c.left);
    std::sort(lefts.begin(), lefts.end());
    // Each distinct left edge gets one column, so controls designed flush with each other stay
    // flush, even when only one of them had to move right.
    lefts.erase(std::unique(lefts.begin(), lefts.end()), lefts.end());
    std::map<int, int> columnOf;
    for (int left : lefts) {
        // Starts from the designed column, then moves right past overlapping controls. A label at
        // left 0 with 12 glyphs fills columns 0 to 11; a field beside it at 900 would start at
        // column 10 and moves to 0 + 12 + 1 = 13.
        int col = Round(double(left) / TwipsPerColumn);
        for (size_t a = 0; a < controls.size(); ++a) {
            // Only edges further left matter, and their columns are already in columnOf because
            // lefts is sorted in ascending order.
            if (controls[a].left >= left) continue;
            for (size_t b = 0; b < controls.size(); ++b)
                if (controls[b].left == left && overlapRows(a, b))
                    col = std::max(col, columnOf[controls[a].left] + layout.cells[a].width + 1);
        }
        columnOf[left] = col;
    }
    layout.rows = std::max(1, Round(double(form.clientHeight) / TwipsPerRow));
    layout.cols = std::max(1, Round(double(form.clientWidth) / TwipsPerColumn));
    for (size_t i = 0; i < controls.size(); ++i) {
        Cell& cell = layout.cells[i];
        cell.col = columnOf[controls[i].left];
        // The designed client size is a minimum; it grows when a control needs more, with one free
        // row below and one free column to the right.
        layout.rows = std::max(layout.rows, cell.row + cell.height + 1);
        layout.cols = std::max(layout.cols, cell.col + cell.width + 1);
    }
    return layout;
}

// --- one showing of a form ---

struct FieldState {
    // A position between glyphs, from 0 to the length of the text; at the length it stands after
    // the last glyph.
    size_t cursor = 0;      // glyphs
    size_t scroll = 0;      // first glyph (single-line) or first line (multi-line) shown
    bool selected = false;  // all of the text, as after tabbing in: typing replaces it
};

// Holds what the form itself lacks for its time on the screen: focus, carets, scroll positions and
// the current window. The values the user changes go straight into the session's form.
class FormView {
public:
    FormView(ModalSession& session) : session_(session), form_(session.GetForm()) {
        for (size_t i = 0; i < form_.controls.size(); ++i)
            if (TakesFocus(form_.controls[i].kind)) order_.push_back(i);
        // Controls with equal tab indexes keep their order in the form, because the sort is
        // stable.
        std::stable_sort(order_.begin(), order_.end(),
                         [&](size_t a, size_t b) { return form_.controls[a].tabIndex < form_.controls[b].tabIndex; });
        fields_.resize(form_.controls.size());
        // A long text opens at its beginning; a field's caret waits at its end.
        for (size_t i = 0; i < form_.controls.size(); ++i)
            if (form_.controls[i].kind != ControlKind::MultiLineTextBox)
                fields_[i].cursor = GlyphCount(form_.controls[i].text);
        // When no control that takes the focus has this name, focus_ stays 0 and the first in tab
        // order starts with it.
        for (size_t k = 0; k < order_.size(); ++k)
            if (form_.controls[order_[k]].name == form_.initialFocus) focus_ = k;
        if (!order_.empty()) Enter(focus_);
    }

    void Run() {
        while (!session_.Closed()) {
            // Has to come before the key is read and handled: it creates the window that ReadKey
            // waits on and the layout that MoveLine and PickFromList use. Drawing on each pass
            // also shows what a handler has changed.
            Draw();
            KeyPress press = ReadKey(window_.get(), form_.caption);
            Handle(press);
        }
    }

private:
    // Null when the form has nothing but labels. FocusedField has no such check, so it may be
    // called only when a control has the focus.
    Control* Focused() { return order_.empty() ? nullptr : &form_.controls[order_[focus_]]; }
    FieldState& FocusedField() { return fields_[order_[focus_]]; }

    void Enter(size_t k) {
        focus_ = k;
        const Control& c = form_.controls[order_[k]];
        // A single-line field is entered with its text selected, so typing replaces it. A
        // multi-line box keeps its caret, and nothing in it is selected.
        if (c.kind == ControlKind::TextBox || c.kind == ControlKind::ComboBox) {
            FieldState& f = fields_[order_[k]];
            f.cursor = GlyphCount(c.text);
            f.selected = !c.text.empty();
        }
    }

    void Move(int step) {
        if (order_.empty()) return;
        fields_[order_[focus_]].selected = false;
        // Goes round at both ends without a negative number: a step back is a step of size - 1.
        // With three controls, going back from 0 gives (0 + 3 + 2) % 3 = 2.
        Enter((focus_ + order_.size() + static_cast<size_t>(step > 0 ? 1 : order_.size() - 1)) % order_.size());
    }

    void Handle(const KeyPress& press) {
        Control* c = Focused();
        // These keys mean the same for each control and are settled first, so Tab leaves a
        // multi-line box instead of being typed into it. Resize needs no work here, since the next
        // Draw reads the new screen size.
        switch (press.key) {
            case Key::Tab: Move(1); return;
            case Key::BackTab: Move(-1); return;
            case Key::CloseFrame: session_.CloseFrame(); return;
            case Key::Escape:
            case Key::Resize:
            case Key::None: return;
            default: break;
        }
        if (!c) return;
        switch (c->kind) {
            case ControlKind::PushButton:
                if (press.key == Key::Enter || press.key == Key::Space) Press(*c);
                return;
            case ControlKind::CheckBox:
                if (press.key == Key::Space) c->checked = !c->checked;
                return;
            case ControlKind::ComboBox:
                // Enter opens the list of a combo box, while other keys go to Edit, because its
                // text can also be typed.
                if (press.key == Key::Enter || press.key == Key::OpenList) {
                    PickFromList(*c);
                    return;
                }
                Edit(*c, press);
                return;
            case ControlKind::TextBox:
            case ControlKind::MultiLineTextBox: Edit(*c, press); return;
            case ControlKind::Label: return;
        }
    }

    // The handler may show message boxes or close the form; the copy of the name outlives both.
    void Press(const Control& button) {
        const std::string name = button.name;
        session_.ClickButton(name);
    }

    // Changes the text or moves the caret of the focused control. Keys that change the text return
    // from the first switch; what is left ends the selection and may move the caret.
    void Edit(Control& c, const KeyPress& press) {
        FieldState& f = FocusedField();
        const bool multiLine = c.kind == ControlKind::MultiLineTextBox;
        // Inserts at the caret, or replaces the whole text when it is selected, and leaves the
        // caret after the new glyphs.
        auto insert = [&](const std::string& s) {
            if (f.selected) {
                c.text.clear();
                f.cursor = 0;
                f.selected = false;
            }
            c.text.insert(ByteOffset(c.text, f.cursor), s);
            f.cursor += GlyphCount(s);
        };
        const size_t length = GlyphCount(c.text);
        switch (press.key) {
            case Key::Char:
            case Key::Space: insert(press.text); return;
            case Key::Enter:
                // The break is two glyphs, so the caret moves on by 2. In a single-line field
                // Enter does nothing.
                if (multiLine) insert("\r\n");
                return;
            case Key::Backspace:
            case Key::Delete: {
                if (f.selected) {
                    c.text.clear();
                    f.cursor = 0;
                    f.selected = false;
                    return;
                }
                // The glyph to remove. Backspace at the start has none, so it gets length, and the
                // next test ends it in the same way as Delete at the end.
                size_t at = press.key == Key::Backspace ? (f.cursor == 0 ? length : f.cursor - 1) : f.cursor;
                if (at >= length) return;
                size_t count = 1;
                // A line break goes as a whole.
                if (Glyphs(c.text, at, 2) == "\r\n")
                    count = 2;
                else if (at > 0 && Glyphs(c.text, at - 1, 2) == "\r\n")
                    --at, count = 2;
                // Either half of a CR LF takes the other with it. In "a\r\nb" with the caret at 3,
                // Backspace finds the LF at 2, steps back to the CR at 1 and removes both, leaving
                // "ab" with the caret at 1.
                c.text.erase(ByteOffset(c.text, at), ByteOffset(c.text, at + count) - ByteOffset(c.text, at));
                f.cursor = std::min(at, GlyphCount(c.text));
                return;
            }
            default: break;
        }
        // The text stays and only the selection ends, so after an arrow key a typed letter is
        // inserted instead of replacing the text.
        f.selected = false;
        switch (press.key) {
            case Key::Left:
                if (f.cursor > 0) --f.cursor;
                break;
            case Key::Right:
                if (f.cursor < length) ++f.cursor;
                break;
            // Home and End go to the ends of the whole text, in a multi-line box too, not to those
            // of the shown line.
            case Key::Home: f.cursor = 0; break;
            case Key::End: f.cursor = length; break;
            case Key::Up:
            case Key::Down:
                if (multiLine) MoveLine(c, f, press.key == Key::Up ? -1 : 1);
                break;
            default: break;
        }
    }

    // The cells left for text beside the combo arrow or the scroll bar. Draw and MoveLine must
    // wrap at the same width, or Up and Down would follow other lines than those on the screen.
    int FieldWidth(size_t index) const {
        const Control& c = form_.controls[index];
        int width = layout_.cells[index].width;
        if (c.kind == ControlKind::ComboBox) width -= ComboArrowWidth;
        if (c.kind == ControlKind::MultiLineTextBox && c.verticalScrollBar) width -= 1;
        return std::max(1, width);
    }

    void MoveLine(const Control& c, FieldState& f, int step) {
        std::vector<Line> lines = WrapLines(c.text, FieldWidth(order_[focus_]));
        size_t line = LineOf(lines, f.cursor);
        size_t column = f.cursor - lines[line].first;
        if (step < 0 && line == 0) return;
        if (step > 0 && line + 1 >= lines.size()) return;
        const Line& target = lines[step < 0 ? line - 1 : line + 1];
        // A shorter line takes the caret to its end: from column 7 to a line of 2 glyphs gives
        // column 2. The old column is not remembered for the next move.
        f.cursor = target.first + std::min(column, target.count);
    }

    // Finds the last line that starts at or before the caret. At a wrap the caret therefore counts
    // as the start of the next line, not the end of the full one.
    static size_t LineOf(const std::vector<Line>& lines, size_t cursor) {
        size_t line = 0;
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].first <= cursor) line = i;
        return line;
    }

    // The combo's list below its field (above when there is no room): arrows move, Enter picks, Escape,
    // Tab or F4 leave it as it was.
    void PickFromList(Control& combo) {
        if (combo.listItems.empty()) return;
        const Cell& cell = layout_.cells[order_[focus_]];
        // Up to eight items show at once, plus two rows for the border; the rest is reached by
        // scrolling.
        int height = static_cast<int>(std::min<size_t>(combo.listItems.size(), 8)) + 2;
        int width = cell.width;
        for (const auto& item : combo.listItems) width = std::max(width, Cells(item) + 2);
        // Screen position of the row under the field: the window's first row, one for its border,
        // the field's row and one more.
        int top = getbegy(window_.get()) + 1 + cell.row + 1;
        int left = getbegx(window_.get()) + 1 + cell.col;
        int screenRows = 0, screenCols = 0;
        getmaxyx(stdscr, screenRows, screenCols);
        // Above the field the list must end one row before it. With the field on row 9, top is 10;
        // a list 6 high moves to 10 - 6 - 1 = 3 and covers rows 3 to 8.
        if (top + height > screenRows) top = std::max(0, top - height - 1);
        height = std::min(height, screenRows - top);
        width = std::min(width, screenCols - left);
        // With less than 3 rows or columns there is no room for an item inside the border, so the
        // list does not open.
        if (height < 3 || width < 3) return;
        Window list(newwin(height, width, top, left));
        if (!list) return;
        keypad(list.get(), TRUE);
        auto found = std::find(combo.listItems.begin(), combo.listItems.end(), combo.text);
        // Opens on the item equal to the field's text, or on the first when the typed text is not
        // in the list.
        size_t current = found == combo.listItems.end() ? 0 : static_cast<size_t>(found - combo.listItems.begin());
        size_t first = 0;
        const size_t visible = static_cast<size_t>(height - 2);
        for (;;) {
            if (current < first) first = current;
            // Scrolls just far enough to keep the current item in view: with 8 visible rows,
            // moving to item 8 makes first 1.
            if (current >= first + visible) first = current - visible + 1;
            werase(list.get());
            AsciiBox(list.get());
            for (size_t i = 0; i < visible && first + i < combo.listItems.size(); ++i)
                Put(list.get(), static_cast<int>(i) + 1, 1, combo.listItems[first + i],
                    first + i == current ? A_REVERSE : A_NORMAL);
            curs_set(0);
            wrefresh(list.get());
            KeyPress press = ReadKey(list.get(), form_.caption);
            switch (press.key) {
                case Key::Up:
                    if (current > 0) --current;
                    break;
                case Key::Down:
                    if (current + 1 < combo.listItems.size()) ++current;
                    break;
                case Key::Home: current = 0; break;
                case Key::End: current = combo.listItems.size() - 1; break;
                case Key::Enter:
                case Key::Space:
                    combo.text = combo.listItems[current];
                    // The picked text counts as selected with the caret at its end, as after
                    // tabbing in, so typing replaces it.
                    FocusedField() = {GlyphCount(combo.text), 0, true};
                    return;
                case Key::Escape:
                case Key::Tab:
                case Key::OpenList:
                // The close key ends just the list here; the form stays open, and the next Draw
                // clears the list from the screen.
                case Key::CloseFrame: return;
                default: break;
            }
        }
    }

    void Draw() {
        // Worked out anew each time, because texts, and with them the widths, change while the
        // form is open.
        layout_ = LayOut(form_);
        window_ = CentredWindow(layout_.rows + 2, layout_.cols + 2);
        WINDOW* w = window_.get();
        // The whole screen is drawn afresh, so a message box that has closed leaves nothing behind.
        werase(stdscr);
        // Only queued: stdscr goes first and the window after it, so the window lies on top, and
        // doupdate sends both as one change without a flicker of empty screen.
        wnoutrefresh(stdscr);
        werase(w);
        const Control* focused = Focused();
        std::string hint = " F10/Ctrl-Q close ";
        if (focused && focused->kind == ControlKind::ComboBox) hint = " F4 list  F10/Ctrl-Q close ";
        Frame(w, form_.caption, hint);
        int cursorRow = -1, cursorCol = -1;
        for (size_t i = 0; i < form_.controls.size(); ++i) {
            const Control& c = form_.controls[i];
            const Cell& cell = layout_.cells[i];
            const bool hasFocus = focused == &c;
            // Cells count from inside the frame, so one is added for the border.
            const int row = cell.row + 1, col = cell.col + 1;
            switch (c.kind) {
                case ControlKind::Label: Put(w, row, col, c.text); break;
                case ControlKind::CheckBox:
                    Put(w, row, col, std::string(c.checked ? "[x] " : "[ ] ") + c.text,
                        hasFocus ? A_REVERSE : A_NORMAL);
                    // The caret stands between the brackets, on the mark that Space changes.
                    if (hasFocus) cursorRow = row, cursorCol = col + 1;
                    break;
                case ControlKind::PushButton: {
                    std::string face = "[ " + c.text + " ]";
                    // Centres the face in a wider button: "[ OK ]" has 6 cells, so in 11 cells it
                    // starts after 2.
                    int pad = std::max(0, (cell.width - Cells(face)) / 2);
                    Put(w, row, col + pad, face, hasFocus ? A_REVERSE | A_BOLD : A_NORMAL);
                    break;
                }
                case ControlKind::TextBox:
                case ControlKind::ComboBox: {
                    int width = FieldWidth(i);
                    FieldState& f = fields_[i];
                    const size_t cells = static_cast<size_t>(width);
                    if (f.cursor < f.scroll) f.scroll = f.cursor;
                    // Keeps a cell for the caret even behind the last glyph: with 10 cells and the
                    // caret at 10, scroll becomes 1 and the caret shows in the last cell.
                    if (f.cursor >= f.scroll + cells) f.scroll = f.cursor - cells + 1;
                    std::string shown = Glyphs(c.text, f.scroll, cells);
                    // Underlined blanks show the full width of the field, even when its text is
                    // short or empty.
                    Put(w, row, col, std::string(static_cast<size_t>(width), ' '), A_UNDERLINE);
                    Put(w, row, col, shown, A_UNDERLINE | (f.selected && hasFocus ? A_REVERSE : A_NORMAL));
                    if (c.kind == ControlKind::ComboBox) Put(w, row, col + width, "[v]");
                    if (hasFocus) cursorRow = row, cursorCol = col + static_cast<int>(f.cursor - f.scroll);
                    break;
                }
                case ControlKind::MultiLineTextBox: {
                    int width = FieldWidth(i);
                    FieldState& f = fields_[i];
                    std::vector<Line> lines = WrapLines(c.text, width);
                    size_t cursorLine = LineOf(lines, f.cursor);
                    const size_t visible = static_cast<size_t>(cell.height);
                    // The same rule as for a single-line field, but here scroll counts wrapped
                    // lines.
                    if (cursorLine < f.scroll) f.scroll = cursorLine;
                    if (cursorLine >= f.scroll + visible) f.scroll = cursorLine - visible + 1;
                    for (size_t k = 0; k < visible && f.scroll + k < lines.size(); ++k) {
                        const Line& line = lines[f.scroll + k];
                        Put(w, row + static_cast<int>(k), col, Glyphs(c.text, line.first, line.count));
                    }
                    if (c.verticalScrollBar) {
                        for (size_t k = 0; k < visible; ++k) Put(w, row + static_cast<int>(k), col + width, "|");
                        if (lines.size() > visible) {
                            // Places the mark in proportion to the scroll position. With 20 lines
                            // and 5 visible, scroll 0 gives row 0, 7 gives 7 * 4 / 15 = 1, and 15
                            // gives 4, the last row. The test above keeps the divisor from being
                            // zero.
                            size_t thumb = f.scroll * (visible - 1) / (lines.size() - visible);
                            Put(w, row + static_cast<int>(thumb), col + width, "#");
                        }
                    }
                    if (hasFocus) {
                        cursorRow = row + static_cast<int>(cursorLine - f.scroll);
                        cursorCol = col + static_cast<int>(f.cursor - lines[cursorLine].first);
                    }
                    break;
                }
            }
        }
        // No caret position was set when a button has the focus or nothing has, so the caret is
        // hidden.
        if (cursorRow >= 0) {
            curs_set(1);
            wmove(w, cursorRow, cursorCol);
        } else {
            curs_set(0);
        }
        wnoutrefresh(w);
        doupdate();
    }

    ModalSession& session_;
    Form& form_;
    // Built once with fields_ in the constructor, so controls must not be added, removed or
    // reordered while the form is shown.
    std::vector<size_t> order_;  // control indexes in tab order, those that take the focus
    // Indexed like form_.controls, with unused entries for controls that have no text to edit.
    std::vector<FieldState> fields_;
    // An index into order_, not into the controls.
    size_t focus_ = 0;
    Layout layout_;
    Window window_;
};

// WrapLines leaves the blank at a wrap on its line; it is dropped here so that it does not widen
// the box.
std::vector<std::string> WrapMessage(const std::string& text) {
    std::vector<std::string> lines;
    for (const Line& line : WrapLines(text, MessageTextWidth)) {
        std::string shown = Glyphs(text, line.first, line.count);
        while (!shown.empty() && shown.back() == ' ') shown.pop_back();
        lines.push_back(shown);
    }
    return lines;
}

}  // namespace

// The curses screen on the given terminal, from the first showing to the end of the outermost one.
class TerminalUi::Screen {
public:
    Screen(std::FILE* input, std::FILE* output, const std::string& terminalType) {
        std::string type = terminalType;
        if (type.empty()) {
            const char* env = std::getenv("TERM");
            // An unset and an empty TERM are treated alike.
            type = env && *env ? env : "dumb";
        }
        screen_ = newterm(type.c_str(), output, input);
        if (!screen_) RaiseStandard(errors::InvalidArgument, "the terminal type '" + type + "' cannot be used");
        set_term(screen_);
        // Keys arrive one at a time without waiting for Enter, and are not echoed, since the
        // dialogs draw the text themselves. nonl leaves Enter as CR; ReadKey takes both CR and LF.
        cbreak();
        noecho();
        nonl();
        keypad(stdscr, TRUE);
        // Milliseconds that curses waits for the rest of an escape sequence, so that a lone Escape
        // is answered quickly.
        set_escdelay(50);
        // Ctrl-Q is a key of the dialogs, not flow control.
        termios mode{};
        if (tcgetattr(fileno(output), &mode) == 0) {
            mode.c_iflag &= static_cast<tcflag_t>(~IXON);
            tcsetattr(fileno(output), TCSANOW, &mode);
            // Stores the changed mode as the one curses returns to for the program; otherwise a
            // later restore would bring flow control back.
            def_prog_mode();
        }
    }

    ~Screen() {
        // endwin works on the current screen, so this one is made current first. It has to restore
        // the terminal before delscreen frees the data.
        set_term(screen_);
        curs_set(1);
        endwin();
        delscreen(screen_);
    }

    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

private:
    SCREEN* screen_ = nullptr;
};

// One showing's hold on the screen: the outermost showing opens it, and its end (normal or by an
// exception) restores the terminal.
class TerminalUi::ScreenUse {
public:
    explicit ScreenUse(TerminalUi& ui) : ui_(ui) {
        if (!ui_.screen_) ui_.screen_ = std::make_unique<Screen>(ui_.input_, ui_.output_, ui_.terminalType_);
        // Counted only once the screen exists. If opening it throws, this object's destructor does
        // not run, and the depth is still right.
        ++ui_.depth_;
    }
    ~ScreenUse() {
        // A message box shown from a button's handler brings the depth from 2 back to 1 and leaves
        // the form's screen open.
        if (--ui_.depth_ == 0) ui_.screen_.reset();
    }
    ScreenUse(const ScreenUse&) = delete;
    ScreenUse& operator=(const ScreenUse&) = delete;

private:
    TerminalUi& ui_;
};

// Keeps the two files without taking ownership; the caller must keep them open while this object
// is in use. The terminal is not touched until the first showing.
TerminalUi::TerminalUi(std::FILE* input, std::FILE* output, std::string terminalType)
    : input_(input), output_(output), terminalType_(std::move(terminalType)) {
    if (!input_ || !output_) RaiseStandard(errors::InvalidArgument, "the terminal UI needs an input and an output");
}

std::shared_ptr<TerminalUi> TerminalUi::OpenControllingTerminal() {
    std::FILE* tty = std::fopen("/dev/tty", "r+");
    if (!tty) RaiseStandard(errors::InvalidArgument, "the process has no terminal to show dialogs on");
    // Takes charge of the file at once, so it is closed even if creating the TerminalUi throws.
    std::shared_ptr<std::FILE> owned(tty, [](std::FILE* f) { std::fclose(f); });
    auto ui = std::make_shared<TerminalUi>(tty, tty);
    ui->ownedTerminal_ = std::move(owned);
    return ui;
}

TerminalUi::~TerminalUi() = default;

void TerminalUi::RunModal(ModalSession& session) {
    // Must be declared before the view: locals are destroyed in reverse order, so the form's
    // window is deleted while its screen still exists.
    ScreenUse use(*this);
    FormView view(session);
    view.Run();
}

void TerminalUi::ShowMessageBox(const std::string& caption, const std::string& text, MessageBoxButtons) {
    ScreenUse use(*this);
    const std::vector<std::string> lines = WrapMessage(text);
    // The caption starts at column 2 with a blank on each side, which with the right edge makes 6
    // more cells; the text lines need 2 on each side.
    int width = std::max(Cells(caption) + 6, 12);
    for (const auto& line : lines) width = std::max(width, Cells(line) + 4);
    // Two lines of text give 7 rows: border, two of text, a blank, the button on row 7 - 3 = 4, a
    // blank and the border.
    const int height = static_cast<int>(lines.size()) + 5;
    for (;;) {
        // Made anew after each key, so the box is centred again when the terminal changes size.
        Window window = CentredWindow(height, width);
        WINDOW* w = window.get();
        werase(w);
        Frame(w, caption, "");
        for (size_t i = 0; i < lines.size(); ++i) Put(w, static_cast<int>(i) + 1, 2, lines[i]);
        const std::string ok = "[ OK ]";
        Put(w, height - 3, (width - Cells(ok)) / 2, ok, A_REVERSE | A_BOLD);
        curs_set(0);
        wrefresh(w);
        switch (ReadKey(w, caption).key) {
            case Key::Enter:
            case Key::Space:
            case Key::CloseFrame: return;
            // Other keys, Escape among them, leave the box open.
            default: break;
        }
    }
}

}  // namespace platform
