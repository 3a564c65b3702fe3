/*
 * void alloca_harness(const HarnessCall* call  rcx, HarnessResult* result  rdx)
 * (tests/stack/alloca_harness.h), Microsoft x64.
 *
 * Moves its own stack pointer to a page boundary plus call->top_offset, at
 * least a page below its frame, loads the registers from *call, calls
 * stack_alloca, stores what it finds into *result and returns through its
 * frame pointer. It keeps its caller's callee-saved registers, xmm6..xmm15
 * included; an exception from stack_alloca unwinds through its frame pointer.
 *
 *           ┌─────────────────┐
 *           │ return address  │
 *           │ rbp, rbx, rdi,  │
 *           │ rsi, r12 .. r15 │
 *           │ (padding)       │
 *           │ result, call    │ rbp + 168, rbp + 160
 *           │ xmm6 .. xmm15   │ ← rbp
 *           │ ...             │
 *   Top     ├─────────────────┤ page boundary + top_offset
 *           │ block           │
 */

#include "asm/x86_64.h"
#include "tests/stack/alloca_harness_layout.h"
#define FRAME   184                     /* xmm6..15, call, result, padding */

        .text
        FUNCTION_BEGIN(alloca_harness)
        pushq   %rbp
        .seh_pushreg %rbp
        pushq   %rbx
        .seh_pushreg %rbx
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
        subq    $FRAME, %rsp
        .seh_stackalloc FRAME
        movq    %rsp, %rbp
        .seh_setframe %rbp, 0
        movaps  %xmm6, 0(%rsp)
        .seh_savexmm %xmm6, 0
        movaps  %xmm7, 16(%rsp)
        .seh_savexmm %xmm7, 16
        movaps  %xmm8, 32(%rsp)
        .seh_savexmm %xmm8, 32
        movaps  %xmm9, 48(%rsp)
        .seh_savexmm %xmm9, 48
        movaps  %xmm10, 64(%rsp)
        .seh_savexmm %xmm10, 64
        movaps  %xmm11, 80(%rsp)
        .seh_savexmm %xmm11, 80
        movaps  %xmm12, 96(%rsp)
        .seh_savexmm %xmm12, 96
        movaps  %xmm13, 112(%rsp)
        .seh_savexmm %xmm13, 112
        movaps  %xmm14, 128(%rsp)
        .seh_savexmm %xmm14, 128
        movaps  %xmm15, 144(%rsp)
        .seh_savexmm %xmm15, 144
        .seh_endprologue
        movq    %rcx, 160(%rbp)         /* call */
        movq    %rdx, 168(%rbp)         /* result */

        movq    %rsp, %rax
        subq    $8192, %rax
        andq    $-4096, %rax
        addq    CALL_TOP_OFFSET(%rcx), %rax /* Top */
        movq    %rax, %rsp
        movq    %rax, RES_TOP(%rdx)     /* result->top */

        vmovdqu CALL_YMM+0*32(%rcx), %ymm0
        vmovdqu CALL_YMM+1*32(%rcx), %ymm1
        vmovdqu CALL_YMM+2*32(%rcx), %ymm2
        vmovdqu CALL_YMM+3*32(%rcx), %ymm3
        vmovdqu CALL_YMM+4*32(%rcx), %ymm4
        vmovdqu CALL_YMM+5*32(%rcx), %ymm5
        vmovdqu CALL_YMM+6*32(%rcx), %ymm6
        vmovdqu CALL_YMM+7*32(%rcx), %ymm7
        vmovdqu CALL_YMM+8*32(%rcx), %ymm8
        vmovdqu CALL_YMM+9*32(%rcx), %ymm9
        vmovdqu CALL_YMM+10*32(%rcx), %ymm10
        vmovdqu CALL_YMM+11*32(%rcx), %ymm11
        vmovdqu CALL_YMM+12*32(%rcx), %ymm12
        vmovdqu CALL_YMM+13*32(%rcx), %ymm13
        vmovdqu CALL_YMM+14*32(%rcx), %ymm14
        vmovdqu CALL_YMM+15*32(%rcx), %ymm15
        movq    CALL_SAVED+0(%rcx), %rbx
        movq    CALL_SAVED+8(%rcx), %r12
        movq    CALL_SAVED+16(%rcx), %r13
        movq    CALL_SAVED+24(%rcx), %r14
        movq    CALL_SAVED+32(%rcx), %r15
        movq    CALL_SAVED+40(%rcx), %rdi
        movq    CALL_SAVED+48(%rcx), %rsi
        movq    CALL_TOTAL(%rcx), %r8 /* Total */
        movq    CALL_ALIGNMENT(%rcx), %rdx /* Alignment, all 64 bits */
        movq    CALL_SIZE(%rcx), %rcx /* Size, all 64 bits */
        call    stack_alloca

        movq    168(%rbp), %r10
        movq    %rax, RES_RESULT(%r10)  /* result->result */
        movq    %rsp, RES_RSP_AFTER(%r10) /* result->rsp_after */
        movq    %rbx, RES_SAVED+0(%r10)
        movq    %r12, RES_SAVED+8(%r10)
        movq    %r13, RES_SAVED+16(%r10)
        movq    %r14, RES_SAVED+24(%r10)
        movq    %r15, RES_SAVED+32(%r10)
        movq    %rdi, RES_SAVED+40(%r10)
        movq    %rsi, RES_SAVED+48(%r10)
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

        movq    %rbp, %rsp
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
        addq    $FRAME, %rsp
        popq    %r15
        popq    %r14
        popq    %r13
        popq    %r12
        popq    %rsi
        popq    %rdi
        popq    %rbx
        popq    %rbp
        ret
        FUNCTION_END(alloca_harness)
