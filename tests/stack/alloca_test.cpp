// stack::_alloca and stack::_alloca_release: the arithmetic of a call, the
// registers it keeps, the total, release, overflow, and blocks in routines
// that call other routines or are left by an exception.
//
// Routines that own blocks are ALLOCA_OWNER/ALLOCA_FRAME routines that only
// record what they see; the assertions are made by their callers, so that no
// assertion machinery runs while a block is live.
//
// On Windows the caller's stack pointer ends kHomeArea bytes below each block
// (the home area of its next call), and displacements and totals count those
// bytes; elsewhere kHomeArea is 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "rtl/errors.h"
#include "stack/alloca.h"
#include "stack/stack_record.h"
#include "tests/stack/alloca_harness.h"

namespace {

using std::uint32_t;
using std::uint64_t;

using stack::EffectiveAlignment;
static_assert(EffectiveAlignment(0) == 16 && EffectiveAlignment(4) == 16 && EffectiveAlignment(16) == 16 &&
              EffectiveAlignment(48) == 48 && EffectiveAlignment(4096) == 4096 && EffectiveAlignment(8192) == 4096 &&
              EffectiveAlignment(0xFFFFFFFFu) == 4096);

// A harness call with recognisable values in every register it checks.
HarnessCall MakeCall(uint64_t size, uint64_t alignment, uint32_t* total, uint64_t top_offset, std::mt19937_64& rng) {
  HarnessCall call{};
  call.size = size;
  call.alignment = alignment;
  call.total = total;
  call.top_offset = top_offset;
  for (auto& r : call.saved) r = rng();
  for (auto& v : call.ymm)
    for (auto& b : v) b = static_cast<std::uint8_t>(rng());
  return call;
}

void ExpectRegistersKept(const HarnessCall& call, const HarnessResult& result) {
  for (int i = 0; i < kSavedRegisters; ++i) EXPECT_EQ(result.saved[i], call.saved[i]) << "callee-saved register " << i;
  for (int i = 0; i < 16; ++i) EXPECT_EQ(0, std::memcmp(result.ymm[i], call.ymm[i], 32)) << "ymm" << i;
}

struct Example {
  const char* name;
  uint64_t top_offset;  // Top modulo 4096
  uint32_t size;
  uint32_t alignment;
  uint64_t displacement;  // Top - result
};
void PrintTo(const Example& e, std::ostream* os) {
  *os << e.name << " (Top % 4096 = " << e.top_offset << ", size " << e.size << ", alignment " << e.alignment << ")";
}

class WorkedExample : public testing::TestWithParam<Example> {};

TEST_P(WorkedExample, MovesTheStackPointerByTheRoundedSize) {
  const Example& e = GetParam();
  std::mt19937_64 rng(1);
  uint32_t total = 7;
  const HarnessCall call = MakeCall(e.size, e.alignment, &total, e.top_offset, rng);
  HarnessResult r{};
  alloca_harness(&call, &r);
  EXPECT_EQ(r.top - r.result, e.displacement);
  EXPECT_EQ(r.rsp_after, r.result - kHomeArea) << "the block starts at the caller's stack pointer (and its reserve)";
  EXPECT_EQ(r.result % EffectiveAlignment(e.alignment), 0u);
  EXPECT_EQ(total, 7 + e.displacement + kHomeArea);
  ExpectRegistersKept(call, r);
}

INSTANTIATE_TEST_SUITE_P(
    Alloca, WorkedExample,
    testing::Values(Example{"Size40000Align4", 0x100, 40000, 4, 40000}, Example{"Size100Align16", 0x100, 100, 16, 112},
                    Example{"Size32Align32TopOddMultipleOf16", 0x110, 32, 32, 48},
                    Example{"Size32Align32TopMultipleOf32", 0x120, 32, 32, 32}, Example{"Size0Align16", 0x100, 0, 16, 0},
                    Example{"Size0Align8192IsPage", 128, 0, 8192, 128}, Example{"Align0Is16", 0x108, 1, 0, 8},
                    Example{"Align4Is16", 0x108, 17, 4, 24}, Example{"Align2Pow31IsPage", 0x800, 16, 0x80000000u, 0x800},
                    Example{"AlignMaxIsPage", 0x800, 16, 0xFFFFFFFFu, 0x800},
                    Example{"Align4096", 0xFF8, 8, 4096, 0xFF8}, Example{"Size0TopMisalignedBy8", 0x108, 0, 16, 8}),
    [](const testing::TestParamInfo<Example>& param_info) { return std::string(param_info.param.name); });

TEST(Alloca, WidensSizeAndAlignmentWithoutSign) {
  // The upper halves of the argument registers are not part of a 32-bit argument.
  std::mt19937_64 rng(2);
  uint32_t total = 0;
  const HarnessCall call = MakeCall(0xFFFFFFFF00000000u | 100, 0x8000000000000000u | 32, &total, 0x200, rng);
  HarnessResult r{};
  alloca_harness(&call, &r);
  EXPECT_EQ(r.top - r.result, 128u);
  EXPECT_EQ(total, 128u + kHomeArea);
}

TEST(Alloca, NullTotalRecordsNothing) {
  std::mt19937_64 rng(3);
  const HarnessCall call = MakeCall(48, 16, nullptr, 0x300, rng);
  HarnessResult r{};
  alloca_harness(&call, &r);
  EXPECT_EQ(r.top - r.result, 48u);
  ExpectRegistersKept(call, r);
}

TEST(Alloca, TotalWrapsModulo2Pow32) {
  std::mt19937_64 rng(4);
  uint32_t total = 0xFFFFFFF0u;
  const HarnessCall call = MakeCall(100, 16, &total, 0x400, rng);
  HarnessResult r{};
  alloca_harness(&call, &r);
  EXPECT_EQ(total, static_cast<uint32_t>(0xFFFFFFF0u + 112u + kHomeArea));  // past 2^32: wrapped
}

// Every invariant of a call, over many random sizes, alignments, totals and
// stack pointer offsets.
TEST(Alloca, RandomCallsHoldEveryInvariant) {
  std::mt19937_64 rng(20261222);
  const uint32_t alignments[] = {0, 1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 1u << 20, 1u << 31};
  for (int i = 0; i < 20000; ++i) {
    uint32_t alignment = alignments[rng() % std::size(alignments)];
    if (i % 7 == 0) alignment = static_cast<uint32_t>(4097 + rng() % (0xFFFFFFFFull - 4097));  // any value above 4096
    const uint32_t size = static_cast<uint32_t>(i % 5 == 0 ? rng() % 200000 : rng() % 5000);
    uint32_t total = static_cast<uint32_t>(rng());
    const uint32_t before = total;
    const bool counted = rng() % 4 != 0;
    const uint64_t junk = rng() << 32;
    const HarnessCall call = MakeCall(junk | size, (rng() << 32) | alignment, counted ? &total : nullptr,
                                      (rng() % 512) * 8, rng);
    HarnessResult r{};
    alloca_harness(&call, &r);
    const uint64_t a = EffectiveAlignment(alignment);
    const uint64_t d = r.top - r.result;
    ASSERT_EQ(r.result % a, 0u) << "size " << size << " alignment " << alignment;
    ASSERT_GE(d, size);
    ASSERT_LT(d, size + a);
    ASSERT_EQ(r.rsp_after, r.result - kHomeArea);
    ASSERT_EQ(total, counted ? static_cast<uint32_t>(before + d + kHomeArea) : before);
    for (int k = 0; k < kSavedRegisters; ++k) ASSERT_EQ(r.saved[k], call.saved[k]);
    for (int k = 0; k < 16; ++k) ASSERT_EQ(0, std::memcmp(r.ymm[k], call.ymm[k], 32)) << "ymm" << k;
  }
}

// ---------------------------------------------------------------------------
// Block-owning routines. HERE() is the owner's stack pointer where it stands.

#define HERE()                                      \
  __extension__({                                   \
    std::uintptr_t here_sp_;                        \
    asm volatile("mov %%rsp, %0" : "=r"(here_sp_)); \
    here_sp_;                                       \
  })

struct Blocks {
  std::uintptr_t before = 0;  // stack pointer before the first block
  std::uintptr_t block[3] = {};
  uint32_t total_before_release = 0;
  uint32_t total_after_release = 0;
  std::uintptr_t after_release = 0;
};

ALLOCA_OWNER Blocks ThreeBlocksThenRelease() {
  ALLOCA_FRAME();
  Blocks b;
  uint32_t total = 0;
  b.before = HERE();
  const uint32_t sizes[3] = {32, 32, 192};
  for (int i = 0; i < 3; ++i) b.block[i] = reinterpret_cast<std::uintptr_t>(stack::_alloca(sizes[i], 32, &total));
  b.total_before_release = total;
  stack::_alloca_release(&total);
  b.total_after_release = total;
  b.after_release = HERE();
  return b;
}

TEST(Alloca, SuccessiveBlocksAreAlignedLowerAndDisjoint) {
  const Blocks b = ThreeBlocksThenRelease();
  EXPECT_EQ(b.block[0] % 32, 0u);
  EXPECT_EQ(b.block[1] % 32, 0u);
  EXPECT_EQ(b.block[2] % 32, 0u);
  EXPECT_LE(b.block[0] + 32, b.before);
  EXPECT_LE(b.block[1] + 32, b.block[0]);
  EXPECT_LE(b.block[2] + 192, b.block[1]);
  // A 32-aligned stack pointer moves by exactly the size (and the reserve,
  // and the redzones under the address sanitizer).
  EXPECT_EQ(b.block[1], b.block[0] - 32 - stack::RedzoneBytes(32, 32) - kHomeArea);
  EXPECT_EQ(b.block[2], b.block[1] - 192 - stack::RedzoneBytes(192, 32) - kHomeArea);
  EXPECT_EQ(b.total_before_release, b.before - b.block[2] + stack::RedzoneBelow(192, 32) + kHomeArea);
}

TEST(AllocaRelease, RestoresTheStackPointerAndZeroesTheTotal) {
  const Blocks b = ThreeBlocksThenRelease();
  EXPECT_EQ(b.total_after_release, 0u);
  EXPECT_EQ(b.after_release, b.before);
}

struct Nested {
  std::uintptr_t before, after_release, after_second;
  uint32_t total_after;
};

// Release counts only what the total counted; a total is reusable after it.
ALLOCA_OWNER Nested ReleaseTwice() {
  ALLOCA_FRAME();
  Nested n{};
  uint32_t total = 0;
  n.before = HERE();
  stack::_alloca(1000, 16, &total);
  stack::_alloca(24, 64, &total);
  stack::_alloca_release(&total);
  n.after_release = HERE();
  stack::_alloca(5000, 4096, &total);
  stack::_alloca_release(&total);
  n.after_second = HERE();
  n.total_after = total;
  return n;
}

TEST(AllocaRelease, TotalCountsAgainAfterARelease) {
  const Nested n = ReleaseTwice();
  EXPECT_EQ(n.after_release, n.before);
  EXPECT_EQ(n.after_second, n.before);
  EXPECT_EQ(n.total_after, 0u);
}

// ---------------------------------------------------------------------------
// Blocks survive the calls their owner makes.

[[gnu::noinline]] int UseStack(int depth) {
  volatile char scratch[2048];
  for (std::size_t i = 0; i < sizeof scratch; i += 64) scratch[i] = static_cast<char>(depth);
  return depth == 0 ? scratch[0] : UseStack(depth - 1) + scratch[64];
}

// Formats in its own frame: std::to_string(double) passes five arguments
// to its helper on Windows x64 (with the result's address), the last one on
// the stack, which a block owner must not do.
[[gnu::noinline]] std::string FormatDouble(double x) { return std::to_string(x); }

[[gnu::noinline]] std::string ThrowAndCatch(int x) {
  try {
    throw std::runtime_error(std::to_string(x));
  } catch (const std::exception& e) {
    return e.what();
  }
}

struct Survival {
  bool first_intact, second_intact;
  std::string text;
};

ALLOCA_OWNER Survival BlocksAcrossCalls() {
  ALLOCA_FRAME();
  auto* a = static_cast<std::uint8_t*>(stack::_alloca(40000, 16, nullptr));
  for (int i = 0; i < 40000; ++i) a[i] = static_cast<std::uint8_t>(i * 7);
  auto* b = static_cast<std::uint8_t*>(stack::_alloca(64, 32, nullptr));  // the most recent block: at rsp (+ reserve)
  for (int i = 0; i < 64; ++i) b[i] = static_cast<std::uint8_t>(255 - i);
  Survival s{};
  s.text = ThrowAndCatch(UseStack(8)) + FormatDouble(3.5);
  bool ok = true;
  for (int i = 0; i < 40000; ++i) ok = ok && a[i] == static_cast<std::uint8_t>(i * 7);
  s.first_intact = ok;
  ok = true;
  for (int i = 0; i < 64; ++i) ok = ok && b[i] == static_cast<std::uint8_t>(255 - i);
  s.second_intact = ok;
  return s;
}

TEST(Alloca, BlocksSurviveTheCallsTheirOwnerMakes) {
  const Survival s = BlocksAcrossCalls();
  EXPECT_TRUE(s.first_intact);
  EXPECT_TRUE(s.second_intact);
  EXPECT_EQ(s.text, "363.500000");  // 1 + 2 + ... + 8, then 3.5
}

// ---------------------------------------------------------------------------
// An exception leaves a routine that owns blocks: its locals are intact for
// its clean-ups, and its caller's stack pointer is where it was.

struct Trace {
  std::uintptr_t sentinel_seen = 0;
  int sentinel_value = 0;
  std::uintptr_t outer_before = 0, outer_after = 0;
  bool outer_block_intact = false;
  std::string what;
};

struct Sentinel {
  Trace& trace;
  int value;
  ~Sentinel() {
    trace.sentinel_seen = reinterpret_cast<std::uintptr_t>(this);
    trace.sentinel_value = value;
  }
};

[[gnu::noinline]] void Fail() { throw std::runtime_error("deliberate"); }

ALLOCA_OWNER void OwnerLeftByException(Trace& trace, std::uintptr_t* sentinel_address) {
  ALLOCA_FRAME();
  Sentinel sentinel{trace, 4242};
  *sentinel_address = reinterpret_cast<std::uintptr_t>(&sentinel);
  auto* block = static_cast<int*>(stack::_alloca(40000, 32, nullptr));
  block[0] = 1;
  stack::_alloca(300, 16, nullptr);
  Fail();
}

ALLOCA_OWNER Trace OuterCatches() {
  ALLOCA_FRAME();
  Trace trace;
  auto* mine = static_cast<std::uint32_t*>(stack::_alloca(256, 16, nullptr));
  for (int i = 0; i < 64; ++i) mine[i] = 0xC0DE0000u + i;
  trace.outer_before = HERE();
  std::uintptr_t sentinel_address = 0;
  try {
    OwnerLeftByException(trace, &sentinel_address);
  } catch (const std::exception& e) {
    trace.what = e.what();
  }
  trace.outer_after = HERE();
  bool ok = true;
  for (int i = 0; i < 64; ++i) ok = ok && mine[i] == 0xC0DE0000u + i;
  trace.outer_block_intact = ok && trace.sentinel_seen == sentinel_address;
  return trace;
}

TEST(Alloca, ExceptionThroughAnOwnerRestoresTheStackPointer) {
  const Trace t = OuterCatches();
  EXPECT_EQ(t.what, "deliberate");
  EXPECT_EQ(t.sentinel_value, 4242) << "the owner's clean-up saw its own local";
  EXPECT_EQ(t.outer_after, t.outer_before);
  EXPECT_TRUE(t.outer_block_intact);
}

// ---------------------------------------------------------------------------
// Overflow: raised before anything changes, as often as it happens.

struct Overflows {
  int raised = 0;
  std::uintptr_t before = 0, after = 0;
  uint32_t total = 0;
  std::string message;
  bool next_works = false;
};

ALLOCA_OWNER Overflows OverflowRepeatedly(uint32_t size, int times) {
  ALLOCA_FRAME();
  Overflows o;
  uint32_t total = 77;
  o.before = HERE();
  for (int i = 0; i < times; ++i) {
    try {
      stack::_alloca(size, 16, &total);
    } catch (const rtl::StackOverflow& e) {
      ++o.raised;
      if (o.message.empty()) o.message = e.what();
    }
  }
  o.after = HERE();
  o.total = total;
  auto* p = static_cast<volatile char*>(stack::_alloca(4000, 16, &total));
  p[0] = 1;
  p[3999] = 2;
  o.next_works = total == 77 + 4000 + stack::RedzoneBytes(4000, 16) + kHomeArea;
  return o;
}

class Overflow : public testing::TestWithParam<uint32_t> {};

TEST_P(Overflow, IsRaisedBeforeTheStackPointerOrTotalChanges) {
  const Overflows o = OverflowRepeatedly(GetParam(), 500);
  EXPECT_EQ(o.raised, 500);
  EXPECT_EQ(o.after, o.before);
  EXPECT_EQ(o.total, 77u);
  EXPECT_TRUE(o.next_works);
  EXPECT_NE(o.message.find("Stack overflow"), std::string::npos) << o.message;
}

// 2 MiB is past the main thread's 1 MiB reservation; 4 GiB - 1 past any.
INSTANTIATE_TEST_SUITE_P(Alloca, Overflow, testing::Values(2u << 20, 0xFFFFFFFFu));

// The known stack that holds an address, on both systems: the thread's own
// stack holds the test's frame, within the bounds the allocator keeps;
// memory off every stack is on none. (The frame, not a local: the address
// sanitizer may keep locals on a stack of its own, in the heap.)
TEST(KnownStackHolding, HoldsTheThreadsFrameAndNotTheHeap) {
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  const std::optional<stack::StackRecord> s = stack::KnownStackHolding(here);
  ASSERT_TRUE(s);
  EXPECT_LT(s->low, s->end);
  EXPECT_LE(s->end, here) << "the local lies above the lowest a block may reach";
  EXPECT_LE(s->committed, here) << "in committed pages";
  EXPECT_EQ(s->committed % stack::kPageSize, 0u);
  EXPECT_LT(here, s->top);
  EXPECT_GE(s->end - s->low, stack::kMinOverflowMargin);
  const std::vector<char> heap(64);
  EXPECT_FALSE(stack::KnownStackHolding(reinterpret_cast<std::uintptr_t>(heap.data())));
}

}  // namespace
