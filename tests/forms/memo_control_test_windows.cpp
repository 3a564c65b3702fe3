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

#include "forms/forms.h"
#include "rtl/sysutils.h"
#include "forms/backend_win32.h"
#include "tests/support/window.h"
#include "tests/support/window_windows.h"

namespace {

using namespace platform;

const auto* const kEnvironment = testing::AddGlobalTestEnvironment(new window_test::Environment);

const char* const kDescription = R"(object MemoForm: TMemoForm
  Caption = 'Memo control test'
  ClientWidth = 420
  ClientHeight = 320
  object Log: TMemo
    Left = 10
    Top = 10
    Width = 400
    Height = 140
    Color = clBlack
    Font.Color = clAqua
    Font.Height = -13
    Font.Name = 'Tahoma'
    ScrollBars = ssBoth
    WordWrap = False
    TabOrder = 0
  end
  object Wrapped: TMemo
    Left = 10
    Top = 160
    Width = 200
    Height = 110
    ScrollBars = ssVertical
    TabOrder = 1
  end
  object Fixed: TMemo
    Left = 220
    Top = 160
    Width = 190
    Height = 110
    Lines.Strings = (
      'read only')
    ReadOnly = True
    TabOrder = 2
  end
  object Ok: TButton
    Left = 10
    Top = 280
    Width = 80
    Height = 30
    Caption = 'Ok'
    TabOrder = 3
  end
end
)";

class TMemoForm : public TForm {
 public:
  using TForm::TForm;
  TMemo* Log = nullptr;
  TMemo* Wrapped = nullptr;
  TMemo* Fixed = nullptr;

 protected:
  std::string_view Description() const override { return kDescription; }
  void Publish(TFormBindings& B) override {
    B.SetClassName("TMemoForm");
    B.Field("Log", Log);
    B.Field("Wrapped", Wrapped);
    B.Field("Fixed", Fixed);
  }
};

using window_test::Native;

void Pump() { Application->ProcessMessages(); }

LRESULT Send(HWND Wnd, UINT Msg, WPARAM W = 0, LPARAM L = 0) {
  TForeignCode Foreign;
  return SendMessageW(Wnd, Msg, W, L);
}

std::wstring TextOf(HWND Wnd) {
  std::wstring Text(static_cast<std::size_t>(Send(Wnd, WM_GETTEXTLENGTH)) + 1, L'\0');
  Text.resize(static_cast<std::size_t>(
      Send(Wnd, WM_GETTEXT, Text.size(), reinterpret_cast<LPARAM>(Text.data()))));
  return Text;
}

void SetText(HWND Wnd, const wchar_t* Text) { Send(Wnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(Text)); }

struct Selection {
  DWORD Start = 0, End = 0;
  friend bool operator==(const Selection&, const Selection&) = default;
  friend std::ostream& operator<<(std::ostream& Out, const Selection& S) {
    return Out << "(" << S.Start << ", " << S.End << ")";
  }
};

Selection SelectionOf(HWND Wnd) {
  Selection S;
  Send(Wnd, EM_GETSEL, reinterpret_cast<WPARAM>(&S.Start), reinterpret_cast<LPARAM>(&S.End));
  return S;
}

POINT PosFromChar(HWND Wnd, std::size_t Index) {
  const LRESULT At = Send(Wnd, EM_POSFROMCHAR, Index);
  return {static_cast<short>(LOWORD(At)), static_cast<short>(HIWORD(At))};
}

// One step of input: a key pressed (with Ctrl or Shift held, in the thread's
// key state, where the control reads them) or characters typed, each posted
// to the focused window and run through the event loop, as the user's are.
struct Input {
  UINT Key = 0;
  bool Ctrl = false, Shift = false;
  std::wstring Chars;
};
Input Typed(std::wstring Chars) { return {0, false, false, std::move(Chars)}; }
Input Pressed(UINT Key, bool Ctrl = false, bool Shift = false) { return {Key, Ctrl, Shift, {}}; }

