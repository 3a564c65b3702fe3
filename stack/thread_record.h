// The stacks a thread runs on, as _alloca knows them on Linux: the analog of
// the bounds and committed limit that Windows keeps in the thread
// information block.
//
// Linux grows the main thread's stack on demand and maps other threads'
// stacks whole, and no system structure says how far down a stack has been
// touched, so _alloca keeps a record (stack/stack_record.h) for each stack a
// thread runs on:
//
//  * the thread's own stack, found from the process's memory map the first
//    time it is needed: for the main thread, the mapping that holds the
//    start-up stack, with its reservation taken as 1 MiB below its top or
//    RLIMIT_STACK, whichever is smaller (and never nearer than the kernel's
//    stack guard gap to the mapping below); for any other thread, the
//    mapping that holds the thread's descriptor, which the thread library
//    places at the top of every thread's stack, whether it mapped the stack
//    itself or the creator supplied it. Only anonymous memory counts: a
//    thread whose creator gave it a stack inside the heap or a file mapping
//    must declare it (stack/declared_stack.h);
//  * the thread's alternate signal stack, while a handler runs on it (its
//    bounds come from sigaltstack);
//  * the stacks the program declares (stack::DeclaredStack).
//
// A call whose stack pointer lies on none of these is refused with
// platform::StackOverflow. Finding a record reads /proc/self/maps with
// open/read into a small fixed buffer and asks sigaltstack: no allocation
// and no lock, so the first call of a thread may come from a signal handler.
#pragma once

#include <cstdint>

#include "stack/stack_record.h"

namespace stack {

inline constexpr std::uintptr_t kMainThreadReservation = 1 << 20;

// The record _alloca serves from until a call's stack pointer leaves it; read
// and written by the assembly. Points at a record that every call misses
// until the first slow-path call of the thread.
extern "C" constinit thread_local StackRecord* stack_current_record;

// The calling thread's own stack's record, found first if it is not yet.
// Its bounds are all zero when the thread's stack cannot be found (see above).
StackRecord& CurrentThreadRecord();

// The record of the known stack that holds Address on the calling thread
// (its own, its alternate signal stack, a declared one), or null.
const StackRecord* KnownStackAt(std::uintptr_t address) noexcept;

// Test hook: moves the end of the calling thread's own reservation to `end`
// and returns the previous end; pass that back to undo. Keeps the invariant
// by raising the committed limit to the page boundary at or above the new
// end when it lies below it (the pages in between are then probed again: a
// harmless write of a zero byte below the stack pointer).
std::uintptr_t SetReservationEndForTesting(std::uintptr_t end);

}  // namespace stack
