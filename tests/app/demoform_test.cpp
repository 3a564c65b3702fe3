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
#include "app/command_line.h"
#include "app/stack_view.h"
#include "faults/faults.h"
#include "forms/forms.h"
#include "rtl/errors.h"
#include "rtl/runtime.h"
#include "forms/form_description.h"
#include "scenarios/commands.h"
#include "scenarios/log_columns.h"
#include "scenarios/observer.h"
#include "scenarios/run_record.h"
#include "simd/kernels.h"
#include "stack/alloca.h"
#if defined(_WIN32)
#include <windows.h>
#else
#include "stack/thread_record.h"
#endif
#include "tests/support/observer.h"
#include "tests/support/own_folder.h"
#include "tests/support/run_output.h"
#include "tests/support/startup.h"
#include "tests/support/window.h"

namespace {

using namespace forms;
using testing::StartsWith;
using window_test::Rect;

// As the program's start-up: the floating-point setting, fault handlers, then
// the application.
const auto* const kEnvironment = testing::AddGlobalTestEnvironment(new window_test::Environment(/*FaultHandlers=*/true));

class DemoFormTest : public testing::Test {
 protected:
  void SetUp() override {
    application->message_box_probe = [this](const ShownMessageBox& box) { boxes_.push_back(box); };
    application->CreateForm(DemoForm);
    ASSERT_NE(DemoForm, nullptr);
    DemoForm->Show();
    ASSERT_TRUE(window_test::WaitUntilShown(DemoForm));
  }

  void TearDown() override {
    delete DemoForm;
    DemoForm = nullptr;
    scenarios::observer = nullptr;
    application->message_box_probe = nullptr;
    application->on_exception = nullptr;
  }

  static UiControl* Control(const char* name) { return dynamic_cast<UiControl*>(DemoForm->FindChild(name)); }

  static void RealClick(const char* name) {
    auto* button = dynamic_cast<TButton*>(Control(name));
    ASSERT_NE(button, nullptr) << name;
    window_test::Click(button);
  }

  static std::vector<std::string> Log() {
    std::vector<std::string> lines;
    for (int i = 0; i < DemoForm->Memo->Lines->Count(); ++i) lines.push_back(DemoForm->Memo->Lines->LineAt(i));
    return lines;
  }

