/*
 * void alloca_harness(const HarnessCall* call  rdi, HarnessResult* result  rsi)
 * (tests/stack/alloca_harness.h)
 *
 * Moves its own stack pointer to a page boundary plus call->top_offset, at
 * least a page below its frame, loads the registers from *call, calls
 * stack_alloca, stores what it finds into *result and returns through its
 * frame pointer. An exception from stack_alloca unwinds through the CFI.
 *
 *           ┌─────────────────┐
 *           │ return address  │
 *           │ rbp             │ ← rbp
 *           │ rbx, r12 .. r15 │
 *           │ call, result    │ rbp - 48, rbp - 56
 *           │ ...             │
 *   Top     ├─────────────────┤ page boundary + top_offset
 *           │ block           │
 */

#include "asm/x86_64.h"
        .text
        FUNCTION_BEGIN(alloca_harness)
        pushq   %rbp
        .cfi_adjust_cfa_offset 8
        .cfi_rel_offset %rbp, 0
        movq    %rsp, %rbp
        .cfi_def_cfa_register %rbp
        pushq   %rbx
        .cfi_offset %rbx, -24
        pushq   %r12
        .cfi_offset %r12, -32
        pushq   %r13
        .cfi_offset %r13, -40
        pushq   %r14
        .cfi_offset %r14, -48
        pushq   %r15
        .cfi_offset %r15, -56
        pushq   %rdi                    /* rbp - 48: call */
        pushq   %rsi                    /* rbp - 56: result */

        movq    %rsp, %rax
        subq    $8192, %rax
        andq    $-4096, %rax
        addq    24(%rdi), %rax          /* Top */
        movq    %rax, %rsp
        movq    %rax, 0(%rsi)           /* result->top */

        vmovdqu 72+0*32(%rdi), %ymm0
        vmovdqu 72+1*32(%rdi), %ymm1
        vmovdqu 72+2*32(%rdi), %ymm2
        vmovdqu 72+3*32(%rdi), %ymm3
        vmovdqu 72+4*32(%rdi), %ymm4
        vmovdqu 72+5*32(%rdi), %ymm5
        vmovdqu 72+6*32(%rdi), %ymm6
        vmovdqu 72+7*32(%rdi), %ymm7
        vmovdqu 72+8*32(%rdi), %ymm8
        vmovdqu 72+9*32(%rdi), %ymm9
        vmovdqu 72+10*32(%rdi), %ymm10
        vmovdqu 72+11*32(%rdi), %ymm11
        vmovdqu 72+12*32(%rdi), %ymm12
        vmovdqu 72+13*32(%rdi), %ymm13
        vmovdqu 72+14*32(%rdi), %ymm14
        vmovdqu 72+15*32(%rdi), %ymm15
        movq    32(%rdi), %rbx
        movq    40(%rdi), %r12
        movq    48(%rdi), %r13
        movq    56(%rdi), %r14
        movq    64(%rdi), %r15
        movq    16(%rdi), %rdx          /* Total */
        movq    8(%rdi), %rsi           /* Alignment, all 64 bits */
        movq    0(%rdi), %rdi           /* Size, all 64 bits */
        call    stack_alloca

        movq    -56(%rbp), %r10
        movq    %rax, 8(%r10)           /* result->result */
        movq    %rsp, 16(%r10)          /* result->rsp_after */
        movq    %rbx, 24(%r10)
        movq    %r12, 32(%r10)
        movq    %r13, 40(%r10)
        movq    %r14, 48(%r10)
        movq    %r15, 56(%r10)
        vmovdqu %ymm0, 64+0*32(%r10)
        vmovdqu %ymm1, 64+1*32(%r10)
        vmovdqu %ymm2, 64+2*32(%r10)
        vmovdqu %ymm3, 64+3*32(%r10)
        vmovdqu %ymm4, 64+4*32(%r10)
        vmovdqu %ymm5, 64+5*32(%r10)
        vmovdqu %ymm6, 64+6*32(%r10)
        vmovdqu %ymm7, 64+7*32(%r10)
        vmovdqu %ymm8, 64+8*32(%r10)
        vmovdqu %ymm9, 64+9*32(%r10)
        vmovdqu %ymm10, 64+10*32(%r10)
        vmovdqu %ymm11, 64+11*32(%r10)
        vmovdqu %ymm12, 64+12*32(%r10)
        vmovdqu %ymm13, 64+13*32(%r10)
        vmovdqu %ymm14, 64+14*32(%r10)
        vmovdqu %ymm15, 64+15*32(%r10)
        vzeroupper

        leaq    -40(%rbp), %rsp
        popq    %r15
        popq    %r14
        popq    %r13
        popq    %r12
        popq    %rbx
        popq    %rbp
        .cfi_def_cfa %rsp, 8
        ret
        FUNCTION_END(alloca_harness)

        .section .note.GNU-stack,"",@progbits
