// The commands run over a log of the test's own, without a window (the
// owners over a log alone, scenarios/commands.h, inline the bodies that the
// window's handlers inline): the lines they append, computed here
// independently from the same random draws; the blocks they hand to the
// kernels; the allocation total and the stack pointer around the explicit
// release; and the recursive command's levels. What a click adds (the report
// of a fault, the event loop's stack pointer) is tested on the window:
// tests/app/demoform_test.cpp.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "rtl/exception.h"
#include "rtl/runtime.h"
#include "scenarios/commands.h"
#include "scenarios/observer.h"
#include "scenarios/run_record.h"
#include "scenarios/stack_pointer.h"
#include "stack/alloca.h"
#include "stack/stack_record.h"
#if !defined(_WIN32)
#include "stack/thread_record.h"
#endif
#include "tests/support/log.h"
#include "tests/support/observer.h"
#include "tests/support/run_output.h"
#include "tests/support/startup.h"

namespace {

using scenarios::Point;
using test_support::ExpectedMixedLines;
using test_support::ExpectedRecursion;
using test_support::ExpectRecursion;

// ---------------------------------------------------------------------------

// Records what the scenarios show at their observation points, and lets a
// test act there.
class Recorder final : public scenarios::Observer {
 public:
  void At(Point point, std::uintptr_t value, void* data) override {
    if (point == Point::kBlock) blocks[static_cast<int>(value)] = reinterpret_cast<std::uintptr_t>(data);
    else if (point == Point::kLevelFilled) levels.push_back({static_cast<std::int32_t>(value), data});
    else values[point] = value;
    if (action) action(point, value, data);
  }
  std::map<int, std::uintptr_t> blocks;
  std::map<Point, std::uintptr_t> values;
  struct Level {
    std::int32_t count;
    void* block;
  };
  std::vector<Level> levels;
  std::function<void(Point, std::uintptr_t, void*)> action;
  test_support::ObserverScope scope{this};
};

// Each test under the program's start-up floating-point setting, with a log
// of its own.
class Scenarios : public testing::Test {
 protected:
  void SetUp() override { rtl::number_format.decimal_separator = '.'; }

  std::vector<std::string> Run(void (*command)(rtl::LineList&)) {
    const std::size_t first = log_.Lines.size();
    command(log_);
    return test_support::LinesSince(log_, first);
  }

