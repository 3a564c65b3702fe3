// Windows x64 only: routines that allocate more than a page of stack without
// probing it, each in one way. The system commits stack pages only through
// the guard page, so such a frame can skip it and fault. This file is built
// without the toolchain's probing of large frames (-mno-stack-arg-probe); the
// codegen check must reject both.
//
// And an owner whose prologue sets the frame pointer before it pushes the
// other registers it saves, which unwinding through it then restores from
// the moved %rsp; the check must reject it too.
#include <cstdint>

#include "stack/alloca.h"

extern "C" {

// A dynamic frame whose fixed part (the array) is larger than a page: with
// probing switched off the prologue lowers %rsp by it in one step.
ALLOCA_OWNER int bad_unprobed_large_frame(std::uint32_t size) {
  ALLOCA_FRAME();
  volatile char local[3 * 4096];
  local[0] = static_cast<char>(size);
  auto* block = static_cast<volatile char*>(stack::_alloca(size, 16, nullptr));
  block[0] = local[0];
  return block[0] + local[sizeof local - 1];
}

[[gnu::noinline]] long bad_keep(long* block, long value) { return block[0] += value; }

// Asks for its own frame address, as a record of the frame's top might:
// GCC then sets %rbp right after pushing it (the frame address is %rbp), and
// pushes the registers that keep Out, A and B across the calls only after
// that.
ALLOCA_OWNER std::uintptr_t bad_frame_pointer_before_pushes(std::uintptr_t* out, long a, long b) {
  ALLOCA_FRAME();
  const auto top = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) + 16;
  auto* block = static_cast<long*>(stack::_alloca(64, 16, nullptr));
  block[0] = a;
  bad_keep(block, b);
  bad_keep(block, a);
  *out = top;
  return static_cast<std::uintptr_t>(bad_keep(block, a + b));
}

// A frame pointer, a restore from it, but a lowering by a register that holds
// more than a page, with no probe call in between.
[[gnu::naked, gnu::noinline]] void bad_unprobed_register_lowering() {
  asm("push %rbp\n\t"
      "mov %rsp, %rbp\n\t"
      "mov $0x3000, %eax\n\t"
      "sub %rax, %rsp\n\t"
      "mov $32, %ecx\n\t"
      "mov $16, %edx\n\t"
      "xor %r8d, %r8d\n\t"
      "call stack_alloca\n\t"
      "mov %rbp, %rsp\n\t"
      "pop %rbp\n\t"
      "ret");
}
}
