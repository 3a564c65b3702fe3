// Eight threads allocating and releasing at once, each on a stack of its own
// size and so with its own committed limit and reservation. Every thread
// checks, on every round, that its blocks are aligned, lie below one another
// inside its own stack, start at its stack pointer, keep their contents
// while the other threads run, and that its total and stack pointer come
// back; that a block one past its own reservation raises the overflow error
// while one that just fits does not; and at the end that its record
// describes its own stack and no other.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "rtl/errors.h"
#include "stack/alloca.h"
#include "stack/thread_record.h"

namespace {

#define HERE() reinterpret_cast<std::uintptr_t>(::stack::_alloca(0, 16, nullptr))

constexpr int kThreads = 8;
constexpr int kRounds = 10000;

struct Worker {
  int index = 0;
  std::size_t stack_size = 0;
  std::uintptr_t low = 0, high = 0;  // the thread's stack mapping
  std::atomic<int>* ready = nullptr;
  // Results, read after the join.
  stack::StackRecord record_first{}, record_last{};
  long blocks = 0, overflows = 0, fits_at_edge = 0;
  int failed_round = -1;
  std::string problem;
};

// A fault seen while blocks are live: note it, with nothing allocated.
#define FAIL_ROUND(text)    \
  do {                      \
    w.problem = text;       \
    w.failed_round = round; \
    return;                 \
  } while (0)

std::uint32_t PickAlignment(std::mt19937_64& rng) {
  static const std::uint32_t kChoices[] = {0, 1, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 0x80000000u};
  if (rng() % 8 == 0) return static_cast<std::uint32_t>(4097 + rng() % (0xFFFFFFFFull - 4096));
  return kChoices[rng() % std::size(kChoices)];
}

std::uint8_t Tag(int thread, int round, int block) {
  return static_cast<std::uint8_t>(thread * 37 + round * 11 + block * 5 + 1);
}

// One round: up to 12 blocks, filled, checked after the other threads have
// had the processor, then released explicitly or by returning.
ALLOCA_OWNER void Round(Worker& w, int round, std::mt19937_64& rng) {
  ALLOCA_FRAME();
  const stack::StackRecord& record = stack::CurrentThreadRecord();
  const std::uintptr_t before = HERE();
  // 0: every block counted, then released; 1: none counted; 2: counted, freed by the return.
  const int mode = static_cast<int>(rng() % 3);
  std::uint32_t total = 0;
  std::uintptr_t expected_total = 0;
  const int count = 1 + static_cast<int>(rng() % 12);
  std::uintptr_t addresses[12];
  std::uint32_t sizes[12];
  std::uintptr_t previous = before;
  for (int b = 0; b < count; ++b) {
    sizes[b] = static_cast<std::uint32_t>(rng() % 16 == 0 ? rng() % 40000 : rng() % 3000);
    if (before - previous + sizes[b] > 100000) sizes[b] %= 1000;  // a round stays well inside the smallest stack
    const std::uint32_t alignment = PickAlignment(rng);
    const std::uintptr_t a = std::clamp<std::uintptr_t>(alignment, 16, 4096);
    auto* p = static_cast<std::uint8_t*>(stack::_alloca(sizes[b], alignment, mode == 1 ? nullptr : &total));
    addresses[b] = reinterpret_cast<std::uintptr_t>(p);
    // The new stack pointer, and the bytes the block takes (with its
    // redzones under the address sanitizer; there the block lies above it).
    const std::uintptr_t low = addresses[b] - stack::RedzoneBelow(sizes[b], alignment);
    const std::uintptr_t taken = sizes[b] + stack::RedzoneBytes(sizes[b], alignment);
    if (addresses[b] % a != 0) FAIL_ROUND("a block is not aligned");
    if (low + taken > previous || previous - low >= taken + a)
      FAIL_ROUND("a block is not the rounded size below the one before");
    if (HERE() != low) FAIL_ROUND("the stack pointer is not at the newest block");
    if (low < record.end || addresses[b] + sizes[b] > w.high) FAIL_ROUND("a block lies outside the thread's own stack");
    expected_total += previous - low;
    previous = low;
    std::memset(p, Tag(w.index, round, b), sizes[b]);
  }
  if (mode != 1 && total != static_cast<std::uint32_t>(expected_total))
    FAIL_ROUND("the total is not the sum of the displacements");
  std::this_thread::yield();
  for (int b = 0; b < count; ++b) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(addresses[b]);
    const std::uint8_t tag = Tag(w.index, round, b);
    for (std::uint32_t i = 0; i < sizes[b]; ++i)
      if (p[i] != tag) FAIL_ROUND("a block's contents changed");
  }
  w.blocks += count;
  if (mode == 0) {
    stack::_alloca_release(&total);
    if (total != 0 || HERE() != before) FAIL_ROUND("release did not restore the stack pointer and zero the total");
  }
}

