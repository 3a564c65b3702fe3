// The program's window: its layout and look from the stored description, the
// initial log, resizing, and each button running its command, including a
// command that fails on a processor trap.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include "app/DemoForm.h"
#include "app/StackView.h"
#include "rtl/errors.h"
#include "faults/faults.h"
#include "forms/forms.h"
#include "rtl/sysutils.h"
#include "scenarios/log_columns.h"
#include "scenarios/observer.h"
#include "scenarios/run_record.h"
#include "simd/kernels.h"
#include "stack/alloca.h"
#if !defined(_WIN32)
#include "stack/thread_record.h"
#endif
#include "tests/support/run_output.h"
#include "tests/support/startup.h"
#include "tests/support/window.h"

namespace {

using namespace platform;
using testing::StartsWith;
using window_test::Rect;

// As the program's start-up: the floating-point setting, fault handlers, then
// the application.
const auto* const kEnvironment = testing::AddGlobalTestEnvironment(new window_test::Environment(/*FaultHandlers=*/true));

class DemoFormTest : public testing::Test {
 protected:
  void SetUp() override {
    Application->MessageBoxProbe = [this](const TShownMessageBox& Box) { Boxes.push_back(Box); };
    Application->CreateForm(DemoForm);
    ASSERT_NE(DemoForm, nullptr);
    DemoForm->Show();
    ASSERT_TRUE(window_test::WaitUntilShown(DemoForm));
  }

  void TearDown() override {
    delete DemoForm;
    DemoForm = nullptr;
    scenarios::observer = nullptr;
    Application->MessageBoxProbe = nullptr;
    Application->OnException = nullptr;
  }

  static TControl* Control(const char* Name) { return dynamic_cast<TControl*>(DemoForm->FindComponent(Name)); }

  static void RealClick(const char* Name) {
    auto* Button = dynamic_cast<TButton*>(Control(Name));
    ASSERT_NE(Button, nullptr) << Name;
    window_test::Click(Button);
  }

  static std::vector<std::string> Log() {
    std::vector<std::string> Lines;
    for (int I = 0; I < DemoForm->Memo->Lines->Count(); ++I) Lines.push_back(DemoForm->Memo->Lines->Strings(I));
    return Lines;
  }

