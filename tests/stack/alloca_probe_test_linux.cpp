// Page probing and per-thread records on Linux: the pages below a thread's
// committed limit are touched once each, highest first; a thread's record
// comes from its own stack; a stack mapped below 4 GiB shows the case of a
// size larger than the stack pointer.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "rtl/errors.h"
#include "stack/alloca.h"
#include "stack/thread_record.h"
#include "tests/stack/alloca_harness.h"

namespace {

constexpr std::uintptr_t kPage = 4096;

// Runs `body` on a thread whose stack is `size` bytes of our own mapping.
void RunOnOwnStack(std::size_t size, int extra_mmap_flags, const std::function<void()>& body) {
  void* stack = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | extra_mmap_flags, -1, 0);
  ASSERT_NE(stack, MAP_FAILED);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstack(&attr, stack, size);
  pthread_t thread;
  auto start = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, start, const_cast<std::function<void()>*>(&body)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  munmap(stack, size);
}

// The pages a probe touches, in order, as seen by a SIGSEGV handler that
// opens each protected page when it is first written.
std::vector<std::uintptr_t> g_touched;
std::uintptr_t g_protected_low, g_protected_high;

void OpenPage(int, siginfo_t* info, void*) {
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  if (address < g_protected_low || address >= g_protected_high) {
    signal(SIGSEGV, SIG_DFL);  // a real fault: let it crash
    return;
  }
  g_touched.push_back(address);  // capacity reserved beforehand: no allocation here
  mprotect(reinterpret_cast<void*>(address & ~(kPage - 1)), kPage, PROT_READ | PROT_WRITE);
}

// The touches made during one _alloca call: g_touched[from, to). Only the
// allocator runs between the two reads, so these are its own touches. Code
// around the call may touch protected pages too, and does under the address
// sanitizer: its owners' exits call the run-time library, whose first call
// goes through lazy binding, and the dynamic linker's resolver saves the
// processor's whole extended state (its size depends on the processor)
// below the stack pointer, which lies in the block's lowest page.
struct Touches {
  std::uintptr_t block = 0;
  std::size_t from = 0, to = 0;
  std::size_t count() const { return to - from; }
};

ALLOCA_OWNER void Allocate(std::uint32_t size, Touches& touches) {
  ALLOCA_FRAME();
  touches.from = g_touched.size();
  touches.block = reinterpret_cast<std::uintptr_t>(stack::_alloca(size, 16, nullptr));
  touches.to = g_touched.size();
}

TEST(AllocaProbe, TouchesEachNewPageOnceHighestFirst) {
  std::vector<std::uintptr_t> expected, touched;
  std::uintptr_t committed_after = 0;
  Touches first, second;
  RunOnOwnStack(512 * 1024, 0, [&] {
    stack::StackRecord& record = stack::CurrentThreadRecord();
    // One call while nothing is protected binds every routine the owner
    // calls, so that no lazy binding runs on the protected pages later.
    Allocate(16, first);
    // Pretend the thread has committed only down to four pages below here;
    // everything below that is protected.
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) & ~(kPage - 1);
    const std::uintptr_t limit = here - 4 * kPage;
    record.committed = limit;
    g_protected_low = record.end;
    g_protected_high = limit;
    g_touched.clear();
    g_touched.reserve(64);
    stack_t alt{};
    std::vector<char> alt_stack(64 * 1024);
    alt.ss_sp = alt_stack.data();
    alt.ss_size = alt_stack.size();
    sigaltstack(&alt, nullptr);
    struct sigaction action {
    }, previous{};
    action.sa_sigaction = OpenPage;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigaction(SIGSEGV, &action, &previous);
    mprotect(reinterpret_cast<void*>(g_protected_low), g_protected_high - g_protected_low, PROT_NONE);

    Allocate(40000, first);
    touched.assign(g_touched.begin() + first.from, g_touched.begin() + first.to);
    committed_after = record.committed;
    Allocate(100, second);  // inside what is committed now

    mprotect(reinterpret_cast<void*>(g_protected_low), g_protected_high - g_protected_low, PROT_READ | PROT_WRITE);
    sigaction(SIGSEGV, &previous, nullptr);
    alt.ss_flags = SS_DISABLE;
    sigaltstack(&alt, nullptr);
    const std::uintptr_t lowest = (first.block - 8) & ~(kPage - 1);  // the return-address slot's page
    for (std::uintptr_t p = limit - kPage; p >= lowest; p -= kPage) expected.push_back(p);
  });
  ASSERT_GE(expected.size(), 5u);
  EXPECT_EQ(touched, expected);
  EXPECT_EQ(committed_after, expected.back());
  EXPECT_NE(second.block, 0u);
  EXPECT_EQ(second.count(), 0u);
}

