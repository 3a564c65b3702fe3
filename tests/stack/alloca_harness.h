// A call of stack::_alloca from assembly, with everything around it under
// control: the caller's stack pointer (Top) at a chosen offset within a page,
// the full 64-bit argument registers, and known values in the callee-saved
// and vector registers, all read back after the call. One harness per ABI:
// alloca_harness_<abi>.S, which uses the offsets of alloca_harness_layout.h,
// asserted below.
#pragma once

#include <cstddef>
#include <cstdint>

#include "asm/x86_64.h"
#include "stack/stack_record.h"
#include "tests/stack/alloca_harness_layout.h"

// _alloca leaves the caller's stack pointer this far below the block: on
// Microsoft x64 the home area of the caller's next call, none on System V.
// The displacement and the total count it.
inline constexpr std::uint64_t kHomeArea = stack::kGapBelowBlock;
// The callee-saved registers: rbx, r12, r13, r14, r15, and on Microsoft x64
// rdi and rsi too (and xmm6..xmm15 among the vectors).
inline constexpr int kSavedRegisters = HARNESS_SAVED_REGISTERS;

struct HarnessCall {
  std::uint64_t size;                    // loaded whole into the first argument register: upper half may be junk
  std::uint64_t alignment;               // the second
  std::uint32_t* total;                  // the third
  std::uint64_t top_offset;              // Top = some page boundary + top_offset (< 4096, multiple of 8)
  std::uint64_t saved[kSavedRegisters];  // callee-saved registers before the call
  std::uint8_t ymm[16][32];              // ymm0..ymm15 before the call
};

struct HarnessResult {
  std::uint64_t top;                     // the caller's stack pointer before the call
  std::uint64_t result;                  // rax
  std::uint64_t rsp_after;               // the caller's stack pointer after the call
  std::uint64_t saved[kSavedRegisters];  // callee-saved registers after the call
  std::uint8_t ymm[16][32];              // ymm0..ymm15 after the call
};

static_assert(offsetof(HarnessCall, size) == CALL_SIZE && offsetof(HarnessCall, alignment) == CALL_ALIGNMENT &&
              offsetof(HarnessCall, total) == CALL_TOTAL && offsetof(HarnessCall, top_offset) == CALL_TOP_OFFSET &&
              offsetof(HarnessCall, saved) == CALL_SAVED && offsetof(HarnessCall, ymm) == CALL_YMM);
static_assert(offsetof(HarnessResult, top) == RES_TOP && offsetof(HarnessResult, result) == RES_RESULT &&
              offsetof(HarnessResult, rsp_after) == RES_RSP_AFTER && offsetof(HarnessResult, saved) == RES_SAVED &&
              offsetof(HarnessResult, ymm) == RES_YMM);

extern "C" void alloca_harness(const HarnessCall* call, HarnessResult* result);
