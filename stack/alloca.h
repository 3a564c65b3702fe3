// Aligned stack blocks in the caller's own frame.
//
//   void* p = stack::_alloca(size, alignment, &total);   // moves the caller's rsp
//   ...
//   stack::_alloca_release(&total);                      // moves it back
//
// _alloca lowers its caller's stack pointer by `size` rounded to the effective
// alignment, touches the stack pages it crosses from the highest to the lowest,
// optionally adds the displacement to a caller-owned total, and returns the
// block, which starts exactly at the caller's new stack pointer (under the
// address sanitizer, above a redzone: see the end of this header). The block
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

// STACK_ALLOCA_ASAN is 1 when this translation unit is built with the
// address sanitizer (GCC defines __SANITIZE_ADDRESS__, Clang answers
// __has_feature), else 0. Only then do blocks get redzones (see
// "Under the address sanitizer" below); the code without it is the same as
// if this did not exist.
#if defined(__SANITIZE_ADDRESS__)
#define STACK_ALLOCA_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define STACK_ALLOCA_ASAN 1
#endif
#endif
#ifndef STACK_ALLOCA_ASAN
#define STACK_ALLOCA_ASAN 0
#endif
#if STACK_ALLOCA_ASAN
#include <sanitizer/asan_interface.h>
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
//    `alloca64::caller_options` (frame pointer, no red zone, non-call
//    exceptions; the pkg-config cflags carry them too);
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
// The caller check (alloca64-check-callers; alloca64_check_callers() in
// CMake) reads the generated code of every such routine after each build
// and refuses one that sets up no frame pointer, addresses its frame or
// passes an argument through the stack pointer, restores the stack pointer
// other than from the frame pointer, or whose unwind information does not
// name the frame pointer at a call. It sees code, not intent: the limit of
// four arguments where the ABI passes more in registers (six on Linux),
// what becomes of a block and which totals a routine releases stay the
// caller's own duty.
//
// A caller may pass a block to the routines it calls, but never returns it or
// stores it where it outlives the caller, and releases only totals of its
// own. A block taken in the body of a stackless C++20 coroutine is gone at
// its next suspension (the body runs in the frame of whoever resumed it).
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
#if defined(__clang__) || STACK_ALLOCA_ASAN
#define ALLOCA_FRAME_SIZE_ ::stack::detail::OpaqueZero()
#else
#define ALLOCA_FRAME_SIZE_ 16
#endif

#if STACK_ALLOCA_ASAN
// Under the address sanitizer the owner also keeps a guard in its frame:
// its destructor (normal return, or unwinding by exception) clears the
// poison of the blocks still live (AsanFrame, below).
#define ALLOCA_FRAME()                                               \
  void* alloca_frame_anchor_ = __builtin_alloca(ALLOCA_FRAME_SIZE_); \
  asm volatile("" : : "r"(alloca_frame_anchor_) : "memory");         \
  ::stack::detail::AsanFrame alloca_frame_guard_(alloca_frame_anchor_)
#else
#define ALLOCA_FRAME()                                                 \
  do {                                                                 \
    void* alloca_frame_anchor_ = __builtin_alloca(ALLOCA_FRAME_SIZE_); \
    asm volatile("" : : "r"(alloca_frame_anchor_) : "memory");         \
  } while (0)
#endif