  test_support::StartupSettingGuard startup_;
  test_support::VectorLog log_;
};

using Command = void (*)(rtl::LineList&);

struct MixedCommand {
  const char* name;
  Command run;
  friend void PrintTo(const MixedCommand& c, std::ostream* out) { *out << c.name; }
};

class MixedArith : public Scenarios, public testing::WithParamInterface<MixedCommand> {
 protected:
  std::vector<std::string> RunIt() { return Run(GetParam().run); }
};

TEST_P(MixedArith, AppendsTheTwentySixLinesOfItsDraws) {
  for (std::uint64_t seed : {1ull, 20261222ull, 0xDEADBEEFull}) {
    rtl::random_state = seed;
    const std::vector<std::string> expected = ExpectedMixedLines();
    EXPECT_EQ(RunIt(), expected) << "seed " << seed;
  }
}

// The blocks of the mixed commands as asked for, and the redzones they take
// in all (0 without the address sanitizer).
struct Asked {
  std::uint32_t size, alignment;
};
constexpr Asked kMixedBlocks[10] = {{40000, 4}, {32, 32},  {32, 32}, {192, 32}, {32, 32},
                                    {32, 32},   {160, 32}, {16, 16}, {16, 16},  {16, 16}};
constexpr std::uintptr_t MixedRedzones() {
  std::uintptr_t sum = 0;
  for (const Asked& b : kMixedBlocks) sum += stack::RedzoneBytes(b.size, b.alignment);
  return sum;
}

TEST_P(MixedArith, HandsAlignedDisjointBlocksToTheKernels) {
  Recorder recorder;
  RunIt();
  const std::uint32_t sizes[11] = {0, 40000, 32, 32, 192, 32, 32, 160, 16, 16, 16};
  ASSERT_EQ(recorder.blocks.size(), 10u);
  EXPECT_EQ(recorder.blocks[1] % 16, 0u);
  for (int n = 2; n <= 7; ++n) EXPECT_EQ(recorder.blocks[n] % 32, 0u) << "block " << n;
  for (int n = 8; n <= 10; ++n) EXPECT_EQ(recorder.blocks[n] % 16, 0u) << "block " << n;
  const std::uintptr_t top = recorder.values[Point::kStackBeforeFirstBlock];
  EXPECT_EQ(top % 16, 0u);
  EXPECT_EQ(top - recorder.blocks[1], 40000u + stack::RedzoneBytes(40000, 4) - stack::RedzoneBelow(40000, 4))
      << "block 1 starts its size (and right redzone) below the stack pointer";
  for (int n = 2; n <= 10; ++n)
    EXPECT_LE(recorder.blocks[n] + sizes[n] + stack::kGapBelowBlock, recorder.blocks[n - 1]) << "block " << n;
}

// The results as the kernels left them, before any printing: looked at when
// the next section's first block is allocated, while they are still live.
TEST_P(MixedArith, KernelResultsHoldTheirRelationsBitForBit) {
  Recorder recorder;
  int checked = 0;
  recorder.action = [&](Point point, std::uintptr_t value, void*) {
    if (point != Point::kBlock) return;
    if (value == 5) {
      const auto* a = reinterpret_cast<const float*>(recorder.blocks[2]);
      const auto* b = reinterpret_cast<const float*>(recorder.blocks[3]);
      const auto* out = reinterpret_cast<const float*>(recorder.blocks[4]);
      for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(std::bit_cast<std::uint32_t>(out[0 * 8 + i]), std::bit_cast<std::uint32_t>(a[i] + b[i]));
        EXPECT_EQ(std::bit_cast<std::uint32_t>(out[4 * 8 + i]), std::bit_cast<std::uint32_t>(a[i]) & 0x7FFFFFFFu);
        EXPECT_EQ(std::bit_cast<std::uint32_t>(out[5 * 8 + i]), std::bit_cast<std::uint32_t>(a[i]) ^ 0x80000000u);
        EXPECT_GE(a[i], -5.0f);
        EXPECT_LE(a[i], 5.0f);
        EXPECT_GE(b[i], -5.0f);
        EXPECT_LE(b[i], 5.0f);
      }
      ++checked;
    }
    if (value == 8) {
      const auto* a = reinterpret_cast<const double*>(recorder.blocks[5]);
      const auto* b = reinterpret_cast<const double*>(recorder.blocks[6]);
      const auto* out = reinterpret_cast<const double*>(recorder.blocks[7]);
      const double* hadd = out + 3 * 4;
      const double* hsub = out + 4 * 4;
      EXPECT_EQ(hadd[0], a[0] + a[1]);
      EXPECT_EQ(hadd[1], b[0] + b[1]);
      EXPECT_EQ(hadd[2], a[2] + a[3]);
      EXPECT_EQ(hadd[3], b[2] + b[3]);
      EXPECT_EQ(hsub[0], a[0] - a[1]);
      EXPECT_EQ(hsub[1], b[0] - b[1]);
      EXPECT_EQ(hsub[2], a[2] - a[3]);
      EXPECT_EQ(hsub[3], b[2] - b[3]);
      for (int i = 0; i < 4; ++i) {
        EXPECT_GE(a[i], -5.0);
        EXPECT_LT(a[i], 5.0);
        EXPECT_GE(b[i], -5.0);
        EXPECT_LT(b[i], 5.0);
      }
      ++checked;
    }
  };
  for (int run = 0; run < 20; ++run) RunIt();
  EXPECT_EQ(checked, 40);
}

// The owner's caller finds its stack pointer where it was: the blocks went
// with the owner's return (and, for "- 2", the release before it).
ALLOCA_OWNER std::uintptr_t CallersStackPointerMoved(Command command, rtl::LineList& log) {
  ALLOCA_FRAME();
  const std::uintptr_t before = scenarios::StackPointer();
  command(log);
  return scenarios::StackPointer() - before;
}

TEST_P(MixedArith, LeavesTheCallersStackPointerUnchanged) {
  EXPECT_EQ(CallersStackPointerMoved(GetParam().run, log_), 0u);
}

INSTANTIATE_TEST_SUITE_P(Commands, MixedArith,
                         testing::Values(MixedCommand{"btAlloca1", scenarios::RunMixedArith1},
                                         MixedCommand{"btAlloca2", scenarios::RunMixedArith2}),
                         [](const testing::TestParamInfo<MixedCommand>& param_info) {
                           return std::string(param_info.param.name);
                         });

