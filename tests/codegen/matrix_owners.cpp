// Owners that keep every rule of stack/alloca.h ("Callers"), for the check's
// matrix (matrix_case.py): built with the caller options under each compiler,
// optimisation level and sanitizer, the check must pass every one of them.
#include <cstdint>
#include <stdexcept>

#include "stack/alloca.h"

[[gnu::noinline]] long MatrixKeep(volatile char* block, long value) {
  if (value == -1) throw std::runtime_error("never");
  return block[0] + value;
}

// Fixed frames of every size around 128 bytes: GCC allocates a frame of
// exactly 128 bytes with add $-128 (an 8-bit immediate) rather than sub (at
// -O2, this owner with 88 or 96 bytes of locals).
template <int kLocals>
ALLOCA_OWNER long MatrixOwner(long x) {
  ALLOCA_FRAME();
  volatile char local[kLocals];
  local[0] = static_cast<char>(x);
  auto* block = static_cast<volatile char*>(stack::_alloca(static_cast<std::uint32_t>(x), 16, nullptr));
  block[0] = local[0];
  return block[0] + local[kLocals - 1];
}

// An owner that calls while its blocks are live, and releases a total.
ALLOCA_OWNER long MatrixReleasingOwner(long x) {
  ALLOCA_FRAME();
  auto* block = static_cast<volatile char*>(stack::_alloca(static_cast<std::uint32_t>(x) + 32, 16, nullptr));
  block[0] = static_cast<char>(x);
  long sum = MatrixKeep(block, x);
  std::uint32_t total = 0;
  auto* more = static_cast<volatile char*>(stack::_alloca(64, 32, &total));
  more[0] = block[0];
  sum += MatrixKeep(more, x);
  stack::_alloca_release(&total);
  return sum;
}

// An owner that catches what a routine it calls throws while its block is
// live: the landing pad's code is checked too.
ALLOCA_OWNER long MatrixCatchingOwner(long x) {
  ALLOCA_FRAME();
  auto* block = static_cast<volatile char*>(stack::_alloca(48, 16, nullptr));
  block[0] = static_cast<char>(x);
  try {
    return MatrixKeep(block, x);
  } catch (const std::exception&) {
    return block[0];
  }
}

template long MatrixOwner<80>(long);
template long MatrixOwner<88>(long);
template long MatrixOwner<96>(long);
template long MatrixOwner<104>(long);
template long MatrixOwner<112>(long);
template long MatrixOwner<120>(long);
template long MatrixOwner<128>(long);
template long MatrixOwner<136>(long);

// The forms of a constant frame allocation, written out: sub, add of a
// negative number, lea below the stack pointer, and an alignment by and.
// Each keeps a frame pointer, restores the stack pointer from it and names
// it in its unwind information, so the check must pass them whatever the
// compiler would write.
asm(R"(
        .text
        .globl matrix_frame_forms
        .type matrix_frame_forms, @function
matrix_frame_forms:
        .cfi_startproc
        push %rbp
        .cfi_def_cfa_offset 16
        .cfi_offset %rbp, -16
        mov %rsp, %rbp
        .cfi_def_cfa_register %rbp
        add $-128, %rsp
        lea -0x80(%rsp), %rsp
        sub $128, %rsp
        and $-32, %rsp
        mov %rbx, -8(%rbp)
        mov $32, %edi
        mov $16, %esi
        xor %edx, %edx
        call stack_alloca
        mov -8(%rbp), %rbx
        leave
        .cfi_def_cfa %rsp, 8
        ret
        .cfi_endproc
        .size matrix_frame_forms, .-matrix_frame_forms
)");
extern "C" void matrix_frame_forms();

// The routines that break the rules (matrix_wrong_callers.cpp).
extern "C" std::uintptr_t matrix_wrong_through_pointer(std::uint32_t size);
extern "C" std::uintptr_t matrix_wrong_through_data(std::uint32_t size);
extern "C" std::uintptr_t matrix_wrong_missing_frame(std::uint32_t size);
extern "C" void* matrix_wrong_tail_call(std::uint32_t size);

int main(int argc, char**) {
  long sum = MatrixCatchingOwner(argc) + MatrixReleasingOwner(argc);
  sum += MatrixOwner<80>(argc) + MatrixOwner<88>(argc) + MatrixOwner<96>(argc) + MatrixOwner<104>(argc) +
         MatrixOwner<112>(argc) + MatrixOwner<120>(argc) + MatrixOwner<128>(argc) + MatrixOwner<136>(argc);
  // Referenced so that the linker keeps them; never meant to run.
  if (argc > 100) {
    matrix_frame_forms();
    sum += static_cast<long>(matrix_wrong_through_pointer(argc) + matrix_wrong_through_data(argc) +
                             matrix_wrong_missing_frame(argc) +
                             reinterpret_cast<std::uintptr_t>(matrix_wrong_tail_call(argc)));
  }
  return sum == 0 ? 1 : 0;
}
