// The Win32 backend's memo control as other software and the user meet it:
// keys and characters through the event loop, the clipboard, the mouse, the
// wheel, the scroll bars' ranges, the edit control's messages, and wrapping.
// A form of its own holds a log like the program's (both scroll bars, no
// wrapping, aqua on black), a memo that wraps and a read-only one.
// (Lean: winspool.h would rename TApplication::AddForm with its macro.)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <imm.h>
#include <oleacc.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "forms/backend_win32.h"
#include "forms/forms.h"
#include "rtl/runtime.h"
#include "tests/support/window.h"
#include "tests/support/window_windows.h"

namespace {

using namespace forms;

const auto* const kEnvironment = testing::AddGlobalTestEnvironment(new window_test::Environment);

// Log has no "lines", so the key tests start from an empty text. Wrapped does not mention wrapping
// and relies on the default. Fixed starts with one line, which the control holds as "read
// only\r\n".
const char* const kDescription = R"({
  "name": "MemoForm", "type": "MemoTestForm",
  "caption": "Memo control test",
  "client_width": 420, "client_height": 320,
  "controls": [
    {"name": "Log", "type": "TMemo",
     "left": 10, "top": 10, "width": 400, "height": 140,
     "color": "black",
     "font": {"color": "aqua", "height": -13, "name": "Tahoma"},
     "scroll_bars": "both",
     "word_wrap": false,
     "tab_order": 0},
    {"name": "Wrapped", "type": "TMemo",
     "left": 10, "top": 160, "width": 200, "height": 110,
     "scroll_bars": "vertical",
     "tab_order": 1},
    {"name": "Fixed", "type": "TMemo",
     "left": 220, "top": 160, "width": 190, "height": 110,
     "lines": ["read only"],
     "read_only": true,
     "tab_order": 2},
    {"name": "Ok", "type": "TButton",
     "left": 10, "top": 280, "width": 80, "height": 30,
     "caption": "Ok",
     "tab_order": 3}
  ]
}
)";

// No handlers, and the Ok button has no field; the tests work on the three memos.
class MemoTestForm : public TForm {
 public:
  using TForm::TForm;
  TMemo* log = nullptr;
  TMemo* wrapped = nullptr;
  TMemo* fixed = nullptr;

 protected:
  FormDescription Description() const override { return {"memo_form.json", kDescription}; }
  void BindFields(FormBindings& b) override {
    b.SetTypeName("MemoTestForm");
    b.Field("Log", log);
    b.Field("Wrapped", wrapped);
    b.Field("Fixed", fixed);
  }
};

using window_test::Native;

// Runs the posted messages and brings lines added through Lines to the native controls. Code that
// adds lines and then looks at the window must call it in between.
void Pump() { application->ProcessPendingEvents(); }

// The message is handled before the call returns, so the answer can be used at once. Give and
// PostMouse post instead, to pass through the event loop. The scope lasts until the function ends
// and so covers the whole call into the window procedure.
LRESULT Send(HWND wnd, UINT msg, WPARAM w = 0, LPARAM l = 0) {
  rtl::ForeignCodeScope foreign;
  return SendMessageW(wnd, msg, w, l);
}

std::wstring TextOf(HWND wnd) {
  // One place more than the length, for the terminator that WM_GETTEXT writes. Its result does not
  // count that terminator, so the second resize cuts it off: "abc" needs 4 places and comes back
  // as 3.
  std::wstring text(static_cast<std::size_t>(Send(wnd, WM_GETTEXTLENGTH)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(Send(wnd, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()))));
  return text;
}

// Replaces the whole text, puts the caret at the start and leaves the memo unmodified; a line test
// below checks the last two.
void SetText(HWND wnd, const wchar_t* text) { Send(wnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)); }

// Offsets from the start of the text, start never after end, even when the caret is at the front.
// Both are DWORDs because EM_GETSEL writes into them.
struct Selection {
  DWORD start = 0, end = 0;
  friend bool operator==(const Selection&, const Selection&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Selection& s) {
    return out << "(" << s.start << ", " << s.end << ")";
  }
};

Selection SelectionOf(HWND wnd) {
  Selection s;
  // The pointers receive full 32-bit values; the message's own result has just 16 bits for either
  // end.
  Send(wnd, EM_GETSEL, reinterpret_cast<WPARAM>(&s.start), reinterpret_cast<LPARAM>(&s.end));
  return s;
}

POINT PosFromChar(HWND wnd, std::size_t index) {
  const LRESULT at = Send(wnd, EM_POSFROMCHAR, index);
  // The two halves are signed: a place scrolled out to the left has a negative x. Without the cast
  // to short, -5 would read as 65531. An index past the text is answered with -1, so both
  // coordinates become -1.
  return {static_cast<short>(LOWORD(at)), static_cast<short>(HIWORD(at))};
}

// One step of input: a key pressed (with Ctrl or Shift held, in the thread's
// key state, where the control reads them) or characters typed, each posted
// to the focused window and run through the event loop, as the user's are.
struct Input {
  // 0 stands for no key, which leaves chars alone to be sent.
  UINT key = 0;
  bool ctrl = false, shift = false;
  std::wstring chars;
};
Input Typed(std::wstring chars) { return {0, false, false, std::move(chars)}; }
Input Pressed(UINT key, bool ctrl = false, bool shift = false) { return {key, ctrl, shift, {}}; }

