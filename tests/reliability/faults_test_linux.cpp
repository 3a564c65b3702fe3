// Faults: a hundred of each kind, forced in the middle of a command on the
// real window, each reported through the application's default handler while
// the window stays, with the caller's stack pointer where it was and the
// start-up floating-point setting back in force; after each, a run of a
// command gives exactly the lines that the same seed gave before any fault.
//
//   stack overflow   from each command: the thread's reservation is shrunk
//                    (its record's end raised) from inside the run, just
//                    before a chosen block, so that block does not fit
//   zero divisor     from both mixed commands: a zero put into operand B of
//                    section 2 before the kernel divides
//   misaligned       the scenarios cannot produce one (every block comes
//   operand          aligned from _alloca), so a second form of this test has
//                    a button whose handler hands a kernel a block that is a
//                    few bytes off its alignment: the same road, from the
//                    native click through the kernel's fault to the report
//
// One round of each kind goes through the real message box instead of
// OnException.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "app/DemoForm.h"
#include "rtl/errors.h"
#include "rtl/sysutils.h"
#include "scenarios/observer.h"
#include "simd/kernels.h"
#include "stack/alloca.h"
#include "stack/thread_record.h"
#include "tests/support/run_output.h"
#include "tests/support/log.h"
#include "tests/support/startup.h"
#include "tests/support/window.h"

using platform::TObject;
using scenarios::Point;

// ---------------------------------------------------------------------------
// A form of the test's own with one button that makes a kernel fault on a
// misaligned operand.

class TFaultForm : public platform::TForm {
 public:
  using platform::TForm::TForm;
  platform::TButton* btMisaligned = nullptr;

  // What the next click does: which kernel, which operand (0 A, 1 B, 2 Out)
  // and by how many bytes that operand is off its alignment.
  int Kernel = 0;
  int Operand = 0;
  std::uint32_t Offset = 0;
  std::uintptr_t Misaligned = 0;  // the address handed over, set by the click

  void btMisalignedClick(TObject* Sender);

 protected:
  std::string_view Description() const override {
    return R"(object FaultForm: TFaultForm
  Caption = 'Faults'
  ClientWidth = 200
  ClientHeight = 60
  object btMisaligned: TButton
    Left = 8
    Top = 8
    Width = 150
    Height = 30
    Caption = 'Misaligned operand'
    TabOrder = 0
    OnClick = btMisalignedClick
  end
end
)";
  }
  void Publish(platform::TFormBindings& B) override {
    B.SetClassName("TFaultForm");
    B.Field("btMisaligned", btMisaligned);
    B.Handler("btMisalignedClick", this, &TFaultForm::btMisalignedClick);
  }
};

// Blocks from _alloca, as the scenarios get theirs, one of them then moved
// off its alignment.
ALLOCA_OWNER void TFaultForm::btMisalignedClick(TObject* /*Sender*/) {
  ALLOCA_FRAME();
  const std::uint32_t Width = Kernel == 2 ? 16 : 32;
  auto* Blocks = static_cast<unsigned char*>(stack::_alloca(3 * 256, Width, nullptr));
  for (int I = 0; I < 3 * 256 / 4; ++I) reinterpret_cast<float*>(Blocks)[I] = 1.0f + static_cast<float>(I % 7);
  unsigned char* Operands[3] = {Blocks, Blocks + 256, Blocks + 512};
  Operands[Operand] += Offset;
  Misaligned = reinterpret_cast<std::uintptr_t>(Operands[Operand]);
  if (Kernel == 0)
    simd::AvxFloatArith(reinterpret_cast<float*>(Operands[0]), reinterpret_cast<float*>(Operands[1]),
                        reinterpret_cast<float*>(Operands[2]));
  else if (Kernel == 1)
    simd::AvxDoubleArith(reinterpret_cast<double*>(Operands[0]), reinterpret_cast<double*>(Operands[1]),
                         reinterpret_cast<double*>(Operands[2]));
  else
    simd::XmmSubtract(reinterpret_cast<float*>(Operands[0]), reinterpret_cast<float*>(Operands[1]),
                      reinterpret_cast<float*>(Operands[2]));
}

