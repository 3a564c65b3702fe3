// Aligned stack blocks in the caller's own frame.
//
//   void* p = stack::_alloca(Size, Alignment, &total);   // moves the caller's rsp
//   ...
//   stack::_alloca_release(&total);                      // moves it back
//
// _alloca lowers its caller's stack pointer by Size rounded to the effective
// alignment, touches the stack pages it crosses from the highest to the lowest,
// optionally adds the displacement to a caller-owned total, and returns the
// block, which starts exactly at the caller's new stack pointer. The block
// lives until the caller returns (normally or by exception), or until
// _alloca_release on a total that counts it.
//
// On Windows x64 the caller's stack pointer ends 32 bytes below the block
// instead: those bytes are the home area of the caller's next call, which the
// called routine may write (the toolchain's run-time routines, and all
// unoptimized code, do). They count in the displacement and the total, and
// _alloca_release gives them back with the blocks.
//
// Both routines are written in assembly, one file per ABI:
//   alloca_x86_64_sysv_elf_gas.S   Linux (System V)
//   alloca_x86_64_ms_pe_gas.S      Windows x64
//
// Names. The run-time library of the Windows toolchain defines `_alloca` as a
// one-argument macro in <malloc.h>, and names that begin with an underscore
// are reserved at global scope. So the C++ names live in namespace `stack`,
// the assembly symbols are `stack_alloca` and `stack_alloca_release` (bound
// with asm labels below), and this header includes <malloc.h> on Windows
// before removing its macro: <malloc.h>'s include guard then keeps the macro
// from coming back, whatever is included later.
#pragma once

#include <cstdint>

#include "rtl/exception.h"  // rtl::StackOverflow

#if defined(_WIN32)
#include <malloc.h>
#endif
#ifdef _alloca
#undef _alloca
#endif

// ---------------------------------------------------------------------------
// Callers
//
// The compiler does not know that _alloca moves the stack pointer. A routine
// that calls it is therefore built so that this cannot matter:
//
//  * it begins with ALLOCA_FRAME(), a real variable-size allocation that the
//    compiler cannot remove. A frame with such an allocation is dynamic: the
//    compiler addresses every local, saved register and spill slot through
//    the frame pointer, restores the stack pointer from the frame pointer on
//    every exit, and names the frame pointer as the frame's base in the
//    unwind information, so unwinding by exception restores it as well.
//    The allocation costs one instruction (see ALLOCA_FRAME below), and the
//    toolchain's probing of a fixed frame larger than a page stays as it is;
//  * it is declared ALLOCA_OWNER (never inlined: its blocks must belong to
//    it, not to whatever routine it would be inlined into);
//  * it is compiled with the options of the CMake target
//    `alloca_caller_options` (frame pointer, no red zone, non-call
//    exceptions);
//  * while a block is live, every call it makes passes all its arguments in
//    registers (at most four, so that this holds on both ABIs): an argument
//    passed on the stack would be written at the stack pointer, that is, into
//    the most recent block. On Windows x64 the hidden address of a returned
//    class object (std::string, say) is one of the four, and so is `this`;
//    calls the compiler generates count too (std::to_string(double) and
//    assigning a C string to a std::string pass five). Make such calls from a
//    routine of their own;
//  * it does not ask for its own frame's address (__builtin_frame_address):
//    on Windows x64 GCC then sets the frame pointer right after pushing it
//    and pushes the other registers it saves after that, and unwinding, which
//    undoes those later pushes at the moved stack pointer, restores them
//    wrongly in the caller.
//
// tests/codegen checks the first three and the prologue's order on the
// generated code of every such routine, for both compilers and both build
// types.
//
// A caller may pass a block to the routines it calls, but never returns it or
// stores it where it outlives the caller.
// ---------------------------------------------------------------------------

namespace stack::detail {
// Zero, in a way the optimizer cannot see through.
inline std::size_t OpaqueZero() noexcept {
  std::size_t n = 0;
  asm volatile("" : "+r"(n));
  return n;
}
}  // namespace stack::detail

#define ALLOCA_OWNER [[gnu::noinline]]

// The size of ALLOCA_FRAME's allocation. A size of zero known to the
// compiler would allocate nothing and leave the frame fixed, and a size it
// cannot see makes the Windows toolchain call its page prober
// (___chkstk_ms) on every entry. GCC keeps a constant-size __builtin_alloca
// a dynamic allocation (it turns only __builtin_alloca_with_align of a
// constant into a fixed array), and a constant below a page needs no probe:
// one `sub $16, %rsp`. Clang makes a constant-size allocation at the start
// of a routine part of the fixed frame, so there the size is a zero it
// cannot see (clang builds only the Linux program, which probes nothing
// here). So does the address sanitizer: it surrounds a constant-size
// allocation with red zones by constant moves of %rsp, which the caller
// check rightly refuses in a routine whose stack pointer moves under it.
#if defined(__clang__) || defined(__SANITIZE_ADDRESS__)
#define ALLOCA_FRAME_SIZE_ ::stack::detail::OpaqueZero()
#else
#define ALLOCA_FRAME_SIZE_ 16
#endif

