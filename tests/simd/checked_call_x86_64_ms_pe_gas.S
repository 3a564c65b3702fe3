/*
 * Checked call of a kernel for the Microsoft x64 ABI (Windows, PE/COFF), GNU
 * assembler. C++ declarations: tests/simd/checked_call.h; the report's layout:
 * tests/simd/checked_call_layout.h.
 *
 * On this ABI a callee keeps rbx, rbp, rdi, rsi, r12 to r15 and the low
 * 128 bits of xmm6 to xmm15; the upper halves of all ymm registers are
 * volatile.
 */

#include "asm/x86_64.h"
#include "tests/simd/checked_call_layout.h"  /* struct CheckedCallReport */

/* Our frame, above the stack pointer after the prologue. */
#define FRAME_REPORT    HOME_AREA       /* above the callee's home area */
#define FRAME_QUERY     40
#define FRAME_XMM       48              /* our caller's xmm6 to xmm15, 16-byte aligned */
#define FRAME_SIZE      216             /* 32 + 16 + 160 + 8: rsp = 16n at the call */
#define ARG5            (FRAME_SIZE + 8 * 8 + 40)  /* Report, above 8 pushes and the return address */
#define ARG6            (ARG5 + 8)                 /* QueryXinuse */

        .text

/*
 * void checked_call(CheckedKernel Kernel  rcx, const void* A  rdx, const void* B  r8,
 *                   void* Out  r9, CheckedCallReport* Report  [rsp+40],
 *                   int QueryXinuse  [rsp+48])
 *
 * Saves our caller's callee-saved registers, loads the canaries into them
 * (xmm6 to xmm15: into their low halves, with the upper halves dirty like
 * those of ymm0 to ymm5), calls Kernel(A, B, Out) with the stack aligned to
 * 16 and a home area, as the ABI says, then records XINUSE (first, while
 * nothing else has touched the vector state), the callee-saved registers and
 * the upper halves. Restores our caller's registers and clears the upper
 * halves itself before returning.
 *
 *           ┌─────────────────┐
 *           │ QueryXinuse     │ ← ARG6(rsp)
 *           │ Report          │ ← ARG5(rsp)
 *           │ home area (32)  │
 *           │ return address  │
 *           │ rbx rbp rdi rsi │ our caller's, 8 × 8 bytes
 *           │ r12 r13 r14 r15 │
 *           │ (padding)       │
 *           │ xmm6..xmm15     │ our caller's, 10 × 16 bytes ← rsp + 48
 *           │ QueryXinuse     │ ← rsp + 40
 *           │ Report          │ ← rsp + 32
 *           │ home area (32)  │ ← rsp, 16-byte aligned at the call
 */
        FUNCTION_BEGIN(checked_call)
        pushq   %rbx
        .seh_pushreg %rbx
        pushq   %rbp
        .seh_pushreg %rbp
        pushq   %rdi
        .seh_pushreg %rdi
        pushq   %rsi
        .seh_pushreg %rsi
        pushq   %r12
        .seh_pushreg %r12
        pushq   %r13
        .seh_pushreg %r13
        pushq   %r14
        .seh_pushreg %r14
        pushq   %r15
        .seh_pushreg %r15
        subq    $FRAME_SIZE, %rsp
        .seh_stackalloc FRAME_SIZE
        .irp    n, 6,7,8,9,10,11,12,13,14,15
        movaps  %xmm\n, FRAME_XMM+16*(\n-6)(%rsp)
        .seh_savexmm %xmm\n, FRAME_XMM+16*(\n-6)
        .endr
        .seh_endprologue

        movq    ARG5(%rsp), %r10        /* r10 = Report */
        movq    %r10, FRAME_REPORT(%rsp)
        movl    ARG6(%rsp), %eax
        movq    %rax, FRAME_QUERY(%rsp) /* QueryXinuse, widened */

        movq    %rcx, %rax              /* rax = Kernel */
        movq    %rdx, %rcx              /* A */
        movq    %r8, %rdx               /* B */
        movq    %r9, %r8                /* Out */

        movq    .Lcanary+0(%rip), %rbx
        movq    .Lcanary+8(%rip), %rbp
        movq    .Lcanary+16(%rip), %rdi
        movq    .Lcanary+24(%rip), %rsi
        movq    .Lcanary+32(%rip), %r12
        movq    .Lcanary+40(%rip), %r13
        movq    .Lcanary+48(%rip), %r14
        movq    .Lcanary+56(%rip), %r15
        movq    %rbx, REP_BEFORE+0(%r10)
        movq    %rbp, REP_BEFORE+8(%r10)
        movq    %rdi, REP_BEFORE+16(%r10)
        movq    %rsi, REP_BEFORE+24(%r10)
        movq    %r12, REP_BEFORE+32(%r10)
        movq    %r13, REP_BEFORE+40(%r10)
        movq    %r14, REP_BEFORE+48(%r10)
        movq    %r15, REP_BEFORE+56(%r10)

        .irp    n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15
        vbroadcastsd .Ldirt(%rip), %ymm\n   /* all 256 bits non-zero */
        .endr
        .irp    n, 6,7,8,9,10,11,12,13,14,15
        vinsertf128 $0, .Lxmm_canary+16*(\n-6)(%rip), %ymm\n, %ymm\n  /* low half: a canary */
        vmovdqu %xmm\n, REP_XMM_BEFORE+16*(\n-6)(%r10)
        .endr

        call    *%rax

        movq    FRAME_REPORT(%rsp), %r8 /* r8 = Report */
        movq    $0, REP_XINUSE(%r8)
        cmpq    $0, FRAME_QUERY(%rsp)
        je      1f
        movl    $1, %ecx
        xgetbv                          /* edx:eax = XINUSE */
        movl    %eax, REP_XINUSE(%r8)
        movl    %edx, REP_XINUSE+4(%r8)