TEST_F(Scenarios, ExplicitReleaseRestoresTheStackPointerAndZeroesTheTotal) {
  for (int run = 0; run < 50; ++run) {
    Recorder recorder;
    Run(scenarios::RunMixedArith2);
    const std::uintptr_t total = recorder.values.at(Point::kTotalBeforeRelease);
    const std::uintptr_t top = recorder.values.at(Point::kStackBeforeFirstBlock);
    EXPECT_TRUE(total == 40528 + 10 * stack::kGapBelowBlock + MixedRedzones() ||
                total == 40544 + 10 * stack::kGapBelowBlock + MixedRedzones())
        << total;
    EXPECT_EQ(total, top - (recorder.blocks.at(10) - stack::RedzoneBelow(16, 16) - stack::kGapBelowBlock))
        << "the total is the whole displacement";
    EXPECT_EQ(recorder.values.at(Point::kTotalAfterRelease), 0u);
    EXPECT_EQ(recorder.values.at(Point::kStackAfterRelease), top);
  }
}

// ---------------------------------------------------------------------------
// "_Alloca Recursive"

// Checks one run's lines against the expectation for its seed.
// (The shape: deepest first, sizes in range, running sums, the summary.)
void ExpectRecursiveRun(const std::vector<std::string>& lines, const ExpectedRecursion& e) {
  EXPECT_EQ(test_support::RecursiveRunProblem(lines), "");
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(e.n) + 2) << "N + 1 level lines and the summary";
  for (std::int32_t level = 0; level <= e.n; ++level) {
    const std::optional<test_support::LevelLine> l = test_support::ParseLevelLine(lines[static_cast<std::size_t>(level)]);
    ASSERT_TRUE(l) << lines[static_cast<std::size_t>(level)];
    EXPECT_EQ(l->size, e.size_by_level[static_cast<std::size_t>(level)]) << "level " << level;
  }
}

TEST_F(Scenarios, RecursiveReportsEveryLevelDeepestFirst) {
  for (std::uint64_t seed : {3ull, 77ull, 123456789ull}) {
    rtl::random_state = seed;
    const ExpectedRecursion e = ExpectRecursion();
    Recorder recorder;
    ExpectRecursiveRun(Run(scenarios::RunRecursive), e);
    // Each level's block: aligned, filled with 0 .. Count - 1, below the
    // block of the level that called it.
    ASSERT_EQ(recorder.levels.size(), static_cast<std::size_t>(e.n) + 1);
    for (std::size_t i = 0; i < recorder.levels.size(); ++i) {
      const auto block = reinterpret_cast<std::uintptr_t>(recorder.levels[i].block);
      EXPECT_EQ(block % 16, 0u);
      EXPECT_EQ(recorder.levels[i].count * 4, e.size_by_level[e.n - static_cast<std::int32_t>(i)]);
      if (i > 0) {
        EXPECT_LE(block + static_cast<std::uintptr_t>(recorder.levels[i].count) * 4,
                  reinterpret_cast<std::uintptr_t>(recorder.levels[i - 1].block));
      }
    }
  }
}

// The blocks are filled while the level is current; the fill is checked by
// the probe at that point.
TEST_F(Scenarios, RecursiveFillsEachBlockWithItsIndices) {
  Recorder recorder;
  int filled = 0;
  recorder.action = [&](Point point, std::uintptr_t value, void* data) {
    if (point != Point::kLevelFilled) return;
    const auto* block = static_cast<const std::int32_t*>(data);
    bool ok = true;
    for (std::uintptr_t i = 0; i < value; ++i) ok = ok && block[i] == static_cast<std::int32_t>(i);
    filled += ok;
  };
  Run(scenarios::RunRecursive);
  EXPECT_EQ(filled, static_cast<int>(recorder.levels.size()));
  EXPECT_GE(filled, 2);
}

// The smallest and largest depths, from seeds whose first draw gives them.
TEST_F(Scenarios, RecursiveDepthRunsFromOneToTwentyOne) {
  std::optional<std::uint64_t> shallow, deep;
  for (std::uint64_t seed = 1; seed < 100000 && !(shallow && deep); ++seed) {
    rtl::random_state = seed;
    const double d = rtl::RandomDraw() * 20;
    if (!shallow && d <= 0.5) shallow = seed;
    if (!deep && d >= 19.5) deep = seed;
  }
  ASSERT_TRUE(shallow && deep);
  for (std::uint64_t seed : {*shallow, *deep}) {
    rtl::random_state = seed;
    const ExpectedRecursion e = ExpectRecursion();
    EXPECT_EQ(e.n, seed == *shallow ? 1 : 21);
    ExpectRecursiveRun(Run(scenarios::RunRecursive), e);
  }
}

