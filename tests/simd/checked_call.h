// A checked call of a kernel, after the model of checkasm: the harness loads
// known values into the callee-saved registers, makes the upper halves of all
// 16 ymm registers non-zero, calls the kernel and records what it finds on
// return, before anything else touches those registers. One harness per ABI:
// checked_call_<abi>.S, which uses the offsets of checked_call_layout.h,
// asserted below.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tests/simd/checked_call_layout.h"

extern "C" {

using CheckedKernel = void (*)(const void* a, const void* b, void* out);

struct CheckedCallReport {
  // The callee-saved general registers of the ABI, in the order of
  // checked_call_saved_gprs: loaded before the call, found after it.
  std::uint64_t before[8];
  std::uint64_t after[8];
  // The callee-saved vector registers of the ABI (their low 128 bits), in
  // the order of checked_call_saved_xmms: loaded before, found after.
  std::uint8_t xmm_before[10][16];
  std::uint8_t xmm_after[10][16];
  // XGETBV with ecx = 1 after the call (XINUSE; bit 2: the upper halves of
  // the ymm registers are not in their initial, zero state), when asked for.
  std::uint64_t xinuse;
  // The upper 128 bits of ymm0 to ymm15 after the call.
  std::uint8_t upper[16][16];
};

static_assert(offsetof(CheckedCallReport, before) == REP_BEFORE && offsetof(CheckedCallReport, after) == REP_AFTER &&
              offsetof(CheckedCallReport, xmm_before) == REP_XMM_BEFORE &&
              offsetof(CheckedCallReport, xmm_after) == REP_XMM_AFTER &&
              offsetof(CheckedCallReport, xinuse) == REP_XINUSE && offsetof(CheckedCallReport, upper) == REP_UPPER);

// The names of the registers the harness checks, separated by spaces: the
// callee-saved general registers and vector registers of the ABI it is
// written for (System V: rbp rbx r12 to r15 and no vector register;
// Microsoft x64: rbp rbx rdi rsi r12 to r15 and xmm6 to xmm15).
extern const char checked_call_saved_gprs[];
extern const char checked_call_saved_xmms[];

// Calls Kernel(A, B, Out) as described above. With query_xinuse non-zero the
// processor must support XGETBV with ecx = 1 (CPUID.(EAX=0DH,ECX=1):EAX[2]).
void checked_call(CheckedKernel kernel, const void* a, const void* b, void* out, CheckedCallReport* report,
                  int query_xinuse);

// Stand-ins with known faults, to show that the harness sees them:
// checked_call_clobbers_callee_saved changes the callee-saved registers named
// in checked_call_clobbered (r12, and on Microsoft x64 rsi and xmm9 too) and
// returns with the upper halves it was given; checked_call_clean_leaf only
// executes vzeroupper.
void checked_call_clobbers_callee_saved(const void*, const void*, void*);
extern const char checked_call_clobbered[];
void checked_call_clean_leaf(const void*, const void*, void*);

}  // extern "C"
