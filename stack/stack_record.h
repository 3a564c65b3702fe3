/*
 * The bounds of one stack as stack::_alloca sees them, shared by the C++ code
 * and the assembly (which includes this file with __ASSEMBLER__ defined and
 * sees only the offsets).
 *
 *   top        ┌──────────────┐ highest address of the stack (blocks end below)
 *   ceiling    │ in use       │ highest stack pointer the fast path serves
 *   committed  ├──────────────┤ lowest page _alloca has probed on this stack
 *              │ not touched  │
 *   floor      ├──────────────┤ lowest page the fast path probes to by itself
 *   end        ├──────────────┤ lowest address a block may reach
 *              │ margin       │ room to raise, unwind and catch the overflow error
 *   low        └──────────────┘ lowest address of the stack
 *
 * Other known stacks may lie inside this one (a fiber's stack that is a
 * buffer in one of the thread's frames, a signal stack in the heap of a
 * declared stack). A block is bounded by the innermost known stack that holds
 * its caller's stack pointer, so the part of this record that the fast path
 * serves, the window from `committed` up to `ceiling`, never holds one of
 * them: `ceiling` stays below a nested stack above the window, and `end`
 * (with `committed`) above a nested stack below it, with the margin between.
 * `base_end` is the stack's own end, without nested stacks. `floor` is the
 * page boundary at or above `end` down to which the fast path probes new
 * pages without asking (on the main thread's stack, which the kernel grows,
 * no lower than the pages it has mapped already), and `arm_slot` the
 * address of the thread's word that holds the arming tag while no signal
 * has been delivered since the slow path looked (see the assembly).
 *
 * Invariant: low <= base_end <= end <= floor <= committed <= ceiling <= top,
 * and floor and committed are multiples of 4096, so that a target at or
 * above `floor` below a stack pointer at or below `ceiling` lies inside
 * this stack, in no stack nested in it, and needs no other check than the
 * arming tag.
 */
#ifndef STACK_STACK_RECORD_H
#define STACK_STACK_RECORD_H

#define STACK_RECORD_COMMITTED 0
#define STACK_RECORD_END 8
#define STACK_RECORD_CEILING 16
#define STACK_RECORD_LOW 24
#define STACK_RECORD_TOP 32
#define STACK_RECORD_BASE_END 40
#define STACK_RECORD_FLOOR 48
#define STACK_RECORD_ARM_SLOT 56
#define STACK_RECORD_SIZE 64

/* The bounds of the overflow margin (OverflowMargin below), in bytes. On
 * Windows the least is four pages: raising and catching there, and more so
 * rethrowing from a handler, takes more stack than on Linux (the figures are
 * in docs/reliability.md), and no Windows stack is smaller than 64 KiB. */
#if defined(_WIN32)
#define STACK_MIN_OVERFLOW_MARGIN 0x4000
#else
#define STACK_MIN_OVERFLOW_MARGIN 0x1800
#endif
#define STACK_MAX_OVERFLOW_MARGIN 0x8000

/* The page the stacks are committed, guarded and probed by: x86-64's 4 KiB
 * page, on both systems. */
#define STACK_PAGE_SIZE 4096

/* Windows: the bytes at the low end of a thread's reservation that no block
 * reaches, its last guard page and the page never used; the overflow margin
 * lies above them. */
#define STACK_WINDOWS_RESERVATION_BOTTOM (2 * STACK_PAGE_SIZE)

/* Windows: the summary of a thread's declared stacks that _alloca reads
 * (stack/stack_select_windows.cpp, DeclaredSummary): the lowest address of
 * any of them, the highest plus the largest margin, and the records of up
 * to STACK_SUMMARY_PLAIN_STACKS of them that hold no other, null after the
 * last. */
#define STACK_SUMMARY_LOW 0
#define STACK_SUMMARY_HIGH 8
#define STACK_SUMMARY_PLAIN 16
#define STACK_SUMMARY_PLAIN_STACKS 8

/* The alignment a block gets: the one asked for, limited to
 * STACK_MIN_ALIGNMENT .. STACK_MAX_ALIGNMENT (EffectiveAlignment below). */
#define STACK_MIN_ALIGNMENT 16
#define STACK_MAX_ALIGNMENT 4096

/* The bytes _alloca leaves between a block and its caller's new stack
 * pointer: on Windows x64 the home area of the caller's next call (the
 * assembly checks it against asm/x86_64.h's HOME_AREA); none elsewhere. The
 * total and the displacement count them. */
#if defined(_WIN32)
#define STACK_GAP_BELOW_BLOCK 32
#else
#define STACK_GAP_BELOW_BLOCK 0
#endif