1:      movq    %rbx, REP_AFTER+0(%r8)
        movq    %rbp, REP_AFTER+8(%r8)
        movq    %rdi, REP_AFTER+16(%r8)
        movq    %rsi, REP_AFTER+24(%r8)
        movq    %r12, REP_AFTER+32(%r8)
        movq    %r13, REP_AFTER+40(%r8)
        movq    %r14, REP_AFTER+48(%r8)
        movq    %r15, REP_AFTER+56(%r8)
        .irp    n, 6,7,8,9,10,11,12,13,14,15
        vmovdqu %xmm\n, REP_XMM_AFTER+16*(\n-6)(%r8)
        .endr
        .irp    n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15
        vextractf128 $1, %ymm\n, REP_UPPER+16*\n(%r8)
        .endr

        vzeroupper
        .irp    n, 6,7,8,9,10,11,12,13,14,15
        movaps  FRAME_XMM+16*(\n-6)(%rsp), %xmm\n
        .endr
        addq    $FRAME_SIZE, %rsp
        popq    %r15
        popq    %r14
        popq    %r13
        popq    %r12
        popq    %rsi
        popq    %rdi
        popq    %rbp
        popq    %rbx
        ret
        FUNCTION_END(checked_call)

/* void checked_call_clobbers_callee_saved(const void*, const void*, void*) */
        FUNCTION_BEGIN(checked_call_clobbers_callee_saved)
        .seh_endprologue
        xorl    %esi, %esi              /* callee-saved registers, not restored */
        xorl    %r12d, %r12d
        xorps   %xmm9, %xmm9
        ret
        FUNCTION_END(checked_call_clobbers_callee_saved)

/* void checked_call_clean_leaf(const void*, const void*, void*) */
        FUNCTION_BEGIN(checked_call_clean_leaf)
        .seh_endprologue
        vzeroupper
        ret
        FUNCTION_END(checked_call_clean_leaf)

        .section .rdata,"dr"
        .globl  checked_call_saved_gprs
checked_call_saved_gprs:
        .asciz  "rbx rbp rdi rsi r12 r13 r14 r15"
        .globl  checked_call_saved_xmms
checked_call_saved_xmms:
        .asciz  "xmm6 xmm7 xmm8 xmm9 xmm10 xmm11 xmm12 xmm13 xmm14 xmm15"
        .globl  checked_call_clobbered
checked_call_clobbered:
        .asciz  "rsi r12 xmm9"

        .p2align 4
.Lxmm_canary:                           /* 10 × 16 distinct, non-zero bytes */
        .irp    n, 6,7,8,9,10,11,12,13,14,15
        .quad   0x600DF00D00000000 + \n, 0x0BADC0DE00000000 + 0x100 * \n
        .endr
.Lcanary:
        .quad   0x0123456789ABCDEF, 0x1BADB002DEADBEEF, 0x2C0FFEE0FACADE12, 0x3141592653589793
        .quad   0x4AAAAAAA55555555, 0x5F0F0F0FF0F0F0F0, 0x6EEEEEEE11111111, 0x7DDDDDDD22222222
.Ldirt:
        .quad   0xFEEDFACECAFEBEEF
