/*
 * The context switch of bench/slow_paths.cpp's fibers, System V x86-64:
 *
 *   void bench_switch(void** save  rdi, void* load  rsi)
 *
 * pushes the callee-saved registers, stores the stack pointer in *save,
 * takes `load` as the stack pointer, pops the registers saved there and
 * returns into the code that switched away from it. Nothing else (no
 * signal mask, no floating-point control words, which both sides share):
 * the cheapest switch a fiber library makes, so that what a call costs
 * after it shows.
 *
 *   load → r15 r14 r13 r12 rbx rbp, return address
 *
 * A new fiber's stack is laid out the same way (bench/slow_paths.cpp,
 * PrepareFiber) with bench_fiber_start as the return address, its routine
 * in rbx and the routine's argument in r12. The unwind information of the
 * pushes holds on either side of the switch: both stacks are laid out alike.
 */
#include "asm/x86_64.h"

        .text
        FUNCTION_BEGIN(bench_switch)
        SAVE_GPRS CALLEE_SAVED_GPRS
        movq    %rsp, (%rdi)
        movq    %rsi, %rsp
        RESTORE_GPRS CALLEE_SAVED_GPRS
        ret
        FUNCTION_END(bench_switch)

/* A new fiber's first code: calls rbx(r12), which never returns. */
        FUNCTION_BEGIN(bench_fiber_start)
        movq    %r12, %rdi
        call    *%rbx
        ud2
        FUNCTION_END(bench_fiber_start)

        NO_EXECUTABLE_STACK
