// Per-thread stack records for _alloca on Linux (see thread_record.h), and the
// stack-overflow error it raises.
#include "stack/thread_record.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/errors.h"

namespace stack {

extern "C" {
constinit thread_local ThreadStackRecord stack_thread_record{~std::uintptr_t{0}, 0, 0};
}

namespace {

bool IsMainThread() { return ::getpid() == static_cast<pid_t>(::syscall(SYS_gettid)); }

void SetRecord(ThreadStackRecord& record) {
  pthread_attr_t attr;
  void* low = nullptr;
  std::size_t size = 0;
  std::size_t guard = 0;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstack(&attr, &low, &size);
    pthread_attr_getguardsize(&attr, &guard);
    pthread_attr_destroy(&attr);
  }
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  std::uintptr_t top = reinterpret_cast<std::uintptr_t>(low) + size;
  std::uintptr_t real_end = reinterpret_cast<std::uintptr_t>(low) + guard;
  if (low == nullptr || here >= top || here < real_end) {
    // No usable answer (a stack we did not allocate, say): take what we know.
    top = (here + kPageSize) & ~(kPageSize - 1);
    real_end = top > kMainThreadReservation ? top - kMainThreadReservation : kPageSize;
  }
  std::uintptr_t end = real_end;
  if (IsMainThread() && top - real_end > kMainThreadReservation) end = top - kMainThreadReservation;
  record.top = top;
  record.end = end + kOverflowMargin;
  record.committed = here & ~(kPageSize - 1);
}

// The main thread's record is set before main() runs.
[[gnu::constructor]] void SetMainThreadRecord() {
  if (stack_thread_record.end == 0) SetRecord(stack_thread_record);
}

}  // namespace

ThreadStackRecord& CurrentThreadRecord() {
  if (stack_thread_record.end == 0) SetRecord(stack_thread_record);
  return stack_thread_record;
}

std::uintptr_t SetReservationEndForTesting(std::uintptr_t end) {
  ThreadStackRecord& record = CurrentThreadRecord();
  const std::uintptr_t previous = record.end;
  record.end = end;
  record.committed = std::max(record.committed, (end + kPageSize - 1) & ~(kPageSize - 1));
  return previous;
}

// Called by stack_thread_record_init, the assembly's cold path, which saves
// and restores every register around it.
extern "C" void stack_set_thread_record() { CurrentThreadRecord(); }

// Entered by a jump from _alloca, so it runs as if called from _alloca's
// caller: the error unwinds straight into that routine.
extern "C" [[noreturn]] void stack_raise_overflow(std::uint64_t size, std::uint64_t alignment) {
  const ThreadStackRecord& record = stack_thread_record;
  throw platform::EStackOverflow("Stack overflow: a block of " + std::to_string(size) + " bytes at " +
                                 std::to_string(alignment) + "-byte alignment does not fit into the " +
                                 std::to_string(record.top - record.end + kOverflowMargin) +
                                 "-byte stack reservation");
}

}  // namespace stack