// The window with the focus is looked up once and gets all the steps, so a test sets the focus
// before calling. The assertions stand before the first change to the key state; nothing needs
// restoring when they fail.
void Give(const std::vector<Input>& steps) {
  rtl::ForeignCodeScope foreign;
  HWND focus = GetFocus();
  ASSERT_NE(focus, nullptr);
  BYTE saved[256], keys[256];
  ASSERT_TRUE(GetKeyboardState(saved));
  for (const Input& in : steps) {
    // Every step starts from the saved state, so Ctrl or Shift from one step is not still held in
    // the next.
    std::copy(std::begin(saved), std::end(saved), std::begin(keys));
    // The high bit marks a key as down. Both the general key and its left variant are set, as a
    // real press would do.
    if (in.ctrl) keys[VK_CONTROL] = keys[VK_LCONTROL] = 0x80;
    if (in.shift) keys[VK_SHIFT] = keys[VK_LSHIFT] = 0x80;
    SetKeyboardState(keys);
    if (in.key) {
      // Bits 16 to 23 of the message's parameter hold the scan code, the low word a repeat count
      // of 1. On release, bits 30 and 31 are set as well: the key was down and is now going up.
      const LPARAM scan = static_cast<LPARAM>(MapVirtualKeyW(in.key, MAPVK_VK_TO_VSC)) << 16;
      PostMessageW(focus, WM_KEYDOWN, in.key, 1 | scan);
      PostMessageW(focus, WM_KEYUP, in.key, 1 | scan | (3LL << 30));
    }
    // Characters are posted directly, without a key message, so \b and \r in a test's string act
    // as Backspace and Enter.
    for (wchar_t c : in.chars) PostMessageW(focus, WM_CHAR, c, 1);
    // Must happen inside the loop. The control looks at the key state while it handles a message;
    // with one Pump at the end, every step would be read under the last step's Ctrl and Shift.
    Pump();
  }
  SetKeyboardState(saved);
}

// Shift and the buttons travel in the message's own flags, so the key state need not be touched.
// Each event is handled before the function returns.
void PostMouse(HWND wnd, UINT msg, WPARAM keys, POINT at) {
  rtl::ForeignCodeScope foreign;
  PostMessageW(wnd, msg, keys, MAKELPARAM(at.x, at.y));
  Pump();
}

// Each test gets a new form, on screen and active, with the focus in an empty log. The focus
// matters because Give sends its input to whichever window has it.
class MemoControlTest : public testing::Test {
 protected:
  void SetUp() override {
    application->CreateForm(form_);
    ASSERT_NE(form_, nullptr);
    form_->Show();
    ASSERT_TRUE(window_test::WaitUntilShown(form_));
    ASSERT_TRUE(window_test::Activate(form_));
    log_ = Native(form_->log);
    ASSERT_NE(log_, nullptr);
    form_->log->SetFocus();
    ASSERT_TRUE(form_->log->Focused());
  }
  // Deleting null is harmless, so this also covers a form that could not be created.
  void TearDown() override { delete form_; }

  MemoTestForm* form_ = nullptr;
  HWND log_ = nullptr;
};

// Keys and characters, as the user gives them -> the text and the selection
// (EM_GETSEL: a line break counts two).
struct KeysCase {
  const char* name;
  std::vector<Input> steps;
  std::wstring text;
  // The expected selection after the last step; equal ends stand for a bare caret.
  Selection selected;
};
void PrintTo(const KeysCase& c, std::ostream* out) { *out << c.name; }

class MemoKeysTest : public MemoControlTest, public testing::WithParamInterface<KeysCase> {};

TEST_P(MemoKeysTest, EditAndMoveAsTheEditControlDoes) {
  const KeysCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Give(c.steps));
  EXPECT_EQ(TextOf(log_), c.text);
  EXPECT_EQ(SelectionOf(log_), c.selected);
  // Holds for the undo case as well, where the text is empty again: taking an edit back does not
  // make the memo unmodified.
  EXPECT_TRUE(Send(log_, EM_GETMODIFY)) << "the user changed the text";
}

// Offsets count \r\n as two. In "a\r\nb", Home on the second line is 3 and Shift+Left crosses the
// whole break to 1, giving {1, 3}. In "ab\r\nab", Up goes from 6, column 2 of its line, to 2. In
// "one two", Ctrl+Left goes from 7 to the word's start at 4, and Shift+End selects up to 7. A
// second Ctrl+Z takes back the first one and leaves the restored text selected, {0, 3}.
INSTANTIATE_TEST_SUITE_P(
    Cases, MemoKeysTest,
    testing::Values(
        KeysCase{"TypeLeftType", {Typed(L"ab"), Pressed(VK_LEFT), Typed(L"X")}, L"aXb", {2, 2}},
        KeysCase{"EnterBreaksTheLine", {Typed(L"ab\rc")}, L"ab\r\nc", {5, 5}},
        KeysCase{"BackspaceHomeDelete", {Typed(L"abc\b"), Pressed(VK_HOME), Pressed(VK_DELETE)}, L"b", {0, 0}},
        KeysCase{"CtrlLeftThenShiftEnd",
                 {Typed(L"one two"), Pressed(VK_LEFT, true), Pressed(VK_END, false, true)},
                 L"one two",
                 {4, 7}},
        KeysCase{"TypingReplacesTheSelection",
                 {Typed(L"one two"), Pressed(VK_LEFT, true), Pressed(VK_END, false, true), Typed(L"2")},
                 L"one 2",
                 {5, 5}},
        KeysCase{"UpKeepsTheColumn", {Typed(L"ab\rab"), Pressed(VK_UP)}, L"ab\r\nab", {2, 2}},
        KeysCase{"DownAtTheLastLineStays", {Typed(L"ab"), Pressed(VK_DOWN)}, L"ab", {2, 2}},
        KeysCase{"CtrlHomeCtrlShiftEnd",
                 {Typed(L"a\rb\rc"), Pressed(VK_HOME, true), Pressed(VK_END, true, true)},
                 L"a\r\nb\r\nc",
                 {0, 7}},
        KeysCase{"ShiftLeftOverALineBreak",
                 {Typed(L"a\rb"), Pressed(VK_HOME), Pressed(VK_LEFT, false, true)},
                 L"a\r\nb",
                 {1, 3}},
        KeysCase{"CtrlASelectsAll", {Typed(L"a\rbc"), Pressed('A', true)}, L"a\r\nbc", {0, 5}},
        KeysCase{"CtrlZTakesBackTheTyping", {Typed(L"abc"), Pressed('Z', true)}, L"", {0, 0}},
        KeysCase{"CtrlZTwiceRedoes", {Typed(L"abc"), Pressed('Z', true), Pressed('Z', true)}, L"abc", {0, 3}}),
    [](const testing::TestParamInfo<KeysCase>& Info) { return std::string(Info.param.name); });

