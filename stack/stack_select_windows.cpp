// The slow path of _alloca on Windows (stack_select.h): the declared stack a
// call runs on, and the stack-overflow error.
//
// The thread's own stack needs no record: the thread environment block holds
// its bounds and committed limit, and the assembly reads them there.
#include <windows.h>
#include <winternl.h>

#include <atomic>
#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "asm/x86_64.h"
#include "rtl/exception.h"
#include "stack/declared_stack.h"
#include "stack/stack_select.h"

// The assembly reads the thread information block at these offsets.
static_assert(offsetof(NT_TIB, ExceptionList) == TIB_EXCEPTION_LIST);
static_assert(offsetof(NT_TIB, StackBase) == TIB_STACK_BASE);
static_assert(offsetof(NT_TIB, StackLimit) == TIB_STACK_LIMIT);

// The offset in the thread environment block of the slot that holds the
// calling thread's DeclaredSummary (below), or 0 while there is none; read by
// the fast path while a declaration lives.
extern "C" {
constinit std::atomic<std::uint32_t> stack_declared_summary_slot{0};
}
static_assert(sizeof(std::atomic<std::uint32_t>) == 4 && std::atomic<std::uint32_t>::is_always_lock_free);

namespace stack {
namespace detail {

namespace {

// What _alloca needs to know of the calling thread's declarations while
// any live (on any thread): the lowest address of any of them and the
// highest plus the largest margin. A call whose stack pointer is at or below
// `low`, or whose lowest byte is at or above `high`, lies in none of them and
// reaches into none from above; on the thread's own stack the fast path
// serves it as if nothing were declared. And the records of the declared
// stacks that hold no other (the first kPlainStacks, most recent first): a
// call whose stack pointer lies in one of them is served from it by the
// assembly itself, as it would be after the lookup. Any other call looks
// the declarations up (stack_select_declared_record).
constexpr std::size_t kPlainStacks = STACK_SUMMARY_PLAIN_STACKS;
struct DeclaredSummary {
  std::uintptr_t low, high;
  StackRecord* plain[kPlainStacks + 1];  // null after the last
};
static_assert(offsetof(DeclaredSummary, low) == STACK_SUMMARY_LOW);
static_assert(offsetof(DeclaredSummary, high) == STACK_SUMMARY_HIGH);
static_assert(offsetof(DeclaredSummary, plain) == STACK_SUMMARY_PLAIN);

// The summary lives in a TlsAlloc slot, which the assembly reads straight
// from the thread environment block (TlsSlots): one load, where the
// compiler's thread-local variables on this toolchain are a call
// (__emutls_get_address). A thread without declarations has a null slot,
// as every thread has before its first TlsSetValue.
static_assert(offsetof(TEB, TlsSlots) == TEB_TLS_SLOTS);
constexpr DWORD kTebSlots = sizeof(TEB::TlsSlots) / sizeof(TEB::TlsSlots[0]);

// The slot's index, allocated with the first declaration in the process.
// No slot (none free, or only one beyond the thread environment block's own
// 64): the fast path's offset stays 0, and every call made while a
// declaration lives looks the declarations up, as before there was a slot.
DWORD SummarySlot() noexcept {
  static const DWORD index = [] {
    const DWORD i = TlsAlloc();
    if (i == TLS_OUT_OF_INDEXES) return TLS_OUT_OF_INDEXES;
    if (i >= kTebSlots) {
      TlsFree(i);
      return TLS_OUT_OF_INDEXES;
    }
    return i;
  }();
  return index;
}

}  // namespace

// Called on the declaring thread after its list has changed, and before the
// count of live declarations falls: the thread's summary made again from its
// list. The thread runs nothing else in between (no signal interrupts a
// Windows thread), so the fast path never sees the list and the summary
// disagree.
void DeclarationsChanged() noexcept {
  const DWORD index = SummarySlot();
  if (index == TLS_OUT_OF_INDEXES) return;
  static constinit thread_local DeclaredSummary summary{};
  DeclaredSummary made{~std::uintptr_t{0}, 0, {}};  // empty: no declaration
  ForEachDeclaredStack(
      [](const StackRecord& d, void* context) {
        auto& m = *static_cast<DeclaredSummary*>(context);
        const std::uintptr_t high = d.top + kMaxOverflowMargin < d.top ? ~std::uintptr_t{0} : d.top + kMaxOverflowMargin;
        if (d.low < m.low) m.low = d.low;
        if (high > m.high) m.high = high;
      },
      &made);
  // The plain ones: every other declaration lies apart from it, or holds it
  // whole (then this one is the innermost wherever it holds the stack
  // pointer). Of equal ones the most recent comes first, as the lookup takes
  // it.
  struct Plain {
    DeclaredSummary* summary;
    std::size_t count;
    const StackRecord* candidate;
    bool plain;
  } plain{&made, 0, nullptr, false};
  ForEachDeclaredStack(
      [](const StackRecord& d, void* context) {
        auto& p = *static_cast<Plain*>(context);
        if (p.count == kPlainStacks) return;
        p.candidate = &d;
        p.plain = true;
        ForEachDeclaredStack(
            [](const StackRecord& e, void* inner_context) {
              auto& q = *static_cast<Plain*>(inner_context);
              const StackRecord& c = *q.candidate;
              const bool apart = e.top <= c.low || e.low >= c.top;
              const bool holds = e.low <= c.low && e.top >= c.top;
              if (&e != &c && !apart && !holds) q.plain = false;
            },
            context);
        if (p.plain) p.summary->plain[p.count++] = const_cast<StackRecord*>(&d);
      },
      &plain);
  const bool any = made.high != 0;
  if (any) summary = made;
  TlsSetValue(index, any ? &summary : nullptr);
  stack_declared_summary_slot.store(TEB_TLS_SLOTS + index * sizeof(void*), std::memory_order_release);
}

}  // namespace detail

namespace {

// The thread's stack as the thread environment block describes it: from the
// low end of its reservation (TEB.DeallocationStack, which
// GetCurrentThreadStackLimits reports) to NT_TIB.StackBase.
struct ThreadStack {
  std::uintptr_t low, high;
};

ThreadStack CurrentThreadStack() noexcept {
  ULONG_PTR low = 0, high = 0;
  GetCurrentThreadStackLimits(&low, &high);
  return {low, high};
}

std::string Request(std::uint64_t size, std::uint64_t alignment) {
  return "a block of " + std::to_string(size) + " bytes at " + std::to_string(alignment) + "-byte alignment";
}

std::string Hex(std::uintptr_t address) {
  char text[2 + 16 + 1];
  std::snprintf(text, sizeof text, "0x%016" PRIxPTR, address);
  return text;
}

// Refuses every target: returned for a block of the thread's stack that
// would reach into a declared stack below its caller's stack pointer.
constinit StackRecord refusal{0, ~std::uintptr_t{0}, 0, 0, 0, ~std::uintptr_t{0}};

}  // namespace

// The thread's own stack from the thread environment block, as the assembly
// reads it: NT_TIB's StackBase (the top) and StackLimit (the committed
// limit), and the low end of the reservation; blocks stay above the
// reservation's last pages (STACK_WINDOWS_RESERVATION_BOTTOM) and the
// overflow margin.
std::optional<StackRecord> KnownStackHolding(std::uintptr_t address) noexcept {
  if (const StackRecord* declared = FindDeclaredStack(address)) return *declared;
  const ThreadStack thread = CurrentThreadStack();
  if (address >= thread.high || address < thread.low) return std::nullopt;
  const auto* tib = reinterpret_cast<const NT_TIB*>(NtCurrentTeb());
  const std::uintptr_t usable = thread.low + STACK_WINDOWS_RESERVATION_BOTTOM;
  const std::uintptr_t base_end = usable + OverflowMargin(thread.high - usable);
  StackRecord r{};
  r.committed = reinterpret_cast<std::uintptr_t>(tib->StackLimit);
  r.end = base_end;
  r.ceiling = thread.high;
  r.low = thread.low;
  r.top = thread.high;
  r.base_end = base_end;
  return r;
}

// Called by the assembly's cold path (stack_select_cold), which keeps
// every register around it. The innermost known stack that holds Top serves:
// a declared one, or else the thread's. When target (the lowest byte the
// call would write) comes within that stack's margin of a declared stack
// nested in it below Top, the refusal; else the declared stack's record, or
// null (the thread's stack, or none, serves).
extern "C" StackRecord* stack_select_declared_record(std::uintptr_t top, std::uintptr_t target) noexcept {
  StackRecord* declared = FindDeclaredStack(top);
  const ThreadStack thread = CurrentThreadStack();
  if (declared == nullptr && (top <= thread.low || top > thread.high)) return nullptr;
  struct Reach {
    const StackRecord* around;  // the declared stack that serves, or null
    std::uintptr_t top, target, margin;
    bool hits;
  } reach{declared, top, target,
          declared != nullptr ? OverflowMargin(declared->top - declared->low) : OverflowMargin(thread.high - thread.low),
          false};
  detail::ForEachDeclaredStack(
      [](const StackRecord& d, void* context) {
        auto& r = *static_cast<Reach*>(context);
        // Inside the declared stack that serves, and not one that holds it
        // (or it itself).
        if (r.around != nullptr && (d.low < r.around->low || (d.low == r.around->low && d.top >= r.around->top)))
          return;
        if (d.top <= r.top && d.top + r.margin > r.target) r.hits = true;
      },
      &reach);
  if (reach.hits) return &refusal;
  return declared;
}

// Entered by a jump from _alloca, so it runs as if called from _alloca's
// caller: the error unwinds straight into that routine. Top is the caller's
// stack pointer.
extern "C" [[noreturn]] void stack_raise_overflow(std::uint64_t size, std::uint64_t alignment, std::uintptr_t top) {
  if (const StackRecord* declared = FindDeclaredStack(top)) {
    throw rtl::StackOverflow("Stack overflow: " + Request(size, alignment) + " does not fit into the " +
                             std::to_string(declared->top - declared->low) + "-byte declared stack at " +
                             Hex(declared->low));
  }
  const ThreadStack thread = CurrentThreadStack();
  if (top > thread.low && top <= thread.high) {
    throw rtl::StackOverflow("Stack overflow: " + Request(size, alignment) + " does not fit into the " +
                             std::to_string(thread.high - thread.low) + "-byte stack reservation of this thread");
  }
  throw rtl::StackOverflow("Stack overflow: " + Request(size, alignment) + " is refused: the stack pointer " +
                           Hex(top) + " lies neither on this thread's stack nor on a declared one");
}

}  // namespace stack