void Give(const std::vector<Input>& Steps) {
  TForeignCode Foreign;
  HWND Focus = GetFocus();
  ASSERT_NE(Focus, nullptr);
  BYTE Saved[256], Keys[256];
  ASSERT_TRUE(GetKeyboardState(Saved));
  for (const Input& In : Steps) {
    std::copy(std::begin(Saved), std::end(Saved), std::begin(Keys));
    if (In.Ctrl) Keys[VK_CONTROL] = Keys[VK_LCONTROL] = 0x80;
    if (In.Shift) Keys[VK_SHIFT] = Keys[VK_LSHIFT] = 0x80;
    SetKeyboardState(Keys);
    if (In.Key) {
      const LPARAM Scan = static_cast<LPARAM>(MapVirtualKeyW(In.Key, MAPVK_VK_TO_VSC)) << 16;
      PostMessageW(Focus, WM_KEYDOWN, In.Key, 1 | Scan);
      PostMessageW(Focus, WM_KEYUP, In.Key, 1 | Scan | (3LL << 30));
    }
    for (wchar_t C : In.Chars) PostMessageW(Focus, WM_CHAR, C, 1);
    Pump();
  }
  SetKeyboardState(Saved);
}

void PostMouse(HWND Wnd, UINT Msg, WPARAM Keys, POINT At) {
  TForeignCode Foreign;
  PostMessageW(Wnd, Msg, Keys, MAKELPARAM(At.x, At.y));
  Pump();
}

class MemoControlTest : public testing::Test {
 protected:
  void SetUp() override {
    Application->CreateForm(Form);
    ASSERT_NE(Form, nullptr);
    Form->Show();
    ASSERT_TRUE(window_test::WaitUntilShown(Form));
    ASSERT_TRUE(window_test::Activate(Form));
    Log = Native(Form->Log);
    ASSERT_NE(Log, nullptr);
    Form->Log->SetFocus();
    ASSERT_TRUE(Form->Log->Focused());
  }
  void TearDown() override { delete Form; }

  TMemoForm* Form = nullptr;
  HWND Log = nullptr;
};

// Keys and characters, as the user gives them -> the text and the selection
// (EM_GETSEL: a line break counts two).
struct KeysCase {
  const char* Name;
  std::vector<Input> Steps;
  std::wstring Text;
  Selection Selected;
};
void PrintTo(const KeysCase& C, std::ostream* Out) { *Out << C.Name; }

class MemoKeysTest : public MemoControlTest, public testing::WithParamInterface<KeysCase> {};

TEST_P(MemoKeysTest, EditAndMoveAsTheEditControlDoes) {
  const KeysCase& C = GetParam();
  ASSERT_NO_FATAL_FAILURE(Give(C.Steps));
  EXPECT_EQ(TextOf(Log), C.Text);
  EXPECT_EQ(SelectionOf(Log), C.Selected);
  EXPECT_TRUE(Send(Log, EM_GETMODIFY)) << "the user changed the text";
}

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
        KeysCase{"ShiftLeftOverALineBreak", {Typed(L"a\rb"), Pressed(VK_HOME), Pressed(VK_LEFT, false, true)},
                 L"a\r\nb", {1, 3}},
        KeysCase{"CtrlASelectsAll", {Typed(L"a\rbc"), Pressed('A', true)}, L"a\r\nbc", {0, 5}},
        KeysCase{"CtrlZTakesBackTheTyping", {Typed(L"abc"), Pressed('Z', true)}, L"", {0, 0}},
        KeysCase{"CtrlZTwiceRedoes", {Typed(L"abc"), Pressed('Z', true), Pressed('Z', true)}, L"abc", {0, 3}}),
    [](const testing::TestParamInfo<KeysCase>& Info) { return std::string(Info.param.Name); });

TEST_F(MemoControlTest, UndoIsTheUsersOnly) {
  ASSERT_NO_FATAL_FAILURE(Give({Typed(L"typed")}));
  EXPECT_TRUE(Send(Log, EM_CANUNDO));
  Form->Log->Lines->Add("line");
  Pump();
  EXPECT_FALSE(Send(Log, EM_CANUNDO)) << "the program's lines are no edit of the user's";
  EXPECT_EQ(TextOf(Log), L"typed\r\nline\r\n");
  ASSERT_NO_FATAL_FAILURE(Give({Typed(L"more")}));
  EXPECT_TRUE(Send(Log, EM_UNDO));
  EXPECT_EQ(TextOf(Log), L"typed\r\nline\r\n");
  Send(Log, EM_EMPTYUNDOBUFFER);
  EXPECT_FALSE(Send(Log, EM_CANUNDO));
}