namespace reliability {

using test_support::MixedRunProblem;
using test_support::RecursiveRunProblem;
using test_support::MixedLinesBeforeBlock;
namespace {

TFaultForm* FaultForm = nullptr;

// Calls Action at every observation point while it lives.
class Hook final : public scenarios::Observer {
 public:
  explicit Hook(std::function<void(Point, std::uintptr_t, void*)> A) : Action(std::move(A)) { scenarios::observer = this; }
  ~Hook() { scenarios::observer = nullptr; }
  void At(Point P, std::uintptr_t Value, void* Data) override { Action(P, Value, Data); }

 private:
  std::function<void(Point, std::uintptr_t, void*)> Action;
};

enum class Kind { StackOverflow, ZeroDivisor, Misaligned };

struct FaultCase {
  const char* Name;
  Kind Fault;
  platform::TButton* TDemoForm::*Button;  // the command that faults (null: the fault form's button)
};

// Parameters print by name (their padding bytes hold nothing to print).
void PrintTo(const FaultCase& C, std::ostream* Out) { *Out << C.Name; }

platform::TButton* TDemoForm::*const kCommands[3] = {&TDemoForm::btAlloca1, &TDemoForm::btAlloca2,
                                                    &TDemoForm::btRecursive};

constexpr std::uint32_t kMixedSizes[11] = {0, 40000, 32, 32, 192, 32, 32, 160, 16, 16, 16};
constexpr std::uint32_t kMixedAlignments[11] = {0, 16, 32, 32, 32, 32, 32, 32, 16, 16, 16};
constexpr int kRounds = 100;
constexpr std::uint64_t kSeeds[4] = {11, 2026, 777777, 0xC0FFEE};

class Faults : public testing::TestWithParam<FaultCase> {
 protected:
  void SetUp() override {
    if (!FaultForm) {
      platform::Application->CreateForm(FaultForm);
      FaultForm->Show();
    }
    platform::Application->OnException = [this](TObject* Sender, const std::exception& E) { Caught(Sender, E); };
    // What each command prints for each seed, before any fault.
    for (int Command = 0; Command < 3; ++Command)
      for (std::uint64_t Seed : kSeeds) Reference[{Command, Seed}] = CleanRun(kCommands[Command], Seed);
  }
  void TearDown() override {
    scenarios::observer = nullptr;
    platform::Application->OnException = nullptr;
    platform::Application->MessageBoxProbe = nullptr;
  }

  void Caught(TObject* Sender, const std::exception& E) {
    Reports.push_back({Sender, E.what(), dynamic_cast<const platform::EStackOverflow*>(&E) != nullptr,
                       dynamic_cast<const platform::EZeroDivide*>(&E) != nullptr,
                       dynamic_cast<const platform::EMisalignedOperand*>(&E)});
    if (Reports.back().Misaligned) {
      Reports.back().OperandAddress = reinterpret_cast<std::uintptr_t>(Reports.back().Misaligned->OperandAddress());
      Reports.back().Alignment = Reports.back().Misaligned->Alignment();
      Reports.back().Misaligned = nullptr;
    }
  }

  std::vector<std::string> CleanRun(platform::TButton* TDemoForm::*Command, std::uint64_t Seed) {
    platform::RandSeed = Seed;
    const std::size_t First = static_cast<std::size_t>(DemoForm->Memo->Lines->Count());
    const window_test::AroundClick Around = window_test::ClickMeasuringStack(DemoForm->*Command);
    QApplication::processEvents();
    EXPECT_EQ(Around.After, Around.Before);
    std::vector<std::string> Lines = test_support::LinesSince(*DemoForm->Memo->Lines, First);
    EXPECT_EQ(Command == &TDemoForm::btRecursive ? RecursiveRunProblem(Lines) : MixedRunProblem(Lines), "");
    if (Command != &TDemoForm::btRecursive) {
      EXPECT_EQ(Lines.size(), 26u);
    }
    return Lines;
  }