#ifndef __ASSEMBLER__

#include <cstddef>
#include <cstdint>
#include <optional>

namespace stack {

struct StackRecord {
  std::uintptr_t committed;
  std::uintptr_t end;
  std::uintptr_t ceiling;
  std::uintptr_t low;
  std::uintptr_t top;
  std::uintptr_t base_end;
  std::uintptr_t floor = 0;
  const void* volatile* arm_slot = nullptr;
};

static_assert(offsetof(StackRecord, committed) == STACK_RECORD_COMMITTED);
static_assert(offsetof(StackRecord, end) == STACK_RECORD_END);
static_assert(offsetof(StackRecord, ceiling) == STACK_RECORD_CEILING);
static_assert(offsetof(StackRecord, low) == STACK_RECORD_LOW);
static_assert(offsetof(StackRecord, top) == STACK_RECORD_TOP);
static_assert(offsetof(StackRecord, base_end) == STACK_RECORD_BASE_END);
static_assert(offsetof(StackRecord, floor) == STACK_RECORD_FLOOR);
static_assert(offsetof(StackRecord, arm_slot) == STACK_RECORD_ARM_SLOT);
static_assert(sizeof(StackRecord) == STACK_RECORD_SIZE);

inline constexpr std::uintptr_t kPageSize = STACK_PAGE_SIZE;

inline constexpr std::uintptr_t kGapBelowBlock = STACK_GAP_BELOW_BLOCK;

// The alignment a block gets for the one asked for.
constexpr std::uint32_t EffectiveAlignment(std::uint32_t asked) {
  return asked < STACK_MIN_ALIGNMENT ? STACK_MIN_ALIGNMENT : asked > STACK_MAX_ALIGNMENT ? STACK_MAX_ALIGNMENT : asked;
}
static_assert(STACK_MAX_ALIGNMENT == kPageSize, "the alignment stops at a page: a block never needs more");

// The margin kept between a stack's lowest address and the lowest byte a
// block may take: the room that raising rtl::StackOverflow, unwinding
// to the owner and catching it there needs. That room depends on the
// machine (a first raise binds the unwinder lazily, and the resolver saves
// the processor's vector state on the stack), so
// tests/stack/overflow_room_test_linux.cpp measures it from the deepest
// block of a stack with the least margin, and fails when it does not fit
// (docs/reliability.md has the figures of this machine). An eighth of the
// stack, at least kMinOverflowMargin (6 KiB; on Windows 16 KiB) and at most
// kMaxOverflowMargin (32 KiB): a 1 MiB stack keeps 32 KiB, a 64 KiB one
// 8 KiB (16 KiB on Windows), a 16 KiB Linux thread 6 KiB.
inline constexpr std::uintptr_t kMinOverflowMargin = STACK_MIN_OVERFLOW_MARGIN;
inline constexpr std::uintptr_t kMaxOverflowMargin = STACK_MAX_OVERFLOW_MARGIN;

constexpr std::uintptr_t OverflowMargin(std::uintptr_t stack_size) {
  std::uintptr_t margin = (stack_size / 8 + 15) & ~std::uintptr_t{15};
  if (margin < kMinOverflowMargin) margin = kMinOverflowMargin;
  if (margin > kMaxOverflowMargin) margin = kMaxOverflowMargin;
  return margin;
}

// A record for the stack [low, top) with nothing nested in it: end = base_end
// = low + margin, floor = the page boundary at or above the end, ceiling =
// top, committed = the page at or below `committed_from` (the page of the
// stack pointer when nothing below it has been touched yet), raised to keep
// the invariant; no arming slot yet (the slow path sets it).
constexpr StackRecord MakeStackRecord(std::uintptr_t low, std::uintptr_t top, std::uintptr_t committed_from) {
  const std::uintptr_t end = low + OverflowMargin(top - low);
  std::uintptr_t committed = committed_from & ~(kPageSize - 1);
  const std::uintptr_t end_page = (end + kPageSize - 1) & ~(kPageSize - 1);
  if (committed < end_page) committed = end_page;
  return {committed, end, top, low, top, end, end_page, nullptr};
}

// The innermost known stack that holds Address on the calling thread (a
// declared one; on Linux also its alternate signal stack; its own), as
// _alloca serves blocks from it: `low` the lowest address of its
// reservation, `end` the lowest a block may reach, `committed` the lowest
// page probed so far, `top` its highest address. None when no known stack
// holds Address. No allocation and no lock: a command reads it while it
// runs.
std::optional<StackRecord> KnownStackHolding(std::uintptr_t address) noexcept;

}  // namespace stack

#endif  // __ASSEMBLER__
#endif  // STACK_STACK_RECORD_H
