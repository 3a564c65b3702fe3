// The stacks a thread runs on, as _alloca knows them on Linux: the analog of
// the bounds and committed limit that Windows keeps in the thread
// information block.
//
// Linux grows the main thread's stack on demand and maps other threads'
// stacks whole, and no system structure says how far down a stack has been
// touched, so _alloca keeps a record (stack/stack_record.h) for each stack a
// thread runs on. A block is bounded by the innermost of these that holds
// the caller's stack pointer, and each is known only while it exists:
//
//  * the thread's own stack, found the first time it is needed: for the
//    main thread, the start-up stack, whose top the kernel's start-up
//    tells (the program's name, AT_EXECFN, is the last thing it copies
//    there; only where that is not so, the mapping in /proc/self/maps that
//    holds the start-up stack, never nearer than the kernel's stack guard
//    gap to the mapping below), with its reservation taken as 1 MiB below
//    that top or RLIMIT_STACK as it is now, whichever is smaller, followed
//    both ways by the slow path (see below for when); for any other
//    thread, the stack block the thread library records in the thread's
//    descriptor (its guard left out), whether it mapped the stack itself
//    or the creator supplied it.
//    The memory map is no proof of another thread's bounds: stacks carved
//    side by side from one mapping, or mapped without a guard next to
//    another, are one mapping to the kernel. The one exception: where the
//    thread library's descriptor is not understood (the offset of the stack
//    block is learnt when the library is loaded, from the descriptor of the
//    thread that loads it), the library is asked (pthread_getattr_np),
//    which locks and allocates, so such a thread must not make its first
//    call from a signal handler. A measurement that fails is not kept: the
//    next call that needs it measures again, and a refusal for want of it
//    says what failed. A child forked by a thread measures that thread's
//    stack;
//  * the thread's alternate signal stack as sigaltstack reports it at the
//    time of the call: asked for on every call that runs on it, which never
//    becomes the current record, so a signal stack given up or moved stops
//    serving at once (the assembly asks the kernel itself, one system call
//    and no state saved, while no declared stack lies inside it). One set up with SS_AUTODISARM reports none while its
//    handler runs; after a delivery it is found in the frame the kernel
//    left at its top (the alternate stack as it was armed, which
//    sigreturn arms again), looked for above the stack pointer, at most
//    64 KiB up for the handler's first call. Not where the C library has
//    no restartable-sequence area for the thread (see below): there a
//    disarmed signal stack is on no known stack, and one inside the
//    thread's stack is taken for the thread's;
//  * the stacks the program declares (stack::DeclaredStack), while their
//    declarations live.
//
// The current record (and the one served before it, which the fast path
// takes back when the caller returns to it: two fibers in turn) serves the
// fast path only in a window that holds no other known stack
// (stack/stack_record.h), and only while the arming tag is set: the slow
// path sets it in the thread's restartable-sequence area after looking at
// the thread's stacks, signal stack included, from a call that is not on
// the signal stack, and the kernel clears it whenever it delivers a signal
// to the thread. So a handler's first call always takes the slow path, on
// whatever stack it runs, and a signal stack set up anywhere, in pages
// the thread has used too, bounds its handler's blocks. A declaration made
// or ended sends the next call to the slow path, which makes the window
// again; the window's ceiling grows only to stack pointers the slow path
// has seen. Where the C library has no restartable-sequence area for the
// thread, the tag is never set and every call takes the slow path.
//
// The main thread's stack limit is read by its slow path after the tag is
// set. The library defines setrlimit, setrlimit64, prlimit and prlimit64
// (weak, calling the C library's own): when one of them changes this
// process's RLIMIT_STACK, it clears the main thread's tag (only when the
// word holds it), so the main thread's next call follows the limit. That
// holds for every call that reaches them by the dynamic symbol: where this
// copy comes before the C library (linked into the program, or a shared
// object the program links), the program's and every library's in the
// global scope. A limit changed any other way (from outside the process, by
// the system call itself, by a program's own setrlimit, which then stands in
// for these) is followed at the main thread's next slow-path call (after a
// signal or a preemption, say), as is every change by a copy of the
// library inside a module, whose definitions stand in for nobody's.
//
// A copy of the library in a shared object stays loaded once it is loaded
// (dlclose leaves it): a thread's restartable-sequence area may name the
// copy's tag at any time, and the kernel, which reads it at the thread's
// next signal or preemption, ends a thread whose tag it cannot read.
//
// A call whose stack pointer lies on none of these is refused with
// rtl::StackOverflow, made and thrown without the heap
// (stack/overflow_throw.h). Finding a record reads two words of the thread
// descriptor, the auxiliary vector, getrlimit and sigaltstack: no
// allocation, no lock and no file, so the first call of a thread may come
// from a signal handler.
#pragma once

#include <cstdint>

#include "stack/stack_record.h"

namespace stack {

inline constexpr std::uintptr_t kMainThreadReservation = 1 << 20;

// The record _alloca serves from while a call's stack pointer and target lie
// in its window; read and written by the assembly. Points at a record that
// every call misses until the first slow-path call of the thread (and after
// each declaration made or ended).
extern "C" constinit thread_local StackRecord* stack_current_record;

// The calling thread's own stack's record, found first if it is not yet.
// Its bounds are all zero when the thread's stack cannot be found (see above).
StackRecord& CurrentThreadRecord();

// The record of the innermost known stack that holds `address` on the calling
// thread (a declared one, its alternate signal stack, its own), narrowed to
// the window around `address` (its `end` above any known stack nested below
// `address`), or null.
const StackRecord* KnownStackAt(std::uintptr_t address) noexcept;

// Test hook: moves the end of the calling thread's own reservation to `end`
// (its base_end, and end) and returns the previous base_end; pass that back
// to undo. Keeps the invariant
// by raising the committed limit to the page boundary at or above the new
// end when it lies below it (the pages in between are then probed again: a
// harmless write of a zero byte below the stack pointer).
std::uintptr_t SetReservationEndForTesting(std::uintptr_t end);

}  // namespace stack
