// A call of stack::_alloca from assembly, with everything around it under
// control: the caller's stack pointer (Top) at a chosen offset within a page,
// the full 64-bit argument registers, and known values in the callee-saved
// and vector registers, all read back after the call.
#pragma once

#include <cstdint>

struct HarnessCall {
  std::uint64_t size;        // loaded whole into rdi: upper half may be junk
  std::uint64_t alignment;   // loaded whole into rsi
  std::uint32_t* total;      // rdx
  std::uint64_t top_offset;  // Top = some page boundary + top_offset (< 4096, multiple of 8)
  std::uint64_t saved[5];    // rbx, r12, r13, r14, r15 before the call
  std::uint8_t ymm[16][32];  // ymm0..ymm15 before the call
};

struct HarnessResult {
  std::uint64_t top;         // the caller's stack pointer before the call
  std::uint64_t result;      // rax
  std::uint64_t rsp_after;   // the caller's stack pointer after the call
  std::uint64_t saved[5];    // rbx, r12..r15 after the call
  std::uint8_t ymm[16][32];  // ymm0..ymm15 after the call
};

extern "C" void alloca_harness(const HarnessCall* call, HarnessResult* result);
