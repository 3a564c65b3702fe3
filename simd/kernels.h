// Aligned vector kernels: three leaf routines that load two vector operands
// from memory with aligned loads, compute, and write their results with
// aligned stores.
//
//   alignas(32) float a[8], b[8], out[6 * 8];
//   simd::AvxFloatArith(a, b, out);
//
// Written in assembly, one file per ABI:
//   kernels_x86_64_sysv_elf_gas.S   Linux (System V)
//   kernels_x86_64_ms_pe_gas.S      Windows x64
//
// Alignment is the point: an `a`, `b` or `out` that is not a multiple of the vector
// width (32 bytes for the AVX kernels, 16 for XmmSubtract) makes the
// processor raise a general-protection fault at the instruction that touches
// it; the fault handlers (faults/faults.h) turn that into rtl::MisalignedOperand once the
// kernels' code has been registered with them:
//
//   faults::RegisterAlignedVectorCode(simd::kernel_code_begin, simd::kernel_code_end);
//
// Floating-point exceptions follow MXCSR. A trapping one (unmasked) arrives
// as the matching exception of rtl/errors.h (DivisionByZero, FloatingPointOverflow, FloatingPointUnderflow,
// InvalidFloatingPointOperation); a masked one gives the IEEE default result. Each kernel
// computes all its results before its first store, so a floating-point trap
// or a misaligned operand leaves Out untouched.
//
// The AVX kernels do not check for AVX: on a processor without it their
// first instruction raises rtl::InvalidInstruction.
#pragma once

#include <cstdint>

namespace simd {

// a, b: 8 floats each. out: 6 vectors of 8 floats (192 bytes), for each lane i:
//   out[0*8 + i] = a[i] + b[i]            Add
//   out[1*8 + i] = a[i] - b[i]            Sub
//   out[2*8 + i] = a[i] * b[i]            Mul
//   out[3*8 + i] = a[i] / b[i]            Div
//   out[4*8 + i] = a[i] AND AbsMask[i]    Abs: sign bit cleared
//   out[5*8 + i] = a[i] XOR SignMask[i]   Neg: sign bit flipped
// a, b and out aligned to 32.
void AvxFloatArith(const float* a, const float* b, float* out) __asm__("simd_AvxFloatArith");

// a, b: 4 doubles each. out: 5 vectors of 4 doubles (160 bytes):
//   out[0*4 + i] = a[i] < b[i] ? a[i] : b[i]    Min
//   out[1*4 + i] = a[i] > b[i] ? a[i] : b[i]    Max
//   out[2*4 + i] = sqrt(a[i])                   Sqrt a
//   out[3*4 ...] = a0+a1, b0+b1, a2+a3, b2+b3   HorAdd
//   out[4*4 ...] = a0-a1, b0-b1, a2-a3, b2-b3   HorSub
// Min and Max give b[i] when the lanes compare equal (+0 against -0 too) or
// either is not-a-number. a, b and out aligned to 32.
void AvxDoubleArith(const double* a, const double* b, double* out) __asm__("simd_AvxDoubleArith");

// a, b: 4 floats each. out: 4 floats, out[i] = a[i] - b[i]. a, b and out
// aligned to 16. SSE only; leaves the upper halves of the ymm registers alone.
void XmmSubtract(const float* a, const float* b, float* out) __asm__("simd_XmmSubtract");

// The constant masks of AvxFloatArith, read-only and aligned to 32:
// every lane of AbsMask is 0x7FFFFFFF, every lane of SignMask 0x80000000.
alignas(32) extern const std::uint32_t AbsMask[8] __asm__("simd_AbsMask");
alignas(32) extern const std::uint32_t SignMask[8] __asm__("simd_SignMask");

// The kernels' code lies in [kernel_code_begin, kernel_code_end): a fault at an
// address in that range was raised by one of the three routines above.
extern const unsigned char kernel_code_begin[] __asm__("simd_kernel_code_begin");
extern const unsigned char kernel_code_end[] __asm__("simd_kernel_code_end");

}  // namespace simd
