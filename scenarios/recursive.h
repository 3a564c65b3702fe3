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

#include "forms/forms.h"
#include "rtl/sysutils.h"
#include "scenarios/observe.h"
#include "scenarios/run_record.h"
#include "scenarios/stack_bounds.h"
#include "stack/alloca.h"

namespace scenarios {

// One level: a block of 100 to 10100 32-bit elements, filled, held while
// Deeper(Level - 1) runs, and its line appended on the way back. Returns the
// number of elements held by this level and all deeper ones.
template <class Deeper>
[[gnu::always_inline]] inline std::int64_t OneLevel(platform::TStrings& Log, std::int32_t Level, Deeper&& AllocateLevel) {
  using platform::Format;
  using platform::Random;
  using platform::Round;
  const auto Count = static_cast<std::int32_t>(Round(Random() * 10000) + 100);  // 100 to 10100
  record::Request(static_cast<std::uint32_t>(Count) * 4, 16, Level);
  auto* Block = static_cast<std::int32_t*>(stack::_alloca(static_cast<std::uint32_t>(Count) * 4, 16, nullptr));
  record::Got(Block);
  for (std::int32_t i = 0; i < Count; ++i) Block[i] = i;
  Observe(Point::LevelFilled, static_cast<std::uintptr_t>(Count), Block);
  const std::int64_t Result = Level == 0 ? Count : AllocateLevel(Level - 1) + Count;
  Log.Add(Format("Partial Level: %d, Allocation Size:%d, Partial Accumulated Allocation=%d",
                 {Level, Count * 4, Result * 4}));
  return Result;
}

// The command: N from one draw (1 to 21), the levels N down to 0, then the
// summary line.
template <class Levels>
inline void Recursive(platform::TStrings& Log, Levels&& AllocateLevel) {
  using platform::Format;
  record::Start(Command::Recursive, record::OwnerFrameTop(),
                StackBoundsAt(record::StackPointerNow()).Committed);
  const auto N = static_cast<std::int32_t>(platform::Round(platform::Random() * 20) + 1);  // 1 to 21
  const std::int64_t Total = AllocateLevel(N);
  Log.Add(Format("Levels %d, Accumulated: %d", {N, Total * 4}));
  record::Finish();
}

}  // namespace scenarios