  std::vector<ShownMessageBox> boxes_;
};

TEST_F(DemoFormTest, WindowHasItsTitleClientSizeAndAnOrdinaryFrame) {
  const window_test::WindowFacts window = window_test::Window(DemoForm);
  ASSERT_TRUE(window.exists);
  EXPECT_EQ(window.title, "64-bit _alloca");
  EXPECT_EQ(window.client_width, 709);
  EXPECT_EQ(window.client_height, 370);
  EXPECT_TRUE(window.top_level);
  EXPECT_TRUE(window.normal);
  EXPECT_TRUE(window.sizable);
  EXPECT_TRUE(window.minimize_button);
  EXPECT_TRUE(window.maximize_button);
  EXPECT_EQ(DemoForm->Caption(), "64-bit _alloca");
  EXPECT_EQ(application->MainForm(), DemoForm);
  EXPECT_EQ(window_test::ShownProgramVersion(), "1.0.0.0");
}

struct Placement {
  const char* name;
  Rect bounds;
  const char* caption;  // null for the memo
  AnchorSet anchors;
  int tab_order;
};

// Printed by name: the bytes of the struct include padding, which holds no
// value (and printing it reads uninitialized memory).
void PrintTo(const Placement& p, std::ostream* out) { *out << p.name; }

class DemoLayoutTest : public DemoFormTest, public testing::WithParamInterface<Placement> {};

TEST_P(DemoLayoutTest, ControlIsPlacedAsDescribed) {
  const Placement& p = GetParam();
  UiControl* c = Control(p.name);
  ASSERT_NE(c, nullptr) << p.name;
  EXPECT_EQ(window_test::Geometry(c), p.bounds);
  EXPECT_TRUE(window_test::Visible(c));
  EXPECT_EQ(c->Anchors(), p.anchors);
  EXPECT_EQ(c->TabOrder(), p.tab_order);
  if (p.caption) {
    ASSERT_NE(dynamic_cast<TButton*>(c), nullptr);
    EXPECT_EQ(window_test::Text(c), p.caption);
    // Buttons keep the form's font: 11 pixels.
    EXPECT_EQ(window_test::Font(c).pixel_height, 11);
  }
}

constexpr AnchorSet kAll = kAnchorLeft | kAnchorTop | kAnchorRight | kAnchorBottom;
INSTANTIATE_TEST_SUITE_P(
    Controls, DemoLayoutTest,
    testing::Values(Placement{"Memo", {8, 16, 693, 289}, nullptr, kAll, 0},
                    Placement{"btAlloca1", {8, 311, 169, 39}, "_Alloca Mixed Arith - 1", kAnchorLeft | kAnchorBottom, 1},
                    Placement{
                        "btAlloca2", {192, 311, 169, 39}, "_Alloca Mixed Arith - 2", kAnchorLeft | kAnchorBottom, 2},
                    Placement{"btRecursive", {384, 311, 129, 39}, "_Alloca Recursive", kAnchorLeft | kAnchorBottom, 3}),
    [](const auto& Info) { return std::string(Info.param.name); });

// The table of commands and the form description name the same buttons: a
// command without its button, or a button that runs no command of the
// table, fails here.
TEST(CommandTable, EachCommandHasItsButtonAndEachButtonItsCommand) {
  const forms::FormObject form = forms::ReadFormDescription(DemoFormDescription());
  std::vector<std::string> buttons;
  for (const forms::FormObject& control : form.children)
    if (control.type_name == "TButton") buttons.push_back(control.name);
  for (const scenarios::CommandEntry& command : scenarios::kCommands) {
    SCOPED_TRACE(std::string(command.button));
    EXPECT_NE(command.id, scenarios::Command::kNone);
    EXPECT_EQ(scenarios::FindCommand(command.id), &command) << "one entry per command";
    EXPECT_EQ(scenarios::FindCommand(command.button), &command) << "one command per button";
    EXPECT_NE(std::find(buttons.begin(), buttons.end(), command.button), buttons.end())
        << "no button of this name in the form description";
  }
  for (const std::string& button : buttons)
    EXPECT_NE(scenarios::FindCommand(button), nullptr) << button << " runs no command";
}

// The form's fields, each bound to the control of its name: the log's, and
// every command's button's; a command whose button has no field fails.
TEST_F(DemoFormTest, FieldsAreTheDescribedControls) {
  EXPECT_EQ(DemoForm->Memo, DemoForm->FindChild("Memo"));
  EXPECT_EQ(DemoForm->BoundField("Memo"), DemoForm->Memo);
  for (const scenarios::CommandEntry& command : scenarios::kCommands) {
    ASSERT_NE(DemoForm->FindChild(command.button), nullptr) << command.button;
    EXPECT_EQ(DemoForm->BoundField(command.button), DemoForm->FindChild(command.button))
        << "no field holds the button " << command.button;
  }
  EXPECT_EQ(DemoForm->BoundField("btNone"), nullptr);
}

TEST_F(DemoFormTest, LogIsAnEditableBlackMemoWithAquaTextAndBothScrollBars) {
  const window_test::MemoFacts memo = window_test::Memo(DemoForm->Memo);
  EXPECT_FALSE(memo.read_only);
  EXPECT_TRUE(memo.horizontal_scroll_bar);
  EXPECT_TRUE(memo.vertical_scroll_bar);
  EXPECT_FALSE(memo.word_wrap);
  const window_test::Colors colors = window_test::MemoColors(DemoForm->Memo);
  EXPECT_EQ(colors.background, 0x000000u);
  EXPECT_EQ(colors.text, 0xFFFF00u);  // aqua: 0x00BBGGRR
  const window_test::FontFacts font = window_test::Font(DemoForm->Memo);
  EXPECT_EQ(font.pixel_height, 13);
  EXPECT_FALSE(font.fixed_pitch) << font.family;  // Tahoma, or the sans-serif face standing in for it
}

TEST_F(DemoFormTest, LogStartsWithOneEmptyLine) {
  EXPECT_EQ(DemoForm->Memo->Lines->Count(), 1);
  EXPECT_EQ(DemoForm->Memo->Lines->LineAt(0), "");
  EXPECT_EQ(window_test::Text(DemoForm->Memo), "\n");
}

// From the log, Tab goes to the commands' buttons in the table's order, and
// from the last back to the log.
TEST_F(DemoFormTest, TabVisitsTheLogAndTheButtonsInOrder) {
  ASSERT_TRUE(window_test::Activate(DemoForm));
  DemoForm->Memo->SetFocus();
  std::vector<std::string> order;
  for (const scenarios::CommandEntry& command : scenarios::kCommands) order.emplace_back(command.button);
  order.emplace_back("Memo");
  for (const std::string& name : order) {
    ASSERT_NO_FATAL_FAILURE(window_test::Press(window_test::Key::kTab));
    UiControl* focused = window_test::FocusedControl(DemoForm);
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(focused->Name(), name);
  }
  EXPECT_EQ(window_test::Text(DemoForm->Memo), "\n");  // Tab typed nothing into the log
}

// Enter and Space each click the focused button, reached with Tab from the
// log; the focused button is drawn otherwise than when it has no focus.
struct KeyOnButton {
  window_test::Key key;
  const char* button;
  int tabs;  // from the log
};

std::string Name(const KeyOnButton& k) {
  return std::string(k.key == window_test::Key::kEnter ? "Enter" : "Space") + "_" + k.button;
}
void PrintTo(const KeyOnButton& k, std::ostream* out) { *out << Name(k); }

class DemoKeyTest : public DemoFormTest, public testing::WithParamInterface<KeyOnButton> {};

TEST_P(DemoKeyTest, ClicksTheFocusedButton) {
  const KeyOnButton& k = GetParam();
  ASSERT_TRUE(window_test::Activate(DemoForm));
  DemoForm->Memo->SetFocus();
  for (int i = 0; i < k.tabs; ++i) ASSERT_NO_FATAL_FAILURE(window_test::Press(window_test::Key::kTab));
  UiControl* focused = window_test::FocusedControl(DemoForm);
  ASSERT_NE(focused, nullptr);
  ASSERT_EQ(focused->Name(), k.button);
  ASSERT_EQ(Log().size(), 1u);
  ASSERT_NO_FATAL_FAILURE(window_test::Press(k.key));
  const std::vector<std::string> lines = Log();
  ASSERT_GT(lines.size(), 1u) << "the key did not click " << k.button;
  const std::vector<std::string> run(lines.begin() + 1, lines.end());
  EXPECT_EQ(test_support::RunProblem(scenarios::FindCommand(k.button)->output, run), "");
  EXPECT_EQ(window_test::FocusedControl(DemoForm), focused) << "the focus stays on the button";
  EXPECT_TRUE(boxes_.empty());
}

// Each key on the button of every command, which Tab reaches in the table's
// order (the described tab order, TabVisitsTheLogAndTheButtonsInOrder).
std::vector<KeyOnButton> AllKeysOnButtons() {
  std::vector<KeyOnButton> cases;
  for (window_test::Key key : {window_test::Key::kEnter, window_test::Key::kSpace}) {
    int tabs = 0;
    for (const scenarios::CommandEntry& command : scenarios::kCommands)
      cases.push_back({key, command.button.data(), ++tabs});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Keys, DemoKeyTest, testing::ValuesIn(AllKeysOnButtons()),
                         [](const testing::TestParamInfo<KeyOnButton>& param_info) { return Name(param_info.param); });

TEST_F(DemoFormTest, TheFocusedButtonShowsItsFocus) {
  ASSERT_TRUE(window_test::Activate(DemoForm));
  DemoForm->Memo->SetFocus();
  const std::vector<std::uint32_t> unfocused = window_test::Picture(DemoForm->btAlloca1);
  ASSERT_FALSE(unfocused.empty());
  ASSERT_NO_FATAL_FAILURE(window_test::Press(window_test::Key::kTab));
  ASSERT_EQ(window_test::FocusedControl(DemoForm), DemoForm->btAlloca1);
  const std::vector<std::uint32_t> focused = window_test::Picture(DemoForm->btAlloca1);
  ASSERT_EQ(focused.size(), unfocused.size());
  EXPECT_NE(focused, unfocused) << "the button looks the same with the focus as without";
  ASSERT_NO_FATAL_FAILURE(window_test::Press(window_test::Key::kTab));
  EXPECT_EQ(window_test::Picture(DemoForm->btAlloca1), unfocused) << "the focus mark stays after the focus left";
}

// The log's columns, as its native control lays them out in the face that
// stands in for the one described: the widest fields the commands can print
// fit their columns, no two fields of a line touch, and the fields of a
// table stand in the same columns as its header's. Among the rows: a run
// whose float table divides the largest operand by a divisor that gives a
// quotient of as many digits as the "Div" column holds.
TEST_F(DemoFormTest, LogColumnsNeverTouch) {
  constexpr int kApart = 4;  // pixels at least between two fields
  const std::vector<int> stops = DemoForm->Memo->TabStops();
  ASSERT_GE(stops.size(), 9u);
  rtl::LineList& log = *DemoForm->Memo->Lines;
  // A table of the widest values of every digit, and of the words.
  const char* const row = "%2d\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f";
  std::vector<std::string> table = {"i\ta\tb\tAdd\tSub\tMul\tDiv\tAbs\tNeg"};
  for (int digit = 0; digit <= 9; ++digit) {
    const double v = -digit * 11.111;
    table.push_back(rtl::Format(row, {8, v, v, v, v, v, v, v, v}));
  }
  const double na_n = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  table.push_back(rtl::Format(row, {8, na_n, -inf, na_n, -inf, na_n, -inf, na_n, -inf}));
  table.push_back("");
  table.push_back("i\ta\tb\tMin\tMax\tSqrt a\tHorAdd\tHorSub");
  table.push_back(
      rtl::Format("%2d\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f", {8, na_n, -inf, na_n, -inf, na_n, -inf, na_n}));
  const int first = log.Count();
  for (const std::string& line : table) log.Add(line);
  TMemo::FlushAllLines();
  // Runs of the commands as they print, the first with row 4 of its float
  // table set to the largest operand over a divisor that gives a quotient
  // just inside the column's bound.
  static constexpr float kDividend = -5, kDivisor = 5 / static_cast<float>(scenarios::kQuotientBound - 1);
  const std::string quotient = rtl::Format("%.3f", {double{kDividend / kDivisor}});
  ASSERT_EQ(quotient.size(), scenarios::WidestQuotient().size()) << quotient;
  class WideQuotient final : public scenarios::Observer {
   public:
    void At(scenarios::Point p, std::uintptr_t value, void* data) override { division.At(p, value, data); }
    test_support::SectionTwoDivision division{3, kDivisor, kDividend};
  } wide;
  {
    const test_support::ObserverScope scope(&wide);
    ASSERT_NO_FATAL_FAILURE(RealClick("btAlloca1"));
  }
  ASSERT_NO_FATAL_FAILURE(RealClick("btAlloca2"));
  bool printed = false;
  for (int i = first; i < log.Count(); ++i) printed |= log.LineAt(i).find("\t" + quotient + "\t") != std::string::npos;
  ASSERT_TRUE(printed) << "a row with the quotient " << quotient;

  std::vector<window_test::Span> header;  // of the table the line belongs to
  for (int i = first; i < log.Count(); ++i) {
    const std::string line = log.LineAt(i);
    SCOPED_TRACE("line " + std::to_string(i) + ": " + line);
    const std::vector<window_test::Span> spans = window_test::FieldSpans(DemoForm->Memo, i);
    ASSERT_EQ(spans.size(), static_cast<std::size_t>(std::count(line.begin(), line.end(), '\t') + 1));
    for (std::size_t k = 1; k < spans.size(); ++k)
      EXPECT_GE(spans[k].begin - spans[k - 1].end, kApart) << "fields " << k - 1 << " and " << k;
    if (line.starts_with("i\t")) {
      header = spans;
      continue;
    }
    if (spans.size() != header.size()) {
      header.clear();  // the table ended
      continue;
    }
    for (std::size_t k = 0; k < spans.size(); ++k) {
      const int column = stops[k] - (k ? stops[k - 1] : 0);
      EXPECT_LT(spans[k].end - spans[k].begin, column) << "field " << k << " is wider than its column";
      EXPECT_EQ(spans[k].begin, header[k].begin) << "field " << k << " out of its column";
    }
  }
}

struct ClientSize {
  int width, height;
};
void PrintTo(const ClientSize& s, std::ostream* os) { *os << s.width << "x" << s.height; }

class DemoResizeTest : public DemoFormTest, public testing::WithParamInterface<ClientSize> {};

TEST_P(DemoResizeTest, LogGrowsAndShrinksButtonsStayBottomLeft) {
  const auto [W, H] = GetParam();
  ASSERT_NO_FATAL_FAILURE(window_test::ResizeByWindowSystem(DemoForm, W, H));
  const window_test::WindowFacts window = window_test::Window(DemoForm);
  ASSERT_EQ(window.client_width, W);
  ASSERT_EQ(window.client_height, H);
  EXPECT_EQ(window_test::Geometry(Control("Memo")), (Rect{8, 16, W - 16, H - 81}));
  EXPECT_EQ(window_test::Geometry(Control("btAlloca1")), (Rect{8, H - 59, 169, 39}));
  EXPECT_EQ(window_test::Geometry(Control("btAlloca2")), (Rect{192, H - 59, 169, 39}));
  EXPECT_EQ(window_test::Geometry(Control("btRecursive")), (Rect{384, H - 59, 129, 39}));
}

INSTANTIATE_TEST_SUITE_P(Sizes, DemoResizeTest,
                         testing::Values(ClientSize{1000, 700}, ClientSize{600, 300}, ClientSize{709, 800},
                                         ClientSize{1200, 370}),
                         [](const testing::TestParamInfo<ClientSize>& Info) {
                           return std::to_string(Info.param.width) + "x" + std::to_string(Info.param.height);
                         });

// Shrunk by the window system as far as it will go, the window keeps the
// three buttons whole inside its client area and a log of several lines
// above them.
class DemoMinimumSizeTest : public DemoFormTest, public testing::WithParamInterface<ClientSize> {};

TEST_P(DemoMinimumSizeTest, KeepsTheButtonsAndSomeOfTheLogInView) {
  const auto [W, H] = GetParam();
  ASSERT_NO_FATAL_FAILURE(window_test::ResizeByWindowSystem(DemoForm, W, H));
  const window_test::WindowFacts window = window_test::Window(DemoForm);
  EXPECT_EQ(window.client_width, std::max(W, 521));
  EXPECT_EQ(window.client_height, std::max(H, 200));
  for (const char* name : {"btAlloca1", "btAlloca2", "btRecursive"}) {
    const Rect b = window_test::Geometry(Control(name));
    EXPECT_EQ(b.width, name == std::string("btRecursive") ? 129 : 169) << name;
    EXPECT_EQ(b.height, 39) << name;
    EXPECT_LE(b.left + b.width, window.client_width - 8) << name << " cut off at the right";
    EXPECT_LE(b.top + b.height, window.client_height - 8) << name << " cut off at the bottom";
  }
  const Rect log = window_test::Geometry(Control("Memo"));
  EXPECT_GE(log.height, 6 * 13 + 30) << "fewer than six lines of the log in view";
  EXPECT_LE(log.top + log.height, window_test::Geometry(Control("btAlloca1")).top);
}

INSTANTIATE_TEST_SUITE_P(Sizes, DemoMinimumSizeTest,
                         testing::Values(ClientSize{100, 50}, ClientSize{400, 370}, ClientSize{709, 120},
                                         ClientSize{521, 200}),
                         [](const testing::TestParamInfo<ClientSize>& Info) {
                           return std::to_string(Info.param.width) + "x" + std::to_string(Info.param.height);
                         });

TEST_F(DemoFormTest, FormCreateSeedsTheRandomGenerator) {
  delete DemoForm;
  rtl::random_state = 0;
  application->CreateForm(DemoForm);
  EXPECT_NE(rtl::random_state, 0u);
}

TEST_F(DemoFormTest, RecursiveButtonAppendsARunBelowTheEarlierOutput) {
  ASSERT_NO_FATAL_FAILURE(RealClick("btRecursive"));
  std::vector<std::string> first = Log();
  ASSERT_GE(first.size(), 4u);
  EXPECT_EQ(first[0], "");
  EXPECT_EQ(test_support::RecursiveRunProblem({first.begin() + 1, first.end()}), "");

  ASSERT_NO_FATAL_FAILURE(RealClick("btRecursive"));
  std::vector<std::string> both = Log();
  ASSERT_GT(both.size(), first.size());
  EXPECT_TRUE(std::equal(first.begin(), first.end(), both.begin()));
  EXPECT_EQ(test_support::RecursiveRunProblem({both.begin() + static_cast<std::ptrdiff_t>(first.size()), both.end()}),
            "");
  EXPECT_TRUE(boxes_.empty());
}

#ifdef _WIN32
// The log appends with its own drawing held back and then draws what changed
// (backend_win32_controls.cpp): after every click what is on screen, the
// text and both scroll bars, is what drawing the whole log again gives, and
// the newest line is in view. (The clicks move the button's focus mark
// nowhere near the log; the log, unfocused, shows no caret.)
TEST_F(DemoFormTest, AfterEveryClickTheLogOnScreenIsWhatARepaintDrawsWithTheNewestLineInView) {
  const char* const buttons[] = {"btAlloca1", "btRecursive", "btAlloca2"};
  for (int click = 1; click <= 24; ++click) {
    SCOPED_TRACE("click " + std::to_string(click));
    ASSERT_NO_FATAL_FAILURE(RealClick(buttons[click % 3]));
    EXPECT_TRUE(window_test::LastLineInView(DemoForm->Memo));
    const std::vector<std::uint32_t> shown = window_test::WindowPictureAsShown(DemoForm->Memo);
    ASSERT_FALSE(shown.empty());
    EXPECT_TRUE(shown == window_test::WindowPictureRedrawn(DemoForm->Memo)) << "stale pixels in the log";
  }
  EXPECT_TRUE(boxes_.empty());
}
#endif

class MixedButtonTest : public DemoFormTest, public testing::WithParamInterface<const char*> {};

// Two clicks: two whole runs below the empty line, the first kept.
TEST_P(MixedButtonTest, AppendsItsFourSectionsAfterTheEmptyLine) {
  ASSERT_NO_FATAL_FAILURE(RealClick(GetParam()));
  std::vector<std::string> lines = Log();
  ASSERT_EQ(lines.size(), 27u);
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], "1. Allocate an array of 10000 integers (4-byte alignment).");
  EXPECT_EQ(lines[2], "Sum=49995000");
  EXPECT_THAT(lines.back(), StartsWith("v1[3]: "));
  EXPECT_EQ(test_support::MixedRunProblem({lines.begin() + 1, lines.end()}), "");
  ASSERT_NO_FATAL_FAILURE(RealClick(GetParam()));
  const std::vector<std::string> both = Log();
  ASSERT_EQ(both.size(), 53u);
  EXPECT_TRUE(std::equal(lines.begin(), lines.end(), both.begin()));
  EXPECT_EQ(test_support::MixedRunProblem({both.begin() + 27, both.end()}), "");
  EXPECT_TRUE(boxes_.empty());
}