TEST_F(MemoControlTest, UndoIsTheUsersOnly) {
  ASSERT_NO_FATAL_FAILURE(Give({Typed(L"typed")}));
  EXPECT_TRUE(Send(log_, EM_CANUNDO));
  form_->log->Lines->Add("line");
  Pump();
  EXPECT_FALSE(Send(log_, EM_CANUNDO)) << "the program's lines are no edit of the user's";
  // "typed" had no break of its own, so one was put in before the added line.
  EXPECT_EQ(TextOf(log_), L"typed\r\nline\r\n");
  ASSERT_NO_FATAL_FAILURE(Give({Typed(L"more")}));
  // Takes back "more" and stops there: the program's line is not part of what can be undone.
  EXPECT_TRUE(Send(log_, EM_UNDO));
  EXPECT_EQ(TextOf(log_), L"typed\r\nline\r\n");
  // An undo can itself be undone, as CtrlZTwiceRedoes shows, so the buffer is emptied before the
  // check.
  Send(log_, EM_EMPTYUNDOBUFFER);
  EXPECT_FALSE(Send(log_, EM_CANUNDO));
}

TEST_F(MemoControlTest, AReadOnlyMemoTakesNoEditsButCopies) {
  HWND fixed = Native(form_->fixed);
  ASSERT_NE(fixed, nullptr);
  EXPECT_TRUE(GetWindowLongPtrW(fixed, GWL_STYLE) & ES_READONLY);
  form_->fixed->SetFocus();
  // Typing, Backspace, Enter, Delete, cut and paste must change nothing, while select all and copy
  // work. Copy comes last, so the clipboard check speaks for it.
  ASSERT_NO_FATAL_FAILURE(Give({Typed(L"x\b\r"), Pressed(VK_DELETE), Pressed('A', true), Pressed('X', true),
                                Pressed('V', true), Pressed('C', true)}));
  EXPECT_EQ(TextOf(fixed), L"read only\r\n");
  EXPECT_FALSE(Send(fixed, EM_GETMODIFY));
  EXPECT_EQ(window_test::ClipboardText(), "read only\n");
  // The memo can be made writable while it runs. Ctrl+End goes behind the final break, so the "!"
  // stands on a line of its own.
  Send(fixed, EM_SETREADONLY, FALSE);
  ASSERT_NO_FATAL_FAILURE(Give({Pressed(VK_END, true), Typed(L"!")}));
  EXPECT_EQ(TextOf(fixed), L"read only\r\n!");
}

// Ctrl+C, Ctrl+X, Ctrl+V and the clipboard messages, with CF_UNICODETEXT.
TEST_F(MemoControlTest, TheClipboardRoundTrip) {
  SetText(log_, L"first\tline\r\nsecond");
  ASSERT_NO_FATAL_FAILURE(Give({Pressed('A', true), Pressed('C', true)}));
  // The support function gives the clipboard's text with \n, while the control's own text has
  // \r\n.
  EXPECT_EQ(window_test::ClipboardText(), "first\tline\nsecond");
  // Moving to the end first drops the selection; otherwise Enter would replace the whole text.
  ASSERT_NO_FATAL_FAILURE(Give({Pressed(VK_END, true), Typed(L"\r"), Pressed('V', true)}));
  EXPECT_EQ(TextOf(log_), L"first\tline\r\nsecond\r\nfirst\tline\r\nsecond");

  // Six characters: the five of "first" and the tab.
  Send(log_, EM_SETSEL, 0, 6);
  Send(log_, WM_CUT);
  EXPECT_EQ(window_test::ClipboardText(), "first\t");
  EXPECT_EQ(TextOf(log_), L"line\r\nsecond\r\nfirst\tline\r\nsecond");
  // An empty selection at 4, right after "line", so the paste inserts and replaces nothing.
  Send(log_, EM_SETSEL, 4, 4);
  Send(log_, WM_PASTE);
  EXPECT_EQ(TextOf(log_), L"linefirst\t\r\nsecond\r\nfirst\tline\r\nsecond");
  Send(log_, EM_SETSEL, 0, 4);
  Send(log_, WM_CLEAR);
  EXPECT_EQ(TextOf(log_), L"first\t\r\nsecond\r\nfirst\tline\r\nsecond");
  // Ctrl+Home, then Shift+Right selects the "f".
  ASSERT_NO_FATAL_FAILURE(Give(
      {Pressed(VK_HOME, true), Pressed(VK_RIGHT, false, true), Pressed(VK_DELETE, false, true)}));  // Shift+Del: cut
  EXPECT_EQ(TextOf(log_), L"irst\t\r\nsecond\r\nfirst\tline\r\nsecond");
  EXPECT_EQ(window_test::ClipboardText(), "f");
}

