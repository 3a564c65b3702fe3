// Load: many clicks of each command on the real window. After every click
// the lines it appended have the shape of one run, the caller's stack
// pointer (the event loop's, for the click) is where it was, and MXCSR keeps
// the start-up masks. Memory: every 100 clicks, once their lines have been
// checked, the log is emptied, so that the log's own text stays bounded and
// what is left to grow is everything else; resident memory and heap bytes
// in use, sampled at each emptying, must then stay flat after a warm-up.
// Between clicks the test lets Qt handle its waiting events, as the event
// loop does: the log's layout and repaint requests are queued with every
// line, and without that they pile up (some 5 KB per run).
//
// The number of clicks per command is --clicks=N (default 1000); the soak
// test runs the same with many more.
#include <gtest/gtest.h>

#include <malloc.h>
#include <unistd.h>

#include <QApplication>
#include <fstream>
#include <algorithm>
#include <ostream>
#include <cstdint>
#include <string>
#include <vector>

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#endif

#include "app/DemoForm.h"
#include "rtl/runtime.h"
#include "tests/reliability/load.h"
#include "tests/support/log.h"
#include "tests/support/run_output.h"
#include "tests/support/startup.h"
#include "tests/support/window.h"

namespace reliability {

int g_clicks = 1000;

namespace {

// Resident memory (/proc/self/statm) and heap bytes in use (mallinfo2: arena
// and mapped chunks in use).
std::size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

std::size_t HeapBytesInUse() {
  const struct mallinfo2 info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
}

using scenarios::CommandEntry;

class Load : public testing::TestWithParam<CommandEntry> {
 protected:
  void SetUp() override {
    forms::application->on_exception = [this](forms::EventSource*, const std::exception& e) {
      reported_.push_back(e.what());
    };
  }
  void TearDown() override { forms::application->on_exception = nullptr; }
  std::vector<std::string> reported_;
};

// Under AddressSanitizer or valgrind the heap is the tool's: freed blocks
// wait in its quarantine and mallinfo2 does not see them, so the figures say
// nothing about the program. Those tools look for leaks themselves.
bool MemoryIsTheProgramsOwn() {
#if defined(__SANITIZE_ADDRESS__)
  return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return false;
#endif
#endif
#ifdef RUNNING_ON_VALGRIND
  if (RUNNING_ON_VALGRIND) return false;
#endif
  return true;
}

constexpr int kClearEvery = 100;
// Samples taken before this many clicks (or a tenth of the run, if more)
// are warm-up: the window's caches, the allocator's arenas and the log's
// first pages settle there. (Over 20000 clicks, heap in use rises by some
// 60 KB in the first few thousand and then moves within a few KB.)
constexpr int kWarmUpClicks = 300;
// Growth allowed after the warm-up, whatever the number of clicks: page and
// arena granularity, and caches of the window system that fill slowly. A
// leak of 400 bytes per click exceeds the heap's within 1000 clicks, one of
// 15 bytes per click within the soak's 20000.
constexpr std::size_t kResidentSlack = 1u << 20;
constexpr std::size_t kHeapSlack = 256u << 10;

TEST_P(Load, EveryClickLeavesAWellFormedRunTheStackAndFlatMemory) {
  const CommandEntry& c = GetParam();
  auto* button = dynamic_cast<forms::TButton*>(DemoForm->FindChild(c.button));
  ASSERT_NE(button, nullptr) << c.button;
  const int clicks = std::max(g_clicks, kWarmUpClicks + 2 * kClearEvery);
  const int warm_up = std::max(kWarmUpClicks, clicks / 10 / kClearEvery * kClearEvery);
  window_test::ClearNative(DemoForm->Memo);
  std::uintptr_t loop_stack = 0;
  std::vector<std::size_t> resident, heap;
  std::size_t lines = 0;
  for (int i = 0; i < clicks; ++i) {
    const std::size_t first = static_cast<std::size_t>(DemoForm->Memo->Lines->Count());
    const window_test::AroundClick around = window_test::ClickMeasuringStack(button);
    ASSERT_EQ(around.after, around.before) << "click " << i;
    if (i == 0) loop_stack = around.before;
    ASSERT_EQ(around.before, loop_stack) << "click " << i;
    QApplication::processEvents();  // as the event loop does between clicks
    const std::vector<std::string> run = test_support::LinesSince(*DemoForm->Memo->Lines, first);
    lines += run.size();
    ASSERT_EQ(test_support::RunProblem(c.output, run), "") << "click " << i;
    ASSERT_EQ(rtl::GetMXCSR() & ~test_support::kMXCSRFlags, window_test::startup_mxcsr & ~test_support::kMXCSRFlags)
        << "click " << i;
    if ((i + 1) % kClearEvery == 0) {
      ASSERT_EQ(window_test::UndoSteps(DemoForm->Memo), 0) << "the program's lines are not the user's edits";
      window_test::ClearNative(DemoForm->Memo);
      if (i + 1 >= warm_up) {
        resident.push_back(ResidentBytes());
        heap.push_back(HeapBytesInUse());
      }
    }
  }
  EXPECT_TRUE(reported_.empty()) << reported_.front();
  ASSERT_GE(resident.size(), 2u);
  const std::size_t resident_growth = *std::max_element(resident.begin(), resident.end()) - resident.front();
  const std::size_t heap_growth = *std::max_element(heap.begin(), heap.end()) - heap.front();
  if (MemoryIsTheProgramsOwn()) {
    EXPECT_LE(resident_growth, kResidentSlack);
    EXPECT_LE(heap_growth, kHeapSlack);
  }
  RecordProperty("clicks", clicks);
  RecordProperty("lines", static_cast<int>(lines));
  RecordProperty("resident_growth_bytes", static_cast<int>(resident_growth));
  RecordProperty("heap_growth_bytes", static_cast<int>(heap_growth));
  std::printf(
      "%s: %d clicks, %zu lines; after the first %d clicks resident memory grew by %zu bytes (to %zu), heap in use by "
      "%zu bytes (to %zu)\n",
      std::string(c.button).c_str(), clicks, lines, warm_up, resident_growth, resident.back(), heap_growth, heap.back());
}

INSTANTIATE_TEST_SUITE_P(Commands, Load, testing::ValuesIn(scenarios::kCommands),
                         [](const testing::TestParamInfo<CommandEntry>& param_info) {
                           return std::string(param_info.param.button);
                         });

}  // namespace
}  // namespace reliability
