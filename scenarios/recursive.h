// "_Alloca Recursive": a routine calls itself a random number of times, each
// level holding a block of random size while the deeper levels run, and each
// reporting on the way back.
//
// A level's body is inlined always into the routine that calls it, which is
// then the routine that calls _alloca and owns the level's block (see
// scenarios/mixed_arith.h): TDemoForm::AllocateLevel in the window, and the
// owner over a log alone in scenarios/commands.h. That routine passes itself
// as the deeper level, so that each level is a call of its own.
#pragma once

#include <cstdint>

#include "rtl/line_list.h"
#include "rtl/runtime.h"
#include "scenarios/block.h"
#include "scenarios/observer.h"
#include "scenarios/run_record.h"
#include "stack/alloca.h"

namespace scenarios {

// The deepest level a run draws: levels kMostLevels down to 0 each hold a block.
inline constexpr std::int32_t kMostLevels = 21;
static_assert(kMostLevels + 1 <= kMaxRecordedBlocks, "the stack view's record holds every level's block");

// One level: a block of 100 to 10100 32-bit elements, filled, held while
// allocate_level(level - 1) runs, and its line appended on the way back. Returns the
// number of elements held by this level and all deeper ones.
template <class Deeper>
[[gnu::always_inline]] inline std::int64_t OneLevel(rtl::LineList& log, std::int32_t level, Deeper&& allocate_level) {
  using rtl::Format;
  using rtl::RandomDraw;
  using rtl::Round;
  const auto count = static_cast<std::int32_t>(Round(RandomDraw() * 10000) + 100);  // 100 to 10100
  auto* block = RecordedBlock<std::int32_t>(static_cast<std::uint32_t>(count), 16, nullptr, level);
  for (std::int32_t i = 0; i < count; ++i) block[i] = i;
  Observe(Point::kLevelFilled, static_cast<std::uintptr_t>(count), block);
  const std::int64_t result = level == 0 ? count : allocate_level(level - 1) + count;
  log.Add(Format("Partial Level: %d, Allocation Size:%d, Partial Accumulated Allocation=%d",
                 {level, count * 4, result * 4}));
  return result;
}

// The command: N from one draw (1 to kMostLevels), the levels N down to 0,
// then the summary line.
template <class Levels>
[[gnu::always_inline]] inline void Recursive(rtl::LineList& log, Levels&& allocate_level) {
  using rtl::Format;
  record::Start(Command::kRecursive, record::OwnerFrameTop());
  const auto n = static_cast<std::int32_t>(rtl::Round(rtl::RandomDraw() * (kMostLevels - 1)) + 1);
  const std::int64_t total = allocate_level(n);
  log.Add(Format("Levels %d, Accumulated: %d", {n, total * 4}));
  record::Finish();
}

}  // namespace scenarios
