// How the scenarios report to the test seam (probe.h): nothing at all unless
// a test has set a probe.
#pragma once

#include <cstdint>

#include "scenarios/probe.h"
#include "scenarios/stack_pointer.h"

namespace scenarios {

inline void Observe(Point P, std::uintptr_t Value, void* Data = nullptr) {
  if (probe) probe->At(P, Value, Data);
}

// An observation of the owner's stack pointer. Only read when a probe is set:
// the program's own runs make no allocator calls but their blocks'.
[[gnu::always_inline]] inline void ObserveStackPointer(Point P) {
  if (probe) probe->At(P, StackPointer(), nullptr);
}

}  // namespace scenarios