INSTANTIATE_TEST_SUITE_P(Buttons, MixedButtonTest, testing::Values("btAlloca1", "btAlloca2"));

// The event loop's stack pointer is where it was after every command. The
// handler's frame, as the record has it, lies between the handler's stack
// pointer and the event loop's, its top where a call leaves the stack
// pointer (a multiple of 16).
class ClickStackTest : public DemoFormTest, public testing::WithParamInterface<const char*> {};

TEST_P(ClickStackTest, LeavesTheEventLoopStackPointerUnchanged) {
  auto* button = dynamic_cast<TButton*>(Control(GetParam()));
  ASSERT_NE(button, nullptr);
  const window_test::AroundClick around = window_test::ClickMeasuringStack(button);
  EXPECT_EQ(around.after, around.before);
  EXPECT_LT(scenarios::last_run.stack_at_start, scenarios::last_run.frame_top);
  EXPECT_LT(scenarios::last_run.frame_top, around.before);
  EXPECT_EQ(scenarios::last_run.frame_top % 16, 0u);
  EXPECT_GT(DemoForm->Memo->Lines->Count(), 1);
  EXPECT_TRUE(boxes_.empty());
}

// Every command's button.
std::vector<const char*> CommandButtons() {
  std::vector<const char*> buttons;
  for (const scenarios::CommandEntry& c : scenarios::kCommands) buttons.push_back(c.button.data());
  return buttons;
}

INSTANTIATE_TEST_SUITE_P(Buttons, ClickStackTest, testing::ValuesIn(CommandButtons()));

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
  void* block = stack::_alloca(1u << 30, 16, nullptr);
  asm volatile("" : : "r"(block) : "memory");
}

enum class FaultKind { kZeroDivisor, kStackOverflow };
enum class ReportedBy { kOnException, kMessageBox };

struct FaultInClick {
  FaultKind kind;
  const scenarios::CommandEntry* command;
  ReportedBy report;
};

std::string Name(const FaultInClick& c) {
  return std::string(c.kind == FaultKind::kZeroDivisor ? "ZeroDivisor" : "StackOverflow") + "_" +
         std::string(c.command->button) + "_" + (c.report == ReportedBy::kOnException ? "OnException" : "MessageBox");
}
void PrintTo(const FaultInClick& c, std::ostream* out) { *out << Name(c); }

