// "_Alloca Recursive": a method calls itself a random number of times, each
// level holding a block of random size while the deeper levels run, and each
// reporting on the way back.
#include <cstdint>

#include "app/DemoForm.h"
#include "rtl/sysutils.h"
#include "scenarios/observer.h"
#include "stack/alloca.h"

using platform::Format;
using platform::Random;
using platform::Round;
using platform::TObject;

namespace scenarios {
Observer* observer = nullptr;
}

void TDemoForm::btRecursiveClick(TObject* /*Sender*/) {
  const auto N = static_cast<std::int32_t>(Round(Random() * 20) + 1);  // 1 to 21
  const std::int64_t Total = AllocateLevel(N);
  Memo->Lines->Add(Format("Levels %d, Accumulated: %d", {N, Total * 4}));
}

// Returns the number of 32-bit elements held by this level and all deeper
// ones. This level's block is freed by the return.
ALLOCA_OWNER std::int64_t TDemoForm::AllocateLevel(std::int32_t Level) {
  ALLOCA_FRAME();
  const auto Count = static_cast<std::int32_t>(Round(Random() * 10000) + 100);  // 100 to 10100
  auto* Block = static_cast<std::int32_t*>(stack::_alloca(static_cast<std::uint32_t>(Count) * 4, 16, nullptr));
  for (std::int32_t i = 0; i < Count; ++i) Block[i] = i;
  if (scenarios::observer) scenarios::observer->At(scenarios::Point::LevelFilled, static_cast<std::uintptr_t>(Count), Block);
  const std::int64_t Result = Level == 0 ? Count : AllocateLevel(Level - 1) + Count;
  Memo->Lines->Add(Format("Partial Level: %d, Allocation Size:%d, Partial Accumulated Allocation=%d",
                          {Level, Count * 4, Result * 4}));
  return Result;
}
