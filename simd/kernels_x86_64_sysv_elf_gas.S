/*
 * Aligned vector kernels for x86-64 System V (Linux, ELF), GNU assembler.
 * C++ declarations and the results' layout: simd/kernels.h.
 *
 * Every kernel is a leaf: straight-line code, no frame, no calls. A and B
 * (and AbsMask) are read with aligned loads, all results are computed in
 * registers, and then written with aligned stores. No arithmetic instruction
 * takes A or B as a memory operand: VEX-encoded arithmetic does not check
 * alignment, and these loads are what proves the operands aligned. The one
 * memory operand of an arithmetic instruction is SignMask, our own constant,
 * aligned to 32.
 *
 * Arguments: A rdi, B rsi, Out rdx. Only vector registers that any call may
 * change are used; no general register is changed. The AVX kernels end with
 * vzeroupper, so their caller never pays for dirty upper halves.
 *
 * simd_kernel_code_begin and simd_kernel_code_end bracket the three
 * routines, so the fault handler can tell a general-protection fault raised
 * here (a misaligned operand) from any other.
 */

#include "asm/x86_64.h"

        .text
        .globl  simd_kernel_code_begin
        .p2align 4
simd_kernel_code_begin:

/*
 * void simd_AvxFloatArith(const float* A  rdi, const float* B  rsi, float* Out  rdx)
 *
 * 8 single-precision lanes; A, B, Out aligned to 32. Out, 32 bytes each:
 *   +0 A+B   +32 A-B   +64 A*B   +96 A/B   +128 A AND AbsMask   +160 A XOR SignMask
 *
 * Changes ymm0 to ymm7 (upper halves cleared on return).
 */
        FUNCTION_BEGIN(simd_AvxFloatArith)
        vmovaps (%rdi), %ymm0                   /* ymm0 = A */
        vmovaps (%rsi), %ymm1                   /* ymm1 = B */
        vmovaps .Labs_mask(%rip), %ymm6         /* ymm6 = AbsMask */
        vaddps  %ymm1, %ymm0, %ymm2             /* A + B */
        vsubps  %ymm1, %ymm0, %ymm3             /* A - B */
        vmulps  %ymm1, %ymm0, %ymm4             /* A * B */
        vdivps  %ymm1, %ymm0, %ymm5             /* A / B */
        vandps  %ymm6, %ymm0, %ymm6             /* A with sign bit cleared */
        vxorps  .Lsign_mask(%rip), %ymm0, %ymm7 /* A with sign bit flipped */
        vmovaps %ymm2, 0(%rdx)                  /* Out: Add */
        vmovaps %ymm3, 32(%rdx)                 /*      Sub */
        vmovaps %ymm4, 64(%rdx)                 /*      Mul */
        vmovaps %ymm5, 96(%rdx)                 /*      Div */
        vmovaps %ymm6, 128(%rdx)                /*      Abs */
        vmovaps %ymm7, 160(%rdx)                /*      Neg */
        vzeroupper
        ret
        FUNCTION_END(simd_AvxFloatArith)

/*
 * void simd_AvxDoubleArith(const double* A  rdi, const double* B  rsi, double* Out  rdx)
 *
 * 4 double lanes; A, B, Out aligned to 32. Out, 32 bytes each:
 *   +0 Min   +32 Max   +64 sqrt(A)
 *   +96  HorAdd (A0+A1, B0+B1, A2+A3, B2+B3)
 *   +128 HorSub (A0-A1, B0-B1, A2-A3, B2-B3)
 *
 * vminpd/vmaxpd with A as first source give A[i] only when A[i] < B[i]
 * (resp. >), otherwise B[i]: equal lanes (+0, -0 too) and not-a-number lanes
 * give B[i]. vhaddpd/vhsubpd pair lanes within each 128-bit half, first
 * source's pair first.
 *
 * Changes ymm0 to ymm6 (upper halves cleared on return).
 */
        FUNCTION_BEGIN(simd_AvxDoubleArith)
        vmovapd (%rdi), %ymm0                   /* ymm0 = A */
        vmovapd (%rsi), %ymm1                   /* ymm1 = B */
        vminpd  %ymm1, %ymm0, %ymm2             /* A < B ? A : B */
        vmaxpd  %ymm1, %ymm0, %ymm3             /* A > B ? A : B */
        vsqrtpd %ymm0, %ymm4                    /* sqrt(A) */
        vhaddpd %ymm1, %ymm0, %ymm5             /* A0+A1, B0+B1, A2+A3, B2+B3 */
        vhsubpd %ymm1, %ymm0, %ymm6             /* A0-A1, B0-B1, A2-A3, B2-B3 */
        vmovapd %ymm2, 0(%rdx)                  /* Out: Min */
        vmovapd %ymm3, 32(%rdx)                 /*      Max */
        vmovapd %ymm4, 64(%rdx)                 /*      Sqrt a */
        vmovapd %ymm5, 96(%rdx)                 /*      HorAdd */
        vmovapd %ymm6, 128(%rdx)                /*      HorSub */
        vzeroupper
        ret
        FUNCTION_END(simd_AvxDoubleArith)

/*
 * void simd_XmmSubtract(const float* A  rdi, const float* B  rsi, float* Out  rdx)
 *
 * 4 single-precision lanes, SSE encoding; A, B, Out aligned to 16.
 * Out = A - B.
 *
 * Changes xmm0 and xmm1 (legacy SSE: the upper halves of ymm0 and ymm1 keep
 * their contents).
 */
        FUNCTION_BEGIN(simd_XmmSubtract)
        movaps  (%rdi), %xmm0                   /* xmm0 = A */
        movaps  (%rsi), %xmm1                   /* xmm1 = B */
        subps   %xmm1, %xmm0                    /* A - B */
        movaps  %xmm0, (%rdx)                   /* Out */
        ret
        FUNCTION_END(simd_XmmSubtract)

        .globl  simd_kernel_code_end
simd_kernel_code_end:

/* The masks of simd_AvxFloatArith: read-only, 32-byte aligned, 8 lanes. */
        .section .rodata
        .p2align 5
        .globl  simd_AbsMask
        .type   simd_AbsMask, @object
        .size   simd_AbsMask, 32
simd_AbsMask:
.Labs_mask:
        .rept   8
        .long   0x7FFFFFFF
        .endr

        .globl  simd_SignMask
        .type   simd_SignMask, @object
        .size   simd_SignMask, 32
simd_SignMask:
.Lsign_mask:
        .rept   8
        .long   0x80000000
        .endr

        .section .note.GNU-stack,"",@progbits
