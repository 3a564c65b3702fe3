// The calling thread's stack record on Linux, the analog of the committed
// limit that Windows keeps in the thread information block.
//
// Linux grows the main thread's stack on demand and maps other threads'
// stacks whole, so no system structure says how far down a thread's stack has
// been touched. _alloca keeps that itself, one record per thread:
//
//   top        ┌──────────────┐ highest address of the stack
//              │ in use       │
//   committed  ├──────────────┤ lowest page _alloca has probed (or the page of
//              │              │ the stack pointer when the record was set)
//              │ not touched  │
//   end        ├──────────────┤ lowest address a block may reach: the end of
//              │ margin       │ the reservation plus room to raise, unwind and
//              └──────────────┘ report the stack-overflow error
//
// The main thread's record is set at start-up, with its reservation taken as
// 1 MiB below its top (or the real end of its stack where that is nearer);
// another thread's on its first _alloca call, from its real stack bounds.
#pragma once

#include <cstdint>

namespace stack {

struct ThreadStackRecord {
  std::uintptr_t committed;  // multiple of 4096; 0 until the record is set
  std::uintptr_t end;        // 0 until the record is set
  std::uintptr_t top;
};

inline constexpr std::uintptr_t kPageSize = 4096;
inline constexpr std::uintptr_t kMainThreadReservation = 1 << 20;
inline constexpr std::uintptr_t kOverflowMargin = 32 * 1024;

// Read and written by the assembly (offsets 0, 8 and 16).
extern "C" constinit thread_local ThreadStackRecord stack_thread_record;

// The calling thread's record, set first if it is not yet.
ThreadStackRecord& CurrentThreadRecord();

}  // namespace stack
