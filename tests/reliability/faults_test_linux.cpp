// Faults: a hundred of each kind, forced in the middle of a command on the
// real window, each reported through the application's default handler while
// the window stays, with the caller's stack pointer where it was and the
// start-up floating-point setting back in force; after each, a run of a
// command gives exactly the lines that the same seed gave before any fault.
//
//   stack overflow   from each command: a clean run at the round's seed
//                    gives its requests, in order; in a second run at that
//                    seed the thread's reservation is shrunk (its record's
//                    end raised) just before a chosen request, so that its
//                    block does not fit, and the log holds exactly what the
//                    clean run had before that request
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
#include "rtl/runtime.h"
#include "scenarios/observer.h"
#include "scenarios/run_record.h"
#include "simd/kernels.h"
#include "stack/alloca.h"
#include "stack/thread_record.h"
#include "tests/support/log.h"
#include "tests/support/observer.h"
#include "tests/support/run_output.h"
#include "tests/support/startup.h"
#include "tests/support/window.h"

using forms::EventSource;
using scenarios::Point;

// ---------------------------------------------------------------------------
// A form of the test's own with one button that makes a kernel fault on a
// misaligned operand.

class FaultingForm : public forms::TForm {
 public:
  using forms::TForm::TForm;
  forms::TButton* bt_misaligned = nullptr;

  // What the next click does: which kernel, which operand (0 A, 1 B, 2 Out)
  // and by how many bytes that operand is off its alignment.
  int kernel = 0;
  int operand = 0;
  std::uint32_t offset = 0;
  std::uintptr_t misaligned = 0;  // the address handed over, set by the click

  void btMisalignedClick(EventSource* sender);

 protected:
  forms::FormDescription Description() const override {
    return {"fault_form.json", R"({
  "name": "FaultForm", "type": "FaultingForm",
  "caption": "Faults",
  "client_width": 200, "client_height": 60,
  "controls": [
    {"name": "btMisaligned", "type": "TButton",
     "left": 8, "top": 8, "width": 150, "height": 30,
     "caption": "Misaligned operand",
     "tab_order": 0,
     "on_click": "btMisalignedClick"}
  ]
}
)"};
  }
  void BindFields(forms::FormBindings& b) override {
    b.SetTypeName("FaultingForm");
    b.Field("btMisaligned", bt_misaligned);
    b.Handler("btMisalignedClick", this, &FaultingForm::btMisalignedClick);
  }
};

// Blocks from _alloca, as the scenarios get theirs, one of them then moved
// off its alignment.
ALLOCA_OWNER void FaultingForm::btMisalignedClick(EventSource* /*sender*/) {
  ALLOCA_FRAME();
  const std::uint32_t width = kernel == 2 ? 16 : 32;
  auto* blocks = static_cast<unsigned char*>(stack::_alloca(3 * 256, width, nullptr));
  for (int i = 0; i < 3 * 256 / 4; ++i) reinterpret_cast<float*>(blocks)[i] = 1.0f + static_cast<float>(i % 7);
  unsigned char* operands[3] = {blocks, blocks + 256, blocks + 512};
  operands[operand] += offset;
  misaligned = reinterpret_cast<std::uintptr_t>(operands[operand]);
  if (kernel == 0)
    simd::AvxFloatArith(reinterpret_cast<float*>(operands[0]), reinterpret_cast<float*>(operands[1]),
                        reinterpret_cast<float*>(operands[2]));
  else if (kernel == 1)
    simd::AvxDoubleArith(reinterpret_cast<double*>(operands[0]), reinterpret_cast<double*>(operands[1]),
                         reinterpret_cast<double*>(operands[2]));
  else
    simd::XmmSubtract(reinterpret_cast<float*>(operands[0]), reinterpret_cast<float*>(operands[1]),
                      reinterpret_cast<float*>(operands[2]));
}

