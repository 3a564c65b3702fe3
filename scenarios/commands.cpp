#include "scenarios/commands.h"

#include "scenarios/mixed_arith.h"
#include "scenarios/recursive.h"
#include "stack/alloca.h"

namespace scenarios {

ALLOCA_OWNER void RunMixedArith1(platform::TStrings& Log) {
  ALLOCA_FRAME();
  MixedArith1(Log);
}

ALLOCA_OWNER void RunMixedArith2(platform::TStrings& Log) {
  ALLOCA_FRAME();
  MixedArith2(Log);
}

ALLOCA_OWNER std::int64_t AllocateLevel(platform::TStrings& Log, std::int32_t Level) {
  ALLOCA_FRAME();
  return OneLevel(Log, Level, [&Log](std::int32_t Deeper) { return AllocateLevel(Log, Deeper); });
}

void RunRecursive(platform::TStrings& Log) {
  Recursive(Log, [&Log](std::int32_t N) { return AllocateLevel(Log, N); });
}

}  // namespace scenarios