TEST_F(MemoControlTest, AReadOnlyMemoTakesNoEditsButCopies) {
  HWND Fixed = Native(Form->Fixed);
  ASSERT_NE(Fixed, nullptr);
  EXPECT_TRUE(GetWindowLongPtrW(Fixed, GWL_STYLE) & ES_READONLY);
  Form->Fixed->SetFocus();
  ASSERT_NO_FATAL_FAILURE(Give({Typed(L"x\b\r"), Pressed(VK_DELETE), Pressed('A', true), Pressed('X', true),
                                Pressed('V', true), Pressed('C', true)}));
  EXPECT_EQ(TextOf(Fixed), L"read only\r\n");
  EXPECT_FALSE(Send(Fixed, EM_GETMODIFY));
  EXPECT_EQ(window_test::ClipboardText(), "read only\n");
  Send(Fixed, EM_SETREADONLY, FALSE);
  ASSERT_NO_FATAL_FAILURE(Give({Pressed(VK_END, true), Typed(L"!")}));
  EXPECT_EQ(TextOf(Fixed), L"read only\r\n!");
}

// Ctrl+C, Ctrl+X, Ctrl+V and the clipboard messages, with CF_UNICODETEXT.
TEST_F(MemoControlTest, TheClipboardRoundTrip) {
  SetText(Log, L"first\tline\r\nsecond");
  ASSERT_NO_FATAL_FAILURE(Give({Pressed('A', true), Pressed('C', true)}));
  EXPECT_EQ(window_test::ClipboardText(), "first\tline\nsecond");
  ASSERT_NO_FATAL_FAILURE(Give({Pressed(VK_END, true), Typed(L"\r"), Pressed('V', true)}));
  EXPECT_EQ(TextOf(Log), L"first\tline\r\nsecond\r\nfirst\tline\r\nsecond");

  Send(Log, EM_SETSEL, 0, 6);
  Send(Log, WM_CUT);
  EXPECT_EQ(window_test::ClipboardText(), "first\t");
  EXPECT_EQ(TextOf(Log), L"line\r\nsecond\r\nfirst\tline\r\nsecond");
  Send(Log, EM_SETSEL, 4, 4);
  Send(Log, WM_PASTE);
  EXPECT_EQ(TextOf(Log), L"linefirst\t\r\nsecond\r\nfirst\tline\r\nsecond");
  Send(Log, EM_SETSEL, 0, 4);
  Send(Log, WM_CLEAR);
  EXPECT_EQ(TextOf(Log), L"first\t\r\nsecond\r\nfirst\tline\r\nsecond");
  ASSERT_NO_FATAL_FAILURE(Give({Pressed(VK_HOME, true), Pressed(VK_RIGHT, false, true),
                                Pressed(VK_DELETE, false, true)}));  // Shift+Del: cut
  EXPECT_EQ(TextOf(Log), L"irst\t\r\nsecond\r\nfirst\tline\r\nsecond");
  EXPECT_EQ(window_test::ClipboardText(), "f");
}

// A click places the caret at the nearest place, Shift+click extends from
// the caret, a drag selects, a double click selects a word.
TEST_F(MemoControlTest, TheMousePlacesTheCaretAndSelects) {
  SetText(Log, L"abc\r\ndefgh\r\nij");
  const auto Inside = [this](std::size_t Index) {
    const POINT P = PosFromChar(Log, Index);
    return POINT{P.x + 1, P.y + 3};  // just right of the place's left edge, inside its row
  };
  PostMouse(Log, WM_LBUTTONDOWN, MK_LBUTTON, Inside(7));
  PostMouse(Log, WM_LBUTTONUP, 0, Inside(7));
  EXPECT_EQ(SelectionOf(Log), (Selection{7, 7}));
  EXPECT_EQ(LOWORD(Send(Log, EM_CHARFROMPOS, 0, MAKELPARAM(Inside(7).x, Inside(7).y))), 7);
  EXPECT_EQ(HIWORD(Send(Log, EM_CHARFROMPOS, 0, MAKELPARAM(Inside(7).x, Inside(7).y))), 1);

  PostMouse(Log, WM_LBUTTONDOWN, MK_LBUTTON | MK_SHIFT, Inside(1));
  PostMouse(Log, WM_LBUTTONUP, MK_SHIFT, Inside(1));
  EXPECT_EQ(SelectionOf(Log), (Selection{1, 7}));

  PostMouse(Log, WM_LBUTTONDOWN, MK_LBUTTON, Inside(12));
  PostMouse(Log, WM_MOUSEMOVE, MK_LBUTTON, Inside(2));
  PostMouse(Log, WM_LBUTTONUP, 0, Inside(2));
  EXPECT_EQ(SelectionOf(Log), (Selection{2, 12}));
  ASSERT_NO_FATAL_FAILURE(Give({Typed(L"-")}));
  EXPECT_EQ(TextOf(Log), L"ab-ij") << "the drag's selection replaced";

  SetText(Log, L"ab-ij two\tthree");
  PostMouse(Log, WM_LBUTTONDBLCLK, MK_LBUTTON, Inside(7));
  PostMouse(Log, WM_LBUTTONUP, 0, Inside(7));
  EXPECT_EQ(SelectionOf(Log), (Selection{6, 9})) << "a double click selects the word";

  const POINT FarRight{PosFromChar(Log, 0).x + 300, PosFromChar(Log, 0).y + 3};
  PostMouse(Log, WM_LBUTTONDOWN, MK_LBUTTON, FarRight);
  PostMouse(Log, WM_LBUTTONUP, 0, FarRight);
  EXPECT_EQ(SelectionOf(Log), (Selection{15, 15})) << "right of the line: its end";
}