namespace reliability {

using test_support::MixedRunProblem;
namespace {

FaultingForm* fault_form = nullptr;

// Calls Action at every observation point while it lives.
class Hook final : public scenarios::Observer {
 public:
  explicit Hook(std::function<void(Point, std::uintptr_t, void*)> a) : action_(std::move(a)) {}
  void At(Point p, std::uintptr_t value, void* data) override { action_(p, value, data); }

 private:
  std::function<void(Point, std::uintptr_t, void*)> action_;
  test_support::ObserverScope scope_{this};
};

enum class Kind { kStackOverflow, kZeroDivisor, kMisaligned };

using scenarios::CommandEntry;
using scenarios::kCommands;
using scenarios::Output;
constexpr int kCommandCount = static_cast<int>(std::size(kCommands));

struct FaultCase {
  std::string name;
  Kind fault;
  const CommandEntry* command;  // the command that faults (null: the fault form's button)
};

// Parameters print by name (their padding bytes hold nothing to print).
void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

// The button of a command of the table.
forms::TButton* ButtonOf(const CommandEntry& command) {
  return dynamic_cast<forms::TButton*>(DemoForm->FindChild(command.button));
}

constexpr int kRounds = 100;
constexpr std::uint64_t kSeeds[4] = {11, 2026, 777777, 0xC0FFEE};

class Faults : public testing::TestWithParam<FaultCase> {
 protected:
  void SetUp() override {
    if (!fault_form) {
      forms::application->CreateForm(fault_form);
      fault_form->Show();
    }
    forms::application->on_exception = [this](EventSource* sender, const std::exception& e) { Caught(sender, e); };
    // What each command prints for each seed, before any fault.
    for (int command = 0; command < kCommandCount; ++command)
      for (std::uint64_t seed : kSeeds) reference_[{command, seed}] = CleanRun(kCommands[command], seed);
  }
  void TearDown() override {
    scenarios::observer = nullptr;
    forms::application->on_exception = nullptr;
    forms::application->message_box_probe = nullptr;
  }

  void Caught(EventSource* sender, const std::exception& e) {
    reports_.push_back({sender, e.what(), dynamic_cast<const rtl::StackOverflow*>(&e) != nullptr,
                        dynamic_cast<const rtl::DivisionByZero*>(&e) != nullptr,
                        dynamic_cast<const rtl::MisalignedOperand*>(&e)});
    if (reports_.back().misaligned) {
      reports_.back().operand_address = reinterpret_cast<std::uintptr_t>(reports_.back().misaligned->OperandAddress());
      reports_.back().alignment = reports_.back().misaligned->Alignment();
      reports_.back().misaligned = nullptr;
    }
  }

  std::vector<std::string> CleanRun(const CommandEntry& command, std::uint64_t seed) {
    rtl::random_state = seed;
    const std::size_t first = static_cast<std::size_t>(DemoForm->Memo->Lines->Count());
    const window_test::AroundClick around = window_test::ClickMeasuringStack(ButtonOf(command));
    QApplication::processEvents();
    EXPECT_EQ(around.after, around.before);
    std::vector<std::string> lines = test_support::LinesSince(*DemoForm->Memo->Lines, first);
    EXPECT_EQ(test_support::RunProblem(command.output, lines), "") << command.button;
    return lines;
  }

