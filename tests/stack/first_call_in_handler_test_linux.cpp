// A signal handler that interrupted the thread inside the C library's
// allocator may make the thread's first _alloca call, and have a call
// refused and catch the refusal.
//
// This program puts its own lock around the C library's allocator (it
// defines malloc, calloc, realloc and free, which take precedence over the C
// library's), and can raise a signal while a thread holds it. A handler that
// then allocates or frees would deadlock in a real program; here the
// allocator notices the re-entry and counts it instead. The handler makes
// the thread's first _alloca call (in this program, or in a module that a
// worker thread opened), or a call that is refused: each must work,
// allocating nothing.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "rtl/errors.h"
#include "stack/alloca.h"
#include "stack/thread_record.h"
#include "tests/stack/first_call_module.h"

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void __libc_free(void*);
}

namespace {

std::atomic<int> reentries{0};
constinit thread_local bool holding = false;        // this thread is inside the allocator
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

// Runs `body` on a new thread, from a handler of SIGUSR1 raised inside the
// thread's first malloc (on the alternate signal stack [low, low + size)
// when `low` is not null), and returns the allocator calls made meanwhile.
int InHandlerInsideMalloc(void (*body)(), void* low = nullptr, std::size_t size = 0) {
  static void (*run)();
  run = body;
  struct Start {
    void* low;
    std::size_t size;
  } start{low, size};
  struct sigaction action {
  }, previous{};
  action.sa_handler = [](int) { run(); };
  action.sa_flags = low != nullptr ? SA_ONSTACK : 0;
  sigaction(SIGUSR1, &action, &previous);
  reentries.store(0);
  pthread_t thread;
  EXPECT_EQ(pthread_create(
                &thread, nullptr,
                [](void* arg) -> void* {
                  const auto* s = static_cast<Start*>(arg);
                  if (s->low != nullptr) {
                    stack_t alternate{};
                    alternate.ss_sp = s->low;
                    alternate.ss_size = s->size;
                    sigaltstack(&alternate, nullptr);
                  }
                  signal_inside = true;
                  __libc_free(malloc(100));  // the handler runs inside this malloc
                  if (s->low != nullptr) {
                    stack_t off{};
                    off.ss_flags = SS_DISABLE;
                    sigaltstack(&off, nullptr);
                  }
                  return nullptr;
                },
                &start),
            0);
  pthread_join(thread, nullptr);
  sigaction(SIGUSR1, &previous, nullptr);
  return reentries.load();
}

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
  struct sigaction action {
  }, previous{};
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

// A refusal, from a handler inside malloc: the error is made, thrown, caught
// and ended without the allocator, and is the same rtl::StackOverflow as
// anywhere, with its message. On the thread's own stack and on an alternate
// signal stack, a block larger than the stack.
struct Refusal {
  bool caught = false;
  std::string message;  // copied after the handler returns
  char text[256];
};
Refusal refusal;

ALLOCA_OWNER void Refused() {
  ALLOCA_FRAME();
  std::uint32_t total = 5;
  try {
    stack::_alloca(64u << 20, 16, &total);
  } catch (const rtl::StackOverflow& e) {
    refusal.caught = total == 5;
    std::strncpy(refusal.text, e.what(), sizeof refusal.text - 1);
  }
}

class RefusalInAHandler : public testing::TestWithParam<bool> {};

TEST_P(RefusalInAHandler, AllocatesNothingAndIsCaught) {
  const bool on_signal_stack = GetParam();
  constexpr std::size_t kSignalStack = 128 * 1024;
  void* memory = nullptr;
  if (on_signal_stack) {
    memory = mmap(nullptr, kSignalStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
  }
  refusal = Refusal{};
  // Twice on one thread's stack: the first refusal's slot must be free again.
  const int calls = InHandlerInsideMalloc(
      [] {
        Refused();
        Refused();
      },
      memory, kSignalStack);
  if (memory != nullptr) munmap(memory, kSignalStack);
  EXPECT_EQ(calls, 0) << "the refusal allocated or freed";
  EXPECT_TRUE(refusal.caught) << "not caught as rtl::StackOverflow with the total unchanged";
  const std::string expected = "a block of 67108864 bytes at 16-byte alignment does not fit into the " +
                               std::string(on_signal_stack ? "131072" : "");
  EXPECT_NE(std::string(refusal.text).find(expected), std::string::npos) << refusal.text;
}

INSTANTIATE_TEST_SUITE_P(Linux, RefusalInAHandler, testing::Bool(), [](const testing::TestParamInfo<bool>& param_info) {
  return std::string(param_info.param ? "OnASignalStack" : "OnTheThreadsStack");
});

// Many refusals in flight at once, each caught while the one before is
// still being handled, and a thousand after them: every one is the same
// error with its own message (the pool of prepared errors is handed back,
// and the ordinary error takes over when it runs out).
ALLOCA_OWNER void NestedRefusals(int depth, int& caught) {
  ALLOCA_FRAME();
  try {
    stack::_alloca(0xFFFFFFF0u - static_cast<std::uint32_t>(depth) * 16, 16, nullptr);
  } catch (const rtl::StackOverflow& e) {
    const std::string expected = "a block of " + std::to_string(0xFFFFFFF0u - static_cast<std::uint32_t>(depth) * 16);
    if (std::string(e.what()).find(expected) != std::string::npos) ++caught;
    if (depth > 0) NestedRefusals(depth - 1, caught);
  }
}

TEST(RefusalInAHandler, ManyAtOnceAndInARow) {
  int caught = 0;
  NestedRefusals(99, caught);
  EXPECT_EQ(caught, 100);
  caught = 0;
  for (int i = 0; i < 1000; ++i) NestedRefusals(0, caught);
  EXPECT_EQ(caught, 1000);
}

// A module that links the library, opened with dlopen by a worker thread:
// a later thread's first call into it, from a handler inside malloc,
// allocates nothing either.
TEST(FirstCallInAHandler, InAModuleOpenedByAWorkerThread) {
  void* module = nullptr;
  std::thread([&] { module = dlopen(FIRST_CALL_MODULE, RTLD_NOW | RTLD_LOCAL); }).join();
  ASSERT_NE(module, nullptr) << dlerror();
  static FirstCallInModule first_call;
  first_call = reinterpret_cast<FirstCallInModule>(dlsym(module, "first_call_in_module"));
  ASSERT_NE(first_call, nullptr);
  static bool inside;
  inside = false;
  const int calls = InHandlerInsideMalloc([] { inside = first_call(); });
  EXPECT_EQ(calls, 0) << "the first call allocated";
  EXPECT_TRUE(inside) << "the block lies outside the thread's stack";
  dlclose(module);
}

}  // namespace
