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

// Invariant: committed >= end, and committed is a multiple of 4096, so that a
// target at or above `committed` needs no other check. Until the record is set, committed
// is all ones (every target lies below it: the slow path sets the record) and
// end is 0.
struct ThreadStackRecord {
  std::uintptr_t committed;
  std::uintptr_t end;
  std::uintptr_t top;
};

inline constexpr std::uintptr_t kPageSize = 4096;
inline constexpr std::uintptr_t kMainThreadReservation = 1 << 20;
inline constexpr std::uintptr_t kOverflowMargin = 32 * 1024;

// Read and written by the assembly (offsets 0, 8 and 16).
extern "C" constinit thread_local ThreadStackRecord stack_thread_record;

// The calling thread's record, set first if it is not yet.
ThreadStackRecord& CurrentThreadRecord();

// Test hook: moves the end of the calling thread's reservation to `end` and
// returns the previous end; pass that back to undo. Keeps the invariant by
// raising the committed limit to the page boundary at or above the new end
// when it lies below it (the pages in between are then probed again: a
// harmless write of a zero byte below the stack pointer).
std::uintptr_t SetReservationEndForTesting(std::uintptr_t end);

}  // namespace stack
