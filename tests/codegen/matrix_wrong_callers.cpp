// Routines that break the rules for callers of stack::_alloca, for the
// check's matrix (matrix_case.py): built without a frame pointer under each
// compiler, optimisation level and sanitizer, the check must refuse each.
#include <cstdint>

#include "stack/alloca.h"

using Allocator = void* (*)(std::uint32_t, std::uint32_t, std::uint32_t*);

// The allocator's address in the program's data.
Allocator volatile matrix_allocator = stack::_alloca;

extern "C" {

// Calls the allocator through a pointer it takes itself (volatile, so that
// the compiler does not make it a direct call): the check cannot find the
// call, so it refuses the taking of the address.
[[gnu::noinline]] std::uintptr_t matrix_wrong_through_pointer(std::uint32_t size) {
  volatile std::uint32_t local = size;
  Allocator volatile allocate = &stack::_alloca;
  void* block = allocate(local, 16, nullptr);
  return reinterpret_cast<std::uintptr_t>(block) + local;
}

// Calls it through the pointer in the data.
[[gnu::noinline]] std::uintptr_t matrix_wrong_through_data(std::uint32_t size) {
  volatile std::uint32_t local = size;
  void* block = matrix_allocator(local, 16, nullptr);
  return reinterpret_cast<std::uintptr_t>(block) + local;
}

// No ALLOCA_FRAME, no frame pointer: its frame is addressed through %rsp,
// which the allocator moves.
[[gnu::noinline]] std::uintptr_t matrix_wrong_missing_frame(std::uint32_t size) {
  volatile std::uint32_t local = size;
  void* block = stack::_alloca(local, 16, nullptr);
  return reinterpret_cast<std::uintptr_t>(block) + local;
}

// Returns what the allocator returns: optimised, a jump to it, which moves
// the stack pointer of this routine's caller.
[[gnu::noinline]] void* matrix_wrong_tail_call(std::uint32_t size) { return stack::_alloca(size, 16, nullptr); }
}