// A click places the caret at the nearest place, Shift+click extends from
// the caret, a drag selects, a double click selects a word.
TEST_F(MemoControlTest, TheMousePlacesTheCaretAndSelects) {
  // Offsets for the cases below: "abc" is 0 to 2, "defgh" 5 to 9, "ij" 12 and 13; a break takes
  // two places after each of the first two lines.
  SetText(log_, L"abc\r\ndefgh\r\nij");
  const auto inside = [this](std::size_t index) {
    const POINT p = PosFromChar(log_, index);
    return POINT{p.x + 1, p.y + 3};  // just right of the place's left edge, inside its row
  };
  PostMouse(log_, WM_LBUTTONDOWN, MK_LBUTTON, inside(7));
  PostMouse(log_, WM_LBUTTONUP, 0, inside(7));
  EXPECT_EQ(SelectionOf(log_), (Selection{7, 7}));
  EXPECT_EQ(LOWORD(Send(log_, EM_CHARFROMPOS, 0, MAKELPARAM(inside(7).x, inside(7).y))), 7);
  EXPECT_EQ(HIWORD(Send(log_, EM_CHARFROMPOS, 0, MAKELPARAM(inside(7).x, inside(7).y))), 1);

  // The caret stood at 7 and moves back to 1; the selection is reported in ascending order all the
  // same.
  PostMouse(log_, WM_LBUTTONDOWN, MK_LBUTTON | MK_SHIFT, inside(1));
  PostMouse(log_, WM_LBUTTONUP, MK_SHIFT, inside(1));
  EXPECT_EQ(SelectionOf(log_), (Selection{1, 7}));

  // A drag backwards, from the "i" to the "c". It covers 2 to 11, so typing "-" leaves "ab" and
  // "ij" around it.
  PostMouse(log_, WM_LBUTTONDOWN, MK_LBUTTON, inside(12));
  PostMouse(log_, WM_MOUSEMOVE, MK_LBUTTON, inside(2));
  PostMouse(log_, WM_LBUTTONUP, 0, inside(2));
  EXPECT_EQ(SelectionOf(log_), (Selection{2, 12}));
  ASSERT_NO_FATAL_FAILURE(Give({Typed(L"-")}));
  EXPECT_EQ(TextOf(log_), L"ab-ij") << "the drag's selection replaced";

  SetText(log_, L"ab-ij two\tthree");
  // Index 7 is the "w" of "two", which takes up 6 to 8. The space before it and the tab after it
  // bound the word.
  PostMouse(log_, WM_LBUTTONDBLCLK, MK_LBUTTON, inside(7));
  PostMouse(log_, WM_LBUTTONUP, 0, inside(7));
  EXPECT_EQ(SelectionOf(log_), (Selection{6, 9})) << "a double click selects the word";

  const POINT far_right{PosFromChar(log_, 0).x + 300, PosFromChar(log_, 0).y + 3};
  PostMouse(log_, WM_LBUTTONDOWN, MK_LBUTTON, far_right);
  PostMouse(log_, WM_LBUTTONUP, 0, far_right);
  EXPECT_EQ(SelectionOf(log_), (Selection{15, 15})) << "right of the line: its end";
}

// The answers of the edit control's messages about lines and indexes.
TEST_F(MemoControlTest, AnswersTheEditControlsLineMessages) {
  // "ab" is at 0 and 1, the empty line starts at 4, "cde" at 6: nine places with the two breaks.
  SetText(log_, L"ab\r\n\r\ncde");
  EXPECT_EQ(Send(log_, WM_GETTEXTLENGTH), 9);
  EXPECT_EQ(Send(log_, EM_GETLINECOUNT), 3);
  const LRESULT starts[] = {0, 4, 6, -1};
  for (int l = 0; l < 4; ++l) EXPECT_EQ(Send(log_, EM_LINEINDEX, l), starts[l]) << "line " << l;
  const std::pair<WPARAM, LRESULT> line_of[] = {{0, 0}, {3, 0}, {4, 1}, {7, 2}};
  for (auto [Index, Line] : line_of) EXPECT_EQ(Send(log_, EM_LINEFROMCHAR, Index), Line) << "index " << Index;
  // The parameter is a character's index, not a line number: 4 lies in the empty line, 7 in "cde".
  EXPECT_EQ(Send(log_, EM_LINELENGTH, 0), 2);
  EXPECT_EQ(Send(log_, EM_LINELENGTH, 4), 0);
  EXPECT_EQ(Send(log_, EM_LINELENGTH, 7), 3);
  wchar_t buffer[8] = {};
  // EM_GETLINE reads the room from the first word of the buffer before it writes there. It adds no
  // terminator, so the result is taken by its length: "cde" is cut to "cd".
  buffer[0] = 2;  // room for two characters
  EXPECT_EQ(Send(log_, EM_GETLINE, 2, reinterpret_cast<LPARAM>(buffer)), 2);
  EXPECT_EQ(std::wstring(buffer, 2), L"cd");
  EXPECT_EQ(SelectionOf(log_), (Selection{0, 0})) << "WM_SETTEXT puts the caret at the start";
  EXPECT_FALSE(Send(log_, EM_GETMODIFY));

  // An end of -1 stands for the end of the text, here 9.
  Send(log_, EM_SETSEL, 1, -1);
  EXPECT_EQ(SelectionOf(log_), (Selection{1, 9}));
  // TRUE makes the replacement undoable, which EM_CANUNDO confirms below. The "a" in front of the
  // selection stays.
  Send(log_, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(L"x\r\ny"));
  EXPECT_EQ(TextOf(log_), L"ax\r\ny");
  EXPECT_TRUE(Send(log_, EM_GETMODIFY));
  EXPECT_TRUE(Send(log_, EM_CANUNDO));
  Send(log_, EM_SETMODIFY, FALSE);
  EXPECT_FALSE(Send(log_, EM_GETMODIFY));
  EXPECT_LT(PosFromChar(log_, 0).y, PosFromChar(log_, 4).y) << "line 1 below line 0";
  EXPECT_EQ(Send(log_, EM_POSFROMCHAR, 50), -1) << "past the text";
}

