// Declared stacks: a per-thread list, most recent first (declared_stack.h).
//
// A signal handler on the same thread may walk the list at any moment (its
// _alloca call looks its stack up there), so every change is a single
// pointer store of a list that is whole before and after it, and a signal
// fence keeps the compiler from moving the node's own stores past it.
#include "stack/declared_stack.h"

#include <atomic>

#include "stack/stack_select.h"

namespace stack {
namespace {
constinit thread_local DeclaredStack* declared_head = nullptr;
}  // namespace

// Live declarations on all threads: while there is none, the Windows fast
// path need not ask whether one lies in the thread's stack.
extern "C" {
constinit std::atomic<int> stack_declarations_live{0};
}
static_assert(sizeof(std::atomic<int>) == 4 && std::atomic<int>::is_always_lock_free);

DeclaredStack::DeclaredStack(void* low, std::size_t size) noexcept
    : record_(MakeStackRecord(reinterpret_cast<std::uintptr_t>(low), reinterpret_cast<std::uintptr_t>(low) + size,
                              reinterpret_cast<std::uintptr_t>(low) + size)),
      next_(declared_head) {
  stack_declarations_live.fetch_add(1, std::memory_order_seq_cst);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  declared_head = this;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  detail::DeclarationsChanged();
}

DeclaredStack::~DeclaredStack() {
  for (DeclaredStack** link = &declared_head; *link != nullptr; link = &(*link)->next_) {
    if (*link == this) {
      std::atomic_signal_fence(std::memory_order_seq_cst);
      *link = next_;
      std::atomic_signal_fence(std::memory_order_seq_cst);
      break;
    }
  }
  std::atomic_signal_fence(std::memory_order_seq_cst);
  detail::DeclarationsChanged();
  stack_declarations_live.fetch_sub(1, std::memory_order_seq_cst);
}

// Of the declarations that hold Address, the innermost: the smallest (the
// most recent, of equal ones).
StackRecord* FindDeclaredStack(std::uintptr_t address) noexcept {
  StackRecord* best = nullptr;
  for (DeclaredStack* d = declared_head; d != nullptr; d = d->next_) {
    StackRecord& r = d->record_;
    if (address > r.low && address <= r.top && (best == nullptr || r.top - r.low < best->top - best->low)) best = &r;
  }
  return best;
}

void detail::ForEachDeclaredStack(void (*fn)(const StackRecord&, void*), void* context) noexcept {
  for (DeclaredStack* d = declared_head; d != nullptr; d = d->next_) fn(d->record_, context);
}

}  // namespace stack
