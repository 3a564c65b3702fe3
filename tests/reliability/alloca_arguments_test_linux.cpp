// Every 32-bit `size` and `alignment`: the allocator does what its header
// defines, or raises the stack-overflow error with nothing changed.
//
// Each call goes through the assembly harness (tests/stack/alloca_harness.h)
// and is compared with a model of the header's rules, computed from the
// caller's stack pointer Top and the end of the thread's reservation as its
// record gives it:
//
//   A = alignment limited to 16 .. 4096
//   NewTop = (Top - size) AND -A
//   overflow when size > Top, or when NewTop - 8 (the slot that receives the
//   return address) lies below the end; else the result is NewTop, the
//   caller's stack pointer is NewTop, and total grows by Top - NewTop.
//
// `alignment`: all 2^32 values fall into four classes, each covered: 0 .. 16
// (16), the powers of two 16 .. 4096, every value above 4096 (4096; its
// boundaries and a random sample), and the values 17 .. 4095 that are not
// powers of two (a caller error the header documents: the result is still
// (Top - size) AND -A). Every value from 0 to 4096 is tried.
// `size`: dense sweeps at 0, at every page multiple within the reservation,
// at the reservation's edge and at Top on a stack below 4 GiB; and a large
// random sample over the whole range.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "rtl/errors.h"
#include "stack/alloca.h"
#include "stack/thread_record.h"
#include "tests/stack/alloca_harness.h"