// The answers of the edit control's messages about lines and indexes.
TEST_F(MemoControlTest, AnswersTheEditControlsLineMessages) {
  SetText(Log, L"ab\r\n\r\ncde");
  EXPECT_EQ(Send(Log, WM_GETTEXTLENGTH), 9);
  EXPECT_EQ(Send(Log, EM_GETLINECOUNT), 3);
  const LRESULT Starts[] = {0, 4, 6, -1};
  for (int L = 0; L < 4; ++L) EXPECT_EQ(Send(Log, EM_LINEINDEX, L), Starts[L]) << "line " << L;
  const std::pair<WPARAM, LRESULT> LineOf[] = {{0, 0}, {3, 0}, {4, 1}, {7, 2}};
  for (auto [Index, Line] : LineOf) EXPECT_EQ(Send(Log, EM_LINEFROMCHAR, Index), Line) << "index " << Index;
  EXPECT_EQ(Send(Log, EM_LINELENGTH, 0), 2);
  EXPECT_EQ(Send(Log, EM_LINELENGTH, 4), 0);
  EXPECT_EQ(Send(Log, EM_LINELENGTH, 7), 3);
  wchar_t Buffer[8] = {};
  Buffer[0] = 2;  // room for two characters
  EXPECT_EQ(Send(Log, EM_GETLINE, 2, reinterpret_cast<LPARAM>(Buffer)), 2);
  EXPECT_EQ(std::wstring(Buffer, 2), L"cd");
  EXPECT_EQ(SelectionOf(Log), (Selection{0, 0})) << "WM_SETTEXT puts the caret at the start";
  EXPECT_FALSE(Send(Log, EM_GETMODIFY));

  Send(Log, EM_SETSEL, 1, -1);
  EXPECT_EQ(SelectionOf(Log), (Selection{1, 9}));
  Send(Log, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(L"x\r\ny"));
  EXPECT_EQ(TextOf(Log), L"ax\r\ny");
  EXPECT_TRUE(Send(Log, EM_GETMODIFY));
  EXPECT_TRUE(Send(Log, EM_CANUNDO));
  Send(Log, EM_SETMODIFY, FALSE);
  EXPECT_FALSE(Send(Log, EM_GETMODIFY));
  EXPECT_LT(PosFromChar(Log, 0).y, PosFromChar(Log, 4).y) << "line 1 below line 0";
  EXPECT_EQ(Send(Log, EM_POSFROMCHAR, 50), -1) << "past the text";
}

struct Bar {
  SCROLLINFO Info{};
  bool Enabled = false;
};

Bar BarOf(HWND Wnd, int Which) {
  TForeignCode Foreign;
  Bar B;
  B.Info.cbSize = sizeof B.Info;
  B.Info.fMask = SIF_ALL;
  GetScrollInfo(Wnd, Which, &B.Info);
  SCROLLBARINFO Shown{};
  Shown.cbSize = sizeof Shown;
  GetScrollBarInfo(Wnd, Which == SB_VERT ? OBJID_VSCROLL : OBJID_HSCROLL, &Shown);
  B.Enabled = !(Shown.rgstate[0] & (STATE_SYSTEM_UNAVAILABLE | STATE_SYSTEM_INVISIBLE));
  return B;
}

