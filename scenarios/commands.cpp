/*
 * Wraps the shared command bodies in routines over a log that own the stack blocks allocated in
 * them.
 */
#include "scenarios/commands.h"

#include "scenarios/mixed_arith.h"
#include "scenarios/recursive.h"
#include "stack/alloca.h"

namespace scenarios {

ALLOCA_OWNER void RunMixedArith1(rtl::LineList& log) {
  ALLOCA_FRAME();
  MixedArith1(log);
}

ALLOCA_OWNER void RunMixedArith2(rtl::LineList& log) {
  ALLOCA_FRAME();
  MixedArith2(log);
}

ALLOCA_OWNER std::int64_t AllocateLevel(rtl::LineList& log, std::int32_t level) {
  ALLOCA_FRAME();
  // The callback re-enters this routine, so a deeper level gets a frame of its own for its blocks.
  return OneLevel(log, level, [&log](std::int32_t deeper) { return AllocateLevel(log, deeper); });
}

void RunRecursive(rtl::LineList& log) {
  Recursive(log, [&log](std::int32_t n) { return AllocateLevel(log, n); });
}

}  // namespace scenarios
