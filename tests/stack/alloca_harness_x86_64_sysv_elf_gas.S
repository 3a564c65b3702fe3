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
#include "tests/stack/alloca_harness_layout.h"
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
        addq    CALL_TOP_OFFSET(%rdi), %rax /* Top */
        movq    %rax, %rsp
        movq    %rax, RES_TOP(%rsi)     /* result->top */

        vmovdqu CALL_YMM+0*32(%rdi), %ymm0
        vmovdqu CALL_YMM+1*32(%rdi), %ymm1
        vmovdqu CALL_YMM+2*32(%rdi), %ymm2
        vmovdqu CALL_YMM+3*32(%rdi), %ymm3
        vmovdqu CALL_YMM+4*32(%rdi), %ymm4
        vmovdqu CALL_YMM+5*32(%rdi), %ymm5
        vmovdqu CALL_YMM+6*32(%rdi), %ymm6
        vmovdqu CALL_YMM+7*32(%rdi), %ymm7
        vmovdqu CALL_YMM+8*32(%rdi), %ymm8
        vmovdqu CALL_YMM+9*32(%rdi), %ymm9
        vmovdqu CALL_YMM+10*32(%rdi), %ymm10
        vmovdqu CALL_YMM+11*32(%rdi), %ymm11
        vmovdqu CALL_YMM+12*32(%rdi), %ymm12
        vmovdqu CALL_YMM+13*32(%rdi), %ymm13
        vmovdqu CALL_YMM+14*32(%rdi), %ymm14
        vmovdqu CALL_YMM+15*32(%rdi), %ymm15
        movq    CALL_SAVED+0(%rdi), %rbx
        movq    CALL_SAVED+8(%rdi), %r12
        movq    CALL_SAVED+16(%rdi), %r13
        movq    CALL_SAVED+24(%rdi), %r14
        movq    CALL_SAVED+32(%rdi), %r15
        movq    CALL_TOTAL(%rdi), %rdx /* Total */
        movq    CALL_ALIGNMENT(%rdi), %rsi /* Alignment, all 64 bits */
        movq    CALL_SIZE(%rdi), %rdi /* Size, all 64 bits */
        call    stack_alloca

        movq    -56(%rbp), %r10
        movq    %rax, RES_RESULT(%r10)  /* result->result */
        movq    %rsp, RES_RSP_AFTER(%r10) /* result->rsp_after */
        movq    %rbx, RES_SAVED+0(%r10)
        movq    %r12, RES_SAVED+8(%r10)
        movq    %r13, RES_SAVED+16(%r10)
        movq    %r14, RES_SAVED+24(%r10)
        movq    %r15, RES_SAVED+32(%r10)
        vmovdqu %ymm0, RES_YMM+0*32(%r10)
        vmovdqu %ymm1, RES_YMM+1*32(%r10)
        vmovdqu %ymm2, RES_YMM+2*32(%r10)
        vmovdqu %ymm3, RES_YMM+3*32(%r10)
        vmovdqu %ymm4, RES_YMM+4*32(%r10)
        vmovdqu %ymm5, RES_YMM+5*32(%r10)
        vmovdqu %ymm6, RES_YMM+6*32(%r10)
        vmovdqu %ymm7, RES_YMM+7*32(%r10)
        vmovdqu %ymm8, RES_YMM+8*32(%r10)
        vmovdqu %ymm9, RES_YMM+9*32(%r10)
        vmovdqu %ymm10, RES_YMM+10*32(%r10)
        vmovdqu %ymm11, RES_YMM+11*32(%r10)
        vmovdqu %ymm12, RES_YMM+12*32(%r10)
        vmovdqu %ymm13, RES_YMM+13*32(%r10)
        vmovdqu %ymm14, RES_YMM+14*32(%r10)
        vmovdqu %ymm15, RES_YMM+15*32(%r10)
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