namespace stack {

// Returns a block of `size` bytes aligned to A, where A is `alignment` limited to
// 16..4096. Contents are not initialized (apart from zero bytes written by
// page probing).
//
//  * `size` and `alignment` are unsigned 32-bit values, widened without sign.
//  * A must be a power of two; _alloca does not check it (after the limits,
//    only the values 17 to 4095 can break this). With any other value the
//    result is still (Top - size) AND -A, Top being the caller's stack
//    pointer before the call: at or below Top - size and less than
//    size + 4096 bytes below Top, but a multiple only of A's lowest set bit,
//    which may be less than 16, leaving the caller's stack pointer unfit for
//    its next calls. `total`, when not null, still receives that D.
//  * total, when not null, receives the displacement D (size <= D < size + A;
//    on Windows, with the home area, size + 32 <= D < size + 32 + A) added
//    modulo 2^32. Null records nothing.
//  * One rule bounds every block: it lies inside the innermost known stack
//    that holds the caller's stack pointer, above that stack's overflow
//    margin and never in another known stack nested in it; otherwise the
//    call raises rtl::StackOverflow before the stack pointer or
//    *total has changed. That is so when the block does not fit into the
//    rest of that stack (or size exceeds the stack pointer itself), and when
//    the caller runs on no stack the allocator knows. The known stacks are
//    the stacks declared with stack::DeclaredStack (stack/declared_stack.h)
//    while their declarations live, which is how fibers and coroutines on
//    stacks of the program's own take blocks; on Linux the thread's
//    alternate signal stack as sigaltstack reports it at the time of the
//    call (one set up with SS_AUTODISARM, which reports none while its
//    handler runs, as the signal's delivery recorded it); and the thread's
//    own stack as it really is (on Windows, the one
//    the thread environment block describes: a fiber's, on a fiber). A
//    stack inside another (a fiber's stack that is a buffer in one of the
//    thread's frames, a coroutine's inside a fiber's, a signal stack in a
//    frame) bounds the blocks taken on it; the stack around it serves the
//    rest of its own range. The rule holds for every stack the allocator
//    knows, and only for those: a fiber must be declared. An undeclared
//    fiber whose stack lies outside every known stack is refused, but one
//    on a buffer inside a known stack (a thread's frame, say) cannot be
//    told from that stack: its blocks come from that stack's bounds and
//    may overwrite the frames live there. On Windows no block comes within the margin of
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
//    each of which keeps its own copy, its symbols hidden. Where several
//    objects of a process take blocks on stacks that one of them declares,
//    they all link the shared library instead (liballoca64.so.1, Linux),
//    whose one set of known stacks every call sees. On Linux the fast path
//    reads its thread-local record with a constant offset in a program, and
//    with the offset its TLS descriptor gives, kept once, in a shared object
//    (one load more, which an owner's call does not show: docs/benchmarks.md
//    and bench/tls_model_bench.cpp). A module opened when the C library's
//    reserve of static TLS is used up gets thread-local blocks of its own,
//    which the C library allocates on each thread's first call: there a
//    thread's first call must not come from a signal handler.
//
// Apart from the stack pointer, changes only registers that any call may
// change, and no vector register.
#if !STACK_ALLOCA_ASAN
void* _alloca(std::uint32_t size, std::uint32_t alignment, std::uint32_t* total) __asm__("stack_alloca");
#endif

// Raises the caller's stack pointer by *total and sets *total to 0: every
// block counted in `total` ends. `total` must not be null; this is not checked:
// a null total faults on its first read, before the stack pointer has moved
// (a read of address 0; in this project's program, whose fault handlers
// turn faults into exceptions, rtl::InvalidAccess). `total` must count
// only blocks of the calling routine, whose stack pointer has not otherwise
// changed since the first of them.
#if !STACK_ALLOCA_ASAN
void _alloca_release(std::uint32_t* total) __asm__("stack_alloca_release");
#endif

}  // namespace stack

// ---------------------------------------------------------------------------
// Under the address sanitizer
//
// A translation unit built with -fsanitize=address (GCC or Clang) sees each
// block as it sees the compiler's own dynamic allocations: an access one
// byte before a block or one byte past its end is reported (as
// "use-after-poison", the kind of report the sanitizer's public poisoning
// interface gives). The two names above are then inline routines, put into
// the owner itself, around the same assembly:
//
//  * _alloca takes Size + L + 32 bytes (L = max(A, 32)) with the same A,
//    and returns NewTop + L: the block has a left redzone of L bytes between
//    the caller's stack pointer and its start, and a right redzone of at
//    least 32 bytes from its end up to Top. Both are poisoned, the block
//    itself unpoisoned (whatever poison the stack held there before). D and
//    the total count the redzones:
//        NewTop = (Top - (Size + L + 32)) AND -A,   D = Top - NewTop,
//        block  = NewTop + L.
//    The block still is aligned to A, but no longer starts at the caller's
//    stack pointer. A Size of 0 gets no redzones (there is no byte to
//    overrun, and _alloca(0, A, ...) stays the way a routine reads its own
//    stack pointer aligned down to A), nor does a Size within L + 32 of 2^32.
//  * _alloca_release clears the poison of the bytes it gives back, from the
//    caller's stack pointer up by *total: exactly the blocks it ends, with
//    their redzones. Their bytes are then unused stack, not reported, as
//    the bytes of a variable-length array whose scope has ended.
//  * ALLOCA_FRAME() adds a guard to the owner's frame (AsanFrame), whose
//    destructor clears the poison of every block still live when the owner
//    returns or an exception leaves it. longjmp and throw also reach the
//    sanitizer's own no-return handling (__asan_handle_no_return), which
//    clears the stack from the point they leave up to its top, on the
//    stacks the sanitizer knows (the thread's own and its signal stack).
//
// stack::RedzoneBytes(Size, Alignment) is the L + 32 bytes a block takes
// beyond its Size in the translation unit that asks (0 without the
// sanitizer, or when the block gets none), stack::RedzoneBelow(Size,
// Alignment) the L of them that lie between the stack pointer and the block.
//
// The worked examples, the program's log lines and the rest of this header
// describe a build without the sanitizer; there the code is the same as if
// this part did not exist.
// ---------------------------------------------------------------------------
#if STACK_ALLOCA_ASAN
#include "stack/stack_record.h"  // stack::EffectiveAlignment