// Forces the fault where the command first has live blocks of its own, at
// the point its entry of the table names (section 2's operands, a recursive
// level's block); a zero divisor goes into section 2's b[3].
class ForceFault final : public scenarios::Observer {
 public:
  ForceFault(FaultKind k, std::string_view button) : kind(k), fault_at(scenarios::FindCommand(button)->fault_at) {}
  void At(scenarios::Point p, std::uintptr_t value, void* data) override {
    if (p == scenarios::Point::kTotalBeforeRelease) released = true;
    if (kind == FaultKind::kZeroDivisor) division.At(p, value, data);
    if (kind == FaultKind::kStackOverflow && p == fault_at) ExhaustTheStack();  // the first time: it unwinds
  }
  FaultKind kind;
  scenarios::Point fault_at;
  bool released = false;
  test_support::SectionTwoDivision division{3, 0.0f};
  test_support::ObserverScope scope{this};
};

class FaultInClickTest : public DemoFormTest, public testing::WithParamInterface<FaultInClick> {};

TEST_P(FaultInClickTest, IsReportedEachTimeAndTheNextRunIsRight) {
  const FaultInClick& c = GetParam();
  auto* button = dynamic_cast<TButton*>(Control(std::string(c.command->button).c_str()));
  ASSERT_NE(button, nullptr);
  struct Reported {
    EventSource* sender;
    std::string what;
    bool zero_divide, overflow;
  };
  std::vector<Reported> reports;
  if (c.report == ReportedBy::kOnException)
    application->on_exception = [&](EventSource* sender, const std::exception& e) {
      reports.push_back({sender, e.what(), dynamic_cast<const rtl::DivisionByZero*>(&e) != nullptr,
                         dynamic_cast<const rtl::StackOverflow*>(&e) != nullptr});
    };
  const std::string message = c.kind == FaultKind::kZeroDivisor ? "Floating point division by zero" : "Stack overflow";

  for (std::size_t run = 1; run <= 2; ++run) {
    SCOPED_TRACE("fault " + std::to_string(run));
    const std::size_t first = Log().size();
    window_test::AroundClick around{};
    bool released = false;
    {
      ForceFault force(c.kind, c.command->button);
      around = window_test::ClickMeasuringStack(button);
      released = force.released;
    }
    if (c.report == ReportedBy::kOnException) {
      ASSERT_EQ(reports.size(), run);
      EXPECT_TRUE(boxes_.empty());
      EXPECT_EQ(reports.back().sender, button);
      EXPECT_EQ(reports.back().what.rfind(message, 0), 0u) << reports.back().what;
      EXPECT_EQ(reports.back().zero_divide, c.kind == FaultKind::kZeroDivisor);
      EXPECT_EQ(reports.back().overflow, c.kind == FaultKind::kStackOverflow);
    } else {
      ASSERT_EQ(boxes_.size(), run);
      EXPECT_EQ(boxes_.back().text.rfind(message, 0), 0u) << boxes_.back().text;
      EXPECT_TRUE(boxes_.back().visible);
      EXPECT_TRUE(boxes_.back().modal);
    }
    EXPECT_TRUE(DemoForm->Visible());
    EXPECT_FALSE(released) << "the explicit release is skipped";
    EXPECT_EQ(around.after, around.before);
    const std::vector<std::string> lines = Log();
    const std::vector<std::string> partial(lines.begin() + static_cast<std::ptrdiff_t>(first), lines.end());
    EXPECT_EQ(partial, test_support::LinesBeforeForcedFault(c.command->output));
    // (As read back after the start-up setting: valgrind keeps no masks.)
    EXPECT_EQ(rtl::GetMXCSR() & ~test_support::kMXCSRFlags, window_test::startup_mxcsr & ~test_support::kMXCSRFlags);
    EXPECT_EQ(rtl::GetMXCSR() & test_support::kZeroDivideFlag, 0u) << "no divide-by-zero flag left over";
  }

  rtl::random_state = 99;
  const std::size_t first = Log().size();
  const bool mixed = c.command->output == scenarios::Output::kMixed;
  const std::vector<std::string> expected = mixed ? test_support::ExpectedMixedLines() : std::vector<std::string>{};
  ASSERT_NO_FATAL_FAILURE(RealClick(std::string(c.command->button).c_str()));
  const std::vector<std::string> lines = Log();
  const std::vector<std::string> next(lines.begin() + static_cast<std::ptrdiff_t>(first), lines.end());
  if (mixed) EXPECT_EQ(next, expected);
  else EXPECT_EQ(test_support::RunProblem(c.command->output, next), "");
  EXPECT_EQ(reports.size() + boxes_.size(), 2u) << "the next run reports nothing";
}

std::vector<FaultInClick> AllFaultsInClicks() {
  std::vector<FaultInClick> cases;
  for (FaultKind kind : {FaultKind::kZeroDivisor, FaultKind::kStackOverflow})
    for (const scenarios::CommandEntry& c : scenarios::kCommands)
      for (ReportedBy report : {ReportedBy::kOnException, ReportedBy::kMessageBox})
        if (kind == FaultKind::kStackOverflow || c.output == scenarios::Output::kMixed)  // only a mixed run divides
          cases.push_back({kind, &c, report});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, FaultInClickTest, testing::ValuesIn(AllFaultsInClicks()),
                         [](const testing::TestParamInfo<FaultInClick>& param_info) { return Name(param_info.param); });

}  // namespace

// ---------------------------------------------------------------------------
// The stack view: opened with F2 from the main window, one band per block the
// last command took, as the allocator returned them, after every command,
// also after a run that failed; its picture saved as a PNG file.

namespace {

using Band = StackBand::Category;

// The blocks of the view's model against the record of the last run.
void ExpectOneBandPerBlock(const StackModel& model) {
  std::vector<const StackBand*> blocks;
  for (const StackBand& b : model.bands)
    if (b.kind == Band::kBlock) blocks.push_back(&b);
  ASSERT_EQ(blocks.size(), static_cast<std::size_t>(scenarios::last_run.count));
  for (std::size_t k = 0; k < blocks.size(); ++k) {
    const scenarios::BlockRecord& r = scenarios::last_run.blocks[k];
    EXPECT_EQ(blocks[k]->low, r.address) << "block " << k;
    EXPECT_EQ(blocks[k]->high - blocks[k]->low, r.size) << "block " << k;
    EXPECT_EQ(blocks[k]->failed, !scenarios::last_run.finished);
    if (k > 0) {
      EXPECT_LE(blocks[k]->high, blocks[k - 1]->low) << "each block below the one before";
    }
  }
  // Drawn: one box per band.
  const std::vector<StackShape> shapes = LayOutStackView(model, StackView::kWidth, StackView::kHeight,
                                                         StackView::TextWidth);
  std::size_t boxes = 0;
  for (const StackShape& s : shapes) boxes += s.band >= 0 && !s.whole;
  std::size_t drawn = 0;
  for (const StackBand& b : model.bands) drawn += b.kind != Band::kProbed;
  EXPECT_EQ(boxes, drawn);
}

class StackViewTest : public DemoFormTest {};

TEST_F(StackViewTest, F2OpensItAndItFollowsEveryCommand) {
  ASSERT_TRUE(window_test::Activate(DemoForm));
  DemoForm->btAlloca1->SetFocus();
  ASSERT_NO_FATAL_FAILURE(window_test::Press(window_test::Key::kF2));
  EXPECT_TRUE(StackView::Instance().Visible());
  EXPECT_EQ(Log().size(), 1u) << "F2 ran no command";
  for (const scenarios::CommandEntry& command : scenarios::kCommands) {
    const std::string button(command.button);
    SCOPED_TRACE(button);
    ASSERT_NO_FATAL_FAILURE(RealClick(button.c_str()));
    const StackModel& model = StackView::Instance().Model();
    EXPECT_TRUE(model.finished);
    EXPECT_EQ(model.which, command.id);
    EXPECT_EQ(model.title, window_test::Text(Control(button.c_str()))) << "named by its button's caption";
    ASSERT_TRUE(model.stack);
    EXPECT_LE(model.stack->low, model.stack->end);
    EXPECT_LE(model.stack->low, model.stack->committed);  // (Windows may have committed below End)
    EXPECT_LT(model.stack->committed, scenarios::last_run.blocks[0].address) << "the blocks lie in committed pages";
    EXPECT_LT(scenarios::last_run.blocks[0].address, model.stack->top);
    ExpectOneBandPerBlock(model);
    ASSERT_FALSE(model.bands.empty());
    EXPECT_EQ(model.bands.front().kind, Band::kFrame) << "the handler's frame, on top";
    EXPECT_EQ(model.bands.front().high, scenarios::last_run.frame_top);
    EXPECT_EQ(model.bands.front().low, scenarios::last_run.stack_at_start);
    std::size_t homes = 0;
    for (const StackBand& b : model.bands) homes += b.kind == Band::kHomeArea;
    EXPECT_EQ(homes, stack::kGapBelowBlock ? static_cast<std::size_t>(scenarios::last_run.count) : 0u);
  }
  const std::string path = test_support::OwnFile("stack_view.png");
  ASSERT_TRUE(StackView::Instance().SaveToPNG(path));
  std::FILE* file = std::fopen(path.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  unsigned char signature[8] = {};
  EXPECT_EQ(std::fread(signature, 1, 8, file), 8u);
  std::fclose(file);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(signature), 8), "\x89PNG\r\n\x1a\n");
}

