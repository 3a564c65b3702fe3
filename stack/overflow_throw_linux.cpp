// rtl::StackOverflow thrown without the heap, on the C++ ABI of GCC's
// run-time library (libstdc++ and libgcc's unwinder).
//
// `throw` takes the exception's memory from malloc (__cxa_allocate_exception)
// and the end of its last catch gives it back with free: from a signal
// handler that interrupted malloc, both wait for the lock the interrupted
// code holds, and the process hangs. So the allocator throws its error from
// a slot of a fixed pool instead. A slot holds the ABI's exception header
// followed by the object, as __cxa_allocate_exception lays them out; the
// throw takes __cxa_throw's own steps (the header made by
// __cxa_init_primary_exception, the thread's count of uncaught exceptions
// raised, the unwinder started), but the header's clean-up, which the end of
// the last catch calls, hands the slot back instead of freeing it.
//
// The pool keeps a reference of its own on every exception it throws, so
// that the run-time library never frees a slot itself (an std::exception_ptr
// that outlives the catch drops its reference without the clean-up: such a
// slot stays taken). When every slot is taken (that many refusals in flight
// at once, on all threads), the error is thrown the ordinary way.
#include "stack/overflow_throw.h"

#include <cxxabi.h>
#include <unwind.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>
#include <exception>
#include <new>
#include <typeinfo>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace __cxxabiv1 {
// Exported by libstdc++ (CXXABI_1.3.11), not declared by its <cxxabi.h>.
extern "C" __cxa_refcounted_exception* __cxa_init_primary_exception(void* object, std::type_info* type,
                                                                    void (*destroy)(void*)) noexcept;
}  // namespace __cxxabiv1

namespace stack::detail {

OverflowMessage& OverflowMessage::operator<<(std::string_view text) noexcept {
  const std::size_t room = sizeof text_ - 1 - length_;
  const std::size_t n = std::min(text.size(), room);
  std::memcpy(text_ + length_, text.data(), n);
  length_ += n;
  return *this;
}

OverflowMessage& OverflowMessage::operator<<(std::uint64_t number) noexcept {
  char digits[20];
  const auto [end, error] = std::to_chars(digits, digits + sizeof digits, number);
  return *this << std::string_view(digits, static_cast<std::size_t>(end - digits));
}

OverflowMessage& OverflowMessage::Address(std::uintptr_t address) noexcept {
  char digits[16];
  const auto [end, error] = std::to_chars(digits, digits + sizeof digits, address, 16);
  const auto n = static_cast<std::size_t>(end - digits);
  *this << "0x";
  for (std::size_t i = n; i < sizeof digits; ++i) *this << "0";
  return *this << std::string_view(digits, n);
}

namespace {

// The ABI's header before the object: __cxa_refcounted_exception (128 bytes
// on x86-64), whose first word is its reference count and whose last part is
// the unwinder's _Unwind_Exception, which the object follows directly.
constexpr std::size_t kHeaderRoom = 256;

struct alignas(16) Slot {
  unsigned char bytes[kHeaderRoom + sizeof(rtl::StackOverflow)];
  int* references;  // the header's reference count
  std::atomic<bool> taken;
};
static_assert(offsetof(Slot, bytes) == 0 && kHeaderRoom % 16 == 0);

constexpr int kSlots = 32;
constinit Slot pool[kSlots]{};

// The run-time library's per-thread exception state (the Itanium C++ ABI's
// __cxa_eh_globals).
struct ExceptionGlobals {
  void* caught_exceptions;
  unsigned int uncaught_exceptions;
};

void Destroy(void* object) { static_cast<rtl::StackOverflow*>(object)->~StackOverflow(); }

// Called by the unwinder when the last catch of the exception ends (or a
// foreign run-time library drops it): when only the pool's reference is
// left, the slot is free again.
void Cleanup(_Unwind_Reason_Code reason, _Unwind_Exception* unwind) {
  if (reason != _URC_FOREIGN_EXCEPTION_CAUGHT && reason != _URC_NO_REASON) std::terminate();
  void* object = unwind + 1;
  Slot* slot = reinterpret_cast<Slot*>(static_cast<unsigned char*>(object) - kHeaderRoom);
  if (__atomic_sub_fetch(slot->references, 1, __ATOMIC_ACQ_REL) == 1) {
    Destroy(object);
    slot->taken.store(false, std::memory_order_release);
  }
}

}  // namespace

void ThrowOverflow(std::string_view message) {
  for (Slot& slot : pool) {
    bool expected = false;
    if (!slot.taken.compare_exchange_strong(expected, true, std::memory_order_acquire)) continue;
    std::memset(slot.bytes, 0, kHeaderRoom);
    void* object = slot.bytes + kHeaderRoom;
    new (object) rtl::StackOverflow(message);
    auto* header = __cxxabiv1::__cxa_init_primary_exception(
        object, const_cast<std::type_info*>(&typeid(rtl::StackOverflow)), Destroy);
    slot.references = reinterpret_cast<int*>(header);
    *slot.references = 2;  // the throw's, and the pool's own
    auto* unwind = static_cast<_Unwind_Exception*>(object) - 1;
    unwind->exception_cleanup = Cleanup;
    reinterpret_cast<ExceptionGlobals*>(abi::__cxa_get_globals())->uncaught_exceptions += 1;
#if defined(__SANITIZE_ADDRESS__)
    // What the address sanitizer's own __cxa_throw does: the frames the
    // unwinding leaves are no longer poisoned.
    __asan_handle_no_return();
#endif
    _Unwind_RaiseException(unwind);
    // No handler took it: as after __cxa_throw.
    abi::__cxa_begin_catch(unwind);
    std::terminate();
  }
  throw rtl::StackOverflow(message);
}

}  // namespace stack::detail