namespace stack::detail {

// The redzone above a block, and the least one below it: the sanitizer's
// own for a dynamic allocation.
inline constexpr std::uint32_t kAsanRedzone = 32;

void* AllocaUnguarded(std::uint32_t size, std::uint32_t alignment, std::uint32_t* total) __asm__("stack_alloca");
void AllocaReleaseUnguarded(std::uint32_t* total) __asm__("stack_alloca_release");

// The stack pointer of the routine this is inlined into (the memory clobber
// keeps it in its place among the calls around it).
[[gnu::always_inline]] inline char* StackPointer() noexcept {
  char* sp;
  asm volatile("mov %%rsp, %0" : "=r"(sp) : : "memory");
  return sp;
}

// The redzone below a block aligned to `alignment`.
constexpr std::uint32_t AsanLeftRedzone(std::uint32_t alignment) {
  return EffectiveAlignment(alignment) < kAsanRedzone ? kAsanRedzone : EffectiveAlignment(alignment);
}

// ALLOCA_FRAME()'s guard: every block of the owner lies between the owner's
// stack pointer and the frame's own allocation (the anchor), so clearing
// that range when the owner is left ends the poison of whatever blocks are
// still live. On a return the stack pointer is the lowest block's; on
// unwinding, the one at the call the exception came through, below every
// block taken before it.
class AsanFrame {
 public:
  [[gnu::always_inline]] explicit AsanFrame(void* anchor) noexcept : anchor_(static_cast<char*>(anchor)) {}
  [[gnu::always_inline]] ~AsanFrame() {
    char* sp = StackPointer();
    if (sp < anchor_) __asan_unpoison_memory_region(sp, static_cast<std::size_t>(anchor_ - sp));
  }
  AsanFrame(const AsanFrame&) = delete;
  AsanFrame& operator=(const AsanFrame&) = delete;

 private:
  char* anchor_;
};

}  // namespace stack::detail

namespace stack {

constexpr std::uint32_t RedzoneBelow(std::uint32_t size, std::uint32_t alignment) {
  const std::uint32_t left = detail::AsanLeftRedzone(alignment);
  return size == 0 || size > UINT32_MAX - left - detail::kAsanRedzone ? 0 : left;
}

constexpr std::uint32_t RedzoneBytes(std::uint32_t size, std::uint32_t alignment) {
  const std::uint32_t left = RedzoneBelow(size, alignment);
  return left == 0 ? 0 : left + detail::kAsanRedzone;
}

[[gnu::always_inline]] inline void* _alloca(std::uint32_t size, std::uint32_t alignment, std::uint32_t* total) {
  const std::uint32_t redzones = RedzoneBytes(size, alignment);
  if (redzones == 0) return detail::AllocaUnguarded(size, alignment, total);
  const std::uint32_t left = RedzoneBelow(size, alignment);
  std::uint32_t displacement = 0;
  char* low = static_cast<char*>(detail::AllocaUnguarded(size + redzones, alignment, &displacement));
  if (total) *total += displacement;
  char* block = low + left;
  __asan_poison_memory_region(low, left);
  __asan_unpoison_memory_region(block, size);
  __asan_poison_memory_region(block + size, displacement - left - size);  // up to Top
  return block;
}

[[gnu::always_inline]] inline void _alloca_release(std::uint32_t* total) {
  // A null total faults in the assembly, as it does without the sanitizer.
  if (total != nullptr) __asan_unpoison_memory_region(detail::StackPointer(), *total);
  detail::AllocaReleaseUnguarded(total);
}

}  // namespace stack
#else
namespace stack {

constexpr std::uint32_t RedzoneBelow(std::uint32_t, std::uint32_t) { return 0; }
constexpr std::uint32_t RedzoneBytes(std::uint32_t, std::uint32_t) { return 0; }

}  // namespace stack
#endif