// Vertical: the lines, a page of those the view holds; horizontal: the
// widest line's pixels, a page of the view's width. Both on screen always,
// disabled while the text fits.
TEST_F(MemoControlTest, ScrollBarsSpanTheLinesAndTheWidestLine) {
  EXPECT_TRUE(GetWindowLongPtrW(Log, GWL_STYLE) & WS_VSCROLL);
  EXPECT_TRUE(GetWindowLongPtrW(Log, GWL_STYLE) & WS_HSCROLL);
  Form->Log->Lines->Add("short");
  Pump();
  EXPECT_FALSE(BarOf(Log, SB_VERT).Enabled) << "two lines fit";
  EXPECT_FALSE(BarOf(Log, SB_HORZ).Enabled) << "a short line fits";

  const std::string Wide(120, 'w');
  Form->Log->Lines->Add(Wide);
  for (int I = 0; I < 60; ++I) Form->Log->Lines->Add("line " + std::to_string(I));
  Pump();
  const std::size_t WideStart = static_cast<std::size_t>(Send(Log, EM_LINEINDEX, 1));
  const int WideWidth = PosFromChar(Log, WideStart + Wide.size()).x - PosFromChar(Log, WideStart).x;
  ASSERT_GT(WideWidth, 400);

  const Bar V = BarOf(Log, SB_VERT), H = BarOf(Log, SB_HORZ);
  RECT Client;
  GetClientRect(Log, &Client);
  const int LineHeight = PosFromChar(Log, static_cast<std::size_t>(Send(Log, EM_LINEINDEX, 2))).y -
                         PosFromChar(Log, WideStart).y;
  ASSERT_GT(LineHeight, 0);
  EXPECT_TRUE(V.Enabled);
  EXPECT_EQ(V.Info.nMin, 0);
  EXPECT_EQ(V.Info.nMax, Send(Log, EM_GETLINECOUNT) - 1);
  EXPECT_EQ(static_cast<int>(V.Info.nPage), Client.bottom / LineHeight);
  EXPECT_EQ(V.Info.nPos, V.Info.nMax + 1 - static_cast<int>(V.Info.nPage)) << "the newest lines in view";
  EXPECT_EQ(V.Info.nPos, Send(Log, EM_GETFIRSTVISIBLELINE));
  EXPECT_TRUE(H.Enabled);
  EXPECT_EQ(H.Info.nMin, 0);
  EXPECT_EQ(H.Info.nMax, WideWidth) << "the widest line, not the last one";
  EXPECT_EQ(H.Info.nPos, 0) << "the caret at the start of the empty last line";

  // The wheel scrolls by the system's lines a notch.
  UINT PerNotch = 3;
  SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &PerNotch, 0);
  const LRESULT Top = Send(Log, EM_GETFIRSTVISIBLELINE);
  Send(Log, WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA), 0);
  EXPECT_EQ(Send(Log, EM_GETFIRSTVISIBLELINE), Top - static_cast<LRESULT>(PerNotch));
  EXPECT_EQ(BarOf(Log, SB_VERT).Info.nPos, Top - static_cast<LRESULT>(PerNotch));
  Send(Log, WM_VSCROLL, SB_TOP);
  EXPECT_EQ(Send(Log, EM_GETFIRSTVISIBLELINE), 0);
  Send(Log, WM_HSCROLL, SB_PAGEDOWN);
  EXPECT_EQ(BarOf(Log, SB_HORZ).Info.nPos, static_cast<int>(H.Info.nPage));
  EXPECT_LT(PosFromChar(Log, WideStart).x, 0) << "the text moved left";
}

// Every key keeps the caret in view (EM_SCROLLCARET's way).
TEST_F(MemoControlTest, KeysKeepTheCaretInView) {
  for (int I = 0; I < 80; ++I) Form->Log->Lines->Add("line " + std::to_string(I));
  Pump();
  RECT Client;
  GetClientRect(Log, &Client);
  const auto CaretInView = [&] {
    DWORD Caret = 0;
    Send(Log, EM_GETSEL, 0, reinterpret_cast<LPARAM>(&Caret));
    const POINT P = PosFromChar(Log, Caret);
    return P.y >= 0 && P.y < Client.bottom && P.x >= 0 && P.x < Client.right;
  };
  for (const Input& Step : {Pressed(VK_HOME, true), Pressed(VK_NEXT), Pressed(VK_NEXT), Pressed(VK_END, true),
                            Pressed(VK_PRIOR), Pressed(VK_UP)}) {
    ASSERT_NO_FATAL_FAILURE(Give({Step}));
    EXPECT_TRUE(CaretInView()) << "after key " << Step.Key;
  }
  ASSERT_NO_FATAL_FAILURE(Give({Typed(std::wstring(200, L'x'))}));
  EXPECT_TRUE(CaretInView()) << "after typing past the right edge";
  EXPECT_GT(BarOf(Log, SB_HORZ).Info.nPos, 0);
}

