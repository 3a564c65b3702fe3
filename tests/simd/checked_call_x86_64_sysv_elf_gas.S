/*
 * Checked call of a kernel for x86-64 System V (Linux, ELF), GNU assembler.
 * C++ declarations: tests/simd/checked_call.h; the report's layout:
 * tests/simd/checked_call_layout.h.
 */

#include "asm/x86_64.h"
#include "tests/simd/checked_call_layout.h"  /* struct CheckedCallReport */

        .text

/*
 * void checked_call(CheckedKernel Kernel  rdi, const void* A  rsi, const void* B  rdx,
 *                   void* Out  rcx, CheckedCallReport* Report  r8, int QueryXinuse  r9d)
 *
 * Saves our caller's callee-saved registers, loads the canaries into them
 * and dirties the upper halves of ymm0 to ymm15, calls Kernel(A, B, Out)
 * with the stack aligned to 16 as the ABI says, then records XINUSE (first,
 * while nothing else has touched the vector state), the callee-saved
 * registers and the upper halves. Restores our caller's registers and clears
 * the upper halves itself before returning.
 *
 *           ┌─────────────────┐
 *           │ return address  │
 *           │ rbx rbp r12..r15│ our caller's, 6 × 8 bytes
 *           │ Report          │ ← rsp + 16
 *           │ QueryXinuse     │ ← rsp + 8
 *           │ (padding)       │ ← rsp, 16-byte aligned at the call
 */
        FUNCTION_BEGIN(checked_call)
        pushq   %rbx
        .cfi_adjust_cfa_offset 8
        .cfi_rel_offset %rbx, 0
        pushq   %rbp
        .cfi_adjust_cfa_offset 8
        .cfi_rel_offset %rbp, 0
        pushq   %r12
        .cfi_adjust_cfa_offset 8
        .cfi_rel_offset %r12, 0
        pushq   %r13
        .cfi_adjust_cfa_offset 8
        .cfi_rel_offset %r13, 0
        pushq   %r14
        .cfi_adjust_cfa_offset 8
        .cfi_rel_offset %r14, 0
        pushq   %r15
        .cfi_adjust_cfa_offset 8
        .cfi_rel_offset %r15, 0
        pushq   %r8                     /* Report */
        .cfi_adjust_cfa_offset 8
        pushq   %r9                     /* QueryXinuse */
        .cfi_adjust_cfa_offset 8
        subq    $8, %rsp                /* rsp = 16n at the call */
        .cfi_adjust_cfa_offset 8

        movq    %rdi, %rax              /* rax = Kernel */
        movq    %rsi, %rdi              /* A */
        movq    %rdx, %rsi              /* B */
        movq    %rcx, %rdx              /* Out */

        movq    .Lcanary+0(%rip), %rbx
        movq    .Lcanary+8(%rip), %rbp
        movq    .Lcanary+16(%rip), %r12
        movq    .Lcanary+24(%rip), %r13
        movq    .Lcanary+32(%rip), %r14
        movq    .Lcanary+40(%rip), %r15
        movq    %rbx, REP_BEFORE+0(%r8)
        movq    %rbp, REP_BEFORE+8(%r8)
        movq    %r12, REP_BEFORE+16(%r8)
        movq    %r13, REP_BEFORE+24(%r8)
        movq    %r14, REP_BEFORE+32(%r8)
        movq    %r15, REP_BEFORE+40(%r8)

        .irp    n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15
        vbroadcastsd .Ldirt(%rip), %ymm\n   /* all 256 bits non-zero */
        .endr

        call    *%rax

        movq    16(%rsp), %r8           /* r8 = Report */
        movq    $0, REP_XINUSE(%r8)
        cmpq    $0, 8(%rsp)
        je      1f
        movl    $1, %ecx
        xgetbv                          /* edx:eax = XINUSE */
        movl    %eax, REP_XINUSE(%r8)
        movl    %edx, REP_XINUSE+4(%r8)
1:      movq    %rbx, REP_AFTER+0(%r8)
        movq    %rbp, REP_AFTER+8(%r8)
        movq    %r12, REP_AFTER+16(%r8)
        movq    %r13, REP_AFTER+24(%r8)
        movq    %r14, REP_AFTER+32(%r8)
        movq    %r15, REP_AFTER+40(%r8)
        .irp    n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15
        vextractf128 $1, %ymm\n, REP_UPPER+16*\n(%r8)
        .endr

        addq    $24, %rsp               /* padding, QueryXinuse, Report */
        .cfi_adjust_cfa_offset -24
        popq    %r15
        .cfi_adjust_cfa_offset -8
        .cfi_restore %r15
        popq    %r14
        .cfi_adjust_cfa_offset -8
        .cfi_restore %r14
        popq    %r13
        .cfi_adjust_cfa_offset -8
        .cfi_restore %r13
        popq    %r12
        .cfi_adjust_cfa_offset -8
        .cfi_restore %r12
        popq    %rbp
        .cfi_adjust_cfa_offset -8
        .cfi_restore %rbp
        popq    %rbx
        .cfi_adjust_cfa_offset -8
        .cfi_restore %rbx
        vzeroupper
        ret
        FUNCTION_END(checked_call)

/* void checked_call_clobbers_callee_saved(const void*, const void*, void*) */
        FUNCTION_BEGIN(checked_call_clobbers_callee_saved)
        xorl    %r12d, %r12d            /* a callee-saved register, not restored */
        ret
        FUNCTION_END(checked_call_clobbers_callee_saved)

/* void checked_call_clean_leaf(const void*, const void*, void*) */
        FUNCTION_BEGIN(checked_call_clean_leaf)
        vzeroupper
        ret
        FUNCTION_END(checked_call_clean_leaf)

        .section .rodata
        .globl  checked_call_saved_gprs
checked_call_saved_gprs:
        .asciz  "rbx rbp r12 r13 r14 r15"
        .globl  checked_call_saved_xmms
checked_call_saved_xmms:
        .asciz  ""
        .globl  checked_call_clobbered
checked_call_clobbered:
        .asciz  "r12"

        .p2align 3
.Lcanary:
        .quad   0x0123456789ABCDEF, 0x1BADB002DEADBEEF, 0x2C0FFEE0FACADE12
        .quad   0x3141592653589793, 0x4AAAAAAA55555555, 0x5F0F0F0FF0F0F0F0
.Ldirt:
        .quad   0xFEEDFACECAFEBEEF

        .section .note.GNU-stack,"",@progbits
