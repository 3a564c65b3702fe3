// stack::_alloca under the address sanitizer (this file is built only into
// the sanitizer's build): the redzones around each block, the wrong accesses
// the sanitizer reports through them, and the end of their poison with the
// blocks, however the blocks end.
//
// The rest of the suite, run in the same build, is the guard against false
// reports: blocks on every kind of stack, in threads, fibers and signal
// handlers, left by exceptions, with the sanitizer's fake stack.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <stdexcept>
#include <string>

#include "faults/faults.h"
#include "rtl/errors.h"
#include "stack/alloca.h"

namespace {

using std::uint32_t;

static_assert(STACK_ALLOCA_ASAN == 1, "this test belongs to the address sanitizer's build");

bool Poisoned(const char* p) { return __asan_address_is_poisoned(p) != 0; }
bool Clear(const char* p, std::size_t n) { return __asan_region_is_poisoned(const_cast<char*>(p), n) == nullptr; }

// ---------------------------------------------------------------------------
// The layout: what alloca.h promises of a block and its redzones.

struct Layout {
  uint32_t size;
  uint32_t alignment;
};
void PrintTo(const Layout& l, std::ostream* os) { *os << l.size << " bytes at " << l.alignment; }

struct Seen {
  char* block = nullptr;
  uint32_t displacement = 0;
  char* low = nullptr;  // the owner's stack pointer after the call (NewTop)
  bool block_clear = false;
};

ALLOCA_OWNER void TakeOne(Layout l, Seen& seen) {
  ALLOCA_FRAME();
  uint32_t total = 0;
  seen.block = static_cast<char*>(stack::_alloca(l.size, l.alignment, &total));
  seen.low = stack::detail::StackPointer();
  seen.displacement = total;
  seen.block_clear = Clear(seen.block, l.size);
  // The byte before the block and the bytes from its end up to Top.
  bool redzones = Poisoned(seen.block - 1) && Poisoned(seen.low);
  for (char* p = seen.block + l.size; p < seen.low + total; ++p) redzones = redzones && Poisoned(p);
  if (!redzones) seen.block = nullptr;
}

class RedzoneLayout : public testing::TestWithParam<Layout> {};

TEST_P(RedzoneLayout, SurroundsTheBlockAndCountsInTheDisplacement) {
  const Layout l = GetParam();
  Seen seen;
  TakeOne(l, seen);
  ASSERT_NE(seen.block, nullptr) << "a byte of a redzone is not poisoned";
  EXPECT_TRUE(seen.block_clear) << "a byte of the block is poisoned";
  const uint32_t a = stack::EffectiveAlignment(l.alignment);
  const uint32_t left = stack::detail::AsanLeftRedzone(l.alignment);
  EXPECT_EQ(left, std::max<uint32_t>(a, 32));
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(seen.block) % a, 0u);
  EXPECT_EQ(seen.block - seen.low, static_cast<std::ptrdiff_t>(left));
  // Size + L + 32 rounded down to A from Top: at least that, less than A more.
  const uint32_t least = l.size + left + 32;
  EXPECT_GE(seen.displacement, least);
  EXPECT_LT(seen.displacement, least + a);
}

INSTANTIATE_TEST_SUITE_P(Alloca, RedzoneLayout,
                         testing::Values(Layout{64, 32}, Layout{1, 16}, Layout{13, 8}, Layout{100, 64},
                                         Layout{4095, 4096}, Layout{40, 9000}),
                         [](const testing::TestParamInfo<Layout>& param_info) {
                           return "Size" + std::to_string(param_info.param.size) + "Alignment" +
                                  std::to_string(param_info.param.alignment);
                         });

// ---------------------------------------------------------------------------
// Wrong accesses, each reported by the sanitizer, which names the access.
//
// The owner takes an upper block `a` and then a lower block `b`, each
// counted in a total of its own, and makes one wrong access of one byte.

enum class Where {
  kPastTheEndOfTheUpper,         // a[size]: towards the owner's own frame
  kPastTheEndOfTheLower,         // b[size]: from one block into the next
  kBeforeTheStartOfTheLowest,    // b[-1]: below every block
  kBeforeTheStartOfTheUpper,     // a[-1]: into the block below it
  kPastTheEndAfterARelease,      // a[size] once b is released
  kBeforeTheStartAfterARelease,  // a[-1] once b is released
};

struct WrongAccess {
  const char* name;
  Where where;
  bool write;
  uint32_t size;
  uint32_t alignment;
};
void PrintTo(const WrongAccess& w, std::ostream* os) { *os << w.name; }

volatile char sink;

// Says which access comes, in the output the report goes to.
[[gnu::noinline]] void Announce(const volatile char* target, bool write) {
  std::fprintf(stderr, "wrong access: %s at %p\n", write ? "WRITE" : "READ", const_cast<const char*>(target));
}

