/*
 * void alloca_harness(const HarnessCall* call  ARG0, HarnessResult* result  ARG1)
 * (tests/stack/alloca_harness.h), for both ABIs.
 *
 * Moves its own stack pointer to a page boundary plus call->top_offset, at
 * least a page below its frame, loads the registers from *call, calls
 * stack_alloca, stores what it finds into *result and returns through its
 * frame pointer. It keeps its caller's callee-saved registers (on Microsoft
 * x64 rdi, rsi and xmm6..xmm15 too); an exception from stack_alloca unwinds
 * through its frame pointer.
 *
 *   System V                         Microsoft x64
 *   ┌─────────────────┐              ┌─────────────────┐
 *   │ return address  │              │ return address  │
 *   │ rbp, rbx,       │              │ rbp, rbx, rdi,  │
 *   │ r12 .. r15      │ ← rbp        │ rsi, r12 .. r15 │
 *   │ call, result    │ rbp - 8, -16 │ (padding)       │
 *   │ ...             │              │ result, call    │ rbp + 168, +160
 *   ├─────────────────┤ Top          │ xmm6 .. xmm15   │ ← rbp
 *   │ block           │              │ ...             │
 *                                    ├─────────────────┤ Top
 *                                    │ block           │
 *
 * Top is a page boundary plus call->top_offset.
 */

#include "asm/x86_64.h"
#include "tests/stack/alloca_harness_layout.h"

#if defined(_WIN64)
#define FRAME           184             /* xmm6..15, call, result, padding */
#define CALL_SLOT       160(%rbp)
#define RESULT_SLOT     168(%rbp)
#else
#define CALL_SLOT       -8(%rbp)
#define RESULT_SLOT     -16(%rbp)
#endif

        .text
        FUNCTION_BEGIN(alloca_harness)
        SAVE_GPRS CALLEE_SAVED_GPRS
#if defined(_WIN64)
        subq    $FRAME, %rsp
        .seh_stackalloc FRAME
        movq    %rsp, %rbp
        .seh_setframe %rbp, 0
        SAVE_XMMS 0
        .seh_endprologue
        movq    ARG0, CALL_SLOT
        movq    ARG1, RESULT_SLOT
#else
        movq    %rsp, %rbp
        .cfi_def_cfa_register %rbp
        pushq   ARG0                    /* CALL_SLOT */
        pushq   ARG1                    /* RESULT_SLOT */
#endif

        movq    %rsp, %rax
        subq    $8192, %rax
        andq    $-4096, %rax
        addq    CALL_TOP_OFFSET(ARG0), %rax /* Top */
        movq    %rax, %rsp
        movq    %rax, RES_TOP(ARG1)     /* result->top */

        vmovdqu CALL_YMM+0*32(ARG0), %ymm0
        vmovdqu CALL_YMM+1*32(ARG0), %ymm1
        vmovdqu CALL_YMM+2*32(ARG0), %ymm2
        vmovdqu CALL_YMM+3*32(ARG0), %ymm3
        vmovdqu CALL_YMM+4*32(ARG0), %ymm4
        vmovdqu CALL_YMM+5*32(ARG0), %ymm5
        vmovdqu CALL_YMM+6*32(ARG0), %ymm6
        vmovdqu CALL_YMM+7*32(ARG0), %ymm7
        vmovdqu CALL_YMM+8*32(ARG0), %ymm8
        vmovdqu CALL_YMM+9*32(ARG0), %ymm9
        vmovdqu CALL_YMM+10*32(ARG0), %ymm10
        vmovdqu CALL_YMM+11*32(ARG0), %ymm11
        vmovdqu CALL_YMM+12*32(ARG0), %ymm12
        vmovdqu CALL_YMM+13*32(ARG0), %ymm13
        vmovdqu CALL_YMM+14*32(ARG0), %ymm14
        vmovdqu CALL_YMM+15*32(ARG0), %ymm15
        movq    CALL_SAVED+0(ARG0), %rbx
        movq    CALL_SAVED+8(ARG0), %r12
        movq    CALL_SAVED+16(ARG0), %r13
        movq    CALL_SAVED+24(ARG0), %r14
        movq    CALL_SAVED+32(ARG0), %r15
#if defined(_WIN64)
        movq    CALL_SAVED+40(ARG0), %rdi
        movq    CALL_SAVED+48(ARG0), %rsi
#endif
        movq    CALL_TOTAL(ARG0), ARG2  /* Total */
        movq    CALL_ALIGNMENT(ARG0), ARG1 /* Alignment, all 64 bits */
        movq    CALL_SIZE(ARG0), ARG0   /* Size, all 64 bits */
        call    stack_alloca

        movq    RESULT_SLOT, %r10
        movq    %rax, RES_RESULT(%r10)  /* result->result */
        movq    %rsp, RES_RSP_AFTER(%r10) /* result->rsp_after */
        movq    %rbx, RES_SAVED+0(%r10)
        movq    %r12, RES_SAVED+8(%r10)
        movq    %r13, RES_SAVED+16(%r10)
        movq    %r14, RES_SAVED+24(%r10)
        movq    %r15, RES_SAVED+32(%r10)
#if defined(_WIN64)
        movq    %rdi, RES_SAVED+40(%r10)
        movq    %rsi, RES_SAVED+48(%r10)
#endif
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
#if defined(_WIN64)
        RESTORE_XMMS 0
        addq    $FRAME, %rsp
#else
        .cfi_def_cfa_register %rsp
#endif
        RESTORE_GPRS CALLEE_SAVED_GPRS
        ret
        FUNCTION_END(alloca_harness)

        NO_EXECUTABLE_STACK
