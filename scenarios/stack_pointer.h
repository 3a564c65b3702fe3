// The caller's stack pointer, read exactly: a block of 0 bytes starts there,
// and released at once it leaves the stack pointer where it was (on Windows
// x64 even a 0-byte block moves it, by the home area below the block, which
// the release takes back). At a call the stack pointer is a multiple of 16.
//
// Inlined always, so that the routine whose stack pointer is read is the one
// that calls _alloca: it must keep the caller rules of stack/alloca.h.
#pragma once

#include <cstdint>

#include "stack/alloca.h"

namespace scenarios {

[[gnu::always_inline]] inline std::uintptr_t StackPointer() {
  std::uint32_t reading = 0;
  const auto top = reinterpret_cast<std::uintptr_t>(stack::_alloca(0, 16, &reading));
  stack::_alloca_release(&reading);
  return top;
}

}  // namespace scenarios