// Where the window's own commands are found: the main window's system menu
// on Windows, the log's context menu below its standard entries on Linux;
// the view's item, showing its key, and About at the end.
std::vector<std::string> WindowCommandItems() {
#if defined(_WIN32)
  std::vector<std::string> texts;
  for (const window_test::MenuItem& item : window_test::SystemMenu(DemoForm)) texts.push_back(item.text);
  return texts;
#else
  return window_test::MemoContextMenu(DemoForm->Memo);
#endif
}

void ChooseWindowCommand(const std::string& text) {
#if defined(_WIN32)
  for (const window_test::MenuItem& item : window_test::SystemMenu(DemoForm)) {
    if (item.text != text) continue;
    EXPECT_TRUE(item.enabled) << text;
    EXPECT_GE(item.id, 0x1000u) << "a command of the program's own, not one of the system's (SC_*)";
    EXPECT_LT(item.id, 0xF000u);
    ASSERT_NO_FATAL_FAILURE(window_test::ChooseFromSystemMenu(DemoForm, item.id));
    return;
  }
  FAIL() << "no item " << text;
#else
  const std::vector<std::string> items = window_test::MemoContextMenu(DemoForm->Memo, text);
  ASSERT_THAT(items, testing::Contains(text));
#endif
}

// Choosing the view's item opens the view and runs no command; the view
// follows the commands run after it.
TEST_F(StackViewTest, TheWindowsMenuItemOpensIt) {
  // Open from an earlier test: closed, as the user does.
#if defined(_WIN32)
  window_test::CloseWindowTitled("64-bit _alloca: the stack");
#else
  if (StackView::Instance().Visible()) {
    ASSERT_TRUE(window_test::Activate(DemoForm));
    ASSERT_NO_FATAL_FAILURE(window_test::Press(window_test::Key::kF2));
    ASSERT_NO_FATAL_FAILURE(window_test::Press(window_test::Key::kEscape));
  }
#endif
  ASSERT_FALSE(StackView::Instance().Visible());
  const std::vector<std::string> items = WindowCommandItems();
  ASSERT_GE(items.size(), 2u);
  EXPECT_EQ(items[items.size() - 2], "Stack view\tF2");
  EXPECT_EQ(items.back(), "About");
#if !defined(_WIN32)
  // The log's own entries come first.
  EXPECT_THAT(items, testing::Contains(testing::HasSubstr("Select All")));
  EXPECT_THAT(items, testing::Contains(testing::HasSubstr("Copy")));
#endif
  ASSERT_NO_FATAL_FAILURE(ChooseWindowCommand("Stack view\tF2"));
  EXPECT_TRUE(StackView::Instance().Visible());
  EXPECT_EQ(Log().size(), 1u) << "the item ran no command";
  ASSERT_NO_FATAL_FAILURE(RealClick("btAlloca2"));
  EXPECT_EQ(StackView::Instance().Model().which, scenarios::Command::kMixedArith2);
}

// About shows the program's name and version, the version of the
// executable's record and of --version.
TEST_F(DemoFormTest, AboutShowsTheVersion) {
  ASSERT_NO_FATAL_FAILURE(ChooseWindowCommand("About"));
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_THAT(boxes_[0].text, StartsWith("alloca64 (64-bit _alloca) " + window_test::ShownProgramVersion() + "\n"));
  EXPECT_EQ(window_test::ShownProgramVersion(), "1.0.0.0");
  EXPECT_THAT(boxes_[0].text, testing::HasSubstr("F2"));
  EXPECT_EQ(Log().size(), 1u) << "About ran no command";
}

// The command line: the window for none, help and version on their own, an
// error (exit code 2) for anything else.
TEST(CommandLine, HelpVersionAndErrors) {
  const struct {
    std::vector<std::string> arguments;
    bool run_window;
    int exit_code;
    const char *out, *err;  // what the output starts with
  } cases[] = {
      {{}, true, 0, "", ""},
      {{"--help"}, false, 0, "Usage: alloca64 [OPTION]\n", ""},
      {{"-h"}, false, 0, "Usage: alloca64 [OPTION]\n", ""},
      {{"--version"}, false, 0, "alloca64 (64-bit _alloca) 1.0.0.0\n", ""},
      {{"-V"}, false, 0, "alloca64 (64-bit _alloca) 1.0.0.0\n", ""},
      {{"--frob"}, false, 2, "", "alloca64: unknown option '--frob'\nTry 'alloca64 --help'"},
      {{"-x"}, false, 2, "", "alloca64: unknown option '-x'\n"},
      {{"file.txt"}, false, 2, "", "alloca64: unexpected argument 'file.txt'\n"},
      {{"--version", "--frob"}, false, 2, "", "alloca64: unknown option '--frob'\n"},
      {{"--help", "--version"}, false, 2, "", "alloca64: --help and --version are used alone\n"},
  };
  for (const auto& c : cases) {
    const std::string line = c.arguments.empty() ? "(none)" : c.arguments.front();
    const CommandLineOutcome got = ReadCommandLine(c.arguments);
    EXPECT_EQ(got.run_window, c.run_window) << line;
    EXPECT_EQ(got.exit_code, c.exit_code) << line;
    EXPECT_THAT(got.out, StartsWith(c.out)) << line;
    EXPECT_THAT(got.err, StartsWith(c.err)) << line;
    EXPECT_EQ(got.out.empty(), std::string(c.out).empty()) << line;
    EXPECT_EQ(got.err.empty(), std::string(c.err).empty()) << line;
  }
  EXPECT_THAT(ReadCommandLine({"--help"}).out, testing::HasSubstr("--version"));
}

// Ctrl+C in the view puts its picture on the clipboard as an image, at the
// size it is drawn, and its texts beside it.
TEST_F(StackViewTest, CtrlCCopiesThePictureAndItsText) {
  ASSERT_NO_FATAL_FAILURE(RealClick("btAlloca1"));
  ASSERT_TRUE(window_test::Activate(DemoForm));
  ASSERT_NO_FATAL_FAILURE(window_test::Press(window_test::Key::kF2));
  ASSERT_TRUE(StackView::Instance().Visible());
  ASSERT_NO_FATAL_FAILURE(window_test::Press(window_test::Key::kCopy));
  int width = 0;
  const std::vector<std::uint32_t> pixels = window_test::ClipboardImage(&width);
  const StackViewSize size = StackView::Instance().PictureSize();
  EXPECT_EQ(width, size.width);
  EXPECT_EQ(pixels.size(), std::size_t(size.width) * std::size_t(size.height));
  std::vector<std::uint32_t> colors(pixels);
  std::sort(colors.begin(), colors.end());
  colors.erase(std::unique(colors.begin(), colors.end()), colors.end());
  EXPECT_GE(colors.size(), 5u) << "a picture, not an empty image";
  const std::string text = window_test::ClipboardText();
  EXPECT_EQ(text, StackView::Instance().PictureText());
  EXPECT_THAT(text, testing::HasSubstr("_Alloca Mixed Arith - 1"));
  EXPECT_THAT(text, testing::HasSubstr("40000 B"));
}

#if defined(_WIN32)
std::uint64_t SeedOfTheDeepestRecursion();  // below