// Never probes above the stack pointer, even when the record lies above it
// (ordinary calls went deeper than any block before): the bytes there are
// live.
ALLOCA_OWNER bool ProbeBelowDeepFrames(int depth) {
  ALLOCA_FRAME();
  if (depth > 0) return ProbeBelowDeepFrames(depth - 1);
  volatile char live[8192];
  for (auto& c : live) c = 'x';
  stack::_alloca(30000, 16, nullptr);
  bool intact = true;
  for (auto& c : live) intact = intact && c == 'x';
  return intact;
}

TEST(AllocaProbe, LeavesLiveFramesAboveTheStackPointerAlone) {
  bool intact = false;
  RunOnOwnStack(512 * 1024, 0, [&] {
    stack::CurrentThreadRecord();  // set from here: the deep frames below are not in it
    intact = ProbeBelowDeepFrames(40);
  });
  EXPECT_TRUE(intact);
}

struct Seen {
  std::uintptr_t stack_low, stack_high;
  stack::StackRecord record;
  bool registers_kept;
};

// The first _alloca on a thread sets its record on the cold path, which keeps
// every register.
void FirstCallOnThisThread(Seen& seen) {
  std::mt19937_64 rng(reinterpret_cast<std::uintptr_t>(&seen));
  HarnessCall call{};
  call.size = 512;
  call.alignment = 32;
  call.top_offset = 0x400;
  for (auto& r : call.saved) r = rng();
  for (auto& v : call.ymm)
    for (auto& b : v) b = static_cast<std::uint8_t>(rng());
  HarnessResult result{};
  alloca_harness(&call, &result);
  seen.record = stack::CurrentThreadRecord();
  seen.registers_kept = std::memcmp(call.saved, result.saved, sizeof call.saved) == 0 &&
                        std::memcmp(call.ymm, result.ymm, sizeof call.ymm) == 0 && result.top - result.result == 512;
}

TEST(AllocaThreads, EachThreadHasItsOwnRecord) {
  constexpr int kThreads = 8;
  constexpr std::size_t kSize = 256 * 1024;
  std::vector<Seen> seen(kThreads);
  std::vector<void*> stacks(kThreads);
  std::vector<pthread_t> threads(kThreads);
  for (int i = 0; i < kThreads; ++i) {
    stacks[i] = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    seen[i].stack_low = reinterpret_cast<std::uintptr_t>(stacks[i]);
    seen[i].stack_high = seen[i].stack_low + kSize;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstack(&attr, stacks[i], kSize);
    ASSERT_EQ(pthread_create(
                  &threads[i], &attr,
                  [](void* arg) -> void* {
                    FirstCallOnThisThread(*static_cast<Seen*>(arg));
                    return nullptr;
                  },
                  &seen[i]),
              0);
    pthread_attr_destroy(&attr);
  }
  for (auto& t : threads) pthread_join(t, nullptr);
  for (int i = 0; i < kThreads; ++i) {
    const Seen& s = seen[i];
    EXPECT_TRUE(s.registers_kept) << "thread " << i;
    EXPECT_LE(s.record.top, s.stack_high) << "thread " << i;
    EXPECT_GT(s.record.top, s.stack_high - 64 * 1024) << "thread " << i;
    EXPECT_EQ(s.record.low, s.stack_low) << "thread " << i;
    EXPECT_EQ(s.record.end, s.stack_low + stack::OverflowMargin(s.record.top - s.stack_low)) << "thread " << i;
    EXPECT_LT(s.record.committed, s.stack_high);
    EXPECT_GE(s.record.committed, s.record.end);
    munmap(stacks[i], kSize);
  }
}

