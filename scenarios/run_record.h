// What the last command did on the stack: the record the stack view draws.
//
// The command bodies fill it as they run, with plain stores into one record
// of fixed size: no allocation, nothing that touches the blocks or the stack
// pointer, and no call while a block is live (on Windows one call, before the
// first block, reads the frame's top), so recording changes nothing the
// commands do. Before each _alloca the body notes the request and the stack
// pointer; after it, the address returned. A run that fails (a stack
// overflow, a trap) leaves the blocks it got so far, the request in flight
// when the allocator refused it, and finished false.
//
// The stack's bounds and its committed limit are not read here: they belong
// to the thread and are read when the record is drawn
// (stack::KnownStackHolding),
// except the committed limit at the start of the run, which tells the pages
// that run probed.
#pragma once

#include <cstdint>
#include <optional>

#include "scenarios/commands.h"  // Command
#include "scenarios/stack_pointer.h"
#include "stack/alloca.h"
#include "stack/stack_record.h"

namespace scenarios {

struct BlockRecord {
  std::uintptr_t stack_before = 0;  // the owner's stack pointer before the call
  std::uintptr_t address = 0;       // the block; 0 while the call has not returned
  std::uint32_t size = 0;           // requested
  std::uint32_t alignment = 0;      // requested
  std::int32_t level = -1;          // the recursive command's level, else -1
};

// The bytes the call moved the stack pointer by, and of those the padding
// the alignment cost (neither the block nor the gap below it,
// stack::kGapBelowBlock, nor, under the address sanitizer, the block's
// redzones: stack/alloca.h).
constexpr std::uintptr_t Displacement(const BlockRecord& b) {
  return b.stack_before - (b.address - stack::RedzoneBelow(b.size, b.alignment) - stack::kGapBelowBlock);
}
constexpr std::uintptr_t Padding(const BlockRecord& b) {
  return Displacement(b) - b.size - stack::RedzoneBytes(b.size, b.alignment) - stack::kGapBelowBlock;
}

// The blocks a run's record holds: more than any command takes (each body's
// header asserts that its blocks fit); a request past them is not written,
// only counted in `unrecorded`.
inline constexpr int kMaxRecordedBlocks = 32;

struct RunRecord {
  Command which = Command::kNone;
  bool finished = false;
  std::uint32_t runs = 0;  // commands recorded since the program started
  std::uintptr_t frame_top =
      0;  // the top of the owner's frame (its caller's stack pointer before the call), 0 if not known
  std::uintptr_t stack_at_start = 0;      // the owner's stack pointer before its first block
  std::uintptr_t committed_at_start = 0;  // the stack's committed limit then
  std::int32_t count = 0;                 // blocks obtained
  bool pending = false;                   // blocks[count] holds a request in flight (refused, if the run failed)
  std::int32_t unrecorded = 0;            // requests past kMaxRecordedBlocks
  BlockRecord blocks[kMaxRecordedBlocks];
};

// The one record, of the commands run on the user-interface thread.
extern RunRecord last_run;

namespace record {

// The top of the owner's frame: the stack pointer of its caller before the
// call, just above the owner's return address (its CFA). The owner reads it
// before its first block.
//
// On Linux the owner's frame pointer is set at its entry, 16 bytes below
// that (the return address, the saved frame pointer), and one move reads it.
// On Windows the frame pointer is set after the registers are saved, at a
// place only the unwind information knows, so the owner calls
// CallersFrameTop, which unwinds its own frame and the owner's with the
// system's unwinder (frame_top_windows.cpp): a call with no argument, made
// while no block is live, and once a command: a small part of a click, which
// bench/click_loop_windows.cpp times as a whole.
// (Not __builtin_frame_address, which would make GCC set the frame pointer
// at entry on Windows too, before pushing the other registers it saves: a
// prologue that unwinding through a moved stack pointer restores those
// registers from wrongly, and that the caller check refuses.)
#if defined(_WIN32)
std::uintptr_t CallersFrameTop();
#endif

[[gnu::always_inline]] inline std::uintptr_t OwnerFrameTop() {
#if defined(_WIN32)
  return CallersFrameTop();
#else
  std::uintptr_t fp;
  asm volatile("mov %%rbp, %0" : "=r"(fp));
  return fp + 16;
#endif
}

// The start of a run: `frame_top` is the owner's frame's upper end. The
// committed limit is read before the first block.
[[gnu::always_inline]] inline void Start(Command which, std::uintptr_t frame_top) {
  const std::optional<stack::StackRecord> stack = stack::KnownStackHolding(StackPointer());
  last_run.which = which;
  last_run.finished = false;
  ++last_run.runs;
  last_run.frame_top = frame_top;
  last_run.stack_at_start = StackPointer();
  last_run.committed_at_start = stack ? stack->committed : 0;
  last_run.count = 0;
  last_run.pending = false;
  last_run.unrecorded = 0;
}

// Before an _alloca call: the request and the stack pointer it starts from.
[[gnu::always_inline]] inline void Request(std::uint32_t size, std::uint32_t alignment, std::int32_t level = -1) {
  if (last_run.count >= kMaxRecordedBlocks) {
    ++last_run.unrecorded;
    return;
  }
  BlockRecord& b = last_run.blocks[last_run.count];
  b.stack_before = StackPointer();
  b.address = 0;
  b.size = size;
  b.alignment = alignment;
  b.level = level;
  last_run.pending = true;
}

// After it: the block it returned.
[[gnu::always_inline]] inline void Got(const void* block) {
  if (!last_run.pending) return;
  last_run.blocks[last_run.count].address = reinterpret_cast<std::uintptr_t>(block);
  last_run.pending = false;
  ++last_run.count;
}

[[gnu::always_inline]] inline void Finish() { last_run.finished = true; }

}  // namespace record
}  // namespace scenarios