ALLOCA_OWNER void Misbehave(const WrongAccess& c) {
  ALLOCA_FRAME();
  uint32_t upper = 0;
  uint32_t lower = 0;
  char* a = static_cast<char*>(stack::_alloca(c.size, c.alignment, &upper));
  char* b = static_cast<char*>(stack::_alloca(c.size, c.alignment, &lower));
  volatile char* target = nullptr;
  switch (c.where) {
    case Where::kPastTheEndOfTheUpper: target = a + c.size; break;
    case Where::kPastTheEndOfTheLower: target = b + c.size; break;
    case Where::kBeforeTheStartOfTheLowest: target = b - 1; break;
    case Where::kBeforeTheStartOfTheUpper: target = a - 1; break;
    case Where::kPastTheEndAfterARelease:
      stack::_alloca_release(&lower);
      target = a + c.size;
      break;
    case Where::kBeforeTheStartAfterARelease:
      stack::_alloca_release(&lower);
      target = a - 1;
      break;
  }
  Announce(target, c.write);
  if (c.write) *target = 1;
  else sink = *target;
}

std::uintptr_t Hex(const std::string& s) { return std::strtoull(s.c_str(), nullptr, 16); }

// The report names the announced access: a poisoned byte at that address,
// read or written as announced, one byte, by Misbehave.
bool NamesTheAnnouncedAccess(const std::string& output) {
  static const std::regex announced(R"(wrong access: (READ|WRITE) at (0x[0-9a-f]+))");
  static const std::regex report(R"(ERROR: AddressSanitizer: use-after-poison on address (0x[0-9a-f]+)[^\n]*\n)"
                                 R"((READ|WRITE) of size 1 at (0x[0-9a-f]+)[^\n]*\n)"
                                 R"( *#0 0x[0-9a-f]+ in [^\n]*Misbehave)");
  std::smatch a;
  std::smatch r;
  if (!std::regex_search(output, a, announced) || !std::regex_search(output, r, report)) return false;
  return Hex(r[1]) == Hex(a[2]) && Hex(r[3]) == Hex(a[2]) && r[2] == a[1];
}

class Reported : public testing::TestWithParam<WrongAccess> {};

TEST_P(Reported, NamesTheAccess) {
  const WrongAccess c = GetParam();
  EXPECT_DEATH(Misbehave(c), testing::Truly(NamesTheAnnouncedAccess));
}

INSTANTIATE_TEST_SUITE_P(
    Alloca, Reported,
    testing::Values(WrongAccess{"ReadPastTheEnd", Where::kPastTheEndOfTheUpper, false, 64, 32},
                    WrongAccess{"WritePastTheEnd", Where::kPastTheEndOfTheUpper, true, 64, 32},
                    WrongAccess{"ReadPastAnOddEnd", Where::kPastTheEndOfTheUpper, false, 13, 16},
                    WrongAccess{"ReadFromOneBlockIntoTheNext", Where::kPastTheEndOfTheLower, false, 64, 32},
                    WrongAccess{"WriteFromOneBlockIntoTheNext", Where::kPastTheEndOfTheLower, true, 100, 64},
                    WrongAccess{"ReadBeforeTheLowestBlock", Where::kBeforeTheStartOfTheLowest, false, 64, 32},
                    WrongAccess{"WriteBeforeTheLowestBlock", Where::kBeforeTheStartOfTheLowest, true, 1, 4096},
                    WrongAccess{"ReadBeforeABlockIntoTheOneBelow", Where::kBeforeTheStartOfTheUpper, false, 24, 16},
                    WrongAccess{"ReadPastAnEndAfterARelease", Where::kPastTheEndAfterARelease, false, 64, 32},
                    WrongAccess{"WriteBeforeAStartAfterARelease", Where::kBeforeTheStartAfterARelease, true, 7, 128}),
    [](const testing::TestParamInfo<WrongAccess>& param_info) { return std::string(param_info.param.name); });

// ---------------------------------------------------------------------------
// The poison ends with the blocks: after each way the blocks of an owner
// end, the stack they took (from the lowest block's redzone up to the first
// block's Top) holds no poison, while blocks that live on keep theirs.

enum class End { kRelease, kReleaseOfTheLowerOnly, kReturn, kException, kFault, kLongjmp };

struct Ending {
  const char* name;
  End end;
};
void PrintTo(const Ending& e, std::ostream* os) { *os << e.name; }

struct Span {
  char* low = nullptr;   // the lowest block's NewTop
  char* high = nullptr;  // the first block's Top
  char* kept = nullptr;  // the upper block, when a release keeps it
  uint32_t kept_size = 0;
  bool cleared = false;  // what the owner saw after its release
  bool kept_redzones = false;
};

std::jmp_buf jump_back;

[[gnu::noinline]] void Leave(End end) {
  switch (end) {
    case End::kException: throw std::runtime_error("leaving the owner");
    case End::kFault:  // an unmapped address the compiler cannot see
      sink = *reinterpret_cast<volatile char*>(stack::detail::OpaqueZero() + 16);
      break;
    case End::kLongjmp: std::longjmp(jump_back, 1);
    case End::kRelease:
    case End::kReleaseOfTheLowerOnly:
    case End::kReturn: break;
  }
}

