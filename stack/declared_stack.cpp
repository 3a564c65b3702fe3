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

DeclaredStack::DeclaredStack(void* low, std::size_t size) noexcept
    : record_(MakeStackRecord(reinterpret_cast<std::uintptr_t>(low), reinterpret_cast<std::uintptr_t>(low) + size,
                              reinterpret_cast<std::uintptr_t>(low) + size)),
      next_(declared_head) {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  declared_head = this;
  std::atomic_signal_fence(std::memory_order_seq_cst);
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
  detail::ForgetRecord(&record_);
}

StackRecord* FindDeclaredStack(std::uintptr_t address) noexcept {
  for (DeclaredStack* d = declared_head; d != nullptr; d = d->next_) {
    if (address > d->record_.low && address <= d->record_.top) return &d->record_;
  }
  return nullptr;
}

}  // namespace stack
