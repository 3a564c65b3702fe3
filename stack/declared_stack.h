// Stacks that a program makes itself: fibers, coroutines, green threads.
//
// stack::_alloca hands out blocks only inside the bounds of the stack its
// caller runs on. It knows a thread's own stack (and, on Linux, the thread's
// alternate signal stack) by itself; a stack that the program allocated and
// switched to (with swapcontext, say, or a context-switch library) it cannot
// know, and a call there is refused with rtl::StackOverflow. A stack that
// lies inside a known one, though (a fiber's stack that is a buffer in one
// of the thread's frames), cannot be told from it: without a declaration its
// blocks come from the bounds of the stack around it and may overwrite that
// stack's live frames. Every fiber must therefore be declared; the bounds
// are promised for the stacks the allocator knows, no others. To take
// blocks on such a stack, declare it for as long as code runs on it:
//
//   void FiberMain(void* low, std::size_t size) {
//     stack::DeclaredStack here(low, size);   // this fiber's stack
//     ...                                      // _alloca may be called here
//   }
//
// While the declaration lives, a call whose stack pointer lies inside
// [low, low + size) takes its blocks from that range, down to `low` plus the
// overflow margin (stack/stack_record.h: an eighth of the stack, at least
// 6 KiB, on Windows 16 KiB, at most 32 KiB), and raises
// rtl::StackOverflow below that. The pages of a
// declared stack are probed like those of a thread's stack, one byte per
// page from the highest down, so on Linux a stack with a guard page below it
// works as well as committed memory.
//
// A block is bounded by the innermost known stack that holds its caller's
// stack pointer, so a declared stack may lie inside another known stack: a
// fiber's stack that is a buffer in one of the thread's frames (declared
// after the thread has taken blocks or not), a coroutine's stack inside a
// declared fiber's. Its blocks stay inside it, and the blocks of the stack
// around it never reach into it (nor into its margin's worth above it).
//
// Declarations belong to the thread that makes them and may nest or
// interleave (fiber A declares, switches to fiber B, which declares, and
// back): each is found by the address range, the smallest that holds the
// stack pointer first. The
// declared range must be memory of the caller's own that nothing else uses,
// and the object must end on the thread that made it, before the memory is
// freed. Declaring is not async-signal-safe; a signal handler may call
// _alloca while declarations are made or ended.
//
// On Windows the thread environment block describes the stack a thread runs
// on (StackBase, StackLimit, DeallocationStack). A fiber's stack
// (CreateFiber), or any stack switched to by a routine that sets those
// fields as SwitchToFiber does, is the thread's stack to _alloca and needs no
// declaration. Declaring serves a stack switched to without setting them,
// including one inside the thread's own stack, which then bounds the blocks
// taken on it (a call whose block may reach one of the thread's
// declarations, or that runs on one, looks them up first; the thread keeps
// a summary of them for that, so declarations on other threads and away
// from a call cost it nothing measurable). Windows dispatches exceptions only through
// frames between StackLimit and StackBase: on a declared stack inside the
// thread's stack they are caught as anywhere; on one outside it no
// exception can be caught, and a call that is refused there ends the
// process with the undispatched exception.
// Its memory must be committed: the system grows through guard pages only
// the stack that the thread environment block describes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "stack/stack_record.h"

namespace stack {

namespace detail {
void ForEachDeclaredStack(void (*fn)(const StackRecord&, void*), void* context) noexcept;
}

class DeclaredStack {
 public:
  DeclaredStack(void* low, std::size_t size) noexcept;
  ~DeclaredStack();

  DeclaredStack(const DeclaredStack&) = delete;
  DeclaredStack& operator=(const DeclaredStack&) = delete;

  const StackRecord& Record() const noexcept { return record_; }

 private:
  friend StackRecord* FindDeclaredStack(std::uintptr_t address) noexcept;
  friend void detail::ForEachDeclaredStack(void (*fn)(const StackRecord&, void*), void* context) noexcept;

  StackRecord record_;
  DeclaredStack* next_;  // the declaration made before this one on this thread
};

// The record of the calling thread's most recent declaration whose range
// holds Address, or null. Used by _alloca's slow path.
StackRecord* FindDeclaredStack(std::uintptr_t address) noexcept;

}  // namespace stack
