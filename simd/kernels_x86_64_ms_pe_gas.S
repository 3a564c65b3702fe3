/*
 * Aligned vector kernels for the Microsoft x64 ABI (Windows, PE/COFF), GNU
 * assembler. C++ declarations and the results' layout: simd/kernels.h.
 *
 * Every kernel is a leaf: straight-line code, no frame, no calls. A and B
 * (and AbsMask) are read with aligned loads, all results are computed in
 * registers, and then written with aligned stores. No arithmetic instruction
 * takes A or B as a memory operand: VEX-encoded arithmetic does not check
 * alignment, and these loads are what proves the operands aligned. The one
 * memory operand of an arithmetic instruction is SignMask, our own constant,
 * aligned to 32.
 *
 * Arguments: A rcx, B rdx, Out r8. xmm6 to xmm15 belong to the caller on
 * this ABI, so the kernels use xmm0 to xmm5 (ymm0 to ymm5) only and need no
 * prologue: each routine's unwind information says so (.seh_endprologue at
 * its entry), which is what lets a fault inside it unwind into its caller. No
 * general register is changed. The AVX kernels end with vzeroupper, so their
 * caller never pays for dirty upper halves.
 *
 * simd_kernel_code_begin and simd_kernel_code_end bracket the three
 * routines, so the fault handler can tell a fault of a misaligned operand
 * raised here from any other.
 */

#include "asm/x86_64.h"

        .text
        .globl  simd_kernel_code_begin
        .p2align 4
simd_kernel_code_begin:

/*
 * void simd_AvxFloatArith(const float* A  rcx, const float* B  rdx, float* Out  r8)
 *
 * 8 single-precision lanes; A, B, Out aligned to 32. Out, 32 bytes each:
 *   +0 A+B   +32 A-B   +64 A*B   +96 A/B   +128 A AND AbsMask   +160 A XOR SignMask
 *
 * Six results in six registers: AbsMask is loaded into the register that
 * then receives Abs, the quotient (the last use of B) takes B's register and
 * the sign-flipped A (the last use of A) takes A's.
 *
 *   ymm0 A → A XOR SignMask      ymm2 A+B     ymm4 A*B
 *   ymm1 B → A/B                 ymm3 A-B     ymm5 AbsMask → A AND AbsMask
 *
 * Changes ymm0 to ymm5 (upper halves cleared on return).
 */
        FUNCTION_BEGIN(simd_AvxFloatArith)
        .seh_endprologue
        vmovaps (%rcx), %ymm0                   /* ymm0 = A */
        vmovaps (%rdx), %ymm1                   /* ymm1 = B */
        vmovaps .Labs_mask(%rip), %ymm5         /* ymm5 = AbsMask */
        vaddps  %ymm1, %ymm0, %ymm2             /* A + B */
        vsubps  %ymm1, %ymm0, %ymm3             /* A - B */
        vmulps  %ymm1, %ymm0, %ymm4             /* A * B */
        vdivps  %ymm1, %ymm0, %ymm1             /* A / B (B no longer needed) */
        vandps  %ymm5, %ymm0, %ymm5             /* A with sign bit cleared */
        vxorps  .Lsign_mask(%rip), %ymm0, %ymm0 /* A with sign bit flipped (A no longer needed) */
        vmovaps %ymm2, 0(%r8)                   /* Out: Add */
        vmovaps %ymm3, 32(%r8)                  /*      Sub */
        vmovaps %ymm4, 64(%r8)                  /*      Mul */
        vmovaps %ymm1, 96(%r8)                  /*      Div */
        vmovaps %ymm5, 128(%r8)                 /*      Abs */
        vmovaps %ymm0, 160(%r8)                 /*      Neg */
        vzeroupper
        ret
        FUNCTION_END(simd_AvxFloatArith)

/*
 * void simd_AvxDoubleArith(const double* A  rcx, const double* B  rdx, double* Out  r8)
 *
 * 4 double lanes; A, B, Out aligned to 32. Out, 32 bytes each:
 *   +0 Min   +32 Max   +64 sqrt(A)
 *   +96  HorAdd (A0+A1, B0+B1, A2+A3, B2+B3)
 *   +128 HorSub (A0-A1, B0-B1, A2-A3, B2-B3)
 *
 * vminpd/vmaxpd with A as first source give A[i] only when A[i] < B[i]
 * (resp. >), otherwise B[i]: equal lanes (+0, -0 too) and not-a-number lanes
 * give B[i]. vhaddpd/vhsubpd pair lanes within each 128-bit half, first
 * source's pair first. The last result, HorSub, takes B's register.
 *
 *   ymm0 A        ymm2 Min    ymm4 sqrt(A)
 *   ymm1 B → HorSub           ymm3 Max    ymm5 HorAdd
 *
 * Changes ymm0 to ymm5 (upper halves cleared on return).
 */
        FUNCTION_BEGIN(simd_AvxDoubleArith)
        .seh_endprologue
        vmovapd (%rcx), %ymm0                   /* ymm0 = A */
        vmovapd (%rdx), %ymm1                   /* ymm1 = B */
        vminpd  %ymm1, %ymm0, %ymm2             /* A < B ? A : B */
        vmaxpd  %ymm1, %ymm0, %ymm3             /* A > B ? A : B */
        vsqrtpd %ymm0, %ymm4                    /* sqrt(A) */
        vhaddpd %ymm1, %ymm0, %ymm5             /* A0+A1, B0+B1, A2+A3, B2+B3 */
        vhsubpd %ymm1, %ymm0, %ymm1             /* A0-A1, B0-B1, A2-A3, B2-B3 (B no longer needed) */
        vmovapd %ymm2, 0(%r8)                   /* Out: Min */
        vmovapd %ymm3, 32(%r8)                  /*      Max */
        vmovapd %ymm4, 64(%r8)                  /*      Sqrt a */
        vmovapd %ymm5, 96(%r8)                  /*      HorAdd */
        vmovapd %ymm1, 128(%r8)                 /*      HorSub */
        vzeroupper
        ret
        FUNCTION_END(simd_AvxDoubleArith)

/*
 * void simd_XmmSubtract(const float* A  rcx, const float* B  rdx, float* Out  r8)
 *
 * 4 single-precision lanes, SSE encoding; A, B, Out aligned to 16.
 * Out = A - B.
 *
 * Changes xmm0 and xmm1 (legacy SSE: the upper halves of ymm0 and ymm1 keep
 * their contents).
 */
        FUNCTION_BEGIN(simd_XmmSubtract)
        .seh_endprologue
        movaps  (%rcx), %xmm0                   /* xmm0 = A */
        movaps  (%rdx), %xmm1                   /* xmm1 = B */
        subps   %xmm1, %xmm0                    /* A - B */
        movaps  %xmm0, (%r8)                    /* Out */
        ret
        FUNCTION_END(simd_XmmSubtract)

        .globl  simd_kernel_code_end
simd_kernel_code_end:

/* The masks of simd_AvxFloatArith: read-only, 32-byte aligned, 8 lanes. */
        .section .rdata,"dr"
        .p2align 5
        .globl  simd_AbsMask
simd_AbsMask:
.Labs_mask:
        .rept   8
        .long   0x7FFFFFFF
        .endr

        .globl  simd_SignMask
simd_SignMask:
.Lsign_mask:
        .rept   8
        .long   0x80000000
        .endr
