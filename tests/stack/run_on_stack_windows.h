/*
 * Running code on a given stack, Windows: the routine in
 * run_on_stack_x86_64_ms_pe_gas.S, and the layout of what it is given (byte
 * offsets for the assembly, asserted against the struct below).
 */
#ifndef ALLOCA64_TESTS_STACK_RUN_ON_STACK_WINDOWS_H
#define ALLOCA64_TESTS_STACK_RUN_ON_STACK_WINDOWS_H

#define SWITCH_TO_TOP 0
#define SWITCH_TO_LIMIT 8
#define SWITCH_TO_DEALLOCATION 16
#define SWITCH_TO_UPDATE_TIB 24

#ifndef __ASSEMBLER__
#include <cstddef>
#include <cstdint>

struct SwitchTo {
  std::uintptr_t top, limit, deallocation;
  std::uint64_t update_tib;  // nonzero: StackBase, StackLimit, DeallocationStack become top, limit, deallocation
};
static_assert(offsetof(SwitchTo, top) == SWITCH_TO_TOP && offsetof(SwitchTo, limit) == SWITCH_TO_LIMIT &&
              offsetof(SwitchTo, deallocation) == SWITCH_TO_DEALLOCATION &&
              offsetof(SwitchTo, update_tib) == SWITCH_TO_UPDATE_TIB);

// Calls fn(arg) with the stack pointer at to->top (less a home area), and
// with the thread environment block's stack fields set from *to when
// to->update_tib, as SwitchToFiber does (which also starts the new stack
// with an empty list of frame-based handler records, NT_TIB.ExceptionList:
// Wine's dispatcher walks the list it finds there); puts everything back on
// return.
// fn must not let an exception out.
extern "C" void alloca_test_run_on_stack(const SwitchTo* to, void (*fn)(void*), void* arg);
#endif  // __ASSEMBLER__

#endif