// The view scrolls as the user asks: the wheel down, Shift+wheel and the
// tilt wheel sideways, Home and End to the picture's left and right edge.
TEST_F(StackViewTest, WheelTiltAndHomeEndScrollIt) {
  constexpr char kTitle[] = "64-bit _alloca: the stack";
  rtl::random_state = SeedOfTheDeepestRecursion();  // a picture of many pages
  ASSERT_NO_FATAL_FAILURE(RealClick("btRecursive"));
  StackView::Instance().Show();
  ASSERT_TRUE(window_test::ResizeWindowTitled(kTitle, 240, 160));
  const auto at = [&] {
    const std::optional<window_test::ScrollPositions> p = window_test::ScrollPositionsOfWindowTitled(kTitle);
    return p ? *p : window_test::ScrollPositions{-1, -1, -1, -1};
  };
  ASSERT_GT(at().most_x, 240) << "the picture is more than a page wider than the window";
  ASSERT_GT(at().most_y, 160) << "and more than a page taller";
  const std::uintptr_t down = std::uintptr_t(std::uint16_t(-WHEEL_DELTA)) << 16, up = std::uintptr_t(WHEEL_DELTA) << 16;
  const struct {
    const char* name;
    unsigned message;
    std::uintptr_t w;
    int dx, dy;  // the sign of the move
  } cases[] = {
      {"wheel down", WM_MOUSEWHEEL, down, 0, 1},
      {"wheel up", WM_MOUSEWHEEL, up, 0, -1},
      {"Shift+wheel down", WM_MOUSEWHEEL, down | MK_SHIFT, 1, 0},
      {"Shift+wheel up", WM_MOUSEWHEEL, up | MK_SHIFT, -1, 0},
      {"tilt right", WM_MOUSEHWHEEL, up, 1, 0},
      {"tilt left", WM_MOUSEHWHEEL, down, -1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(window_test::SendToWindowTitled(kTitle, WM_KEYDOWN, VK_END, 0));
    EXPECT_EQ(at().x, at().most_x) << "End: the right edge";
    ASSERT_TRUE(window_test::SendToWindowTitled(kTitle, WM_KEYDOWN, VK_HOME, 0));
    EXPECT_EQ(at().x, 0) << "Home: the left edge";
    // Into the picture, so that each way has room: a page right, a page down.
    ASSERT_TRUE(window_test::SendToWindowTitled(kTitle, WM_HSCROLL, SB_PAGEDOWN, 0));
    ASSERT_TRUE(window_test::SendToWindowTitled(kTitle, WM_VSCROLL, SB_PAGEDOWN, 0));
    const window_test::ScrollPositions before = at();
    ASSERT_TRUE(window_test::SendToWindowTitled(kTitle, c.message, c.w, 0));
    const window_test::ScrollPositions after = at();
    EXPECT_EQ((after.x > before.x) - (after.x < before.x), c.dx) << before.x << " -> " << after.x;
    EXPECT_EQ((after.y > before.y) - (after.y < before.y), c.dy) << before.y << " -> " << after.y;
  }
}

// The view's window carries the program's icon, as the main window does.
TEST_F(StackViewTest, ItsWindowHasTheProgramsIcon) {
  StackView::Instance().Show();
  bool large = false, small = false;
  ASSERT_TRUE(window_test::ClassIconOfWindowTitled("64-bit _alloca: the stack", large, small));
  EXPECT_TRUE(large);
  EXPECT_TRUE(small);
}
#endif

// A trap and an overflow in the command before: the view shows the blocks of
// the failed run as far as it went, marked, and the next run whole.
TEST_F(StackViewTest, ShowsAFailedRunAsFarAsItWentAndTheNextRunWhole) {
  StackView::Instance().Show();
  {
    ForceFault force(FaultKind::kZeroDivisor, "btAlloca1");
    ASSERT_NO_FATAL_FAILURE(RealClick("btAlloca1"));
  }
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_FALSE(StackView::Instance().Model().finished);
  EXPECT_EQ(scenarios::last_run.count, 4) << "the trap came after section 2's blocks";
  ExpectOneBandPerBlock(StackView::Instance().Model());
  {
    ForceFault force(FaultKind::kStackOverflow, "btRecursive");
    ASSERT_NO_FATAL_FAILURE(RealClick("btRecursive"));
  }
  ASSERT_EQ(boxes_.size(), 2u);
  EXPECT_FALSE(StackView::Instance().Model().finished);
  EXPECT_EQ(scenarios::last_run.count, 1) << "the first level's block, then the overflow";
  ExpectOneBandPerBlock(StackView::Instance().Model());
  ASSERT_NO_FATAL_FAILURE(RealClick("btAlloca2"));
  EXPECT_TRUE(StackView::Instance().Model().finished);
  EXPECT_EQ(scenarios::last_run.count, 10);
  ExpectOneBandPerBlock(StackView::Instance().Model());
  EXPECT_TRUE(StackView::Instance().SaveToPNG(test_support::OwnFile("stack_view_after_faults.png")));
}

// The view's texts after each kind of run, in the window's size and in the
// least size: every text lies inside the view, is as wide as the toolkit
// draws it, meets no other text and no box, and every label of the model is
// shown whole.
struct ViewRun {
  const char* name;
  void (*run)();
};
void PrintTo(const ViewRun& r, std::ostream* out) { *out << r.name; }

// A seed whose run of "_Alloca Recursive" has its most levels (21 to 0).
std::uint64_t SeedOfTheDeepestRecursion() {
  for (std::uint64_t seed = 0;; ++seed) {
    rtl::random_state = seed;
    if (rtl::RandomDraw() >= 0.975) return seed;  // N = round(20 x) + 1 = 21
  }
}

void Click(const char* button) {
  ASSERT_NO_FATAL_FAILURE(window_test::Click(dynamic_cast<TButton*>(DemoForm->FindChild(button))));
}

const ViewRun kViewRuns[] = {
    {"MixedArith1", [] { Click("btAlloca1"); }},
    {"MixedArith2", [] { Click("btAlloca2"); }},
    {"Recursive",
     [] {
       rtl::random_state = SeedOfTheDeepestRecursion();
       Click("btRecursive");
       ASSERT_EQ(scenarios::last_run.count, 22);
     }},
    {"MixedArith1StoppedByAZeroDivisor",
     [] {
       ForceFault force(FaultKind::kZeroDivisor, "btAlloca1");
       Click("btAlloca1");
     }},
    {"RecursiveStoppedByAStackOverflow",
     [] {
       rtl::random_state = SeedOfTheDeepestRecursion();
       ForceFault force(FaultKind::kStackOverflow, "btRecursive");
       Click("btRecursive");
     }},
#if !defined(_WIN32)
    // The allocator itself refuses level 18: the end of the thread's
    // reservation is moved up to just below level 19's block.
    {"RecursiveRefusedByTheAllocator",
     [] {
       struct Cut final : scenarios::Observer {
         std::uintptr_t kept_end = 0;
         int filled = 0;
         void At(scenarios::Point p, std::uintptr_t, void* data) override {
           if (p == scenarios::Point::kLevelFilled && ++filled == 3)
             kept_end = stack::SetReservationEndForTesting(reinterpret_cast<std::uintptr_t>(data) - 64);
         }
       } cut;
       rtl::random_state = SeedOfTheDeepestRecursion();
       {
         const test_support::ObserverScope scope(&cut);
         Click("btRecursive");
       }
       stack::SetReservationEndForTesting(cut.kept_end);
       ASSERT_TRUE(scenarios::last_run.pending);
       StackView::Instance().Update();  // drawn with the stack's real end
     }},
#endif
};

class StackViewTextTest : public StackViewTest, public testing::WithParamInterface<ViewRun> {};

bool Meet(const StackShape& a, const StackShape& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

void ExpectTextsApartAndWhole(const StackModel& model, const std::vector<StackShape>& shapes, StackViewSize size) {
  ASSERT_FALSE(shapes.empty());
  std::vector<const StackShape*> texts, boxes;
  for (std::size_t i = 1; i < shapes.size(); ++i)  // [0] is the background
    (shapes[i].kind == StackShape::Category::kText ? texts : boxes).push_back(&shapes[i]);
  for (const StackShape* t : texts) {
    SCOPED_TRACE("\"" + t->text + "\"");
    EXPECT_GE(t->x, 0);
    EXPECT_GE(t->y, 0);
    EXPECT_LE(t->x + t->width, size.width) << "past the right edge";
    EXPECT_LE(t->y + t->height, size.height) << "past the bottom";
    EXPECT_GE(t->width, StackView::TextWidth(t->text)) << "narrower than it is drawn";
    EXPECT_FALSE(t->text.ends_with("...")) << "shortened";
    for (const StackShape* other : texts) {
      if (other < t) {
        EXPECT_FALSE(Meet(*t, *other)) << "meets \"" << other->text << "\"";
      }
    }
    for (const StackShape* box : boxes) {
      if (box->kind == StackShape::Category::kBox) {
        EXPECT_FALSE(Meet(*t, *box)) << "lies on a box at (" << box->x << ", " << box->y << ")";
      }
    }
  }
  for (const StackBand& b : model.bands) {
    if (b.kind != Band::kFrame && b.kind != Band::kBlock && b.kind != Band::kRefused) continue;
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [&b](const StackShape* T) { return T->text == b.label; }))
        << "the label \"" << b.label << "\" is not shown";
  }
}

