// The program's window: its layout and look from the stored description, the
// initial log, resizing, and each button running its command, including a
// command that fails on a processor trap.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "app/DemoForm.h"
#include "rtl/errors.h"
#include "faults/faults.h"
#include "forms/forms.h"
#include "rtl/sysutils.h"
#include "scenarios/observer.h"
#include "simd/kernels.h"
#include "tests/forms/window_test_support.h"

namespace {

using namespace platform;
using testing::StartsWith;
using window_test::Rect;

// As the program's start-up: the floating-point setting, fault handlers, then
// the application.
class DemoEnvironment : public window_test::Environment {
 public:
  void SetUp() override {
    window_test::Environment::SetUp();
    InstallFaultHandlers();
    RegisterAlignedVectorCode(simd::KernelCodeBegin, simd::KernelCodeEnd);
  }
};
const auto* const kEnvironment = testing::AddGlobalTestEnvironment(new DemoEnvironment);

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

TEST_F(DemoFormTest, FormCreateSeedsTheRandomGenerator) {
  delete DemoForm;
  RandSeed = 0;
  Application->CreateForm(DemoForm);
  EXPECT_NE(RandSeed, 0u);
}

// The summary "Levels N, Accumulated: A" closes a run of N + 1 level lines.
int RecursiveRunLevels(const std::vector<std::string>& Lines, std::size_t From) {
  static const std::regex Level(R"(Partial Level: \d+, Allocation Size:\d+, Partial Accumulated Allocation=\d+)");
  static const std::regex Summary(R"(Levels (\d+), Accumulated: \d+)");
  int Levels = 0;
  for (std::size_t I = From; I < Lines.size(); ++I) {
    std::smatch M;
    if (std::regex_match(Lines[I], Level)) {
      ++Levels;
    } else if (std::regex_match(Lines[I], M, Summary)) {
      EXPECT_EQ(I + 1, Lines.size()) << "the summary is the last line";
      EXPECT_EQ(Levels, std::stoi(M[1]) + 1);
      return Levels;
    } else {
      ADD_FAILURE() << "unexpected line " << Lines[I];
    }
  }
  ADD_FAILURE() << "no summary line";
  return Levels;
}

TEST_F(DemoFormTest, RecursiveButtonAppendsARunBelowTheEarlierOutput) {
  ASSERT_NO_FATAL_FAILURE(RealClick("btRecursive"));
  std::vector<std::string> First = Log();
  ASSERT_GE(First.size(), 4u);
  EXPECT_EQ(First[0], "");
  RecursiveRunLevels(First, 1);

  ASSERT_NO_FATAL_FAILURE(RealClick("btRecursive"));
  std::vector<std::string> Both = Log();
  ASSERT_GT(Both.size(), First.size());
  EXPECT_TRUE(std::equal(First.begin(), First.end(), Both.begin()));
  RecursiveRunLevels(Both, First.size());
  EXPECT_TRUE(Boxes.empty());
}

class MixedButtonTest : public DemoFormTest, public testing::WithParamInterface<const char*> {};

TEST_P(MixedButtonTest, AppendsItsFourSectionsAfterTheEmptyLine) {
  ASSERT_NO_FATAL_FAILURE(RealClick(GetParam()));
  std::vector<std::string> Lines = Log();
  ASSERT_GT(Lines.size(), 5u);
  EXPECT_EQ(Lines[0], "");
  EXPECT_EQ(Lines[1], "1. Allocate an array of 10000 integers (4-byte alignment).");
  EXPECT_EQ(Lines[2], "Sum=49995000");
  EXPECT_THAT(Lines.back(), StartsWith("v1[3]: "));
  EXPECT_TRUE(Boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(Buttons, MixedButtonTest, testing::Values("btAlloca1", "btAlloca2"));

// Forces a zero divisor into the AVX division: the trap unwinds the command,
// the default handler reports it, and the window goes on as before.
class ZeroDivisor final : public scenarios::Observer {
 public:
  void At(scenarios::Point Point, std::uintptr_t Value, void* Data) override {
    if (Point == scenarios::Point::OperandsFilled && Value == 2) static_cast<float*>(Data)[3] = 0.0f;
  }
};

class TrapInClickTest : public DemoFormTest, public testing::WithParamInterface<bool> {};

TEST_P(TrapInClickTest, IsReportedAndTheNextClickRunsUnderTheStartupSetting) {
  const bool UseOnException = GetParam();
  ZeroDivisor Probe;
  scenarios::observer = &Probe;
  std::vector<std::string> Reported;
  if (UseOnException)
    Application->OnException = [&](TObject* Sender, const std::exception& E) {
      EXPECT_EQ(Sender, DemoForm->btAlloca1);
      EXPECT_NE(dynamic_cast<const EZeroDivide*>(&E), nullptr) << E.what();
      Reported.push_back(E.what());
    };

  ASSERT_NO_FATAL_FAILURE(RealClick("btAlloca1"));
  if (UseOnException) {
    ASSERT_EQ(Reported.size(), 1u);
    EXPECT_TRUE(Boxes.empty());
  } else {
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_FALSE(Boxes[0].Text.empty());
    EXPECT_TRUE(Boxes[0].Visible);
  }
  // The lines written before the trap stay; the section that trapped wrote none.
  EXPECT_EQ(Log(), (std::vector<std::string>{"", "1. Allocate an array of 10000 integers (4-byte alignment).",
                                             "Sum=49995000", ""}));
  EXPECT_TRUE(DemoForm->Visible());
  EXPECT_EQ(GetMXCSR() & ~window_test::kFlagBits, window_test::StartupMXCSR & ~window_test::kFlagBits);

  scenarios::observer = nullptr;
  ASSERT_NO_FATAL_FAILURE(RealClick("btAlloca1"));
  std::vector<std::string> Lines = Log();
  EXPECT_GT(Lines.size(), 8u);
  EXPECT_THAT(Lines.back(), StartsWith("v1[3]: "));
  EXPECT_EQ(Reported.size() + Boxes.size(), 1u);  // no second report
}

INSTANTIATE_TEST_SUITE_P(Paths, TrapInClickTest, testing::Bool(), [](const auto& Info) {
  return std::string(Info.param ? "OnException" : "MessageBox");
});

}  // namespace