// Tabs stand at the stops set from the columns' fields (past the last column
// given, columns as wide as it); a field wider than its column pushes the
// next to the stop after it.
TEST_F(MemoControlTest, TabsStandAtTheStops) {
  Form->Log->SetTabStops({{"aaaa", "a"}, {"bb"}}, 10);
  const std::vector<int> Stops = Form->Log->TabStops();
  ASSERT_EQ(Stops.size(), std::size_t{TMemo::kTabStops});
  EXPECT_GT(Stops[0], Stops[1] - Stops[0]) << "\"aaaa\" is wider than \"bb\"";
  EXPECT_GT(Stops[1] - Stops[0], 10);
  EXPECT_EQ(Stops[2] - Stops[1], Stops[1] - Stops[0]);
  EXPECT_EQ(Stops[31] - Stops[30], Stops[1] - Stops[0]);
  Form->Log->Lines->Add("a\tb\tc\td");
  Form->Log->Lines->Add("a\twider than a column\tc");
  Pump();
  const auto X = [this](int Line, std::size_t Column) {
    const auto Start = static_cast<std::size_t>(Send(Log, EM_LINEINDEX, static_cast<WPARAM>(Line)));
    return PosFromChar(Log, Start + Column).x - PosFromChar(Log, Start).x;
  };
  EXPECT_EQ(X(0, 2), Stops[0]);
  EXPECT_EQ(X(0, 4), Stops[1]);
  EXPECT_EQ(X(0, 6), Stops[2]);
  const int WideEnd = X(1, 21);
  ASSERT_GT(WideEnd, Stops[1]);
  const int Next = *std::upper_bound(Stops.begin(), Stops.end(), WideEnd);
  EXPECT_EQ(X(1, 22), Next);
}

// The selection in the system's highlight colours; the text aqua on black.
TEST_F(MemoControlTest, PaintsTheTextAndTheSelection) {
  Form->Log->Lines->Add("some text to see");
  Pump();
  const COLORREF Mark = GetSysColor(COLOR_HIGHLIGHT);
  const std::uint32_t MarkRgb = (GetRValue(Mark) << 16) | (GetGValue(Mark) << 8) | GetBValue(Mark);
  const auto Count = [](const std::vector<std::uint32_t>& Pixels, std::uint32_t Rgb) {
    return std::count(Pixels.begin(), Pixels.end(), Rgb);
  };
  std::vector<std::uint32_t> Plain = window_test::Picture(Form->Log);
  ASSERT_FALSE(Plain.empty());
  const long Black = Count(Plain, 0x000000u);
  EXPECT_GT(Black, static_cast<long>(Plain.size() / 2)) << "a black background";
  EXPECT_GT(static_cast<long>(Plain.size()) - Black, 20) << "text drawn on it";
  EXPECT_GT(Count(Plain, 0x00FFFFu), 0) << "aqua";
  EXPECT_EQ(Count(Plain, MarkRgb), 0);
  ASSERT_NO_FATAL_FAILURE(Give({Pressed('A', true)}));
  const std::vector<std::uint32_t> Selected = window_test::Picture(Form->Log);
  EXPECT_GT(Count(Selected, MarkRgb), 100) << "the selection's background";
}

