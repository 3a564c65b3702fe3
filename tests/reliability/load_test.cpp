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
#include "rtl/sysutils.h"
#include "tests/reliability/load.h"
#include "tests/support/run_output.h"
#include "tests/support/log.h"
#include "tests/support/startup.h"
#include "tests/support/window.h"

namespace reliability {

using test_support::MixedRunProblem;
using test_support::RecursiveRunProblem;

int g_clicks = 1000;

namespace {

// Resident memory (/proc/self/statm) and heap bytes in use (mallinfo2: arena
// and mapped chunks in use).
std::size_t ResidentBytes() {
  std::ifstream Statm("/proc/self/statm");
  std::size_t Size = 0, Resident = 0;
  Statm >> Size >> Resident;
  return Resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

std::size_t HeapBytesInUse() {
  const struct mallinfo2 Info = ::mallinfo2();
  return Info.uordblks + Info.hblkhd;
}

struct Command {
  const char* Name;
  platform::TButton* TDemoForm::*Button;
  bool Mixed;
};

// Parameters print by name (their padding bytes hold nothing to print).
void PrintTo(const Command& C, std::ostream* Out) { *Out << C.Name; }

class Load : public testing::TestWithParam<Command> {
 protected:
  void SetUp() override {
    platform::Application->OnException = [this](platform::TObject*, const std::exception& E) {
      Reported.push_back(E.what());
    };
  }
  void TearDown() override { platform::Application->OnException = nullptr; }
  std::vector<std::string> Reported;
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
  const Command& C = GetParam();
  platform::TButton* Button = DemoForm->*C.Button;
  const int Clicks = std::max(g_clicks, kWarmUpClicks + 2 * kClearEvery);
  const int WarmUp = std::max(kWarmUpClicks, Clicks / 10 / kClearEvery * kClearEvery);
  window_test::ClearNative(DemoForm->Memo);
  std::uintptr_t LoopStack = 0;
  std::vector<std::size_t> Resident, Heap;
  std::size_t Lines = 0;
  for (int I = 0; I < Clicks; ++I) {
    const std::size_t First = static_cast<std::size_t>(DemoForm->Memo->Lines->Count());
    const window_test::AroundClick Around = window_test::ClickMeasuringStack(Button);
    ASSERT_EQ(Around.After, Around.Before) << "click " << I;
    if (I == 0) LoopStack = Around.Before;
    ASSERT_EQ(Around.Before, LoopStack) << "click " << I;
    QApplication::processEvents();  // as the event loop does between clicks
    const std::vector<std::string> Run = test_support::LinesSince(*DemoForm->Memo->Lines, First);
    Lines += Run.size();
    if (C.Mixed) {
      ASSERT_EQ(Run.size(), 26u) << "click " << I;
      ASSERT_EQ(MixedRunProblem(Run), "") << "click " << I;
    } else {
      ASSERT_EQ(RecursiveRunProblem(Run), "") << "click " << I;
    }
    ASSERT_EQ(platform::GetMXCSR() & ~test_support::kMXCSRFlags, window_test::StartupMXCSR & ~test_support::kMXCSRFlags) << "click " << I;
    if ((I + 1) % kClearEvery == 0) {
      ASSERT_EQ(window_test::UndoSteps(DemoForm->Memo), 0) << "the program's lines are not the user's edits";
      window_test::ClearNative(DemoForm->Memo);
      if (I + 1 >= WarmUp) {
        Resident.push_back(ResidentBytes());
        Heap.push_back(HeapBytesInUse());
      }
    }
  }
  EXPECT_TRUE(Reported.empty()) << Reported.front();
  ASSERT_GE(Resident.size(), 2u);
  const std::size_t ResidentGrowth = *std::max_element(Resident.begin(), Resident.end()) - Resident.front();
  const std::size_t HeapGrowth = *std::max_element(Heap.begin(), Heap.end()) - Heap.front();
  if (MemoryIsTheProgramsOwn()) {
    EXPECT_LE(ResidentGrowth, kResidentSlack);
    EXPECT_LE(HeapGrowth, kHeapSlack);
  }
  RecordProperty("clicks", Clicks);
  RecordProperty("lines", static_cast<int>(Lines));
  RecordProperty("resident_growth_bytes", static_cast<int>(ResidentGrowth));
  RecordProperty("heap_growth_bytes", static_cast<int>(HeapGrowth));
  std::printf("%s: %d clicks, %zu lines; after the first %d clicks resident memory grew by %zu bytes (to %zu), heap in use by %zu bytes (to %zu)\n",
              C.Name, Clicks, Lines, WarmUp, ResidentGrowth, Resident.back(), HeapGrowth, Heap.back());
}

INSTANTIATE_TEST_SUITE_P(Commands, Load,
                         testing::Values(Command{"btAlloca1", &TDemoForm::btAlloca1, true},
                                         Command{"btAlloca2", &TDemoForm::btAlloca2, true},
                                         Command{"btRecursive", &TDemoForm::btRecursive, false}),
                         [](const testing::TestParamInfo<Command>& Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace reliability