namespace {

using std::uint32_t;
using std::uint64_t;

long g_cases = 0;

struct Expected {
  bool overflow;
  uint64_t result;
};

Expected Model(uint64_t top, uint32_t size, uint32_t alignment, uint64_t end) {
  const uint64_t a = std::clamp<uint64_t>(alignment, 16, 4096);
  if (size > top) return {true, 0};
  const uint64_t new_top = (top - size) & (0 - a);
  if (new_top < end + 8) return {true, 0};
  return {false, new_top};
}

struct Outcome {
  bool overflow = false;
  HarnessResult r{};
  uint32_t total = 0;
};

// One harness call. Always called from the same depth, so that Top is the
// same for the same top_offset.
[[gnu::noinline]] Outcome Call(uint64_t size_register, uint64_t alignment_register, uint64_t top_offset,
                               uint32_t total_before, std::mt19937_64& rng) {
  Outcome o;
  o.total = total_before;
  HarnessCall call{};
  call.size = size_register;
  call.alignment = alignment_register;
  call.total = &o.total;
  call.top_offset = top_offset;
  for (auto& r : call.saved) r = rng();
  for (auto& v : call.ymm)
    for (auto& b : v) b = static_cast<std::uint8_t>(rng());
  try {
    alloca_harness(&call, &o.r);
  } catch (const rtl::StackOverflow&) {
    o.overflow = true;
    return o;
  }
  bool kept = std::memcmp(call.saved, o.r.saved, sizeof call.saved) == 0 &&
              std::memcmp(call.ymm, o.r.ymm, sizeof call.ymm) == 0;
  if (!kept) o.r.rsp_after = ~o.r.rsp_after;  // shows up as a wrong stack pointer
  return o;
}

// Checks one call against the model; returns what is wrong, or "". With
// learn set, makes a call of size 0 instead and stores its Top in *learned.
//
// Top depends on the stack depth of the harness call, so every call goes
// through this one routine, and the two wrappers below are inlined into the
// test that uses them: for a given test and top_offset, Top is then the
// same on every call.
[[gnu::noinline]] std::string Run(bool learn, uint64_t* learned, uint64_t top_offset, uint64_t top, uint32_t size,
                                  uint32_t alignment, uint64_t end, std::mt19937_64& rng, uint64_t junk) {
  if (learn) {
    *learned = Call(0, 16, top_offset, 0, rng).r.top;
    return "";
  }
  ++g_cases;
  const uint32_t total_before = static_cast<uint32_t>(rng());
  const Outcome o = Call(junk | size, (junk << 1) | alignment, top_offset, total_before, rng);
  const Expected e = Model(top, size, alignment, end);
  const std::string what = "size " + std::to_string(size) + " alignment " + std::to_string(alignment) + " top " +
                           std::to_string(top) + ": ";
  if (o.overflow != e.overflow) return what + (e.overflow ? "no overflow raised" : "overflow raised");
  if (o.overflow) return o.total == total_before ? "" : what + "an overflow changed the total";
  if (o.r.top != top) return what + "Top moved between calls";
  if (o.r.result != e.result)
    return what + "result " + std::to_string(o.r.result) + ", not " + std::to_string(e.result);
  if (o.r.rsp_after != o.r.result) return what + "stack pointer not at the block, or registers changed";
  if (o.total != static_cast<uint32_t>(total_before + (top - e.result))) return what + "total not increased by D";
  return "";
}

// Top for a top_offset: learned from a call of size 0.
[[gnu::always_inline]] inline uint64_t TopFor(uint64_t top_offset, std::mt19937_64& rng) {
  uint64_t top = 0;
  Run(true, &top, top_offset, 0, 0, 0, 0, rng, 0);
  return top;
}

[[gnu::always_inline]] inline std::string Check(uint64_t top_offset, uint64_t top, uint32_t size, uint32_t alignment,
                                                uint64_t end, std::mt19937_64& rng, uint64_t junk = 0) {
  return Run(false, nullptr, top_offset, top, size, alignment, end, rng, junk);
}

uint64_t ReservationEnd() { return stack::CurrentThreadRecord().end; }

bool IsPowerOfTwo(uint32_t a) { return a != 0 && (a & (a - 1)) == 0; }

// ---------------------------------------------------------------------------

TEST(AllocaArguments, EveryAlignmentClassGivesItsDefinedBlock) {
  std::mt19937_64 rng(1);
  const uint64_t end = ReservationEnd();
  std::vector<uint32_t> alignments;
  for (uint32_t a = 0; a <= 4096; ++a) alignments.push_back(a);  // classes 1, 2 and 4 whole
  for (uint32_t a :
       {4097u, 4098u, 8191u, 8192u, 8193u, 65536u, 0x7FFFFFFFu, 0x80000000u, 0x80000001u, 0xFFFFFFFEu, 0xFFFFFFFFu})
    alignments.push_back(a);
  for (int i = 0; i < 2000; ++i) alignments.push_back(static_cast<uint32_t>(4097 + rng() % (0xFFFFFFFFull - 4096)));
  const uint32_t sizes[] = {0, 1, 15, 16, 17, 100, 4095, 4096, 4097, 40000};
  for (uint64_t offset : {0ull, 8ull, 0x108ull, 0xFF8ull}) {
    const uint64_t top = TopFor(offset, rng);
    for (uint32_t alignment : alignments) {
      const uint64_t a = std::clamp<uint64_t>(alignment, 16, 4096);
      for (uint32_t size : sizes) {
        ASSERT_EQ(Check(offset, top, size, alignment, end, rng), "");
        const uint64_t result = (top - size) & (0 - a);
        if (IsPowerOfTwo(static_cast<uint32_t>(a))) {
          // A power of two: aligned, and within one alignment of the size.
          ASSERT_EQ(result % a, 0u);
          ASSERT_LT(top - result, size + a);
        } else {
          // The documented caller error: still at or below Top - size, within
          // 4095 bytes of it, and aligned only to A's lowest set bit.
          ASSERT_LE(result, top - size);
          ASSERT_LT(top - result, size + 4096u);
          ASSERT_EQ(result % (a & (0 - a)), 0u);
        }
      }
    }
  }
}

// Where a call may overflow, Top is a multiple of 16, as at every call from
// compiled code: the error is thrown by a routine that runs as if called
// from there, and throwing needs the stack aligned as the calling
// convention has it.
TEST(AllocaArguments, SizesAtEveryBoundaryOfTheReservation) {
  std::mt19937_64 rng(2);
  const uint64_t end = ReservationEnd();
  const uint32_t alignments[] = {0, 16, 32, 64, 4096, 8192, 24, 4095, 0xFFFFFFFFu};
  for (uint64_t offset : {0ull, 0x10ull, 0x800ull, 0xFF0ull}) {
    const uint64_t top = TopFor(offset, rng);
    ASSERT_GT(top, end + 4096);
    const uint64_t room = top - end;
    for (uint32_t alignment : alignments) {
      for (uint32_t size = 0; size <= 64; ++size) ASSERT_EQ(Check(offset, top, size, alignment, end, rng), "");
      // Every page multiple up to past the reservation, and one byte either side.
      for (uint64_t page = 4096; page <= room + 8192; page += 4096)
        for (uint64_t size : {page - 1, page, page + 1})
          ASSERT_EQ(Check(offset, top, static_cast<uint32_t>(size), alignment, end, rng), "");
      // The edge: the largest size that fits, from the model, and 16 either
      // side of it and of the raw distance to the end.
      uint64_t fits = room;
      while (fits > 0 && Model(top, static_cast<uint32_t>(fits), alignment, end).overflow) --fits;
      ASSERT_FALSE(Model(top, static_cast<uint32_t>(fits), alignment, end).overflow);
      for (uint64_t centre : {fits, room})
        for (uint64_t size = centre - 16; size <= centre + 16; ++size)
          ASSERT_EQ(Check(offset, top, static_cast<uint32_t>(size), alignment, end, rng), "");
    }
  }
}

TEST(AllocaArguments, RandomSizesAndAlignmentsOverTheWholeRange) {
  std::mt19937_64 rng(3);
  const uint64_t end = ReservationEnd();
  std::vector<uint64_t> tops(256);  // every Top offset in a page that a call can have
  for (uint64_t k = 0; k < tops.size(); ++k) tops[k] = TopFor(k * 16, rng);
  const uint64_t room = tops[0] - end;
  int overflows = 0;
  for (int i = 0; i < 100000; ++i) {
    const uint64_t k = rng() % tops.size();
    uint32_t size;
    switch (rng() % 4) {
      case 0: size = static_cast<uint32_t>(rng()); break;                           // anywhere
      case 1: size = static_cast<uint32_t>(rng() >> (64 - 1 - rng() % 21)); break;  // log-uniform below 2 MiB
      default: size = static_cast<uint32_t>(rng() % (room + 8192)); break;          // up to past the edge
    }
    const uint32_t alignment = rng() % 2 ? static_cast<uint32_t>(rng()) : 1u << (rng() % 32);
    const uint64_t junk = rng() << 32;  // upper halves of the argument registers
    ASSERT_EQ(Check(k * 16, tops[k], size, alignment, end, rng, junk), "");
    overflows += Model(tops[k], size, alignment, end).overflow;
  }
  EXPECT_GT(overflows, 10000);
  EXPECT_LT(overflows, 90000);
}

// On a stack mapped below 4 GiB a 32-bit size can exceed Top itself: Top - 16
// .. Top + 16 and the largest size all raise, with nothing changed.
TEST(AllocaArguments, SizesAroundTopOnAStackBelow4GiB) {
  constexpr std::size_t kSize = 256 * 1024;
  void* stack = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
  ASSERT_NE(stack, MAP_FAILED);
  std::vector<std::string> problems;
  uint64_t top = 0;
  std::function<void()> body = [&] {
    std::mt19937_64 rng(4);
    const uint64_t end = stack::CurrentThreadRecord().end;
    top = TopFor(0x100, rng);
    for (uint64_t size = top - 16; size <= top + 16; ++size) {
      const std::string p = Check(0x100, top, static_cast<uint32_t>(size), 16, end, rng);
      if (!p.empty()) problems.push_back(p);
    }
    for (uint32_t alignment : {0u, 4096u, 0xFFFFFFFFu}) {
      const std::string p = Check(0x100, top, 0xFFFFFFFFu, alignment, end, rng);
      if (!p.empty()) problems.push_back(p);
    }
    // And the stack still works.
    const std::string p = Check(0x100, top, 1000, 32, end, rng);
    if (!p.empty()) problems.push_back(p);
  };
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstack(&attr, stack, kSize);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void* arg) -> void* {
                  (*static_cast<std::function<void()>*>(arg))();
                  return nullptr;
                },
                &body),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  munmap(stack, kSize);
  ASSERT_LT(top, 0xFFFFFFFFu - 16) << "the test stack must lie below 4 GiB";
  EXPECT_TRUE(problems.empty()) << problems.front();
}

