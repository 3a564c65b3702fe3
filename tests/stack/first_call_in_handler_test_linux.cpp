// A thread's first _alloca call may come from a signal handler that
// interrupted the thread inside the C library's allocator.
//
// This program puts its own lock around the C library's allocator (it
// defines malloc, calloc, realloc and free, which take precedence over the C
// library's), and can raise a signal while a thread holds it. A handler that
// then allocates would deadlock in a real program; here the allocator
// notices the re-entry and counts it instead. The handler makes the
// thread's first _alloca call: it must work, allocating nothing.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "rtl/errors.h"
#include "stack/alloca.h"
#include "stack/thread_record.h"

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void __libc_free(void*);
}

namespace {

std::atomic<int> reentries{0};
constinit thread_local bool holding = false;     // this thread is inside the allocator
constinit thread_local bool signal_inside = false;  // raise SIGUSR1 the next time it is

struct Held {
  bool nested;
  Held() : nested(holding) {
    if (nested) {
      reentries.fetch_add(1);
      return;
    }
    holding = true;
    if (signal_inside) {
      signal_inside = false;
      pthread_kill(pthread_self(), SIGUSR1);  // handled now, with the lock held
    }
  }
  ~Held() {
    if (!nested) holding = false;
  }
};

}  // namespace

extern "C" void* malloc(std::size_t size) {
  Held held;
  return __libc_malloc(size);
}
extern "C" void* calloc(std::size_t count, std::size_t size) {
  Held held;
  return __libc_calloc(count, size);
}
extern "C" void* realloc(void* p, std::size_t size) {
  Held held;
  return __libc_realloc(p, size);
}
extern "C" void free(void* p) {
  Held held;
  __libc_free(p);
}

namespace {

struct Seen {
  bool ran = false;
  bool inside = false;
  int reentries = 0;
};
Seen seen;

ALLOCA_OWNER void FirstCall() {
  ALLOCA_FRAME();
  const int before = reentries.load();
  auto* p = static_cast<unsigned char*>(stack::_alloca(2000, 32, nullptr));
  std::memset(p, 1, 2000);
  const auto a = reinterpret_cast<std::uintptr_t>(p);
  const stack::StackRecord& own = stack::CurrentThreadRecord();
  seen.inside = a >= own.end && a + 2000 <= own.top;
  seen.reentries = reentries.load() - before;
  seen.ran = true;
}

TEST(FirstCallInAHandler, WorksWhileTheThreadHoldsTheAllocatorLock) {
  struct sigaction action {}, previous {};
  action.sa_handler = [](int) { FirstCall(); };
  sigaction(SIGUSR1, &action, &previous);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, nullptr,
                [](void*) -> void* {
                  signal_inside = true;
                  __libc_free(malloc(100));  // the handler runs inside this malloc
                  return nullptr;
                },
                nullptr),
            0);
  pthread_join(thread, nullptr);
  sigaction(SIGUSR1, &previous, nullptr);
  ASSERT_TRUE(seen.ran);
  EXPECT_EQ(seen.reentries, 0) << "the first call allocated";
  EXPECT_TRUE(seen.inside);
}

}  // namespace