// In the whole stack's column every block of the run shows at least at its
// left under the pages the run probed, which lie among them.
void ExpectBlocksInView(const StackModel& model, const std::vector<StackShape>& shapes) {
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    const StackShape& b = shapes[i];
    if (!b.whole || b.band < 0 || model.bands[b.band].kind != Band::kBlock) continue;
    for (std::size_t k = i + 1; k < shapes.size(); ++k) {
      if (shapes[k].whole && shapes[k].band >= 0 && model.bands[shapes[k].band].kind == Band::kProbed &&
          Meet(b, shapes[k])) {
        EXPECT_GT(shapes[k].x, b.x) << "block " << model.bands[b.band].block << " is covered at its left";
      }
    }
  }
}

// The run's column: the bands without a scale break at their left are all
// drawn to one scale (within a pixel's rounding), and those with one taller
// than that scale gives them.
void ExpectRunColumnToScale(const StackModel& model, const std::vector<StackShape>& shapes) {
  struct Drawn {
    double height, bytes;
    bool marked;
  };
  std::vector<Drawn> drawn;
  for (const StackShape& b : shapes) {
    if (b.whole || b.band < 0) continue;
    // Its own mark at its middle, or the line at the left of adjacent
    // strips that share one.
    bool marked = false;
    for (const StackShape& l : shapes)
      marked |= l.kind == StackShape::Category::kLine && l.x + l.width <= b.x && l.x >= b.x - 12 &&
                ((std::min(l.y, l.y + l.height) >= b.y - 4 && std::max(l.y, l.y + l.height) <= b.y + b.height + 4 &&
                  (l.y + l.y + l.height) / 2 == b.y + b.height / 2) ||
                 (l.width == 0 && l.y <= b.y && l.y + l.height >= b.y + b.height - 1));
    drawn.push_back({double(b.height), double(model.bands[b.band].high - model.bands[b.band].low), marked});
  }
  ASSERT_FALSE(drawn.empty());
  double least = 1e300, most = 0, finest = 1e300;  // pixels a byte of the unmarked bands, their fewest bytes
  for (const Drawn& d : drawn)
    if (!d.marked)
      least = std::min(least, d.height / d.bytes), most = std::max(most, d.height / d.bytes),
      finest = std::min(finest, d.bytes);
  if (most > 0) {
    EXPECT_LT(most - least, 1.0 / finest) << "the unmarked bands are not to one scale";
  }
  for (const Drawn& d : drawn) {
    if (d.marked && most > 0) {
      EXPECT_GT(d.height + 1, least * d.bytes) << "a marked band of " << d.bytes << " B is not drawn taller";
    }
  }
}

// The scale-break marks at the left of the run's bands stay apart: no two
// meet or touch (where they did, adjacent strips showed as hatching).
void ExpectBreakMarksApart(const std::vector<StackShape>& shapes) {
  int band_x = -1;
  for (const StackShape& b : shapes)
    if (!b.whole && b.band >= 0) band_x = b.x;
  ASSERT_GE(band_x, 0);
  std::vector<std::pair<int, int>> marks;  // the strokes' vertical extents, one per mark
  for (const StackShape& l : shapes) {
    if (l.kind != StackShape::Category::kLine || l.width == 0 || l.x < band_x - 12 || l.x >= band_x) continue;
    const std::pair<int, int> extent{std::min(l.y, l.y + l.height), std::max(l.y, l.y + l.height)};
    if (std::find(marks.begin(), marks.end(), extent) == marks.end()) marks.push_back(extent);
  }
  std::sort(marks.begin(), marks.end());
  for (std::size_t i = 1; i < marks.size(); ++i)
    EXPECT_GT(marks[i].first, marks[i - 1].second + 1)
        << "the marks at y " << marks[i - 1].first << " and " << marks[i].first << " meet";
}

TEST_P(StackViewTextTest, TextsLieInsideTheViewAndApart) {
  StackView::Instance().Show();
  ASSERT_NO_FATAL_FAILURE(GetParam().run());
  const StackModel& model = StackView::Instance().Model();
  ASSERT_NE(model.which, scenarios::Command::kNone);
  const StackViewSize least = LeastStackViewSize(model, StackView::TextWidth);
  const StackViewSize window = StackView::Instance().ClientSize(), shown = StackView::Instance().PictureSize();
  EXPECT_GE(shown.width, least.width) << "the picture is laid out at least at the least size";
  EXPECT_GE(shown.height, least.height);
  EXPECT_EQ(shown.width, std::max(window.width, least.width));
  EXPECT_EQ(shown.height, std::max(window.height, least.height));
  const Rect area = window_test::WorkArea();
  const StackViewRect frame = StackView::Instance().FrameRect();
  EXPECT_GE(frame.left, area.left) << "the view lies in the screen's available area " << area;
  EXPECT_GE(frame.top, area.top);
  EXPECT_LE(frame.left + frame.width, area.left + area.width);
  EXPECT_LE(frame.top + frame.height, area.top + area.height);
  {
    SCOPED_TRACE("the window's picture");
    const std::vector<StackShape> shapes = StackView::Instance().Picture();
    ExpectTextsApartAndWhole(model, shapes, shown);
    ExpectBlocksInView(model, shapes);
    ExpectRunColumnToScale(model, shapes);
    ExpectBreakMarksApart(shapes);
  }
  {
    SCOPED_TRACE("the least size");
    const std::vector<StackShape> shapes = LayOutStackView(model, least.width, least.height, StackView::TextWidth);
    ExpectTextsApartAndWhole(model, shapes, least);
    ExpectBlocksInView(model, shapes);
    ExpectRunColumnToScale(model, shapes);
    ExpectBreakMarksApart(shapes);
  }
  {
    SCOPED_TRACE("a tall window");  // room for the scale of most bands
    const std::vector<StackShape> shapes = LayOutStackView(model, least.width, 3 * least.height, StackView::TextWidth);
    ExpectBlocksInView(model, shapes);
    ExpectRunColumnToScale(model, shapes);
  }
  EXPECT_TRUE(
      StackView::Instance().SaveToPNG(test_support::OwnFile(std::string("stack_view_") + GetParam().name + ".png")));
}

INSTANTIATE_TEST_SUITE_P(Runs, StackViewTextTest, testing::ValuesIn(kViewRuns),
                         [](const testing::TestParamInfo<ViewRun>& Info) { return std::string(Info.param.name); });

// The view's figures against the log's: each recursive level's partial sum
// is the log's "Partial Accumulated Allocation" of that level.
TEST_F(StackViewTest, ALevelsPartialSumIsTheLogs) {
  StackView::Instance().Show();
  rtl::random_state = SeedOfTheDeepestRecursion();
  ASSERT_NO_FATAL_FAILURE(RealClick("btRecursive"));
  const std::regex partial("Partial Level: (\\d+), Allocation Size:\\d+, Partial Accumulated Allocation=(\\d+)");
  int levels = 0;
  for (const std::string& line : Log()) {
    std::smatch m;
    if (!std::regex_match(line, m, partial)) continue;
    ++levels;
    const std::string prefix = "level " + m[1].str() + ": ";
    const auto band = std::find_if(StackView::Instance().Model().bands.begin(),
                                   StackView::Instance().Model().bands.end(),
                                   [&](const StackBand& b) { return b.label.starts_with(prefix); });
    ASSERT_NE(band, StackView::Instance().Model().bands.end()) << line;
    EXPECT_THAT(band->label, testing::HasSubstr(", partial accumulated " + m[2].str() + " B")) << line;
  }
  EXPECT_EQ(levels, 22);
}

// The view's numbers with the user's decimal separator, as the log's.
TEST(StackViewModel, WritesKiBWithTheLogsDecimalSeparator) {
  scenarios::RunRecord run;
  run.which = scenarios::Command::kMixedArith1;
  run.finished = true;
  run.frame_top = 0x20000;
  run.stack_at_start = 0x1ff00;
  run.count = 1;
  run.blocks[0] = {0x1ff00, 0x1ff00 - 40000, 40000, 16, -1};
  const char kept = rtl::number_format.decimal_separator;
  for (const char separator : {',', '.'}) {
    rtl::number_format.decimal_separator = separator;
    const StackModel model = BuildStackModel(run, {});
    ASSERT_GE(model.bands.size(), 2u);
    EXPECT_THAT(model.bands[1].label, testing::HasSubstr(std::string("40000 B (39") + separator + "1 KiB)"));
  }
  rtl::number_format.decimal_separator = kept;
}

