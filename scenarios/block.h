// One block of a command, with everything that goes with it: the request
// noted in the run's record (with the stack pointer it starts from), the
// observer told of it (Point::kRequest), the _alloca call, the block
// returned noted, and for the mixed commands' blocks the observer told
// (Point::kBlock).
//
// Inlined always, like the bodies: the routine that calls _alloca is then
// still the owner (stack/alloca.h, "Callers"). A helper that were a call of
// its own would own the block itself and lose it on its return.
#pragma once

#include <cstdint>

#include "scenarios/observer.h"
#include "scenarios/run_record.h"
#include "stack/alloca.h"

namespace scenarios {

// `count` elements of T at `alignment`, counted in `total` when it is not null.
// `level` is the recursive command's level, else -1.
template <class T>
[[gnu::always_inline]] inline T* RecordedBlock(std::uint32_t count, std::uint32_t alignment, std::uint32_t* total,
                                               std::int32_t level = -1) {
  const auto size = static_cast<std::uint32_t>(count * sizeof(T));
  record::Request(size, alignment, level);
  ObserveStackPointer(Point::kRequest);
  auto* block = static_cast<T*>(stack::_alloca(size, alignment, total));
  record::Got(block);
  return block;
}

// The same, and the observer told of block Number (1 ..).
template <class T>
[[gnu::always_inline]] inline T* Block(std::uintptr_t number, std::uint32_t count, std::uint32_t alignment,
                                       std::uint32_t* total) {
  T* block = RecordedBlock<T>(count, alignment, total);
  Observe(Point::kBlock, number, block);
  return block;
}

}  // namespace scenarios
