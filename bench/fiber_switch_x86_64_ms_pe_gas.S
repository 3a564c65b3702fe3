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
 * in rbx and the routine's argument in r12. No exception crosses a switch:
 * the unwind information claims no prologue.
 */
#include "asm/x86_64.h"

        .text
        FUNCTION_BEGIN(bench_switch)
        .seh_endprologue
        pushq   %rbp
        pushq   %rbx
        pushq   %rdi
        pushq   %rsi
        pushq   %r12
        pushq   %r13
        pushq   %r14
        pushq   %r15
        subq    $168, %rsp
        movaps  %xmm6, 0(%rsp)
        movaps  %xmm7, 16(%rsp)
        movaps  %xmm8, 32(%rsp)
        movaps  %xmm9, 48(%rsp)
        movaps  %xmm10, 64(%rsp)
        movaps  %xmm11, 80(%rsp)
        movaps  %xmm12, 96(%rsp)
        movaps  %xmm13, 112(%rsp)
        movaps  %xmm14, 128(%rsp)
        movaps  %xmm15, 144(%rsp)
        movq    %rsp, (%rcx)
        movq    %rdx, %rsp
        movaps  0(%rsp), %xmm6
        movaps  16(%rsp), %xmm7
        movaps  32(%rsp), %xmm8
        movaps  48(%rsp), %xmm9
        movaps  64(%rsp), %xmm10
        movaps  80(%rsp), %xmm11
        movaps  96(%rsp), %xmm12
        movaps  112(%rsp), %xmm13
        movaps  128(%rsp), %xmm14
        movaps  144(%rsp), %xmm15
        addq    $168, %rsp
        popq    %r15
        popq    %r14
        popq    %r13
        popq    %r12
        popq    %rsi
        popq    %rdi
        popq    %rbx
        popq    %rbp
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