struct Bar {
  SCROLLINFO info{};
  bool enabled = false;
};

// Both structures must carry their size before the call. The first state entry describes the bar
// as a whole; a bar that is hidden or unavailable counts as not enabled.
Bar BarOf(HWND wnd, int which) {
  rtl::ForeignCodeScope foreign;
  Bar b;
  b.info.cbSize = sizeof b.info;
  b.info.fMask = SIF_ALL;
  GetScrollInfo(wnd, which, &b.info);
  SCROLLBARINFO shown{};
  shown.cbSize = sizeof shown;
  GetScrollBarInfo(wnd, which == SB_VERT ? OBJID_VSCROLL : OBJID_HSCROLL, &shown);
  b.enabled = !(shown.rgstate[0] & (STATE_SYSTEM_UNAVAILABLE | STATE_SYSTEM_INVISIBLE));
  return b;
}

// Vertical: the lines, a page of those the view holds; horizontal: the
// widest line's pixels, a page of the view's width. Both on screen always,
// disabled while the text fits.
TEST_F(MemoControlTest, ScrollBarsSpanTheLinesAndTheWidestLine) {
  EXPECT_TRUE(GetWindowLongPtrW(log_, GWL_STYLE) & WS_VSCROLL);
  EXPECT_TRUE(GetWindowLongPtrW(log_, GWL_STYLE) & WS_HSCROLL);
  // One added line ends with a break, so the control has a second, empty line after it.
  form_->log->Lines->Add("short");
  Pump();
  EXPECT_FALSE(BarOf(log_, SB_VERT).enabled) << "two lines fit";
  EXPECT_FALSE(BarOf(log_, SB_HORZ).enabled) << "a short line fits";

  const std::string wide(120, 'w');
  form_->log->Lines->Add(wide);
  for (int i = 0; i < 60; ++i) form_->log->Lines->Add("line " + std::to_string(i));
  Pump();
  const std::size_t wide_start = static_cast<std::size_t>(Send(log_, EM_LINEINDEX, 1));
  // The difference of two places on one line is its width, however far the view is scrolled.
  const int wide_width = PosFromChar(log_, wide_start + wide.size()).x - PosFromChar(log_, wide_start).x;
  // The memo is 400 wide; a narrower line would not need the horizontal bar and the checks below
  // would prove nothing.
  ASSERT_GT(wide_width, 400);

  const Bar v = BarOf(log_, SB_VERT), h = BarOf(log_, SB_HORZ);
  RECT client;
  GetClientRect(log_, &client);
  const int line_height = PosFromChar(log_, static_cast<std::size_t>(Send(log_, EM_LINEINDEX, 2))).y -
                          PosFromChar(log_, wide_start).y;
  ASSERT_GT(line_height, 0);
  EXPECT_TRUE(v.enabled);
  EXPECT_EQ(v.info.nMin, 0);
  // Positions count from 0. There are 62 added lines and the empty last one, so the range ends at
  // 62.
  EXPECT_EQ(v.info.nMax, Send(log_, EM_GETLINECOUNT) - 1);
  EXPECT_EQ(static_cast<int>(v.info.nPage), client.bottom / line_height);
  // The furthest position that still fills the page. With a page of 8 lines it would be 62 + 1 - 8
  // = 55.
  EXPECT_EQ(v.info.nPos, v.info.nMax + 1 - static_cast<int>(v.info.nPage)) << "the newest lines in view";
  EXPECT_EQ(v.info.nPos, Send(log_, EM_GETFIRSTVISIBLELINE));
  EXPECT_TRUE(h.enabled);
  EXPECT_EQ(h.info.nMin, 0);
  EXPECT_EQ(h.info.nMax, wide_width) << "the widest line, not the last one";
  EXPECT_EQ(h.info.nPos, 0) << "the caret at the start of the empty last line";

  // The wheel scrolls by the system's lines a notch.
  UINT per_notch = 3;
  SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &per_notch, 0);
  const LRESULT top = Send(log_, EM_GETFIRSTVISIBLELINE);
  // A positive turn moves towards the start of the text, so the first visible line gets smaller.
  Send(log_, WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA), 0);
  EXPECT_EQ(Send(log_, EM_GETFIRSTVISIBLELINE), top - static_cast<LRESULT>(per_notch));
  EXPECT_EQ(BarOf(log_, SB_VERT).info.nPos, top - static_cast<LRESULT>(per_notch));
  Send(log_, WM_VSCROLL, SB_TOP);
  EXPECT_EQ(Send(log_, EM_GETFIRSTVISIBLELINE), 0);
  // From position 0, one page to the right lands exactly on the page size.
  Send(log_, WM_HSCROLL, SB_PAGEDOWN);
  EXPECT_EQ(BarOf(log_, SB_HORZ).info.nPos, static_cast<int>(h.info.nPage));
  EXPECT_LT(PosFromChar(log_, wide_start).x, 0) << "the text moved left";
}

