/*
 * The counting entries of stack_alloca and stack_alloca_release
 * (tests/scenarios/alloca_counter.h), System V. Each adds one to its count
 * and jumps to the allocator's own entry: no register but the flags and no
 * byte of the stack changes, and the allocator returns straight to the
 * caller.
 */
        .text
        .globl  __wrap_stack_alloca
        .type   __wrap_stack_alloca, @function
        .p2align 4
__wrap_stack_alloca:
        .cfi_startproc
        incq    alloca_counter_allocations(%rip)
        jmp     __real_stack_alloca
        .cfi_endproc
        .size   __wrap_stack_alloca, .-__wrap_stack_alloca

        .globl  __wrap_stack_alloca_release
        .type   __wrap_stack_alloca_release, @function
        .p2align 4
__wrap_stack_alloca_release:
        .cfi_startproc
        incq    alloca_counter_releases(%rip)
        jmp     __real_stack_alloca_release
        .cfi_endproc
        .size   __wrap_stack_alloca_release, .-__wrap_stack_alloca_release

        .bss
        .globl  alloca_counter_allocations
        .globl  alloca_counter_releases
        .p2align 3
alloca_counter_allocations:
        .quad   0
alloca_counter_releases:
        .quad   0

        .section .note.GNU-stack,"",@progbits