// A memo that wraps: rows per line at the memo's width, each text line
// still one of the memo's lines.
TEST_F(MemoControlTest, AWrappingMemoBreaksLongLinesIntoRows) {
  HWND Wrapped = Native(Form->Wrapped);
  ASSERT_NE(Wrapped, nullptr);
  EXPECT_FALSE(GetWindowLongPtrW(Wrapped, GWL_STYLE) & ES_AUTOHSCROLL);
  std::string Long;
  for (int I = 0; I < 40; ++I) Long += "word" + std::to_string(I) + " ";
  Form->Wrapped->Lines->Add(Long);
  Form->Wrapped->Lines->Add("next");
  Pump();
  EXPECT_EQ(Form->Wrapped->Lines->Count(), 2);
  EXPECT_EQ(Form->Wrapped->Lines->Strings(0), Long);
  RECT Client;
  GetClientRect(Wrapped, &Client);
  // Every character within the width; the line takes rows, one below the
  // other, each starting at a word.
  std::vector<int> RowStarts;
  int LastY = PosFromChar(Wrapped, 0).y - 1;
  for (std::size_t I = 0; I < Long.size(); ++I) {
    const POINT P = PosFromChar(Wrapped, I);
    if (Long[I] != ' ') EXPECT_LT(P.x, Client.right) << "character " << I;  // spaces may hang past the edge
    if (P.y != LastY) {
      EXPECT_GT(P.y, LastY);
      RowStarts.push_back(static_cast<int>(I));
      LastY = P.y;
    }
  }
  ASSERT_GT(RowStarts.size(), 5u);
  for (int Start : RowStarts) EXPECT_TRUE(Start == 0 || Long[static_cast<std::size_t>(Start) - 1] == ' ') << Start;
  const Bar V = BarOf(Wrapped, SB_VERT);
  EXPECT_EQ(V.Info.nMax, static_cast<int>(RowStarts.size()) + 1) << "the rows, the next line and the empty one, less one";
  // Wider: fewer rows.
  SetWindowPos(Wrapped, nullptr, 0, 0, 400, 110, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  Pump();
  EXPECT_LT(BarOf(Wrapped, SB_VERT).Info.nMax, V.Info.nMax);
  EXPECT_EQ(TextOf(Wrapped), std::wstring(Long.begin(), Long.end()) + L"\r\nnext\r\n");
}

// Assistive technology meets the log as it meets the system's edit control:
// an accessible object of the text role whose value is the text, read-only
// where the memo is, focused with the focus; the system caret where the
// caret is; and the events of a changed value and a moved selection.
std::vector<std::pair<DWORD, HWND>> Events;
void CALLBACK OnEvent(HWINEVENTHOOK, DWORD Event, HWND Wnd, LONG Object, LONG Child, DWORD, DWORD) {
  if (Object == OBJID_CLIENT && Child == CHILDID_SELF) Events.push_back({Event, Wnd});
}

struct TAccessible {
  IAccessible* Object = nullptr;
  explicit TAccessible(HWND Wnd) {
    TForeignCode Foreign;
    Object = win32::NewMemoAccessible(Wnd);
  }
  ~TAccessible() {
    if (Object) Object->Release();
  }
  static VARIANT Self() {
    VARIANT V;
    VariantInit(&V);
    V.vt = VT_I4;
    V.lVal = CHILDID_SELF;
    return V;
  }
  long Role() const {
    TForeignCode Foreign;
    VARIANT R;
    VariantInit(&R);
    Object->get_accRole(Self(), &R);
    return R.vt == VT_I4 ? R.lVal : -1;
  }
  long State() const {
    TForeignCode Foreign;
    VARIANT R;
    VariantInit(&R);
    Object->get_accState(Self(), &R);
    return R.vt == VT_I4 ? R.lVal : 0;
  }
  std::wstring Value() const {
    TForeignCode Foreign;
    BSTR Text = nullptr;
    if (FAILED(Object->get_accValue(Self(), &Text)) || !Text) return L"(none)";
    std::wstring Out(Text, SysStringLen(Text));
    SysFreeString(Text);
    return Out;
  }
  RECT Location() const {
    TForeignCode Foreign;
    long X = 0, Y = 0, W = 0, H = 0;
    Object->accLocation(&X, &Y, &W, &H, Self());
    return {X, Y, X + W, Y + H};
  }
};

TEST_F(MemoControlTest, AssistiveTechnologyReadsItAsTheEditControl) {
  SetText(Log, L"first line\r\nsecond");
  const TAccessible Memo(Log);
  ASSERT_NE(Memo.Object, nullptr) << "no accessible object";
  EXPECT_EQ(Memo.Role(), ROLE_SYSTEM_TEXT);
  EXPECT_EQ(Memo.Value(), L"first line\r\nsecond");
  EXPECT_TRUE(Memo.State() & STATE_SYSTEM_FOCUSED);
  EXPECT_TRUE(Memo.State() & STATE_SYSTEM_FOCUSABLE);
  EXPECT_FALSE(Memo.State() & STATE_SYSTEM_READONLY);
  RECT Client;
  {
    TForeignCode Foreign;
    GetClientRect(Log, &Client);
    MapWindowPoints(Log, nullptr, reinterpret_cast<POINT*>(&Client), 2);
  }
  const RECT Where = Memo.Location();
  EXPECT_EQ(Where.left, Client.left);
  EXPECT_EQ(Where.top, Client.top);
  EXPECT_EQ(Where.right, Client.right);
  EXPECT_EQ(Where.bottom, Client.bottom);
  HWND FixedWnd = Native(Form->Fixed);
  const TAccessible Fixed(FixedWnd);
  ASSERT_NE(Fixed.Object, nullptr);
  EXPECT_TRUE(Fixed.State() & STATE_SYSTEM_READONLY);
  EXPECT_FALSE(Fixed.State() & STATE_SYSTEM_FOCUSED);
  {
    // Setting the value: the text, unless read-only.
    TForeignCode Foreign;
    BSTR New = SysAllocString(L"set by a reader");
    EXPECT_EQ(Fixed.Object->put_accValue(TAccessible::Self(), New), E_ACCESSDENIED);
    SysFreeString(New);
  }
  EXPECT_EQ(TextOf(FixedWnd), L"read only\r\n");

  // The caret is the system caret, where the character after it is drawn.
  Send(Log, EM_SETSEL, 14, 14);
  Pump();
  POINT Caret{};
  {
    TForeignCode Foreign;
    ASSERT_TRUE(GetCaretPos(&Caret));
  }
  const POINT At = PosFromChar(Log, 14);
  EXPECT_EQ(Caret.x, At.x);
  EXPECT_EQ(Caret.y, At.y);

  // The events, as the user types and moves the caret.
  HWINEVENTHOOK Hook;
  {
    TForeignCode Foreign;
    Hook = SetWinEventHook(EVENT_OBJECT_VALUECHANGE, EVENT_OBJECT_TEXTSELECTIONCHANGED, nullptr, OnEvent,
                           GetCurrentProcessId(), GetCurrentThreadId(), WINEVENT_OUTOFCONTEXT);
  }
  ASSERT_NE(Hook, nullptr);
  Events.clear();
  ASSERT_NO_FATAL_FAILURE(Give({Typed(L"!")}));
  Pump();
  auto Seen = [](DWORD Event, HWND Wnd) {
    return std::find(Events.begin(), Events.end(), std::pair<DWORD, HWND>{Event, Wnd}) != Events.end();
  };
  EXPECT_TRUE(Seen(EVENT_OBJECT_VALUECHANGE, Log)) << "typing told no change of the value";
  EXPECT_EQ(Memo.Value(), L"first line\r\nse!cond");
  Events.clear();
  ASSERT_NO_FATAL_FAILURE(Give({Pressed(VK_RIGHT, false, true)}));
  Pump();
  EXPECT_TRUE(Seen(EVENT_OBJECT_TEXTSELECTIONCHANGED, Log)) << "Shift+Right told no change of the selection";
  EXPECT_FALSE(Seen(EVENT_OBJECT_VALUECHANGE, Log)) << "a move is not a change of the value";
  {
    TForeignCode Foreign;
    UnhookWinEvent(Hook);
  }
}

// An input method's result arrives as WM_IME_CHAR and is typed (not into a
// read-only memo); its composition window stands at the caret.
TEST_F(MemoControlTest, TakesTextFromAnInputMethod) {
  SetText(Log, L"ab");
  Send(Log, EM_SETSEL, 1, 1);
  for (wchar_t C : std::wstring(L"\u65e5\u672c")) Send(Log, WM_IME_CHAR, C, 1);
  EXPECT_EQ(TextOf(Log), L"a\u65e5\u672cb");
  EXPECT_EQ(SelectionOf(Log), (Selection{3, 3}));
  Send(Log, WM_IME_STARTCOMPOSITION);
  {
    TForeignCode Foreign;
    HIMC Context = ImmGetContext(Log);
    ASSERT_NE(Context, nullptr);
    COMPOSITIONFORM Place{};
    EXPECT_TRUE(ImmGetCompositionWindow(Context, &Place));
    ImmReleaseContext(Log, Context);
    const POINT Caret = PosFromChar(Log, 3);
    EXPECT_EQ(Place.dwStyle, static_cast<DWORD>(CFS_POINT));
    EXPECT_EQ(Place.ptCurrentPos.x, Caret.x);
    EXPECT_EQ(Place.ptCurrentPos.y, Caret.y);
  }
  HWND Fixed = Native(Form->Fixed);
  Form->Fixed->SetFocus();
  Send(Fixed, WM_IME_CHAR, L'x', 1);
  EXPECT_EQ(TextOf(Fixed), L"read only\r\n");
}

}  // namespace