// Every key keeps the caret in view (EM_SCROLLCARET's way).
TEST_F(MemoControlTest, KeysKeepTheCaretInView) {
  for (int i = 0; i < 80; ++i) form_->log->Lines->Add("line " + std::to_string(i));
  Pump();
  RECT client;
  GetClientRect(log_, &client);
  // The end of the selection serves as the caret. That holds here because none of the steps uses
  // Shift, so the selection is empty.
  const auto caret_in_view = [&] {
    DWORD caret = 0;
    Send(log_, EM_GETSEL, 0, reinterpret_cast<LPARAM>(&caret));
    const POINT p = PosFromChar(log_, caret);
    return p.y >= 0 && p.y < client.bottom && p.x >= 0 && p.x < client.right;
  };
  // To the start, two pages down, to the end, then a page and a line up, so the view has to move
  // in both directions.
  for (const Input& step : {Pressed(VK_HOME, true), Pressed(VK_NEXT), Pressed(VK_NEXT), Pressed(VK_END, true),
                            Pressed(VK_PRIOR), Pressed(VK_UP)}) {
    ASSERT_NO_FATAL_FAILURE(Give({step}));
    EXPECT_TRUE(caret_in_view()) << "after key " << step.key;
  }
  // Log does not wrap, so the 200 characters stay on one line and the view has to scroll sideways.
  ASSERT_NO_FATAL_FAILURE(Give({Typed(std::wstring(200, L'x'))}));
  EXPECT_TRUE(caret_in_view()) << "after typing past the right edge";
  EXPECT_GT(BarOf(log_, SB_HORZ).info.nPos, 0);
}

// Tabs stand at the stops set from the columns' fields (past the last column
// given, columns as wide as it); a field wider than its column pushes the
// next to the stop after it.
TEST_F(MemoControlTest, TabsStandAtTheStops) {
  // Each inner list holds the fields of one column, and the widest sets the column's width. "aaaa"
  // decides the first stop, "bb" the distance to the second; 10 is the gap.
  form_->log->SetTabStops({{"aaaa", "a"}, {"bb"}}, 10);
  const std::vector<int> stops = form_->log->TabStops();
  ASSERT_EQ(stops.size(), std::size_t{TMemo::kTabStops});
  EXPECT_GT(stops[0], stops[1] - stops[0]) << "\"aaaa\" is wider than \"bb\"";
  EXPECT_GT(stops[1] - stops[0], 10);
  // Past the two columns given, the last distance repeats up to the final stop.
  EXPECT_EQ(stops[2] - stops[1], stops[1] - stops[0]);
  EXPECT_EQ(stops[31] - stops[30], stops[1] - stops[0]);
  form_->log->Lines->Add("a\tb\tc\td");
  form_->log->Lines->Add("a\twider than a column\tc");
  Pump();
  // Where a character stands, measured from the start of its line, so that scrolling cancels out.
  const auto x = [this](int line, std::size_t column) {
    const auto start = static_cast<std::size_t>(Send(log_, EM_LINEINDEX, static_cast<WPARAM>(line)));
    return PosFromChar(log_, start + column).x - PosFromChar(log_, start).x;
  };
  // In "a\tb\tc\td" the fields start at characters 0, 2, 4 and 6; each one after a tab must stand
  // exactly on a stop.
  EXPECT_EQ(x(0, 2), stops[0]);
  EXPECT_EQ(x(0, 4), stops[1]);
  EXPECT_EQ(x(0, 6), stops[2]);
  // The long field covers characters 2 to 20. Character 21 is the tab, so its place is where the
  // field ends.
  const int wide_end = x(1, 21);
  ASSERT_GT(wide_end, stops[1]);
  // The first stop strictly beyond the field's end. The field must end before the last stop, or
  // there would be nothing to read here.
  const int next = *std::upper_bound(stops.begin(), stops.end(), wide_end);
  EXPECT_EQ(x(1, 22), next);
}

// The selection in the system's highlight colours; the text aqua on black.
TEST_F(MemoControlTest, PaintsTheTextAndTheSelection) {
  form_->log->Lines->Add("some text to see");
  Pump();
  const COLORREF mark = GetSysColor(COLOR_HIGHLIGHT);
  // A COLORREF keeps red in its lowest byte, the picture's pixels in the highest of three, so the
  // bytes are turned round: 0x00D77800 becomes 0x0078D7.
  const std::uint32_t mark_rgb = (GetRValue(mark) << 16) | (GetGValue(mark) << 8) | GetBValue(mark);
  const auto count = [](const std::vector<std::uint32_t>& pixels, std::uint32_t rgb) {
    return std::count(pixels.begin(), pixels.end(), rgb);
  };
  std::vector<std::uint32_t> plain = window_test::Picture(form_->log);
  ASSERT_FALSE(plain.empty());
  const long black = count(plain, 0x000000u);
  EXPECT_GT(black, static_cast<long>(plain.size() / 2)) << "a black background";
  EXPECT_GT(static_cast<long>(plain.size()) - black, 20) << "text drawn on it";
  // One pure pixel is enough, since smoothed edges of the letters mix aqua with the background.
  EXPECT_GT(count(plain, 0x00FFFFu), 0) << "aqua";
  // The highlight colour must be absent beforehand, or the count after Ctrl+A would not speak for
  // the selection.
  EXPECT_EQ(count(plain, mark_rgb), 0);
  ASSERT_NO_FATAL_FAILURE(Give({Pressed('A', true)}));
  const std::vector<std::uint32_t> selected = window_test::Picture(form_->log);
  EXPECT_GT(count(selected, mark_rgb), 100) << "the selection's background";
}