  struct Report {
    EventSource* sender;
    std::string what;
    bool overflow, zero_divide;
    const rtl::MisalignedOperand* misaligned;
    std::uintptr_t operand_address = 0;
    unsigned alignment = 0;
  };
  std::vector<Report> reports_;
  std::map<std::pair<int, std::uint64_t>, std::vector<std::string>> reference_;  // by command (kCommands) and seed
};

bool StartupMasks() {
  return (rtl::GetMXCSR() & ~test_support::kMXCSRFlags) == (window_test::startup_mxcsr & ~test_support::kMXCSRFlags);
}

TEST_P(Faults, AHundredInARowAreReportedAndEachNextRunIsRight) {
  const FaultCase& c = GetParam();
  const std::uintptr_t end = stack::CurrentThreadRecord().end;
  const int command_index = c.command ? static_cast<int>(c.command - kCommands) : -1;
  std::mt19937_64 rng(static_cast<std::uint64_t>(c.fault) * 1000 + static_cast<std::uint64_t>(command_index + 1));
  std::vector<forms::ShownMessageBox> boxes;
  int survived = 0;

  for (int round = 0; round < kRounds; ++round) {
    const bool through_message_box = round == kRounds / 2;
    if (through_message_box) {
      forms::application->on_exception = nullptr;
      forms::application->message_box_probe = [&](const forms::ShownMessageBox& box) { boxes.push_back(box); };
    }
    rtl::random_state = rng();
    std::string expected;  // the start of the reported message
    std::size_t expected_lines = 0;
    std::vector<std::string> expected_partial;  // a stack overflow's: exactly what the clean run had
    std::uintptr_t expected_operand = 0;
    unsigned expected_alignment = 0;
    forms::TButton* button = nullptr;
    window_test::AroundClick around{};
    std::size_t first = static_cast<std::size_t>(DemoForm->Memo->Lines->Count());  // of the faulting run

    if (c.fault == Kind::kStackOverflow) {
      // The command's requests in order, as a clean run at the round's seed
      // makes them (its record), and the lines the log held before each.
      const std::uint64_t seed = rtl::random_state;
      std::vector<std::size_t> lines_at_request;
      std::vector<std::string> clean;
      {
        Hook note([&](Point p, std::uintptr_t, void*) {
          if (p == Point::kRequest)
            lines_at_request.push_back(static_cast<std::size_t>(DemoForm->Memo->Lines->Count()) - first);
        });
        clean = CleanRun(*c.command, seed);
      }
      first = static_cast<std::size_t>(DemoForm->Memo->Lines->Count());
      const scenarios::RunRecord requests = scenarios::last_run;
      ASSERT_TRUE(requests.finished);
      ASSERT_EQ(requests.unrecorded, 0);
      ASSERT_GT(requests.count, 0) << c.command->button << " asks for no block";
      ASSERT_EQ(lines_at_request.size(), static_cast<std::size_t>(requests.count));
      // The request that does not fit, and how far below the stack pointer
      // it starts from the reservation now ends: anywhere from that stack
      // pointer itself down to the request's size below it.
      const std::size_t failing = rng() % lines_at_request.size();
      const scenarios::BlockRecord& refused = requests.blocks[failing];
      const std::uintptr_t cut = rng() % (refused.size + 1);
      std::size_t made = 0;
      Hook h([&](Point p, std::uintptr_t value, void*) {
        if (p == Point::kRequest && made++ == failing) stack::SetReservationEndForTesting(value - cut);
      });
      rtl::random_state = seed;
      button = ButtonOf(*c.command);
      around = window_test::ClickMeasuringStack(button);
      stack::SetReservationEndForTesting(end);
      // (The size the stack was asked for: under the address sanitizer, with
      // the block's redzones.)
      expected = "Stack overflow: a block of " +
                 std::to_string(refused.size + stack::RedzoneBytes(refused.size, refused.alignment)) + " bytes at " +
                 std::to_string(stack::EffectiveAlignment(refused.alignment)) + "-byte alignment does not fit";
      expected_partial.assign(clean.begin(), clean.begin() + static_cast<std::ptrdiff_t>(lines_at_request[failing]));
      expected_lines = expected_partial.size();
    } else if (c.fault == Kind::kZeroDivisor) {
      const int lane = static_cast<int>(rng() % 8);
      // 1 / 0: 0 / 0 would be a masked invalid operation.
      test_support::SectionTwoDivision division(lane, 0.0f, 1.0f);
      Hook h([&division](Point p, std::uintptr_t value, void* data) { division.At(p, value, data); });
      button = ButtonOf(*c.command);
      around = window_test::ClickMeasuringStack(button);
      expected = "Floating point division by zero";
      expected_lines = 3;
    } else if (c.fault == Kind::kMisaligned) {
      fault_form->kernel = static_cast<int>(rng() % 3);
      fault_form->operand = static_cast<int>(rng() % 3);
      expected_alignment = fault_form->kernel == 2 ? 16 : 32;
      fault_form->offset = 4 * (1 + static_cast<std::uint32_t>(rng() % (expected_alignment / 4 - 1)));  // 4 .. width - 4
      button = fault_form->bt_misaligned;
      around = window_test::ClickMeasuringStack(button);
      expected_operand = fault_form->misaligned;
      expected = "Misaligned vector operand at address ";
    } else {
      FAIL() << "no way to force this fault into " << c.command->button;
    }
    QApplication::processEvents();

    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_TRUE(StartupMasks());
    EXPECT_EQ(rtl::GetMXCSR() & 0x04u, 0u) << "no divide-by-zero flag left over";
    ASSERT_EQ(around.after, around.before);
    ASSERT_TRUE((window_test::Visible(DemoForm) && DemoForm->Visible()));
    const std::vector<std::string> partial = test_support::LinesSince(*DemoForm->Memo->Lines, first);
    ASSERT_EQ(partial.size(), expected_lines);
    if (c.fault == Kind::kStackOverflow) {
      ASSERT_EQ(partial, expected_partial);
    } else if (expected_lines) {
      ASSERT_EQ(MixedRunProblem(partial), "");
    }
    if (through_message_box) {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_TRUE(boxes[0].visible);
      EXPECT_TRUE(boxes[0].modal);
      EXPECT_EQ(boxes[0].text.rfind(expected, 0), 0u) << boxes[0].text;
      forms::application->message_box_probe = nullptr;
      forms::application->on_exception = [this](EventSource* sender, const std::exception& e) { Caught(sender, e); };
    } else {
      ASSERT_EQ(reports_.size(), static_cast<std::size_t>(round - (round > kRounds / 2) + 1));
      const Report& r = reports_.back();
      EXPECT_EQ(r.sender, button);
      EXPECT_EQ(r.what.rfind(expected, 0), 0u) << r.what;
      EXPECT_EQ(r.overflow, c.fault == Kind::kStackOverflow);
      EXPECT_EQ(r.zero_divide, c.fault == Kind::kZeroDivisor);
      if (c.fault == Kind::kMisaligned) {
        EXPECT_EQ(r.operand_address, expected_operand);
        EXPECT_EQ(r.alignment, expected_alignment);
      }
    }

    // The next run, under the start-up setting, is the one its seed gave
    // before any fault.
    const int next = command_index >= 0 ? command_index : round % kCommandCount;
    const std::uint64_t seed = kSeeds[round % 4];
    const std::size_t reported = reports_.size();
    EXPECT_EQ(CleanRun(kCommands[next], seed), (reference_[{next, seed}]));
    EXPECT_EQ(reports_.size(), reported) << "the next run reports nothing";
    EXPECT_TRUE(StartupMasks());
    if (!testing::Test::HasFailure()) ++survived;
  }
  EXPECT_EQ(survived, kRounds);
  RecordProperty("faults_survived", survived);
  std::printf("%s: %d faults reported and survived, each followed by a right run\n", c.name.c_str(), survived);
}

// A stack overflow in every command of the table, a zero divisor in every
// command whose output has section 2's division, and a misaligned operand
// from the fault form.
std::vector<FaultCase> AllFaultCases() {
  std::vector<FaultCase> cases;
  for (const CommandEntry& command : kCommands)
    cases.push_back({"StackOverflow_" + std::string(command.button), Kind::kStackOverflow, &command});
  for (const CommandEntry& command : kCommands)
    if (command.output == Output::kMixed)
      cases.push_back({"ZeroDivisor_" + std::string(command.button), Kind::kZeroDivisor, &command});
  cases.push_back({"MisalignedOperand", Kind::kMisaligned, nullptr});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Kinds, Faults, testing::ValuesIn(AllFaultCases()),
                         [](const testing::TestParamInfo<FaultCase>& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace reliability
