/*
 * The context switch of bench/slow_paths.cpp's fibers, Microsoft x64:
 *
 *   void bench_switch(void** save  rcx, void* load  rdx)
 *
 * pushes the callee-saved general registers, keeps xmm6 to xmm15 below
 * them, stores the stack pointer in *save, takes `load` as the stack
 * pointer, restores what was saved there and returns into the code that
 * switched away from it. The thread environment block is left as it is, as
 * a hand-made switch does: the fibers' stacks are declared
 * (stack::DeclaredStack) for _alloca to serve them.
 *
 *   load → xmm6 .. xmm15 (160 bytes), 8 bytes, r15 r14 r13 r12 rsi rdi rbx rbp,
 *          return address
 *
 * A new fiber's stack is laid out the same way (bench/slow_paths.cpp,
 * PrepareFiber) with bench_fiber_start as the return address, its routine
 * in rbx and the routine's argument in r12. The unwind information of the
 * prologue holds on either side of the switch: both stacks are laid out
 * alike.
 */
#include "asm/x86_64.h"

        .text
        FUNCTION_BEGIN(bench_switch)
        SAVE_GPRS CALLEE_SAVED_GPRS
        subq    $168, %rsp
        .seh_stackalloc 168
        SAVE_XMMS 0
        .seh_endprologue
        movq    %rsp, (%rcx)
        movq    %rdx, %rsp
        RESTORE_XMMS 0
        addq    $168, %rsp
        RESTORE_GPRS CALLEE_SAVED_GPRS
        ret
        FUNCTION_END(bench_switch)

/* A new fiber's first code: calls rbx(r12), which never returns. */
        FUNCTION_BEGIN(bench_fiber_start)
        .seh_endprologue
        movq    %r12, %rcx
        subq    $HOME_AREA, %rsp
        call    *%rbx
        ud2
        FUNCTION_END(bench_fiber_start)