// A memo that wraps: rows per line at the memo's width, each text line
// still one of the memo's lines.
TEST_F(MemoControlTest, AWrappingMemoBreaksLongLinesIntoRows) {
  HWND wrapped = Native(form_->wrapped);
  ASSERT_NE(wrapped, nullptr);
  EXPECT_FALSE(GetWindowLongPtrW(wrapped, GWL_STYLE) & ES_AUTOHSCROLL);
  std::string Long;
  for (int i = 0; i < 40; ++i) Long += "word" + std::to_string(i) + " ";
  form_->wrapped->Lines->Add(Long);
  form_->wrapped->Lines->Add("next");
  Pump();
  // Rows made by wrapping are a matter of display; the list still sees the two lines that were
  // added.
  EXPECT_EQ(form_->wrapped->Lines->Count(), 2);
  EXPECT_EQ(form_->wrapped->Lines->LineAt(0), Long);
  RECT client;
  GetClientRect(wrapped, &client);
  // Every character within the width; the line takes rows, one below the
  // other, each starting at a word.
  std::vector<int> row_starts;
  // One above the first row, so character 0 counts as the start of a row like the others.
  int last_y = PosFromChar(wrapped, 0).y - 1;
  for (std::size_t i = 0; i < Long.size(); ++i) {
    const POINT p = PosFromChar(wrapped, i);
    if (Long[i] != ' ') {  // spaces may hang past the edge
      EXPECT_LT(p.x, client.right) << "character " << i;
    }
    if (p.y != last_y) {
      EXPECT_GT(p.y, last_y);
      row_starts.push_back(static_cast<int>(i));
      last_y = p.y;
    }
  }
  ASSERT_GT(row_starts.size(), 5u);
  // A row may begin at the start of the text or right after a space, never inside a word.
  for (int start : row_starts) EXPECT_TRUE(start == 0 || Long[static_cast<std::size_t>(start) - 1] == ' ') << start;
  const Bar v = BarOf(wrapped, SB_VERT);
  // The bar counts rows, not lines. With 9 rows for the long line, "next" and the empty last line
  // make 11, so the range would end at 10.
  EXPECT_EQ(v.info.nMax, static_cast<int>(row_starts.size()) + 1)
      << "the rows, the next line and the empty one, less one";
  // Wider: fewer rows.
  SetWindowPos(wrapped, nullptr, 0, 0, 400, 110, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  Pump();
  EXPECT_LT(BarOf(wrapped, SB_VERT).info.nMax, v.info.nMax);
  // The text holds no breaks from wrapping, before or after the change of width.
  EXPECT_EQ(TextOf(wrapped), std::wstring(Long.begin(), Long.end()) + L"\r\nnext\r\n");
}

// Assistive technology meets the log as it meets the system's edit control:
// an accessible object of the text role whose value is the text, read-only
// where the memo is, focused with the focus; the system caret where the
// caret is; and the events of a changed value and a moved selection.
std::vector<std::pair<DWORD, HWND>> events;
// The callback has no parameter for a context, so what it sees goes into a variable at file level.
// The condition keeps events about the window's client area itself and drops those about other
// parts, such as the caret.
void CALLBACK OnEvent(HWINEVENTHOOK, DWORD event, HWND wnd, LONG object, LONG child, DWORD, DWORD) {
  if (object == OBJID_CLIENT && child == CHILDID_SELF) events.push_back({event, wnd});
}

// Holds one reference to the memo's accessible object and releases it at the end, so instances
// must not be copied. The queries need a non-null object; the tests assert that right after
// construction.
struct AccessibleObject {
  IAccessible* object = nullptr;
  explicit AccessibleObject(HWND wnd) {
    rtl::ForeignCodeScope foreign;
    object = win32::NewMemoAccessible(wnd);
  }
  ~AccessibleObject() {
    if (object) object->Release();
  }
  // The queries take a child number; this one means the object itself.
  static VARIANT Self() {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = CHILDID_SELF;
    return v;
  }
  long Role() const {
    rtl::ForeignCodeScope foreign;
    VARIANT r;
    VariantInit(&r);
    object->get_accRole(Self(), &r);
    // -1 marks an answer of an unexpected kind, so it cannot be taken for a role.
    return r.vt == VT_I4 ? r.lVal : -1;
  }
  long State() const {
    rtl::ForeignCodeScope foreign;
    VARIANT r;
    VariantInit(&r);
    object->get_accState(Self(), &r);
    return r.vt == VT_I4 ? r.lVal : 0;
  }
  std::wstring Value() const {
    rtl::ForeignCodeScope foreign;
    BSTR text = nullptr;
    // A failed call and a missing string look the same to the tests: "(none)".
    if (FAILED(object->get_accValue(Self(), &text)) || !text) return L"(none)";
    std::wstring out(text, SysStringLen(text));
    // The string belongs to the caller. Its length is taken from the string's own count and not
    // from a terminator.
    SysFreeString(text);
    return out;
  }
  RECT Location() const {
    rtl::ForeignCodeScope foreign;
    long x = 0, y = 0, w = 0, h = 0;
    object->accLocation(&x, &y, &w, &h, Self());
    // The object answers with a place and a size on the screen; the corners are easier to compare
    // with the window's.
    return {x, y, x + w, y + h};
  }
};

TEST_F(MemoControlTest, AssistiveTechnologyReadsItAsTheEditControl) {
  SetText(log_, L"first line\r\nsecond");
  const AccessibleObject memo(log_);
  ASSERT_NE(memo.object, nullptr) << "no accessible object";
  EXPECT_EQ(memo.Role(), ROLE_SYSTEM_TEXT);
  EXPECT_EQ(memo.Value(), L"first line\r\nsecond");
  EXPECT_TRUE(memo.State() & STATE_SYSTEM_FOCUSED);
  EXPECT_TRUE(memo.State() & STATE_SYSTEM_FOCUSABLE);
  EXPECT_FALSE(memo.State() & STATE_SYSTEM_READONLY);
  RECT client;
  {
    rtl::ForeignCodeScope foreign;
    GetClientRect(log_, &client);
    // Null means the screen. The rectangle is passed as two points, upper left and lower right.
    MapWindowPoints(log_, nullptr, reinterpret_cast<POINT*>(&client), 2);
  }
  const RECT where = memo.Location();
  EXPECT_EQ(where.left, client.left);
  EXPECT_EQ(where.top, client.top);
  EXPECT_EQ(where.right, client.right);
  EXPECT_EQ(where.bottom, client.bottom);
  HWND fixed_wnd = Native(form_->fixed);
  const AccessibleObject fixed(fixed_wnd);
  ASSERT_NE(fixed.object, nullptr);
  EXPECT_TRUE(fixed.State() & STATE_SYSTEM_READONLY);
  EXPECT_FALSE(fixed.State() & STATE_SYSTEM_FOCUSED);
  {
    // Setting the value: the text, unless read-only.
    rtl::ForeignCodeScope foreign;
    BSTR New = SysAllocString(L"set by a reader");
    // The call does not take over the string, so it is freed afterwards even though the change was
    // refused.
    EXPECT_EQ(fixed.object->put_accValue(AccessibleObject::Self(), New), E_ACCESSDENIED);
    SysFreeString(New);
  }
  EXPECT_EQ(TextOf(fixed_wnd), L"read only\r\n");

  // The caret is the system caret, where the character after it is drawn.
  Send(log_, EM_SETSEL, 14, 14);
  Pump();
  POINT caret{};
  {
    rtl::ForeignCodeScope foreign;
    ASSERT_TRUE(GetCaretPos(&caret));
  }
  const POINT at = PosFromChar(log_, 14);
  EXPECT_EQ(caret.x, at.x);
  EXPECT_EQ(caret.y, at.y);

  // The events, as the user types and moves the caret.
  HWINEVENTHOOK hook;
  {
    rtl::ForeignCodeScope foreign;
    // The range runs from one event to the other and also lets through those numbered in between;
    // OnEvent stores the event's number so that they can be told apart. Out-of-context events
    // arrive through this thread's message queue, hence the extra Pump after each input.
    hook = SetWinEventHook(EVENT_OBJECT_VALUECHANGE, EVENT_OBJECT_TEXTSELECTIONCHANGED, nullptr, OnEvent,
                           GetCurrentProcessId(), GetCurrentThreadId(), WINEVENT_OUTOFCONTEXT);
  }
  ASSERT_NE(hook, nullptr);
  events.clear();
  ASSERT_NO_FATAL_FAILURE(Give({Typed(L"!")}));
  Pump();
  auto seen = [](DWORD event, HWND wnd) {
    return std::find(events.begin(), events.end(), std::pair<DWORD, HWND>{event, wnd}) != events.end();
  };
  EXPECT_TRUE(seen(EVENT_OBJECT_VALUECHANGE, log_)) << "typing told no change of the value";
  EXPECT_EQ(memo.Value(), L"first line\r\nse!cond");
  // Cleared so that the change of value from typing does not count against the move that follows.
  events.clear();
  ASSERT_NO_FATAL_FAILURE(Give({Pressed(VK_RIGHT, false, true)}));
  Pump();
  EXPECT_TRUE(seen(EVENT_OBJECT_TEXTSELECTIONCHANGED, log_)) << "Shift+Right told no change of the selection";
  EXPECT_FALSE(seen(EVENT_OBJECT_VALUECHANGE, log_)) << "a move is not a change of the value";
  {
    rtl::ForeignCodeScope foreign;
    UnhookWinEvent(hook);
  }
}

// An input method's result arrives as WM_IME_CHAR and is typed (not into a
// read-only memo); its composition window stands at the caret.
TEST_F(MemoControlTest, TakesTextFromAnInputMethod) {
  SetText(log_, L"ab");
  Send(log_, EM_SETSEL, 1, 1);
  // Each of the two characters is a single UTF-16 unit, so two messages are enough and the caret
  // moves from 1 to 3.
  for (wchar_t c : std::wstring(L"\u65e5\u672c")) Send(log_, WM_IME_CHAR, c, 1);
  EXPECT_EQ(TextOf(log_), L"a\u65e5\u672cb");
  EXPECT_EQ(SelectionOf(log_), (Selection{3, 3}));
  // On this message the control has to place the composition window; the position read back below
  // is the one it set.
  Send(log_, WM_IME_STARTCOMPOSITION);
  {
    rtl::ForeignCodeScope foreign;
    HIMC context = ImmGetContext(log_);
    ASSERT_NE(context, nullptr);
    COMPOSITIONFORM place{};
    EXPECT_TRUE(ImmGetCompositionWindow(context, &place));
    ImmReleaseContext(log_, context);
    const POINT caret = PosFromChar(log_, 3);
    EXPECT_EQ(place.dwStyle, static_cast<DWORD>(CFS_POINT));
    EXPECT_EQ(place.ptCurrentPos.x, caret.x);
    EXPECT_EQ(place.ptCurrentPos.y, caret.y);
  }
  HWND fixed = Native(form_->fixed);
  form_->fixed->SetFocus();
  // Sent straight to the window, and still refused because the memo is read-only.
  Send(fixed, WM_IME_CHAR, L'x', 1);
  EXPECT_EQ(TextOf(fixed), L"read only\r\n");
}

}  // namespace
