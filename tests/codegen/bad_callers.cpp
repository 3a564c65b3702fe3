// Routines that break the rules for callers of stack::_alloca, each in one
// way. The codegen check must reject every one of them; the test that runs it
// on this binary fails if it does not.
#include <cstdint>

#include "stack/alloca.h"

using Allocator = void* (*)(std::uint32_t, std::uint32_t, std::uint32_t*);

// The allocator's address in the program's data, for a routine to call
// through (volatile: the compiler must not make the call a direct one).
Allocator volatile bad_allocator = stack::_alloca;

extern "C" {

// Calls the allocator through a pointer: the check cannot find such a call,
// so it refuses the taking of the address (here and in bad_allocator).
[[gnu::noinline]] std::uintptr_t bad_through_pointer(std::uint32_t size) {
  Allocator volatile allocate = &stack::_alloca;
  void* block = allocate(size, 16, nullptr);
  return reinterpret_cast<std::uintptr_t>(block) + reinterpret_cast<std::uintptr_t>(bad_allocator(size, 16, nullptr));
}

// No ALLOCA_FRAME and no frame pointer: the compiler addresses this frame
// through %rsp, which _alloca moves.
[[gnu::noinline]] std::uintptr_t bad_no_frame_pointer(std::uint32_t size) {
  volatile std::uint32_t local = size;
  void* block = stack::_alloca(local, 16, nullptr);
  return reinterpret_cast<std::uintptr_t>(block) + local;
}

[[gnu::noinline]] int bad_sink(long a, long b, long c, long d, long e, long f, long g, long h) {
  return static_cast<int>(a + b + c + d + e + f + g + h);
}

// A dynamic frame, but a call with eight arguments while a block is live:
// the last two go on the stack, into the block.
ALLOCA_OWNER int bad_stack_arguments(long x) {
  ALLOCA_FRAME();
  auto* block = static_cast<long*>(stack::_alloca(64, 16, nullptr));
  block[0] = x;
  return bad_sink(x, 1, 2, 3, 4, 5, 6, block[0]);
}

// Restores its stack pointer by adding a constant instead of from the frame
// pointer, and has no unwind information.
[[gnu::naked, gnu::noinline]] void bad_restore_by_add() {
  asm("push %rbp\n\t"
      "mov %rsp, %rbp\n\t"
      "mov $32, %edi\n\t"
      "mov $16, %esi\n\t"
      "xor %edx, %edx\n\t"
      "call stack_alloca\n\t"
      "add $32, %rsp\n\t"
      "pop %rbp\n\t"
      "ret");
}
}

#if defined(_WIN32)
extern "C" int bad_unprobed_large_frame(std::uint32_t size);
extern "C" void bad_unprobed_register_lowering();
extern "C" std::uintptr_t bad_frame_pointer_before_pushes(std::uintptr_t* out, long a, long b);
#endif

int main(int argc, char**) {
  // Referenced so that the linker keeps them; never meant to run correctly.
  if (argc > 100) {
#if defined(_WIN32)
    bad_unprobed_register_lowering();
    bad_unprobed_large_frame(argc);
    std::uintptr_t top = 0;
    bad_frame_pointer_before_pushes(&top, argc, argc);
#endif
    bad_restore_by_add();
    bad_through_pointer(argc);
    return bad_stack_arguments(argc) + static_cast<int>(bad_no_frame_pointer(argc));
  }
  return 0;
}