TEST_F(Scenarios, TwoRunsDrawDifferentlyAndASeedReproducesARun) {
  rtl::random_state = 4242;
  const std::vector<std::string> one = Run(scenarios::RunRecursive);
  const std::vector<std::string> two = Run(scenarios::RunRecursive);
  EXPECT_NE(one, two);
  rtl::random_state = 4242;
  EXPECT_EQ(Run(scenarios::RunRecursive), one);
}

}  // namespace

// ---------------------------------------------------------------------------
// The record of the last run (scenarios/run_record.h), which the stack view
// draws: for each command it holds exactly the blocks the allocator returned,
// as the observer sees them, with the requests, the stack pointer each call
// started from, and displacements that add up to the allocation total.

using scenarios::BlockRecord;
using scenarios::last_run;

// For every recorded block: aligned to its effective alignment, the block
// and its home area inside a displacement of less than one alignment more,
// and the block as high below the stack pointer it started from as its
// alignment allows.
void ExpectAllocatorsRules(const BlockRecord& b) {
  const std::uint32_t a = stack::EffectiveAlignment(b.alignment);
  EXPECT_EQ(b.address % a, 0u);
  const std::uint32_t redzones = stack::RedzoneBytes(b.size, b.alignment);
  EXPECT_GE(scenarios::Displacement(b), b.size + redzones + stack::kGapBelowBlock);
  EXPECT_LT(scenarios::Displacement(b), b.size + redzones + stack::kGapBelowBlock + a);
  EXPECT_EQ(b.address,
            ((b.stack_before - b.size - redzones) & ~std::uintptr_t{a - 1}) + stack::RedzoneBelow(b.size, b.alignment))
      << "the block could lie higher";
}

TEST_P(MixedArith, RecordHoldsTheBlocksTheAllocatorReturned) {
  const bool explicit_release = std::string(GetParam().name) == "btAlloca2";
  for (int run = 0; run < 20; ++run) {
    Recorder recorder;
    RunIt();
    ASSERT_TRUE(last_run.finished);
    EXPECT_EQ(last_run.which, explicit_release ? scenarios::Command::kMixedArith2 : scenarios::Command::kMixedArith1);
    ASSERT_EQ(last_run.count, 10);
    EXPECT_FALSE(last_run.pending);
    const std::uintptr_t top = recorder.values.at(Point::kStackBeforeFirstBlock);
    EXPECT_EQ(last_run.stack_at_start, top);
    EXPECT_GT(last_run.frame_top, top) << "the frame's top lies above its stack pointer";
    std::uintptr_t sp = top, moved = 0;
    for (int k = 0; k < 10; ++k) {
      SCOPED_TRACE("block " + std::to_string(k + 1));
      const BlockRecord& b = last_run.blocks[k];
      EXPECT_EQ(b.address, recorder.blocks.at(k + 1));
      EXPECT_EQ(b.size, kMixedBlocks[k].size);
      EXPECT_EQ(b.alignment, kMixedBlocks[k].alignment);
      EXPECT_EQ(b.level, -1);
      EXPECT_EQ(b.stack_before, sp) << "each call starts where the one before left the stack pointer";
      ExpectAllocatorsRules(b);
      sp = b.address - stack::RedzoneBelow(b.size, b.alignment) - stack::kGapBelowBlock;
      moved += scenarios::Displacement(b);
    }
    EXPECT_EQ(scenarios::Padding(last_run.blocks[0]), 0u) << "40000 bytes from a multiple of 16";
    EXPECT_TRUE(moved == 40528 + 10 * stack::kGapBelowBlock + MixedRedzones() ||
                moved == 40544 + 10 * stack::kGapBelowBlock + MixedRedzones())
        << moved;
    if (explicit_release) {
      EXPECT_EQ(moved, recorder.values.at(Point::kTotalBeforeRelease)) << "the total";
    }
  }
}

// The stack pointer an owner is called with: the top of its frame. (The
// call passes both arguments in registers and pushes only the return
// address, below this.)
ALLOCA_OWNER std::uintptr_t StackPointerAtCall(Command command, rtl::LineList& log) {
  ALLOCA_FRAME();
  const std::uintptr_t at = scenarios::StackPointer();
  command(log);
  return at;
}