// A null total for _alloca_release is a caller error the header documents:
// the first read faults, before the stack pointer has moved.
struct NullRelease {
  std::uintptr_t before = 0, after = 0;
  bool raised = false;
  const void* address = reinterpret_cast<const void*>(1);
  bool read = false;
};

ALLOCA_OWNER NullRelease ReleaseWithoutATotal() {
  ALLOCA_FRAME();
  NullRelease n;
  n.before = reinterpret_cast<std::uintptr_t>(stack::_alloca(0, 16, nullptr));
  try {
    stack::_alloca_release(nullptr);
  } catch (const rtl::InvalidAccess& e) {
    n.raised = true;
    n.address = e.Address();
    n.read = e.Access() == rtl::InvalidAccess::AccessKind::kRead;
  }
  n.after = reinterpret_cast<std::uintptr_t>(stack::_alloca(0, 16, nullptr));
  return n;
}

TEST(AllocaArguments, NullTotalForReleaseFaultsBeforeAnythingMoves) {
  const NullRelease n = ReleaseWithoutATotal();
  EXPECT_TRUE(n.raised);
  EXPECT_EQ(n.address, nullptr);
  EXPECT_TRUE(n.read);
  EXPECT_EQ(n.after, n.before);
}

class CaseCount : public testing::Environment {
 public:
  void TearDown() override { std::printf("allocator argument cases tried: %ld\n", g_cases); }
};
const auto* const kCaseCount = testing::AddGlobalTestEnvironment(new CaseCount);

}  // namespace