  struct Report {
    TObject* Sender;
    std::string What;
    bool Overflow, ZeroDivide;
    const platform::EMisalignedOperand* Misaligned;
    std::uintptr_t OperandAddress = 0;
    unsigned Alignment = 0;
  };
  std::vector<Report> Reports;
  std::map<std::pair<int, std::uint64_t>, std::vector<std::string>> Reference;  // by command (kCommands) and seed
};

bool StartupMasks() { return (platform::GetMXCSR() & ~test_support::kMXCSRFlags) == (window_test::StartupMXCSR & ~test_support::kMXCSRFlags); }

// The recursive command's per-level sizes for the generator's next draws,
// without using them up, in call order: level N first.
std::vector<std::uint32_t> RecursiveSizesAhead() {
  const test_support::ExpectedRecursion E = test_support::ExpectRecursion();
  return {E.SizeByLevel.rbegin(), E.SizeByLevel.rend()};
}

TEST_P(Faults, AHundredInARowAreReportedAndEachNextRunIsRight) {
  const FaultCase& C = GetParam();
  const std::uintptr_t End = stack::CurrentThreadRecord().end;
  std::mt19937_64 Rng(static_cast<std::uint64_t>(C.Fault) * 1000 + (C.Button == &TDemoForm::btAlloca2));
  std::vector<platform::TShownMessageBox> Boxes;
  int Survived = 0;

  for (int Round = 0; Round < kRounds; ++Round) {
    const bool ThroughMessageBox = Round == kRounds / 2;
    if (ThroughMessageBox) {
      platform::Application->OnException = nullptr;
      platform::Application->MessageBoxProbe = [&](const platform::TShownMessageBox& Box) { Boxes.push_back(Box); };
    }
    platform::RandSeed = Rng();
    std::string Expected;  // the start of the reported message
    std::size_t ExpectedLines = 0;
    std::uintptr_t ExpectedOperand = 0;
    unsigned ExpectedAlignment = 0;
    platform::TButton* Button = nullptr;
    window_test::AroundClick Around{};
    const std::size_t First = static_cast<std::size_t>(DemoForm->Memo->Lines->Count());

    if (C.Fault == Kind::StackOverflow && C.Button != &TDemoForm::btRecursive) {
      // The block that does not fit, and how far below the stack pointer the
      // reservation now ends: anywhere from the stack pointer itself down to
      // the block's size below it.
      const int Block = 1 + static_cast<int>(Rng() % 10);
      const std::uintptr_t Cut = Rng() % (kMixedSizes[Block] + 1);
      Hook H([&](Point P, std::uintptr_t Value, void* Data) {
        if (Block == 1 && P == Point::StackBeforeFirstBlock) stack::SetReservationEndForTesting(Value - Cut);
        if (Block > 1 && P == Point::Block && Value == static_cast<std::uintptr_t>(Block - 1))
          stack::SetReservationEndForTesting(reinterpret_cast<std::uintptr_t>(Data) - Cut);
      });
      Button = DemoForm->*C.Button;
      Around = window_test::ClickMeasuringStack(Button);
      stack::SetReservationEndForTesting(End);
      Expected = "Stack overflow: a block of " + std::to_string(kMixedSizes[Block]) + " bytes at " +
                 std::to_string(kMixedAlignments[Block]) + "-byte alignment does not fit";
      ExpectedLines = MixedLinesBeforeBlock(Block);
    } else if (C.Fault == Kind::StackOverflow) {
      // A level's block is filled; the next level's does not fit.
      const std::vector<std::uint32_t> Sizes = RecursiveSizesAhead();
      const std::size_t Failing = 1 + Rng() % (Sizes.size() - 1);
      const std::uintptr_t Cut = Rng() % (Sizes[Failing] + 1);
      std::size_t Filled = 0;
      Hook H([&](Point P, std::uintptr_t, void* Data) {
        if (P == Point::LevelFilled && ++Filled == Failing) stack::SetReservationEndForTesting(reinterpret_cast<std::uintptr_t>(Data) - Cut);
      });
      Button = DemoForm->btRecursive;
      Around = window_test::ClickMeasuringStack(Button);
      stack::SetReservationEndForTesting(End);
      Expected = "Stack overflow: a block of " + std::to_string(Sizes[Failing]) + " bytes at 16-byte alignment does not fit";
      ExpectedLines = 0;  // lines are written on the way back
    } else if (C.Fault == Kind::ZeroDivisor) {
      const int Lane = static_cast<int>(Rng() % 8);
      float* A = nullptr;
      Hook H([&](Point P, std::uintptr_t Value, void* Data) {
        if (P == Point::Block && Value == 2) A = static_cast<float*>(Data);
        if (P == Point::OperandsFilled && Value == 2) {
          static_cast<float*>(Data)[Lane] = 0.0f;
          if (A[Lane] == 0.0f) A[Lane] = 1.0f;  // 0 / 0 would be a masked invalid operation
        }
      });
      Button = DemoForm->*C.Button;
      Around = window_test::ClickMeasuringStack(Button);
      Expected = "Floating point division by zero";
      ExpectedLines = 3;
    } else {
      FaultForm->Kernel = static_cast<int>(Rng() % 3);
      FaultForm->Operand = static_cast<int>(Rng() % 3);
      ExpectedAlignment = FaultForm->Kernel == 2 ? 16 : 32;
      FaultForm->Offset = 4 * (1 + static_cast<std::uint32_t>(Rng() % (ExpectedAlignment / 4 - 1)));  // 4 .. width - 4
      Button = FaultForm->btMisaligned;
      Around = window_test::ClickMeasuringStack(Button);
      ExpectedOperand = FaultForm->Misaligned;
      Expected = "Misaligned vector operand at address ";
    }
    QApplication::processEvents();

    SCOPED_TRACE("round " + std::to_string(Round));
    ASSERT_TRUE(StartupMasks());
    EXPECT_EQ(platform::GetMXCSR() & 0x04u, 0u) << "no divide-by-zero flag left over";
    ASSERT_EQ(Around.After, Around.Before);
    ASSERT_TRUE((window_test::Visible(DemoForm) && DemoForm->Visible()));
    const std::vector<std::string> Partial = test_support::LinesSince(*DemoForm->Memo->Lines, First);
    ASSERT_EQ(Partial.size(), ExpectedLines);
    if (ExpectedLines) {
      ASSERT_EQ(MixedRunProblem(Partial), "");
    }
    if (ThroughMessageBox) {
      ASSERT_EQ(Boxes.size(), 1u);
      EXPECT_TRUE(Boxes[0].Visible);
      EXPECT_TRUE(Boxes[0].Modal);
      EXPECT_EQ(Boxes[0].Text.rfind(Expected, 0), 0u) << Boxes[0].Text;
      platform::Application->MessageBoxProbe = nullptr;
      platform::Application->OnException = [this](TObject* Sender, const std::exception& E) { Caught(Sender, E); };
    } else {
      ASSERT_EQ(Reports.size(), static_cast<std::size_t>(Round - (Round > kRounds / 2) + 1));
      const Report& R = Reports.back();
      EXPECT_EQ(R.Sender, Button);
      EXPECT_EQ(R.What.rfind(Expected, 0), 0u) << R.What;
      EXPECT_EQ(R.Overflow, C.Fault == Kind::StackOverflow);
      EXPECT_EQ(R.ZeroDivide, C.Fault == Kind::ZeroDivisor);
      if (C.Fault == Kind::Misaligned) {
        EXPECT_EQ(R.OperandAddress, ExpectedOperand);
        EXPECT_EQ(R.Alignment, ExpectedAlignment);
      }
    }

    // The next run, under the start-up setting, is the one its seed gave
    // before any fault.
    int Next = Round % 3;
    for (int Command = 0; Command < 3; ++Command)
      if (C.Button == kCommands[Command]) Next = Command;
    const std::uint64_t Seed = kSeeds[Round % 4];
    const std::size_t Reported = Reports.size();
    EXPECT_EQ(CleanRun(kCommands[Next], Seed), (Reference[{Next, Seed}]));
    EXPECT_EQ(Reports.size(), Reported) << "the next run reports nothing";
    EXPECT_TRUE(StartupMasks());
    if (!testing::Test::HasFailure()) ++Survived;
  }
  EXPECT_EQ(Survived, kRounds);
  RecordProperty("faults_survived", Survived);
  std::printf("%s: %d faults reported and survived, each followed by a right run\n", C.Name, Survived);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, Faults,
    testing::Values(FaultCase{"StackOverflow_btAlloca1", Kind::StackOverflow, &TDemoForm::btAlloca1},
                    FaultCase{"StackOverflow_btAlloca2", Kind::StackOverflow, &TDemoForm::btAlloca2},
                    FaultCase{"StackOverflow_btRecursive", Kind::StackOverflow, &TDemoForm::btRecursive},
                    FaultCase{"ZeroDivisor_btAlloca1", Kind::ZeroDivisor, &TDemoForm::btAlloca1},
                    FaultCase{"ZeroDivisor_btAlloca2", Kind::ZeroDivisor, &TDemoForm::btAlloca2},
                    FaultCase{"MisalignedOperand", Kind::Misaligned, nullptr}),
    [](const testing::TestParamInfo<FaultCase>& Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace reliability