// Where the view opens: beside the main window where the screen has room,
// else where it covers the least of it; never over its buttons (made
// smaller, to scroll, where no place of its size leaves them free); always
// inside the available area, and no larger than it. The main window is
// 725 x 409 with its frame, its buttons' row 505 x 39 at (16, 342) in it.
struct Placing {
  const char* name;
  StackViewRect main;
  StackViewSize view;
  StackViewRect area, want;
};
void PrintTo(const Placing& p, std::ostream* out) { *out << p.name; }

StackViewPlaces PlacesOf(const StackViewRect& main, const StackViewRect& area) {
  return {main, {main.left + 16, main.top + 342, 505, 39}, area};
}

bool Meet(const StackViewRect& a, const StackViewRect& b) {
  return a.left < b.left + b.width && b.left < a.left + a.width && a.top < b.top + b.height && b.top < a.top + a.height;
}

class StackViewPlaceTest : public testing::TestWithParam<Placing> {};

TEST_P(StackViewPlaceTest, OpensWhereItCoversTheLeastOfTheMainWindowAndNoneOfItsButtons) {
  const Placing& p = GetParam();
  const StackViewPlaces where = PlacesOf(p.main, p.area);
  const StackViewRect at = PlaceStackView(where, p.view);
  EXPECT_EQ(at.left, p.want.left);
  EXPECT_EQ(at.top, p.want.top);
  EXPECT_EQ(at.width, p.want.width);
  EXPECT_EQ(at.height, p.want.height);
  EXPECT_FALSE(Meet(at, where.buttons)) << "it covers the buttons";
}

INSTANTIATE_TEST_SUITE_P(
    Screens, StackViewPlaceTest,
    testing::Values(
        Placing{"RightOfItOnALargeScreen", {100, 50, 725, 409}, {770, 600}, {0, 0, 1920, 1050}, {825, 50, 770, 600}},
        Placing{
            "LeftOfItWhenItStandsAtTheRight", {1100, 50, 725, 409}, {770, 600}, {0, 0, 1920, 1050}, {330, 50, 770, 600}},
        Placing{
            "BelowItWhenNeitherSideHasRoom", {300, 0, 725, 409}, {770, 500}, {0, 0, 1280, 1024}, {300, 409, 770, 500}},
        Placing{"ShiftedIntoTheAreaBesideIt", {0, 600, 725, 409}, {770, 600}, {0, 0, 1600, 1024}, {725, 424, 770, 600}},
        // Centred on 1280 x 900: whole above the buttons, over the log.
        Placing{"OverTheLogAboveTheButtons", {277, 245, 725, 409}, {800, 580}, {0, 0, 1280, 900}, {480, 0, 800, 580}},
        // The same 7 px taller: no place of its size leaves the buttons free.
        Placing{"SmallerAboveTheButtons", {277, 245, 725, 409}, {800, 594}, {0, 0, 1280, 900}, {480, 0, 800, 587}},
        // 800 x 600: no room anywhere; the largest part clear of the buttons.
        Placing{"SmallScreenAboveTheButtons", {0, 0, 725, 409}, {800, 560}, {0, 0, 800, 600}, {0, 0, 800, 342}},
        Placing{"SmallScreenLowerDown", {0, 150, 725, 409}, {800, 560}, {0, 0, 800, 600}, {0, 0, 800, 492}},
        Placing{"NoLargerThanTheArea", {0, 24, 725, 409}, {1006, 700}, {0, 24, 800, 576}, {0, 24, 800, 342}}),
    [](const testing::TestParamInfo<Placing>& Info) { return std::string(Info.param.name); });

// Where the open view goes when the next command's picture needs more room:
// grown in place where that covers no more of the main window and none of
// its buttons, else placed anew, still clear of the buttons.
struct Growing {
  const char* name;
  StackViewRect main, now;
  StackViewSize view;
  StackViewRect area, want;
};
void PrintTo(const Growing& g, std::ostream* out) { *out << g.name; }

class StackViewGrowTest : public testing::TestWithParam<Growing> {};

TEST_P(StackViewGrowTest, GrowsWhereThereIsRoomAndKeepsClearOfTheButtons) {
  const Growing& g = GetParam();
  const StackViewPlaces where = PlacesOf(g.main, g.area);
  const StackViewRect at = GrowStackView(g.now, where, g.view);
  EXPECT_EQ(at.left, g.want.left);
  EXPECT_EQ(at.top, g.want.top);
  EXPECT_EQ(at.width, g.want.width);
  EXPECT_EQ(at.height, g.want.height);
  EXPECT_FALSE(Meet(at, where.buttons)) << "it covers the buttons";
}

INSTANTIATE_TEST_SUITE_P(Screens, StackViewGrowTest,
                         testing::Values(Growing{"InPlace",
                                                 {100, 50, 725, 409},
                                                 {825, 50, 789, 600},
                                                 {1062, 900},
                                                 {0, 0, 1920, 1050},
                                                 {825, 50, 1062, 900}},
                                         // In place it would reach the screen's edge and slide over the main
                                         // window; at the other side it covers nothing.
                                         Growing{"ToTheOtherSide",
                                                 {1100, 50, 725, 409},
                                                 {1825, 50, 95, 600},
                                                 {1062, 700},
                                                 {0, 0, 1920, 1050},
                                                 {38, 50, 1062, 700}},
                                         Growing{"NeverSmallerThanNow",
                                                 {100, 50, 725, 409},
                                                 {825, 50, 789, 600},
                                                 {700, 500},
                                                 {0, 0, 1920, 1050},
                                                 {825, 50, 789, 600}},
                                         // No place of its size leaves the buttons free: below them, smaller.
                                         Growing{"SmallerBelowTheButtons",
                                                 {860, 50, 725, 409},
                                                 {90, 50, 770, 600},
                                                 {1062, 700},
                                                 {0, 0, 1920, 1050},
                                                 {0, 431, 1062, 619}}),
                         [](const testing::TestParamInfo<Growing>& Info) { return std::string(Info.param.name); });

// A kept place opens where it was, pushed inside the screen it opens on and
// no larger; a place counts as the user's once it differs from where the
// program put the window by more than the window manager's frame.
TEST(StackViewKeptPlace, OpensInsideTheScreenItOpensOn) {
  const StackViewRect area{0, 24, 1280, 776};
  const struct {
    StackViewRect kept, want;
  } cases[] = {{{561, 20, 700, 400}, {561, 24, 700, 400}},
               {{1800, 500, 700, 400}, {580, 400, 700, 400}},
               {{-50, 30, 2000, 900}, {0, 24, 1280, 776}}};
  for (const auto& c : cases) {
    const StackViewRect at = KeepInside(c.kept, area);
    EXPECT_EQ(at.left, c.want.left) << c.kept.left;
    EXPECT_EQ(at.top, c.want.top) << c.kept.left;
    EXPECT_EQ(at.width, c.want.width) << c.kept.left;
    EXPECT_EQ(at.height, c.want.height) << c.kept.left;
  }
  const StackViewRect placed{1, 20, 782, 564};
  EXPECT_FALSE(MovedSincePlaced(placed, placed, 0));
  EXPECT_FALSE(MovedSincePlaced(placed, {3, 42, 782, 564}, 22)) << "the frame a window manager adds";
  EXPECT_TRUE(MovedSincePlaced(placed, {561, 20, 782, 564}, 22));
  EXPECT_TRUE(MovedSincePlaced(placed, {1, 20, 700, 400}, 22));
}

// Escape closes the view; F2 brings it back.
TEST_F(StackViewTest, EscapeClosesItAndF2OpensItAgain) {
  ASSERT_TRUE(window_test::Activate(DemoForm));
  DemoForm->btAlloca1->SetFocus();
  ASSERT_NO_FATAL_FAILURE(window_test::Press(window_test::Key::kF2));
  ASSERT_TRUE(StackView::Instance().Visible());
  ASSERT_NO_FATAL_FAILURE(window_test::Press(window_test::Key::kEscape));
  EXPECT_FALSE(StackView::Instance().Visible()) << "Escape did not close it";
  ASSERT_TRUE(window_test::Activate(DemoForm));
  ASSERT_NO_FATAL_FAILURE(window_test::Press(window_test::Key::kF2));
  EXPECT_TRUE(StackView::Instance().Visible());
  EXPECT_EQ(Log().size(), 1u) << "no key ran a command";
}

}  // namespace