  std::vector<TShownMessageBox> Boxes;
};

TEST_F(DemoFormTest, WindowHasItsTitleClientSizeAndAnOrdinaryFrame) {
  const window_test::WindowFacts Window = window_test::Window(DemoForm);
  ASSERT_TRUE(Window.Exists);
  EXPECT_EQ(Window.Title, "64-bit _alloca");
  EXPECT_EQ(Window.ClientWidth, 709);
  EXPECT_EQ(Window.ClientHeight, 370);
  EXPECT_TRUE(Window.TopLevel);
  EXPECT_TRUE(Window.Normal);
  EXPECT_TRUE(Window.Sizable);
  EXPECT_TRUE(Window.MinimizeButton);
  EXPECT_TRUE(Window.MaximizeButton);
  EXPECT_EQ(DemoForm->Caption(), "64-bit _alloca");
  EXPECT_EQ(Application->MainForm(), DemoForm);
  EXPECT_EQ(window_test::ShownProgramVersion(), "1.0.0.0");
}

struct Placement {
  const char* Name;
  Rect Bounds;
  const char* Caption;  // null for the memo
  TAnchors Anchors;
  int TabOrder;
};

// Printed by name: the bytes of the struct include padding, which holds no
// value (and printing it reads uninitialized memory).
void PrintTo(const Placement& P, std::ostream* Out) { *Out << P.Name; }

class DemoLayoutTest : public DemoFormTest, public testing::WithParamInterface<Placement> {};

TEST_P(DemoLayoutTest, ControlIsPlacedAsDescribed) {
  const Placement& P = GetParam();
  TControl* C = Control(P.Name);
  ASSERT_NE(C, nullptr) << P.Name;
  EXPECT_EQ(window_test::Geometry(C), P.Bounds);
  EXPECT_TRUE(window_test::Visible(C));
  EXPECT_EQ(C->Anchors(), P.Anchors);
  EXPECT_EQ(C->TabOrder(), P.TabOrder);
  if (P.Caption) {
    ASSERT_NE(dynamic_cast<TButton*>(C), nullptr);
    EXPECT_EQ(window_test::Text(C), P.Caption);
    // Buttons keep the form's font: 11 pixels.
    EXPECT_EQ(window_test::Font(C).PixelHeight, 11);
  }
}

constexpr TAnchors kAll = akLeft | akTop | akRight | akBottom;
INSTANTIATE_TEST_SUITE_P(
    Controls, DemoLayoutTest,
    testing::Values(Placement{"Memo", {8, 16, 693, 289}, nullptr, kAll, 0},
                    Placement{"btAlloca1", {8, 311, 169, 39}, "_Alloca Mixed Arith - 1", akLeft | akBottom, 1},
                    Placement{"btAlloca2", {192, 311, 169, 39}, "_Alloca Mixed Arith - 2", akLeft | akBottom, 2},
                    Placement{"btRecursive", {384, 311, 129, 39}, "_Alloca Recursive", akLeft | akBottom, 3}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(DemoFormTest, FieldsAreTheDescribedControls) {
  EXPECT_EQ(DemoForm->Memo, DemoForm->FindComponent("Memo"));
  EXPECT_EQ(DemoForm->btAlloca1, DemoForm->FindComponent("btAlloca1"));
  EXPECT_EQ(DemoForm->btAlloca2, DemoForm->FindComponent("btAlloca2"));
  EXPECT_EQ(DemoForm->btRecursive, DemoForm->FindComponent("btRecursive"));
}

TEST_F(DemoFormTest, LogIsAnEditableBlackMemoWithAquaTextAndBothScrollBars) {
  const window_test::MemoFacts Memo = window_test::Memo(DemoForm->Memo);
  EXPECT_FALSE(Memo.ReadOnly);
  EXPECT_TRUE(Memo.HorizontalScrollBar);
  EXPECT_TRUE(Memo.VerticalScrollBar);
  EXPECT_FALSE(Memo.WordWrap);
  const window_test::Colors Colors = window_test::MemoColors(DemoForm->Memo);
  EXPECT_EQ(Colors.Background, 0x000000u);
  EXPECT_EQ(Colors.Text, 0xFFFF00u);  // aqua: 0x00BBGGRR
  const window_test::FontFacts Font = window_test::Font(DemoForm->Memo);
  EXPECT_EQ(Font.PixelHeight, 13);
  EXPECT_FALSE(Font.FixedPitch) << Font.Family;  // Tahoma, or the sans-serif face standing in for it
}

TEST_F(DemoFormTest, LogStartsWithOneEmptyLine) {
  EXPECT_EQ(DemoForm->Memo->Lines->Count(), 1);
  EXPECT_EQ(DemoForm->Memo->Lines->Strings(0), "");
  EXPECT_EQ(window_test::Text(DemoForm->Memo), "\n");
}

TEST_F(DemoFormTest, TabVisitsTheLogAndTheButtonsInOrder) {
  ASSERT_TRUE(window_test::Activate(DemoForm));
  DemoForm->Memo->SetFocus();
  for (const char* Name : {"btAlloca1", "btAlloca2", "btRecursive", "Memo"}) {
    ASSERT_NO_FATAL_FAILURE(window_test::Press(window_test::Key::Tab));
    TControl* Focused = window_test::FocusedControl(DemoForm);
    ASSERT_NE(Focused, nullptr);
    EXPECT_EQ(Focused->Name(), Name);
  }
  EXPECT_EQ(window_test::Text(DemoForm->Memo), "\n");  // Tab typed nothing into the log
}

// Enter and Space each click the focused button, reached with Tab from the
// log; the focused button is drawn otherwise than when it has no focus.
struct KeyOnButton {
  window_test::Key Key;
  const char* Button;
  int Tabs;  // from the log
};

std::string Name(const KeyOnButton& K) {
  return std::string(K.Key == window_test::Key::Enter ? "Enter" : "Space") + "_" + K.Button;
}
void PrintTo(const KeyOnButton& K, std::ostream* Out) { *Out << Name(K); }

class DemoKeyTest : public DemoFormTest, public testing::WithParamInterface<KeyOnButton> {};

TEST_P(DemoKeyTest, ClicksTheFocusedButton) {
  const KeyOnButton& K = GetParam();
  ASSERT_TRUE(window_test::Activate(DemoForm));
  DemoForm->Memo->SetFocus();
  for (int I = 0; I < K.Tabs; ++I) ASSERT_NO_FATAL_FAILURE(window_test::Press(window_test::Key::Tab));
  TControl* Focused = window_test::FocusedControl(DemoForm);
  ASSERT_NE(Focused, nullptr);
  ASSERT_EQ(Focused->Name(), K.Button);
  ASSERT_EQ(Log().size(), 1u);
  ASSERT_NO_FATAL_FAILURE(window_test::Press(K.Key));
  const std::vector<std::string> Lines = Log();
  ASSERT_GT(Lines.size(), 1u) << "the key did not click " << K.Button;
  const std::vector<std::string> Run(Lines.begin() + 1, Lines.end());
  if (std::string(K.Button) == "btRecursive") EXPECT_EQ(test_support::RecursiveRunProblem(Run), "");
  else EXPECT_EQ(test_support::MixedRunProblem(Run), "");
  EXPECT_EQ(window_test::FocusedControl(DemoForm), Focused) << "the focus stays on the button";
  EXPECT_TRUE(Boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(Keys, DemoKeyTest,
                         testing::Values(KeyOnButton{window_test::Key::Enter, "btAlloca1", 1},
                                         KeyOnButton{window_test::Key::Enter, "btAlloca2", 2},
                                         KeyOnButton{window_test::Key::Enter, "btRecursive", 3},
                                         KeyOnButton{window_test::Key::Space, "btAlloca1", 1},
                                         KeyOnButton{window_test::Key::Space, "btAlloca2", 2},
                                         KeyOnButton{window_test::Key::Space, "btRecursive", 3}),
                         [](const testing::TestParamInfo<KeyOnButton>& Info) { return Name(Info.param); });

TEST_F(DemoFormTest, TheFocusedButtonShowsItsFocus) {
  ASSERT_TRUE(window_test::Activate(DemoForm));
  DemoForm->Memo->SetFocus();
  const std::vector<std::uint32_t> Unfocused = window_test::Picture(DemoForm->btAlloca1);
  ASSERT_FALSE(Unfocused.empty());
  ASSERT_NO_FATAL_FAILURE(window_test::Press(window_test::Key::Tab));
  ASSERT_EQ(window_test::FocusedControl(DemoForm), DemoForm->btAlloca1);
  const std::vector<std::uint32_t> Focused = window_test::Picture(DemoForm->btAlloca1);
  ASSERT_EQ(Focused.size(), Unfocused.size());
  EXPECT_NE(Focused, Unfocused) << "the button looks the same with the focus as without";
  ASSERT_NO_FATAL_FAILURE(window_test::Press(window_test::Key::Tab));
  EXPECT_EQ(window_test::Picture(DemoForm->btAlloca1), Unfocused) << "the focus mark stays after the focus left";
}

// The log's columns, as its native control lays them out in the face that
// stands in for the one described: the widest fields the commands can print
// fit their columns, no two fields of a line touch, and the fields of a
// table stand in the same columns as its header's. Among the rows: a run
// whose float table divides the largest operand by a divisor that gives a
// quotient of as many digits as the "Div" column holds.
TEST_F(DemoFormTest, LogColumnsNeverTouch) {
  constexpr int kApart = 4;  // pixels at least between two fields
  const std::vector<int> Stops = DemoForm->Memo->TabStops();
  ASSERT_GE(Stops.size(), 9u);
  TStrings& Log = *DemoForm->Memo->Lines;
  // A table of the widest values of every digit, and of the words.
  const char* const Row = "%2d\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f";
  std::vector<std::string> Table = {"i\ta\tb\tAdd\tSub\tMul\tDiv\tAbs\tNeg"};
  for (int Digit = 0; Digit <= 9; ++Digit) {
    const double V = -Digit * 11.111;
    Table.push_back(Format(Row, {8, V, V, V, V, V, V, V, V}));
  }
  const double NaN = std::numeric_limits<double>::quiet_NaN(), Inf = std::numeric_limits<double>::infinity();
  Table.push_back(Format(Row, {8, NaN, -Inf, NaN, -Inf, NaN, -Inf, NaN, -Inf}));
  Table.push_back("");
  Table.push_back("i\ta\tb\tMin\tMax\tSqrt a\tHorAdd\tHorSub");
  Table.push_back(Format("%2d\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f", {8, NaN, -Inf, NaN, -Inf, NaN, -Inf, NaN}));
  const int First = Log.Count();
  for (const std::string& Line : Table) Log.Add(Line);
  TMemo::FlushAllLines();
  // Runs of the commands as they print, the first with row 4 of its float
  // table set to the largest operand over a divisor that gives a quotient
  // just inside the column's bound.
  constexpr float kDividend = -5, kDivisor = 5 / static_cast<float>(scenarios::kQuotientBound - 1);
  const std::string Quotient = Format("%.3f", {double{kDividend / kDivisor}});
  ASSERT_EQ(Quotient.size(), scenarios::WidestQuotient().size()) << Quotient;
  class WideQuotient final : public scenarios::Observer {
   public:
    void At(scenarios::Point P, std::uintptr_t Value, void* Data) override {
      if (P == scenarios::Point::Block && Value == 2) A = static_cast<float*>(Data);
      if (P == scenarios::Point::OperandsFilled && Value == 2) {
        A[3] = kDividend;
        static_cast<float*>(Data)[3] = kDivisor;
      }
    }
    float* A = nullptr;
  } Wide;
  scenarios::observer = &Wide;
  ASSERT_NO_FATAL_FAILURE(RealClick("btAlloca1"));
  scenarios::observer = nullptr;
  ASSERT_NO_FATAL_FAILURE(RealClick("btAlloca2"));
  bool Printed = false;
  for (int I = First; I < Log.Count(); ++I) Printed |= Log.Strings(I).find("\t" + Quotient + "\t") != std::string::npos;
  ASSERT_TRUE(Printed) << "a row with the quotient " << Quotient;

  std::vector<window_test::Span> Header;  // of the table the line belongs to
  for (int I = First; I < Log.Count(); ++I) {
    const std::string Line = Log.Strings(I);
    SCOPED_TRACE("line " + std::to_string(I) + ": " + Line);
    const std::vector<window_test::Span> Spans = window_test::FieldSpans(DemoForm->Memo, I);
    ASSERT_EQ(Spans.size(), static_cast<std::size_t>(std::count(Line.begin(), Line.end(), '\t') + 1));
    for (std::size_t K = 1; K < Spans.size(); ++K)
      EXPECT_GE(Spans[K].Begin - Spans[K - 1].End, kApart) << "fields " << K - 1 << " and " << K;
    if (Line.starts_with("i\t")) {
      Header = Spans;
      continue;
    }
    if (Spans.size() != Header.size()) {
      Header.clear();  // the table ended
      continue;
    }
    for (std::size_t K = 0; K < Spans.size(); ++K) {
      const int Column = Stops[K] - (K ? Stops[K - 1] : 0);
      EXPECT_LT(Spans[K].End - Spans[K].Begin, Column) << "field " << K << " is wider than its column";
      EXPECT_EQ(Spans[K].Begin, Header[K].Begin) << "field " << K << " out of its column";
    }
  }
}

struct ClientSize {
  int Width, Height;
};

class DemoResizeTest : public DemoFormTest, public testing::WithParamInterface<ClientSize> {};

TEST_P(DemoResizeTest, LogGrowsAndShrinksButtonsStayBottomLeft) {
  const auto [W, H] = GetParam();
  ASSERT_NO_FATAL_FAILURE(window_test::ResizeByWindowSystem(DemoForm, W, H));
  const window_test::WindowFacts Window = window_test::Window(DemoForm);
  ASSERT_EQ(Window.ClientWidth, W);
  ASSERT_EQ(Window.ClientHeight, H);
  EXPECT_EQ(window_test::Geometry(Control("Memo")), (Rect{8, 16, W - 16, H - 81}));
  EXPECT_EQ(window_test::Geometry(Control("btAlloca1")), (Rect{8, H - 59, 169, 39}));
  EXPECT_EQ(window_test::Geometry(Control("btAlloca2")), (Rect{192, H - 59, 169, 39}));
  EXPECT_EQ(window_test::Geometry(Control("btRecursive")), (Rect{384, H - 59, 129, 39}));
}

INSTANTIATE_TEST_SUITE_P(Sizes, DemoResizeTest,
                         testing::Values(ClientSize{1000, 700}, ClientSize{600, 300}, ClientSize{709, 800},
                                         ClientSize{1200, 370}),
                         [](const testing::TestParamInfo<ClientSize>& Info) {
                           return std::to_string(Info.param.Width) + "x" + std::to_string(Info.param.Height);
                         });

// Shrunk by the window system as far as it will go, the window keeps the
// three buttons whole inside its client area and a log of several lines
// above them.
class DemoMinimumSizeTest : public DemoFormTest, public testing::WithParamInterface<ClientSize> {};

TEST_P(DemoMinimumSizeTest, KeepsTheButtonsAndSomeOfTheLogInView) {
  const auto [W, H] = GetParam();
  ASSERT_NO_FATAL_FAILURE(window_test::ResizeByWindowSystem(DemoForm, W, H));
  const window_test::WindowFacts Window = window_test::Window(DemoForm);
  EXPECT_EQ(Window.ClientWidth, std::max(W, 521));
  EXPECT_EQ(Window.ClientHeight, std::max(H, 200));
  for (const char* Name : {"btAlloca1", "btAlloca2", "btRecursive"}) {
    const Rect B = window_test::Geometry(Control(Name));
    EXPECT_EQ(B.Width, Name == std::string("btRecursive") ? 129 : 169) << Name;
    EXPECT_EQ(B.Height, 39) << Name;
    EXPECT_LE(B.Left + B.Width, Window.ClientWidth - 8) << Name << " cut off at the right";
    EXPECT_LE(B.Top + B.Height, Window.ClientHeight - 8) << Name << " cut off at the bottom";
  }
  const Rect Log = window_test::Geometry(Control("Memo"));
  EXPECT_GE(Log.Height, 6 * 13 + 30) << "fewer than six lines of the log in view";
  EXPECT_LE(Log.Top + Log.Height, window_test::Geometry(Control("btAlloca1")).Top);
}

INSTANTIATE_TEST_SUITE_P(Sizes, DemoMinimumSizeTest,
                         testing::Values(ClientSize{100, 50}, ClientSize{400, 370}, ClientSize{709, 120},
                                         ClientSize{521, 200}),
                         [](const testing::TestParamInfo<ClientSize>& Info) {
                           return std::to_string(Info.param.Width) + "x" + std::to_string(Info.param.Height);
                         });

TEST_F(DemoFormTest, FormCreateSeedsTheRandomGenerator) {
  delete DemoForm;
  RandSeed = 0;
  Application->CreateForm(DemoForm);
  EXPECT_NE(RandSeed, 0u);
}

TEST_F(DemoFormTest, RecursiveButtonAppendsARunBelowTheEarlierOutput) {
  ASSERT_NO_FATAL_FAILURE(RealClick("btRecursive"));
  std::vector<std::string> First = Log();
  ASSERT_GE(First.size(), 4u);
  EXPECT_EQ(First[0], "");
  EXPECT_EQ(test_support::RecursiveRunProblem({First.begin() + 1, First.end()}), "");

  ASSERT_NO_FATAL_FAILURE(RealClick("btRecursive"));
  std::vector<std::string> Both = Log();
  ASSERT_GT(Both.size(), First.size());
  EXPECT_TRUE(std::equal(First.begin(), First.end(), Both.begin()));
  EXPECT_EQ(test_support::RecursiveRunProblem({Both.begin() + static_cast<std::ptrdiff_t>(First.size()), Both.end()}), "");
  EXPECT_TRUE(Boxes.empty());
}

#ifdef _WIN32
// The log appends with its own drawing held back and then draws what changed
// (backend_win32_controls.cpp): after every click what is on screen, the
// text and both scroll bars, is what drawing the whole log again gives, and
// the newest line is in view. (The clicks move the button's focus mark
// nowhere near the log; the log, unfocused, shows no caret.)
TEST_F(DemoFormTest, AfterEveryClickTheLogOnScreenIsWhatARepaintDrawsWithTheNewestLineInView) {
  const char* const Buttons[] = {"btAlloca1", "btRecursive", "btAlloca2"};
  for (int Click = 1; Click <= 24; ++Click) {
    SCOPED_TRACE("click " + std::to_string(Click));
    ASSERT_NO_FATAL_FAILURE(RealClick(Buttons[Click % 3]));
    EXPECT_TRUE(window_test::LastLineInView(DemoForm->Memo));
    const std::vector<std::uint32_t> Shown = window_test::WindowPictureAsShown(DemoForm->Memo);
    ASSERT_FALSE(Shown.empty());
    EXPECT_TRUE(Shown == window_test::WindowPictureRedrawn(DemoForm->Memo)) << "stale pixels in the log";
  }
  EXPECT_TRUE(Boxes.empty());
}
#endif

class MixedButtonTest : public DemoFormTest, public testing::WithParamInterface<const char*> {};

// Two clicks: two whole runs below the empty line, the first kept.
TEST_P(MixedButtonTest, AppendsItsFourSectionsAfterTheEmptyLine) {
  ASSERT_NO_FATAL_FAILURE(RealClick(GetParam()));
  std::vector<std::string> Lines = Log();
  ASSERT_EQ(Lines.size(), 27u);
  EXPECT_EQ(Lines[0], "");
  EXPECT_EQ(Lines[1], "1. Allocate an array of 10000 integers (4-byte alignment).");
  EXPECT_EQ(Lines[2], "Sum=49995000");
  EXPECT_THAT(Lines.back(), StartsWith("v1[3]: "));
  EXPECT_EQ(test_support::MixedRunProblem({Lines.begin() + 1, Lines.end()}), "");
  ASSERT_NO_FATAL_FAILURE(RealClick(GetParam()));
  const std::vector<std::string> Both = Log();
  ASSERT_EQ(Both.size(), 53u);
  EXPECT_TRUE(std::equal(Lines.begin(), Lines.end(), Both.begin()));
  EXPECT_EQ(test_support::MixedRunProblem({Both.begin() + 27, Both.end()}), "");
  EXPECT_TRUE(Boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(Buttons, MixedButtonTest, testing::Values("btAlloca1", "btAlloca2"));

// The event loop's stack pointer is where it was after every command. The
// handler's frame, as the record has it, lies between the handler's stack
// pointer and the event loop's, its top where a call leaves the stack
// pointer (a multiple of 16).
class ClickStackTest : public DemoFormTest, public testing::WithParamInterface<const char*> {};

TEST_P(ClickStackTest, LeavesTheEventLoopStackPointerUnchanged) {
  auto* Button = dynamic_cast<TButton*>(Control(GetParam()));
  ASSERT_NE(Button, nullptr);
  const window_test::AroundClick Around = window_test::ClickMeasuringStack(Button);
  EXPECT_EQ(Around.After, Around.Before);
  EXPECT_LT(scenarios::LastRun.StackAtStart, scenarios::LastRun.FrameTop);
  EXPECT_LT(scenarios::LastRun.FrameTop, Around.Before);
  EXPECT_EQ(scenarios::LastRun.FrameTop % 16, 0u);
  EXPECT_GT(DemoForm->Memo->Lines->Count(), 1);
  EXPECT_TRUE(Boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(Buttons, ClickStackTest, testing::Values("btAlloca1", "btAlloca2", "btRecursive"));

// ---------------------------------------------------------------------------
// A fault in a click, one table: fault kind x command x how it is reported.
// Each case faults twice in a row and checks every time that the fault is
// reported once, by its exception and message, the window stays, the lines so
// far stay (a recursive run writes its lines on the way back: none), the
// explicit release of "- 2" is skipped, the event loop's stack pointer is
// where it was, and the start-up setting is in force with no trap flag left;
// then a run under a chosen seed prints exactly what that seed gives.

// A block far larger than any stack: the probing strikes the end of the
// reservation.
ALLOCA_OWNER void ExhaustTheStack() {
  ALLOCA_FRAME();
  void* Block = stack::_alloca(1u << 30, 16, nullptr);
  asm volatile("" : : "r"(Block) : "memory");
}

enum class FaultKind { ZeroDivisor, StackOverflow };
enum class ReportedBy { OnException, MessageBox };

struct FaultInClick {
  FaultKind Kind;
  const char* Button;
  ReportedBy Report;
};

std::string Name(const FaultInClick& C) {
  return std::string(C.Kind == FaultKind::ZeroDivisor ? "ZeroDivisor" : "StackOverflow") + "_" + C.Button + "_" +
         (C.Report == ReportedBy::OnException ? "OnException" : "MessageBox");
}
void PrintTo(const FaultInClick& C, std::ostream* Out) { *Out << Name(C); }

// Forces the fault where the command first has live blocks of its own:
// section 2's operands (a zero into B[3]) or a recursive level's block.
class ForceFault final : public scenarios::Observer {
 public:
  explicit ForceFault(FaultKind K) : Kind(K) { scenarios::observer = this; }
  ~ForceFault() { scenarios::observer = nullptr; }
  void At(scenarios::Point P, std::uintptr_t Value, void* Data) override {
    if (P == scenarios::Point::TotalBeforeRelease) Released = true;
    const bool Mixed = P == scenarios::Point::OperandsFilled && Value == 2;
    if (Kind == FaultKind::ZeroDivisor && Mixed) static_cast<float*>(Data)[3] = 0.0f;
    if (Kind == FaultKind::StackOverflow && (Mixed || P == scenarios::Point::LevelFilled)) ExhaustTheStack();
  }
  FaultKind Kind;
  bool Released = false;
};

class FaultInClickTest : public DemoFormTest, public testing::WithParamInterface<FaultInClick> {};

TEST_P(FaultInClickTest, IsReportedEachTimeAndTheNextRunIsRight) {
  const FaultInClick& C = GetParam();
  const bool Recursive = std::string(C.Button) == "btRecursive";
  auto* Button = dynamic_cast<TButton*>(Control(C.Button));
  ASSERT_NE(Button, nullptr);
  struct Reported {
    TObject* Sender;
    std::string What;
    bool ZeroDivide, Overflow;
  };
  std::vector<Reported> Reports;
  if (C.Report == ReportedBy::OnException)
    Application->OnException = [&](TObject* Sender, const std::exception& E) {
      Reports.push_back({Sender, E.what(), dynamic_cast<const EZeroDivide*>(&E) != nullptr,
                         dynamic_cast<const EStackOverflow*>(&E) != nullptr});
    };
  const std::string Message =
      C.Kind == FaultKind::ZeroDivisor ? "Floating point division by zero" : "Stack overflow";

  for (std::size_t Run = 1; Run <= 2; ++Run) {
    SCOPED_TRACE("fault " + std::to_string(Run));
    const std::size_t First = Log().size();
    window_test::AroundClick Around{};
    bool Released = false;
    {
      ForceFault Force(C.Kind);
      Around = window_test::ClickMeasuringStack(Button);
      Released = Force.Released;
    }
    if (C.Report == ReportedBy::OnException) {
      ASSERT_EQ(Reports.size(), Run);
      EXPECT_TRUE(Boxes.empty());
      EXPECT_EQ(Reports.back().Sender, Button);
      EXPECT_EQ(Reports.back().What.rfind(Message, 0), 0u) << Reports.back().What;
      EXPECT_EQ(Reports.back().ZeroDivide, C.Kind == FaultKind::ZeroDivisor);
      EXPECT_EQ(Reports.back().Overflow, C.Kind == FaultKind::StackOverflow);
    } else {
      ASSERT_EQ(Boxes.size(), Run);
      EXPECT_EQ(Boxes.back().Text.rfind(Message, 0), 0u) << Boxes.back().Text;
      EXPECT_TRUE(Boxes.back().Visible);
      EXPECT_TRUE(Boxes.back().Modal);
    }
    EXPECT_TRUE(DemoForm->Visible());
    EXPECT_FALSE(Released) << "the explicit release is skipped";
    EXPECT_EQ(Around.After, Around.Before);
    const std::vector<std::string> Lines = Log();
    const std::vector<std::string> Partial(Lines.begin() + static_cast<std::ptrdiff_t>(First), Lines.end());
    if (Recursive) {
      EXPECT_TRUE(Partial.empty()) << "a recursive run writes its lines on the way back";
    } else {
      EXPECT_EQ(Partial, (std::vector<std::string>{"1. Allocate an array of 10000 integers (4-byte alignment).",
                                                   "Sum=49995000", ""}));
    }
    // (As read back after the start-up setting: valgrind keeps no masks.)
    EXPECT_EQ(GetMXCSR() & ~test_support::kMXCSRFlags, window_test::StartupMXCSR & ~test_support::kMXCSRFlags);
    EXPECT_EQ(GetMXCSR() & test_support::kZeroDivideFlag, 0u) << "no divide-by-zero flag left over";
  }

  RandSeed = 99;
  const std::size_t First = Log().size();
  const std::vector<std::string> Expected = Recursive ? std::vector<std::string>{} : test_support::ExpectedMixedLines();
  ASSERT_NO_FATAL_FAILURE(RealClick(C.Button));
  const std::vector<std::string> Lines = Log();
  const std::vector<std::string> Next(Lines.begin() + static_cast<std::ptrdiff_t>(First), Lines.end());
  if (Recursive) EXPECT_EQ(test_support::RecursiveRunProblem(Next), "");
  else EXPECT_EQ(Next, Expected);
  EXPECT_EQ(Reports.size() + Boxes.size(), 2u) << "the next run reports nothing";
}

std::vector<FaultInClick> AllFaultsInClicks() {
  std::vector<FaultInClick> Cases;
  for (FaultKind Kind : {FaultKind::ZeroDivisor, FaultKind::StackOverflow})
    for (const char* Button : {"btAlloca1", "btAlloca2", "btRecursive"})
      for (ReportedBy Report : {ReportedBy::OnException, ReportedBy::MessageBox})
        if (Kind == FaultKind::StackOverflow || std::string(Button) != "btRecursive")  // it divides nothing
          Cases.push_back({Kind, Button, Report});
  return Cases;
}

INSTANTIATE_TEST_SUITE_P(Table, FaultInClickTest, testing::ValuesIn(AllFaultsInClicks()),
                         [](const testing::TestParamInfo<FaultInClick>& Info) { return Name(Info.param); });

}  // namespace

// ---------------------------------------------------------------------------
// The stack view: opened with F2 from the main window, one band per block the
// last command took, as the allocator returned them, after every command,
// also after a run that failed; its picture saved as a PNG file.

namespace {

using Band = TStackBand::TKind;

// The blocks of the view's model against the record of the last run.
void ExpectOneBandPerBlock(const TStackModel& Model) {
  std::vector<const TStackBand*> Blocks;
  for (const TStackBand& B : Model.Bands)
    if (B.Kind == Band::Block) Blocks.push_back(&B);
  ASSERT_EQ(Blocks.size(), static_cast<std::size_t>(scenarios::LastRun.Count));
  for (std::size_t K = 0; K < Blocks.size(); ++K) {
    const scenarios::BlockRecord& R = scenarios::LastRun.Blocks[K];
    EXPECT_EQ(Blocks[K]->Low, R.Address) << "block " << K;
    EXPECT_EQ(Blocks[K]->High - Blocks[K]->Low, R.Size) << "block " << K;
    EXPECT_EQ(Blocks[K]->Failed, !scenarios::LastRun.Finished);
    if (K > 0) EXPECT_LE(Blocks[K]->High, Blocks[K - 1]->Low) << "each block below the one before";
  }
  // Drawn: one box per band.
  const std::vector<TStackShape> Shapes = LayOutStackView(Model, TStackView::kWidth, TStackView::kHeight, TStackView::TextWidth);
  std::size_t Boxes = 0;
  for (const TStackShape& S : Shapes) Boxes += S.Band >= 0 && !S.Whole;
  std::size_t Drawn = 0;
  for (const TStackBand& B : Model.Bands) Drawn += B.Kind != Band::Probed;
  EXPECT_EQ(Boxes, Drawn);
}

class StackViewTest : public DemoFormTest {};

TEST_F(StackViewTest, F2OpensItAndItFollowsEveryCommand) {
  ASSERT_TRUE(window_test::Activate(DemoForm));
  DemoForm->btAlloca1->SetFocus();
  ASSERT_NO_FATAL_FAILURE(window_test::Press(window_test::Key::F2));
  EXPECT_TRUE(TStackView::Instance().Visible());
  EXPECT_EQ(Log().size(), 1u) << "F2 ran no command";
  for (const char* Button : {"btAlloca1", "btAlloca2", "btRecursive"}) {
    SCOPED_TRACE(Button);
    ASSERT_NO_FATAL_FAILURE(RealClick(Button));
    const TStackModel& Model = TStackView::Instance().Model();
    EXPECT_TRUE(Model.Finished);
    EXPECT_EQ(Model.Which, std::string(Button) == "btRecursive" ? scenarios::Command::Recursive
                           : std::string(Button) == "btAlloca2" ? scenarios::Command::MixedArith2
                                                                : scenarios::Command::MixedArith1);
    ASSERT_TRUE(Model.Stack.Known);
    EXPECT_LE(Model.Stack.ReservationEnd, Model.Stack.End);
    EXPECT_LE(Model.Stack.ReservationEnd, Model.Stack.Committed);  // (Windows may have committed below End)
    EXPECT_LT(Model.Stack.Committed, scenarios::LastRun.Blocks[0].Address) << "the blocks lie in committed pages";
    EXPECT_LT(scenarios::LastRun.Blocks[0].Address, Model.Stack.Top);
    ExpectOneBandPerBlock(Model);
    ASSERT_FALSE(Model.Bands.empty());
    EXPECT_EQ(Model.Bands.front().Kind, Band::Frame) << "the handler's frame, on top";
    EXPECT_EQ(Model.Bands.front().High, scenarios::LastRun.FrameTop);
    EXPECT_EQ(Model.Bands.front().Low, scenarios::LastRun.StackAtStart);
    std::size_t Homes = 0;
    for (const TStackBand& B : Model.Bands) Homes += B.Kind == Band::HomeArea;
    EXPECT_EQ(Homes, scenarios::kHomeAreaBelowBlock ? static_cast<std::size_t>(scenarios::LastRun.Count) : 0u);
  }
  const std::string Path = testing::TempDir() + "stack_view.png";
  ASSERT_TRUE(TStackView::Instance().SaveToPNG(Path));
  std::FILE* File = std::fopen(Path.c_str(), "rb");
  ASSERT_NE(File, nullptr);
  unsigned char Signature[8] = {};
  EXPECT_EQ(std::fread(Signature, 1, 8, File), 8u);
  std::fclose(File);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(Signature), 8), "\x89PNG\r\n\x1a\n");
}

#if defined(_WIN32)
// The main window's system menu ends with the view's item, after a
// separator, showing its key; choosing it opens the view and runs no
// command.
TEST_F(StackViewTest, TheSystemMenuItemOpensIt) {
  window_test::CloseWindowTitled("64-bit _alloca: the stack");  // open from an earlier test
  ASSERT_FALSE(TStackView::Instance().Visible());
  const std::vector<window_test::MenuItem> Menu = window_test::SystemMenu(DemoForm);
  ASSERT_FALSE(Menu.empty());
  const window_test::MenuItem& Item = Menu.back();
  EXPECT_EQ(Item.Text, "Stack view\tF2");
  EXPECT_TRUE(Item.Enabled);
  EXPECT_GE(Item.Id, 0x1000u) << "a command of the program's own, not one of the system's (SC_*)";
  EXPECT_LT(Item.Id, 0xF000u);
  ASSERT_NO_FATAL_FAILURE(window_test::ChooseFromSystemMenu(DemoForm, Item.Id));
  EXPECT_TRUE(TStackView::Instance().Visible());
  EXPECT_EQ(Log().size(), 1u) << "the item ran no command";
  // And it follows the commands run after it.
  ASSERT_NO_FATAL_FAILURE(RealClick("btAlloca2"));
  EXPECT_EQ(TStackView::Instance().Model().Which, scenarios::Command::MixedArith2);
}

// The view's window carries the program's icon, as the main window does.
TEST_F(StackViewTest, ItsWindowHasTheProgramsIcon) {
  TStackView::Instance().Show();
  bool Large = false, Small = false;
  ASSERT_TRUE(window_test::ClassIconOfWindowTitled("64-bit _alloca: the stack", Large, Small));
  EXPECT_TRUE(Large);
  EXPECT_TRUE(Small);
}
#endif

// A trap and an overflow in the command before: the view shows the blocks of
// the failed run as far as it went, marked, and the next run whole.
TEST_F(StackViewTest, ShowsAFailedRunAsFarAsItWentAndTheNextRunWhole) {
  TStackView::Instance().Show();
  {
    ForceFault Force(FaultKind::ZeroDivisor);
    ASSERT_NO_FATAL_FAILURE(RealClick("btAlloca1"));
  }
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_FALSE(TStackView::Instance().Model().Finished);
  EXPECT_EQ(scenarios::LastRun.Count, 4) << "the trap came after section 2's blocks";
  ExpectOneBandPerBlock(TStackView::Instance().Model());
  {
    ForceFault Force(FaultKind::StackOverflow);
    ASSERT_NO_FATAL_FAILURE(RealClick("btRecursive"));
  }
  ASSERT_EQ(Boxes.size(), 2u);
  EXPECT_FALSE(TStackView::Instance().Model().Finished);
  EXPECT_EQ(scenarios::LastRun.Count, 1) << "the first level's block, then the overflow";
  ExpectOneBandPerBlock(TStackView::Instance().Model());
  ASSERT_NO_FATAL_FAILURE(RealClick("btAlloca2"));
  EXPECT_TRUE(TStackView::Instance().Model().Finished);
  EXPECT_EQ(scenarios::LastRun.Count, 10);
  ExpectOneBandPerBlock(TStackView::Instance().Model());
  EXPECT_TRUE(TStackView::Instance().SaveToPNG(testing::TempDir() + "stack_view_after_faults.png"));
}

// The view's texts after each kind of run, in the window's size and in the
// least size: every text lies inside the view, is as wide as the toolkit
// draws it, meets no other text and no box, and every label of the model is
// shown whole.
struct ViewRun {
  const char* Name;
  void (*Run)();
};
void PrintTo(const ViewRun& R, std::ostream* Out) { *Out << R.Name; }

// A seed whose run of "_Alloca Recursive" has its most levels (21 to 0).
std::uint64_t SeedOfTheDeepestRecursion() {
  for (std::uint64_t Seed = 0;; ++Seed) {
    platform::RandSeed = Seed;
    if (platform::Random() >= 0.975) return Seed;  // N = round(20 x) + 1 = 21
  }
}

void Click(const char* Button) { ASSERT_NO_FATAL_FAILURE(window_test::Click(dynamic_cast<TButton*>(DemoForm->FindComponent(Button)))); }

const ViewRun kViewRuns[] = {
    {"MixedArith1", [] { Click("btAlloca1"); }},
    {"MixedArith2", [] { Click("btAlloca2"); }},
    {"Recursive", [] {
       platform::RandSeed = SeedOfTheDeepestRecursion();
       Click("btRecursive");
       ASSERT_EQ(scenarios::LastRun.Count, 22);
     }},
    {"MixedArith1StoppedByAZeroDivisor", [] {
       ForceFault Force(FaultKind::ZeroDivisor);
       Click("btAlloca1");
     }},
    {"RecursiveStoppedByAStackOverflow", [] {
       platform::RandSeed = SeedOfTheDeepestRecursion();
       ForceFault Force(FaultKind::StackOverflow);
       Click("btRecursive");
     }},
#if !defined(_WIN32)
    // The allocator itself refuses level 18: the end of the thread's
    // reservation is moved up to just below level 19's block.
    {"RecursiveRefusedByTheAllocator", [] {
       struct Cut final : scenarios::Observer {
         std::uintptr_t KeptEnd = 0;
         int Filled = 0;
         void At(scenarios::Point P, std::uintptr_t, void* Data) override {
           if (P == scenarios::Point::LevelFilled && ++Filled == 3)
             KeptEnd = stack::SetReservationEndForTesting(reinterpret_cast<std::uintptr_t>(Data) - 64);
         }
       } Cut;
       platform::RandSeed = SeedOfTheDeepestRecursion();
       scenarios::observer = &Cut;
       Click("btRecursive");
       scenarios::observer = nullptr;
       stack::SetReservationEndForTesting(Cut.KeptEnd);
       ASSERT_TRUE(scenarios::LastRun.Pending);
       TStackView::Instance().Update();  // drawn with the stack's real end
     }},
#endif
};

class StackViewTextTest : public StackViewTest, public testing::WithParamInterface<ViewRun> {};

bool Meet(const TStackShape& A, const TStackShape& B) {
  return A.X < B.X + B.Width && B.X < A.X + A.Width && A.Y < B.Y + B.Height && B.Y < A.Y + A.Height;
}

void ExpectTextsApartAndWhole(const TStackModel& Model, const std::vector<TStackShape>& Shapes, TStackViewSize Size) {
  ASSERT_FALSE(Shapes.empty());
  std::vector<const TStackShape*> Texts, Boxes;
  for (std::size_t I = 1; I < Shapes.size(); ++I)  // [0] is the background
    (Shapes[I].Kind == TStackShape::TKind::Text ? Texts : Boxes).push_back(&Shapes[I]);
  for (const TStackShape* T : Texts) {
    SCOPED_TRACE("\"" + T->Text + "\"");
    EXPECT_GE(T->X, 0);
    EXPECT_GE(T->Y, 0);
    EXPECT_LE(T->X + T->Width, Size.Width) << "past the right edge";
    EXPECT_LE(T->Y + T->Height, Size.Height) << "past the bottom";
    EXPECT_GE(T->Width, TStackView::TextWidth(T->Text)) << "narrower than it is drawn";
    EXPECT_FALSE(T->Text.ends_with("...")) << "shortened";
    for (const TStackShape* Other : Texts)
      if (Other < T) EXPECT_FALSE(Meet(*T, *Other)) << "meets \"" << Other->Text << "\"";
    for (const TStackShape* Box : Boxes)
      if (Box->Kind == TStackShape::TKind::Box)
        EXPECT_FALSE(Meet(*T, *Box)) << "lies on a box at (" << Box->X << ", " << Box->Y << ")";
  }
  for (const TStackBand& B : Model.Bands) {
    if (B.Kind != Band::Frame && B.Kind != Band::Block && B.Kind != Band::Refused) continue;
    EXPECT_TRUE(std::any_of(Texts.begin(), Texts.end(), [&B](const TStackShape* T) { return T->Text == B.Label; }))
        << "the label \"" << B.Label << "\" is not shown";
  }
}

// In the whole stack's column every block of the run shows at least at its
// left under the pages the run probed, which lie among them.
void ExpectBlocksInView(const TStackModel& Model, const std::vector<TStackShape>& Shapes) {
  for (std::size_t I = 0; I < Shapes.size(); ++I) {
    const TStackShape& B = Shapes[I];
    if (!B.Whole || B.Band < 0 || Model.Bands[B.Band].Kind != Band::Block) continue;
    for (std::size_t K = I + 1; K < Shapes.size(); ++K)
      if (Shapes[K].Whole && Shapes[K].Band >= 0 && Model.Bands[Shapes[K].Band].Kind == Band::Probed && Meet(B, Shapes[K]))
        EXPECT_GT(Shapes[K].X, B.X) << "block " << Model.Bands[B.Band].Block << " is covered at its left";
  }
}

// The run's column: the bands without a scale break at their left are all
// drawn to one scale (within a pixel's rounding), and those with one taller
// than that scale gives them.
void ExpectRunColumnToScale(const TStackModel& Model, const std::vector<TStackShape>& Shapes) {
  struct TDrawn {
    double Height, Bytes;
    bool Marked;
  };
  std::vector<TDrawn> Drawn;
  for (const TStackShape& B : Shapes) {
    if (B.Whole || B.Band < 0) continue;
    bool Marked = false;
    for (const TStackShape& L : Shapes)
      Marked |= L.Kind == TStackShape::TKind::Line && L.X + L.Width <= B.X && L.X >= B.X - 12 &&
                std::min(L.Y, L.Y + L.Height) >= B.Y - 4 && std::max(L.Y, L.Y + L.Height) <= B.Y + B.Height + 4 &&
                (L.Y + L.Y + L.Height) / 2 == B.Y + B.Height / 2;
    Drawn.push_back({double(B.Height), double(Model.Bands[B.Band].High - Model.Bands[B.Band].Low), Marked});
  }
  ASSERT_FALSE(Drawn.empty());
  double Least = 1e300, Most = 0, Finest = 1e300;  // pixels a byte of the unmarked bands, their fewest bytes
  for (const TDrawn& D : Drawn)
    if (!D.Marked) Least = std::min(Least, D.Height / D.Bytes), Most = std::max(Most, D.Height / D.Bytes), Finest = std::min(Finest, D.Bytes);
  if (Most > 0) EXPECT_LT(Most - Least, 1.0 / Finest) << "the unmarked bands are not to one scale";
  for (const TDrawn& D : Drawn)
    if (D.Marked && Most > 0) EXPECT_GT(D.Height + 1, Least * D.Bytes) << "a marked band of " << D.Bytes << " B is not drawn taller";
}

TEST_P(StackViewTextTest, TextsLieInsideTheViewAndApart) {
  TStackView::Instance().Show();
  ASSERT_NO_FATAL_FAILURE(GetParam().Run());
  const TStackModel& Model = TStackView::Instance().Model();
  ASSERT_NE(Model.Which, scenarios::Command::None);
  const TStackViewSize Least = LeastStackViewSize(Model, TStackView::TextWidth);
  const TStackViewSize Window = TStackView::Instance().ClientSize(), Shown = TStackView::Instance().PictureSize();
  EXPECT_GE(Shown.Width, Least.Width) << "the picture is laid out at least at the least size";
  EXPECT_GE(Shown.Height, Least.Height);
  EXPECT_EQ(Shown.Width, std::max(Window.Width, Least.Width));
  EXPECT_EQ(Shown.Height, std::max(Window.Height, Least.Height));
  const Rect Area = window_test::WorkArea();
  const TStackViewRect Frame = TStackView::Instance().FrameRect();
  EXPECT_GE(Frame.Left, Area.Left) << "the view lies in the screen's available area " << Area;
  EXPECT_GE(Frame.Top, Area.Top);
  EXPECT_LE(Frame.Left + Frame.Width, Area.Left + Area.Width);
  EXPECT_LE(Frame.Top + Frame.Height, Area.Top + Area.Height);
  {
    SCOPED_TRACE("the window's picture");
    const std::vector<TStackShape> Shapes = TStackView::Instance().Picture();
    ExpectTextsApartAndWhole(Model, Shapes, Shown);
    ExpectBlocksInView(Model, Shapes);
    ExpectRunColumnToScale(Model, Shapes);
  }
  {
    SCOPED_TRACE("the least size");
    const std::vector<TStackShape> Shapes = LayOutStackView(Model, Least.Width, Least.Height, TStackView::TextWidth);
    ExpectTextsApartAndWhole(Model, Shapes, Least);
    ExpectBlocksInView(Model, Shapes);
    ExpectRunColumnToScale(Model, Shapes);
  }
  {
    SCOPED_TRACE("a tall window");  // room for the scale of most bands
    const std::vector<TStackShape> Shapes = LayOutStackView(Model, Least.Width, 3 * Least.Height, TStackView::TextWidth);
    ExpectBlocksInView(Model, Shapes);
    ExpectRunColumnToScale(Model, Shapes);
  }
  EXPECT_TRUE(TStackView::Instance().SaveToPNG(testing::TempDir() + "stack_view_" + GetParam().Name + ".png"));
}

INSTANTIATE_TEST_SUITE_P(Runs, StackViewTextTest, testing::ValuesIn(kViewRuns),
                         [](const testing::TestParamInfo<ViewRun>& Info) { return std::string(Info.param.Name); });

// The view's figures against the log's: each recursive level's partial sum
// is the log's "Partial Accumulated Allocation" of that level.
TEST_F(StackViewTest, ALevelsPartialSumIsTheLogs) {
  TStackView::Instance().Show();
  platform::RandSeed = SeedOfTheDeepestRecursion();
  ASSERT_NO_FATAL_FAILURE(RealClick("btRecursive"));
  const std::regex Partial("Partial Level: (\\d+), Allocation Size:\\d+, Partial Accumulated Allocation=(\\d+)");
  int Levels = 0;
  for (const std::string& Line : Log()) {
    std::smatch M;
    if (!std::regex_match(Line, M, Partial)) continue;
    ++Levels;
    const std::string Prefix = "level " + M[1].str() + ": ";
    const auto Band = std::find_if(TStackView::Instance().Model().Bands.begin(), TStackView::Instance().Model().Bands.end(),
                                   [&](const TStackBand& B) { return B.Label.starts_with(Prefix); });
    ASSERT_NE(Band, TStackView::Instance().Model().Bands.end()) << Line;
    EXPECT_THAT(Band->Label, testing::HasSubstr(", partial accumulated " + M[2].str() + " B")) << Line;
  }
  EXPECT_EQ(Levels, 22);
}

// The view's numbers with the user's decimal separator, as the log's.
TEST(StackViewModel, WritesKiBWithTheLogsDecimalSeparator) {
  scenarios::RunRecord Run;
  Run.Which = scenarios::Command::MixedArith1;
  Run.Finished = true;
  Run.FrameTop = 0x20000;
  Run.StackAtStart = 0x1ff00;
  Run.Count = 1;
  Run.Blocks[0] = {0x1ff00, 0x1ff00 - 40000, 40000, 16, -1};
  const char Kept = platform::FormatSettings.DecimalSeparator;
  for (const char Separator : {',', '.'}) {
    platform::FormatSettings.DecimalSeparator = Separator;
    const TStackModel Model = BuildStackModel(Run, {});
    ASSERT_GE(Model.Bands.size(), 2u);
    EXPECT_THAT(Model.Bands[1].Label, testing::HasSubstr(std::string("40000 B (39") + Separator + "1 KiB)"));
  }
  platform::FormatSettings.DecimalSeparator = Kept;
}

// Where the view opens: beside the main window where the screen has room,
// else where it covers the least of it; always inside the available area,
// and no larger than it.
struct Placing {
  const char* Name;
  TStackViewRect Main;
  TStackViewSize View;
  TStackViewRect Area, Want;
};
void PrintTo(const Placing& P, std::ostream* Out) { *Out << P.Name; }

class StackViewPlaceTest : public testing::TestWithParam<Placing> {};

TEST_P(StackViewPlaceTest, OpensWhereItCoversTheLeastOfTheMainWindow) {
  const Placing& P = GetParam();
  const TStackViewRect At = PlaceStackView(P.Main, P.View, P.Area);
  EXPECT_EQ(At.Left, P.Want.Left);
  EXPECT_EQ(At.Top, P.Want.Top);
  EXPECT_EQ(At.Width, P.Want.Width);
  EXPECT_EQ(At.Height, P.Want.Height);
}

INSTANTIATE_TEST_SUITE_P(
    Screens, StackViewPlaceTest,
    testing::Values(
        Placing{"RightOfItOnALargeScreen", {100, 50, 725, 409}, {770, 600}, {0, 0, 1920, 1050}, {825, 50, 770, 600}},
        Placing{"LeftOfItWhenItStandsAtTheRight", {1100, 50, 725, 409}, {770, 600}, {0, 0, 1920, 1050}, {330, 50, 770, 600}},
        Placing{"BelowItWhenNeitherSideHasRoom", {300, 0, 725, 409}, {770, 500}, {0, 0, 1280, 1024}, {300, 409, 770, 500}},
        Placing{"ShiftedIntoTheAreaBesideIt", {0, 600, 725, 409}, {770, 600}, {0, 0, 1600, 1024}, {725, 424, 770, 600}},
        // 800 x 600: no room anywhere; below it covers the least.
        Placing{"SmallScreenCoversTheLeast", {0, 0, 709, 370}, {800, 560}, {0, 0, 800, 600}, {0, 40, 800, 560}},
        Placing{"NoLargerThanTheArea", {0, 0, 709, 370}, {1006, 700}, {0, 24, 800, 576}, {0, 24, 800, 576}}),
    [](const testing::TestParamInfo<Placing>& Info) { return std::string(Info.param.Name); });

// Escape closes the view; F2 brings it back.
TEST_F(StackViewTest, EscapeClosesItAndF2OpensItAgain) {
  ASSERT_TRUE(window_test::Activate(DemoForm));
  DemoForm->btAlloca1->SetFocus();
  ASSERT_NO_FATAL_FAILURE(window_test::Press(window_test::Key::F2));
  ASSERT_TRUE(TStackView::Instance().Visible());
  ASSERT_NO_FATAL_FAILURE(window_test::Press(window_test::Key::Escape));
  EXPECT_FALSE(TStackView::Instance().Visible()) << "Escape did not close it";
  ASSERT_TRUE(window_test::Activate(DemoForm));
  ASSERT_NO_FATAL_FAILURE(window_test::Press(window_test::Key::F2));
  EXPECT_TRUE(TStackView::Instance().Visible());
  EXPECT_EQ(Log().size(), 1u) << "no key ran a command";
}

}  // namespace
