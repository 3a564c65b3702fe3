// The stack pointer of the routine that reads it, the one reader of the
// tree: the scenarios' record and observations, the stack view, the tests.
// One move, no call: reading it changes nothing the allocator sees, and is
// allowed while blocks are live. In an owner (stack/alloca.h, "Callers") the
// stack pointer moves only with _alloca and _alloca_release, so a reading
// there is where the owner's next block starts (on Windows x64 with the home
// area of the next call below it). At a call it is a multiple of 16.
//
// Inlined always, so that the routine whose stack pointer is read is the one
// that reads it.
#pragma once

#include <cstdint>

namespace scenarios {

[[gnu::always_inline]] inline std::uintptr_t StackPointer() {
  std::uintptr_t sp;
  asm volatile("mov %%rsp, %0" : "=r"(sp));
  return sp;
}

}  // namespace scenarios