// The reservation's edge, from this thread's own record: the largest block
// at 16-byte alignment that still fits (its return-address slot at or above
// the end) succeeds, and 16 bytes more raise the overflow error with
// nothing changed.
ALLOCA_OWNER void Edge(Worker& w, int round) {
  ALLOCA_FRAME();
  const stack::StackRecord& record = stack::CurrentThreadRecord();
  const std::uintptr_t top = HERE();
  const auto room = static_cast<std::uint32_t>(top - ((record.end + 8 + 15) & ~std::uintptr_t{15}));
  const std::uint32_t fits = room - stack::RedzoneBytes(room, 16);  // with its redzones, under the address sanitizer
  std::uint32_t total = 5;
  try {
    stack::_alloca(fits + 16, 16, &total);
    FAIL_ROUND("a block past the thread's reservation did not raise");
  } catch (const rtl::StackOverflow&) {
    ++w.overflows;
  }
  if (HERE() != top || total != 5) FAIL_ROUND("an overflow changed the stack pointer or the total");
  auto* p = static_cast<volatile std::uint8_t*>(stack::_alloca(fits, 16, &total));
  p[0] = 1;
  if (reinterpret_cast<std::uintptr_t>(p) - 8 < record.end) FAIL_ROUND("the block at the edge lies past the end");
  if (total != 5 + room) FAIL_ROUND("the total at the edge is wrong");
  ++w.fits_at_edge;
}

ALLOCA_OWNER void Work(Worker& w) {
  ALLOCA_FRAME();
  w.record_first = stack::CurrentThreadRecord();
  w.ready->fetch_add(1);
  while (w.ready->load() < kThreads) std::this_thread::yield();  // all start together
  std::mt19937_64 rng(1000 + w.index);
  const std::uintptr_t here = HERE();
  for (int round = 0; round < kRounds && w.failed_round < 0; ++round) {
    if (round % 100 == 50) Edge(w, round);
    else Round(w, round, rng);
    if (HERE() != here && w.failed_round < 0) {
      w.problem = "a round left the thread's stack pointer moved";
      w.failed_round = round;
    }
  }
  w.record_last = stack::CurrentThreadRecord();
}

TEST(AllocaThreads, EightThreadsAllocateAtOnceEachWithinItsOwnStack) {
  const stack::StackRecord main_before = stack::CurrentThreadRecord();
  std::vector<Worker> workers(kThreads);
  std::vector<pthread_t> threads(kThreads);
  std::atomic<int> ready{0};
  for (int i = 0; i < kThreads; ++i) {
    Worker& w = workers[i];
    w.index = i;
    w.ready = &ready;
    w.stack_size = (192 + 64 * static_cast<std::size_t>(i)) * 1024;  // 192 KiB .. 640 KiB
    void* stack = mmap(nullptr, w.stack_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(stack, MAP_FAILED);
    w.low = reinterpret_cast<std::uintptr_t>(stack);
    w.high = w.low + w.stack_size;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstack(&attr, stack, w.stack_size);
    ASSERT_EQ(pthread_create(
                  &threads[i], &attr,
                  [](void* arg) -> void* {
                    Work(*static_cast<Worker*>(arg));
                    return nullptr;
                  },
                  &w),
              0);
    pthread_attr_destroy(&attr);
  }
  for (auto& t : threads) pthread_join(t, nullptr);

  long blocks = 0, overflows = 0;
  for (const Worker& w : workers) {
    SCOPED_TRACE("thread " + std::to_string(w.index));
    EXPECT_EQ(w.problem, "") << "round " << w.failed_round;
    // The top is the thread's descriptor, which the thread library keeps at
    // the top of the stack it was given.
    EXPECT_LE(w.record_first.top, w.high);
    EXPECT_GT(w.record_first.top, w.high - 64 * 1024);
    EXPECT_EQ(w.record_first.low, w.low);
    EXPECT_EQ(w.record_first.end, w.low + stack::OverflowMargin(w.record_first.top - w.low));
    EXPECT_EQ(w.record_last.top, w.record_first.top);
    EXPECT_EQ(w.record_last.end, w.record_first.end);
    // The edge rounds probed the whole reservation: committed is at the page
    // boundary at or above its end.
    EXPECT_EQ(w.record_last.committed, (w.record_first.end + 4095) & ~std::uintptr_t{4095});
    EXPECT_EQ(w.overflows, kRounds / 100);
    EXPECT_EQ(w.fits_at_edge, kRounds / 100);
    blocks += w.blocks;
    overflows += w.overflows;
    munmap(reinterpret_cast<void*>(w.low), w.stack_size);
  }
  const stack::StackRecord& main_after = stack::CurrentThreadRecord();
  EXPECT_EQ(main_after.top, main_before.top);
  EXPECT_EQ(main_after.end, main_before.end);
  EXPECT_EQ(main_after.committed, main_before.committed);
  RecordProperty("blocks", static_cast<int>(blocks));
  std::printf("%d threads: %ld blocks allocated, filled and checked, %ld overflows at their own edges\n", kThreads,
              blocks, overflows);
}

}  // namespace
