/*
 * The counting entries of stack_alloca and stack_alloca_release
 * (tests/scenarios/alloca_counter.h), Microsoft x64. Each adds one to its
 * count and jumps to the allocator's own entry: no register but the flags
 * and no byte of the stack changes, and the allocator returns straight to the
 * caller. (Leaf code that leaves the stack alone needs no unwind information.)
 */
        .text
        .globl  __wrap_stack_alloca
        .def    __wrap_stack_alloca; .scl 2; .type 32; .endef
        .p2align 4
__wrap_stack_alloca:
        incq    alloca_counter_allocations(%rip)
        jmp     __real_stack_alloca

        .globl  __wrap_stack_alloca_release
        .def    __wrap_stack_alloca_release; .scl 2; .type 32; .endef
        .p2align 4
__wrap_stack_alloca_release:
        incq    alloca_counter_releases(%rip)
        jmp     __real_stack_alloca_release

        .bss
        .globl  alloca_counter_allocations
        .globl  alloca_counter_releases
        .p2align 3
alloca_counter_allocations:
        .quad   0
alloca_counter_releases:
        .quad   0
