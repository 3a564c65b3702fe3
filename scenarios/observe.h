// How the scenarios report to the test seam (observer.h): nothing at all unless
// a test has set an observer.
#pragma once

#include <cstdint>

#include "scenarios/observer.h"
#include "scenarios/stack_pointer.h"

namespace scenarios {

inline void Observe(Point p, std::uintptr_t value, void* data = nullptr) {
  if (observer) observer->At(p, value, data);
}

// An observation of the owner's stack pointer. Only read when an observer is set:
// the program's own runs make no allocator calls but their blocks'.
[[gnu::always_inline]] inline void ObserveStackPointer(Point p) {
  if (observer) observer->At(p, StackPointer(), nullptr);
}

}  // namespace scenarios