#define ALLOCA_FRAME()                                                   \
  do {                                                                   \
    void* alloca_frame_anchor_ = __builtin_alloca(ALLOCA_FRAME_SIZE_);   \
    asm volatile("" : : "r"(alloca_frame_anchor_) : "memory");           \
  } while (0)

namespace stack {

// Returns a block of Size bytes aligned to A, where A is Alignment limited to
// 16..4096. Contents are not initialized (apart from zero bytes written by
// page probing).
//
//  * Size and Alignment are unsigned 32-bit values, widened without sign.
//  * A must be a power of two; _alloca does not check it (after the limits,
//    only the values 17 to 4095 can break this). With any other value the
//    result is still (Top - Size) AND -A, Top being the caller's stack
//    pointer before the call: at or below Top - Size and less than
//    Size + 4096 bytes below Top, but a multiple only of A's lowest set bit,
//    which may be less than 16, leaving the caller's stack pointer unfit for
//    its next calls. Total, when not null, still receives that D.
//  * total, when not null, receives the displacement D (Size <= D < Size + A;
//    on Windows, with the home area, Size + 32 <= D < Size + 32 + A) added
//    modulo 2^32. Null records nothing.
//  * One rule bounds every block: it lies inside the innermost known stack
//    that holds the caller's stack pointer, above that stack's overflow
//    margin and never in another known stack nested in it; otherwise the
//    call raises rtl::StackOverflow before the stack pointer or
//    *total has changed. That is so when the block does not fit into the
//    rest of that stack (or Size exceeds the stack pointer itself), and when
//    the caller runs on no stack the allocator knows. The known stacks are
//    the stacks declared with stack::DeclaredStack (stack/declared_stack.h)
//    while their declarations live, which is how fibers and coroutines on
//    stacks of the program's own take blocks; on Linux the thread's
//    alternate signal stack as sigaltstack reports it at the time of the
//    call; and the thread's own stack as it really is (on Windows, the one
//    the thread environment block describes: a fiber's, on a fiber). A
//    stack inside another (a fiber's stack that is a buffer in one of the
//    thread's frames, a coroutine's inside a fiber's, a signal stack in a
//    frame) bounds the blocks taken on it; the stack around it serves the
//    rest of its own range. On Windows no block comes within the margin of
//    the reservation's last two pages (its last guard page and the page
//    below it, which the system never commits), so the system's own stack
//    overflow is never reached from here.
//  * The overflow margin, kept free between the end of the stack and the
//    lowest block, is the room that raising the error, unwinding to the
//    owner and catching it need: an eighth of the stack, at least 6 KiB
//    (16 KiB on Windows) and at most 32 KiB (stack::OverflowMargin,
//    stack/stack_record.h). A 1 MiB stack keeps 32 KiB, a 16 KiB Linux
//    thread 6 KiB of its 11.5 KiB below the thread's first frame.
//  * Nothing is to be installed or initialized for this: the allocator finds
//    the stacks by itself (on Linux the first time a thread needs its own
//    stack, opening no file: another thread's bounds from the thread
//    library's descriptor, the main thread's top from the process's
//    start-up, its reservation taken as 1 MiB below that top, or
//    RLIMIT_STACK when that is smaller, following the limit both ways when
//    it changes later; a measurement that fails is made again by the next
//    call; on Windows in the thread environment block) and throws the error
//    itself, with no signal or exception handler of the program's. On Linux
//    the error is made and thrown without the heap and without a lock, so
//    that a signal handler may catch it even where it interrupted malloc.
//  * The library is position-independent: it links into programs, shared
//    libraries and modules (opened with dlopen too, any number of them),
//    each of which keeps its own copy, its symbols hidden. On Linux the
//    fast path reads its thread-local record with a constant offset in a
//    program, and with the offset its TLS descriptor gives, kept once, in a
//    shared object (one load more; measured as the call floor in both,
//    bench/tls_model_bench.cpp). A module opened when the C library's
//    reserve of static TLS is used up gets thread-local blocks of its own,
//    which the C library allocates on each thread's first call: there a
//    thread's first call must not come from a signal handler.
//
// Apart from the stack pointer, changes only registers that any call may
// change, and no vector register.
void* _alloca(std::uint32_t size, std::uint32_t alignment, std::uint32_t* total) __asm__("stack_alloca");

// Raises the caller's stack pointer by *total and sets *total to 0: every
// block counted in total ends. Total must not be null; this is not checked:
// a null total faults on its first read, before the stack pointer has moved
// (a read of address 0; in this project's program, whose fault handlers
// turn faults into exceptions, rtl::InvalidAccess). Total must count
// only blocks of the calling routine, whose stack pointer has not otherwise
// changed since the first of them.
void _alloca_release(std::uint32_t* total) __asm__("stack_alloca_release");

}  // namespace stack