TEST(AllocaThreads, MainThreadReservationIsOneMebibyte) {
  const stack::StackRecord& record = stack::CurrentThreadRecord();
  EXPECT_EQ(record.top - record.low, stack::kMainThreadReservation);
  EXPECT_EQ(record.end - record.low, stack::OverflowMargin(stack::kMainThreadReservation));
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  EXPECT_LT(here, record.top);
  EXPECT_GT(here, record.end);
}

struct LowStack {
  std::uintptr_t top = 0;
  int raised = 0;
  std::uintptr_t before = 0, after = 0;
  std::uint32_t total = 0;
};

ALLOCA_OWNER void SizeAboveTop(LowStack& s) {
  ALLOCA_FRAME();
  std::uint32_t total = 5;
  s.before = reinterpret_cast<std::uintptr_t>(stack::_alloca(0, 16, nullptr));
  for (int i = 0; i < 100; ++i) {
    try {
      stack::_alloca(0xFFFFFFFFu, 16, &total);
    } catch (const rtl::StackOverflow&) {
      ++s.raised;
    }
  }
  s.after = reinterpret_cast<std::uintptr_t>(stack::_alloca(0, 16, nullptr));
  s.total = total;
}

TEST(AllocaOverflow, SizeAboveTheStackPointerRaisesWithNothingChanged) {
  LowStack s;
  RunOnOwnStack(256 * 1024, MAP_32BIT, [&] {
    s.top = stack::CurrentThreadRecord().top;
    SizeAboveTop(s);
  });
  ASSERT_LT(s.top, 0xFFFFFFFFu) << "the test stack must lie below 4 GiB";
  EXPECT_EQ(s.raised, 100);
  EXPECT_EQ(s.after, s.before);
  EXPECT_EQ(s.total, 5u);
}

}  // namespace

namespace {

struct Shrunk {
  int raised = 0;
  bool small_fits = false;
};

// Commits `size` bytes below the caller's stack pointer, and frees them.
ALLOCA_OWNER void CommitBelow(std::uint32_t size) {
  ALLOCA_FRAME();
  stack::_alloca(size, 16, nullptr);
}

ALLOCA_OWNER Shrunk AllocateUnderAShrunkReservation() {
  ALLOCA_FRAME();
  Shrunk s;
  const auto here = reinterpret_cast<std::uintptr_t>(stack::_alloca(0, 16, nullptr));
  // The pages down to 128 KiB below here are committed now, so a request
  // into them would take the fast path but for the committed limit kept at
  // or above the end.
  CommitBelow(128 * 1024);
  const std::uintptr_t previous = stack::SetReservationEndForTesting(here - 64 * 1024);
  for (int i = 0; i < 10; ++i) {
    try {
      stack::_alloca(100 * 1024, 16, nullptr);
    } catch (const rtl::StackOverflow&) {
      ++s.raised;
    }
  }
  stack::SetReservationEndForTesting(previous);
  s.small_fits = stack::_alloca(16 * 1024, 16, nullptr) != nullptr;
  return s;
}

TEST(AllocaOverflow, AShrunkReservationHoldsOverPagesAlreadyCommitted) {
  const Shrunk s = AllocateUnderAShrunkReservation();
  EXPECT_EQ(s.raised, 10);
  EXPECT_TRUE(s.small_fits);
}

}  // namespace