// The record's frame top is exactly the stack pointer the command's owner was
// called with, for each command, run after run (the recursive command at
// varying depths).
TEST_F(Scenarios, RecordedFrameTopIsTheStackPointerTheOwnerWasCalledWith) {
  for (const scenarios::CommandEntry& c : scenarios::kCommands) {
    SCOPED_TRACE(std::string(c.button));
    for (int run = 0; run < 5; ++run) {
      const std::uintptr_t at = StackPointerAtCall(c.run, log_);
      ASSERT_EQ(last_run.which, c.id);
      EXPECT_TRUE(last_run.finished);
      EXPECT_EQ(last_run.frame_top, at);
      EXPECT_LT(last_run.stack_at_start, last_run.frame_top);
      EXPECT_LE(last_run.blocks[0].stack_before, last_run.stack_at_start) << "the blocks lie below its stack pointer";
    }
  }
}

TEST_F(Scenarios, RecursiveRecordHasOneBlockPerLevelAsReturned) {
  for (std::uint64_t seed : {3ull, 77ull, 123456789ull}) {
    rtl::random_state = seed;
    Recorder recorder;
    Run(scenarios::RunRecursive);
    ASSERT_TRUE(last_run.finished);
    EXPECT_EQ(last_run.which, scenarios::Command::kRecursive);
    ASSERT_EQ(static_cast<std::size_t>(last_run.count), recorder.levels.size());
    const std::int32_t n = last_run.count - 1;
    for (std::int32_t k = 0; k < last_run.count; ++k) {
      SCOPED_TRACE("level " + std::to_string(n - k));
      const BlockRecord& b = last_run.blocks[k];
      EXPECT_EQ(b.level, n - k) << "the levels count down";
      EXPECT_EQ(b.address, reinterpret_cast<std::uintptr_t>(recorder.levels[static_cast<std::size_t>(k)].block));
      EXPECT_EQ(b.size, static_cast<std::uint32_t>(recorder.levels[static_cast<std::size_t>(k)].count) * 4);
      EXPECT_EQ(b.alignment, 16u);
      ExpectAllocatorsRules(b);
      if (k > 0) {
        EXPECT_LT(b.stack_before, last_run.blocks[k - 1].address - stack::kGapBelowBlock) << "a level's frame between";
      }
    }
  }
}

// A run that the allocator refuses keeps the blocks it got, the request that
// was refused, and is not finished; the next run records afresh. (The end of
// the thread's reservation is moved up to just below block 4, so that block
// 5 does not fit: a test hook of the Linux allocator.)
#if !defined(_WIN32)
TEST_F(Scenarios, RecordOfARunRefusedByTheAllocatorShowsHowFarItWent) {
  Recorder recorder;
  std::uintptr_t kept_end = 0;
  recorder.action = [&kept_end](Point p, std::uintptr_t value, void* data) {
    if (p == Point::kBlock && value == 4)
      kept_end = stack::SetReservationEndForTesting(reinterpret_cast<std::uintptr_t>(data) - 16);
  };
  EXPECT_THROW(Run(scenarios::RunMixedArith1), rtl::StackOverflow);
  stack::SetReservationEndForTesting(kept_end);
  EXPECT_FALSE(last_run.finished);
  EXPECT_EQ(last_run.count, 4);
  EXPECT_TRUE(last_run.pending);
  EXPECT_EQ(last_run.blocks[4].size, 32u);
  EXPECT_EQ(last_run.blocks[4].stack_before,
            recorder.blocks.at(4) - stack::RedzoneBelow(last_run.blocks[3].size, last_run.blocks[3].alignment));
  EXPECT_EQ(last_run.blocks[3].address, recorder.blocks.at(4));
  recorder.action = nullptr;
  Run(scenarios::RunMixedArith1);
  EXPECT_TRUE(last_run.finished);
  EXPECT_EQ(last_run.count, 10);
  EXPECT_FALSE(last_run.pending);
}
#endif

// A run of more blocks than the record holds keeps the first ones and counts
// the rest; the next run starts the count again.
TEST(RunRecord, RequestsPastItsRoomAreCountedNotWritten) {
  int block = 0;
  for (int run = 0; run < 2; ++run) {
    scenarios::record::Start(scenarios::Command::kMixedArith1, 0);
    for (int i = 0; i < scenarios::kMaxRecordedBlocks + 3; ++i) {
      scenarios::record::Request(16, 16, i);
      scenarios::record::Got(&block);
    }
    scenarios::record::Finish();
    EXPECT_EQ(last_run.count, scenarios::kMaxRecordedBlocks);
    EXPECT_EQ(last_run.unrecorded, 3);
    EXPECT_EQ(last_run.blocks[scenarios::kMaxRecordedBlocks - 1].level, scenarios::kMaxRecordedBlocks - 1);
  }
}