ALLOCA_OWNER void TakeAndEnd(End end, Span& span) {
  ALLOCA_FRAME();
  uint32_t upper = 0;
  uint32_t lower = 0;
  char* top = stack::detail::StackPointer();
  char* a = static_cast<char*>(stack::_alloca(40, 32, &upper));
  stack::_alloca(3000, 16, end == End::kReleaseOfTheLowerOnly ? &lower : &upper);
  stack::_alloca(8, 4096, end == End::kReleaseOfTheLowerOnly ? &lower : &upper);
  span.low = stack::detail::StackPointer();
  span.high = top;
  switch (end) {
    case End::kRelease:
      stack::_alloca_release(&upper);
      span.cleared = Clear(span.low, static_cast<std::size_t>(span.high - span.low));
      break;
    case End::kReleaseOfTheLowerOnly:
      stack::_alloca_release(&lower);
      span.cleared = Clear(span.low, static_cast<std::size_t>(span.high - span.low - upper));
      span.kept_redzones = Poisoned(a - 1) && Poisoned(a + 40) && Clear(a, 40);
      break;
    case End::kReturn:
    case End::kException:
    case End::kFault:
    case End::kLongjmp: Leave(end); break;
  }
}

// Whether the span the owner's blocks took is clear once the owner is left.
// Nothing runs in between but the catch and the sanitizer's own routine,
// which writes no shadow.
[[gnu::noinline]] bool ClearAfterLeaving(End end, Span& span) {
  try {
    TakeAndEnd(end, span);
  } catch (const std::exception&) {
  }
  return Clear(span.low, static_cast<std::size_t>(span.high - span.low));
}

[[gnu::noinline]] bool ClearAfterLongjmp(Span& span) {
  if (setjmp(jump_back) == 0) TakeAndEnd(End::kLongjmp, span);
  return Clear(span.low, static_cast<std::size_t>(span.high - span.low));
}

class PoisonEnds : public testing::TestWithParam<Ending> {};

TEST_P(PoisonEnds, WithTheBlocks) {
  const Ending e = GetParam();
  if (e.end == End::kFault) faults::InstallFaultHandlers();
  Span span;
  const bool cleared_after = e.end == End::kLongjmp ? ClearAfterLongjmp(span) : ClearAfterLeaving(e.end, span);
  ASSERT_NE(span.low, nullptr);
  EXPECT_LT(span.low, span.high);
  EXPECT_TRUE(cleared_after) << "poison left below the frame the blocks were taken in";
  if (e.end == End::kRelease || e.end == End::kReleaseOfTheLowerOnly) {
    EXPECT_TRUE(span.cleared) << "the released blocks are still poisoned";
  }
  if (e.end == End::kReleaseOfTheLowerOnly) {
    EXPECT_TRUE(span.kept_redzones) << "the kept block lost its redzones";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Alloca, PoisonEnds,
    testing::Values(Ending{"Release", End::kRelease}, Ending{"ReleaseOfTheLowerOnly", End::kReleaseOfTheLowerOnly},
                    Ending{"Return", End::kReturn}, Ending{"Exception", End::kException},
                    Ending{"FaultTurnedIntoAnException", End::kFault}, Ending{"Longjmp", End::kLongjmp}),
    [](const testing::TestParamInfo<Ending>& param_info) { return std::string(param_info.param.name); });

// Owners nested deep, each taking blocks of sizes and alignments of its
// own; every third leaves by an exception that the one above catches.
ALLOCA_OWNER void Nest(int depth, char*& lowest) {
  ALLOCA_FRAME();
  uint32_t total = 0;
  stack::_alloca(static_cast<uint32_t>(17 * depth + 1), 16u << (depth % 9), &total);
  stack::_alloca(static_cast<uint32_t>(200 - depth), 32, nullptr);
  char* here = stack::detail::StackPointer();
  if (here < lowest) lowest = here;
  if (depth % 4 == 1) stack::_alloca_release(&total);
  if (depth == 0) return;
  try {
    Nest(depth - 1, lowest);
  } catch (const std::runtime_error&) {
  }
  if (depth % 3 == 0) throw std::runtime_error("leaving by an exception");
}

// A compiler's own allocation over the stack the owners took: the sanitizer
// poisons only its redzones, so any poison left there shows in the memset,
// which it checks.
[[gnu::noinline]] bool DeepAllocationIsClean(std::size_t size) {
  char* p = static_cast<char*>(__builtin_alloca(size));
  std::memset(p, 0, size);
  asm volatile("" : : "r"(p) : "memory");
  return Clear(p, size);
}

TEST(AllocaPoison, IsGoneBelowOwnersThatReturnedOrWereLeftByExceptions) {
  char* lowest = stack::detail::StackPointer();
  const char* const top = lowest;
  try {
    Nest(40, lowest);
  } catch (const std::runtime_error&) {
  }
  EXPECT_LT(lowest, top);
  EXPECT_TRUE(DeepAllocationIsClean(static_cast<std::size_t>(top - lowest) + 4096));
}

}  // namespace
