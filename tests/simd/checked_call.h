// A checked call of a kernel, after the model of checkasm: the harness loads
// known values into the callee-saved registers, makes the upper halves of all
// 16 ymm registers non-zero, calls the kernel and records what it finds on
// return, before anything else touches those registers.
#pragma once

#include <cstdint>

extern "C" {

using CheckedKernel = void (*)(const void* A, const void* B, void* Out);

struct CheckedCallReport {
  // rbx, rbp, r12, r13, r14, r15: loaded before the call, found after it.
  std::uint64_t before[6];
  std::uint64_t after[6];
  // XGETBV with ecx = 1 after the call (XINUSE; bit 2: the upper halves of
  // the ymm registers are not in their initial, zero state), when asked for.
  std::uint64_t xinuse;
  // The upper 128 bits of ymm0 to ymm15 after the call.
  std::uint8_t upper[16][16];
};

// Calls Kernel(A, B, Out) as described above. With QueryXinuse non-zero the
// processor must support XGETBV with ecx = 1 (CPUID.(EAX=0DH,ECX=1):EAX[2]).
void checked_call(CheckedKernel Kernel, const void* A, const void* B, void* Out, CheckedCallReport* Report,
                  int QueryXinuse);

// Stand-ins with known faults, to show that the harness sees them:
// checked_call_clobbers_r12 changes r12 and returns with the upper halves it
// was given; checked_call_clean_leaf only executes vzeroupper.
void checked_call_clobbers_r12(const void*, const void*, void*);
void checked_call_clean_leaf(const void*, const void*, void*);

}  // extern "C"
