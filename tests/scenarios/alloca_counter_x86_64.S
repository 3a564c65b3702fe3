/*
 * The counting entries of stack_alloca and stack_alloca_release
 * (tests/scenarios/alloca_counter.h), for both ABIs. Each adds one to its
 * count and jumps to the allocator's own entry: no register but the flags
 * and no byte of the stack changes, and the allocator returns straight to the
 * caller. (Leaf code that leaves the stack alone: its unwind information has
 * an empty prologue.)
 */

#include "asm/x86_64.h"

        .text
        FUNCTION_BEGIN(__wrap_stack_alloca)
        LEAF_PROLOGUE_END
        incq    alloca_counter_allocations(%rip)
        jmp     __real_stack_alloca
        FUNCTION_END(__wrap_stack_alloca)

        FUNCTION_BEGIN(__wrap_stack_alloca_release)
        LEAF_PROLOGUE_END
        incq    alloca_counter_releases(%rip)
        jmp     __real_stack_alloca_release
        FUNCTION_END(__wrap_stack_alloca_release)

        .bss
        .globl  alloca_counter_allocations
        .globl  alloca_counter_releases
        .p2align 3
alloca_counter_allocations:
        .quad   0
alloca_counter_releases:
        .quad   0

        NO_EXECUTABLE_STACK
