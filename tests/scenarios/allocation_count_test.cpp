// The allocator calls of each command, counted (alloca_counter.h): a run
// makes exactly the calls of its blocks (and the explicit release of
// "_Alloca Mixed Arith - 2"), and nothing more, with an observer set or not.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "app/DemoForm.h"
#include "scenarios/observer.h"
#include "tests/scenarios/alloca_counter.h"
#include "tests/support/observer.h"
#include "tests/support/run_output.h"
#include "tests/support/window.h"

namespace {

struct Calls {
  std::uint64_t allocations, releases;
  friend bool operator==(const Calls&, const Calls&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Calls& c) {
    return out << c.allocations << " allocations, " << c.releases << " releases";
  }
};

class NoOpObserver final : public scenarios::Observer {
 public:
  void At(scenarios::Point, std::uintptr_t, void*) override {}
};

class AllocationCount : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!DemoForm) forms::application->CreateForm(DemoForm);
  }
  void TearDown() override { scenarios::observer = nullptr; }

  static Calls Run(forms::TButton* button) {
    alloca_counter_allocations = alloca_counter_releases = 0;
    button->Click();
    return {alloca_counter_allocations, alloca_counter_releases};
  }
  // N of the last recursive run ("Levels N, Accumulated: ...").
  static std::uint64_t LastLevels() {
    rtl::LineList* lines = DemoForm->Memo->Lines;
    const std::optional<test_support::SummaryLine> last = test_support::ParseSummaryLine(
        lines->LineAt(lines->Count() - 1));
    EXPECT_TRUE(last);
    return last ? static_cast<std::uint64_t>(last->levels) : 0;
  }
};

TEST_F(AllocationCount, WithoutAProbeEachCommandCallsTheAllocatorOnlyForItsBlocks) {
  ASSERT_NE(DemoForm, nullptr);
  EXPECT_EQ(Run(DemoForm->btAlloca1), (Calls{10, 0}));
  EXPECT_EQ(Run(DemoForm->btAlloca2), (Calls{10, 1}));
  for (int i = 0; i < 5; ++i) {
    const Calls recursive = Run(DemoForm->btRecursive);
    EXPECT_EQ(recursive, (Calls{LastLevels() + 1, 0}));  // one block on each level, 0 to N
  }
}

// An observer changes nothing the allocator sees: its readings of the stack
// pointer are no allocator calls.
TEST_F(AllocationCount, WithAProbeTheCallsAreTheSame) {
  ASSERT_NE(DemoForm, nullptr);
  NoOpObserver probe;
  const test_support::ObserverScope scope(&probe);
  EXPECT_EQ(Run(DemoForm->btAlloca1), (Calls{10, 0}));
  EXPECT_EQ(Run(DemoForm->btAlloca2), (Calls{10, 1}));
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  testing::AddGlobalTestEnvironment(new window_test::Environment);
  return RUN_ALL_TESTS();
}
