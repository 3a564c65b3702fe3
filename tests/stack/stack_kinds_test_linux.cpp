// The allocator on every kind of stack a Linux thread can run on, as a table:
// (stack kind) x (what the owner does). Each stack is our own memory or the
// thread library's, with no-access pages (or canary bytes, for the heap)
// around it, so that any write outside it either faults or shows.
//
// What every case checks: each block lies inside the stack the owner runs
// on; an overflow arrives as platform::StackOverflow with the stack pointer
// and the total as they were; the next call after it works; and on a stack
// that is neither the thread's, its signal stack nor a declared one, every
// call is refused.
//
// The main thread under several stack limits runs in a child process started
// with that limit (the limit shapes the start-up stack only at exec).
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "rtl/errors.h"
#include "stack/alloca.h"
#include "stack/declared_stack.h"
#include "stack/thread_record.h"

namespace {

constexpr std::uintptr_t kPage = 4096;

// ---------------------------------------------------------------------------
// The owners. They only record; the checks run after they return.
// ---------------------------------------------------------------------------

struct Bounds {
  std::uintptr_t low = 0, high = 0;  // the memory the stack may use
  bool Holds(std::uintptr_t p, std::uintptr_t size) const { return p >= low && p + size <= high; }
};

struct Outcome {
  bool ran = false;
  std::string problem;      // the first thing that went wrong
  long blocks = 0;          // blocks taken
  bool overflowed = false;  // StackOverflow seen
  std::string error;        // its message
  bool next_call_works = false;
};

#define HERE() reinterpret_cast<std::uintptr_t>(::stack::_alloca(0, 16, nullptr))
#define PROBLEM(text)                                    \
  do {                                                   \
    if (out.problem.empty()) out.problem = (text);       \
  } while (0)

enum class Case { kSmall, kExactFit, kGradual, kRecursion };

const char* CaseName(Case c) {
  switch (c) {
    case Case::kSmall: return "SmallBlock";
    case Case::kExactFit: return "BlockThatExactlyFits";
    case Case::kGradual: return "GradualFilling";
    case Case::kRecursion: return "RecursionOfOwners";
  }
  return "?";
}

ALLOCA_OWNER void Small(const Bounds& stack, Outcome& out) {
  ALLOCA_FRAME();
  std::uint32_t total = 0;
  auto* p = static_cast<unsigned char*>(stack::_alloca(100, 32, &total));
  const auto a = reinterpret_cast<std::uintptr_t>(p);
  if (!stack.Holds(a, 100) || a % 32 != 0) PROBLEM("the small block lies outside the stack or is misaligned");
  std::memset(p, 0x5a, 100);
  ++out.blocks;
  stack::_alloca_release(&total);
}

// The largest block at 16-byte alignment whose return-address slot is at or
// above the stack's end fits; 16 bytes more are refused with nothing changed.
ALLOCA_OWNER void ExactFit(const Bounds& stack, Outcome& out) {
  ALLOCA_FRAME();
  const std::uintptr_t top = HERE();
  const stack::StackRecord* record = stack::KnownStackAt(top);
  if (record == nullptr) {
    PROBLEM("no record for the stack the owner runs on");
    return;
  }
  const auto fits = static_cast<std::uint32_t>(top - ((record->end + 8 + 15) & ~std::uintptr_t{15}));
  std::uint32_t total = 7;
  try {
    stack::_alloca(fits + 16, 16, &total);
    PROBLEM("a block 16 bytes past the end was given");
  } catch (const platform::StackOverflow& e) {
    out.overflowed = true;
    out.error = e.what();
  }
  if (HERE() != top || total != 7) PROBLEM("the refusal changed the stack pointer or the total");
  auto* p = static_cast<unsigned char*>(stack::_alloca(fits, 16, &total));
  const auto a = reinterpret_cast<std::uintptr_t>(p);
  if (!stack.Holds(a - 8, fits + 8)) PROBLEM("the block that fits lies outside the stack");
  std::memset(p, 0xa5, fits);
  ++out.blocks;
  if (total != 7 + fits) PROBLEM("the total of the block that fits is wrong");
}

ALLOCA_OWNER void Gradual(const Bounds& stack, std::uint32_t block, Outcome& out) {
  ALLOCA_FRAME();
  std::uint32_t total = 0;
  const std::uintptr_t start = HERE();
  std::uintptr_t before = start;
  std::uint32_t total_before = 0;
  try {
    for (;;) {
      before = HERE();
      total_before = total;
      auto* p = static_cast<unsigned char*>(stack::_alloca(block, 64, &total));
      const auto a = reinterpret_cast<std::uintptr_t>(p);
      if (!stack.Holds(a - 8, block + 8)) {
        PROBLEM("a block lies outside the stack");
        return;
      }
      std::memset(p, 0x3c, block);
      ++out.blocks;
    }
  } catch (const platform::StackOverflow& e) {
    out.overflowed = true;
    out.error = e.what();
  }
  if (HERE() != before || total != total_before) PROBLEM("the overflow changed the stack pointer or the total");
  stack::_alloca_release(&total);
  if (HERE() != start || total != 0) PROBLEM("the release did not bring the stack pointer back");
}

ALLOCA_OWNER void Level(const Bounds& stack, Outcome& out) {
  ALLOCA_FRAME();
  auto* p = static_cast<unsigned char*>(stack::_alloca(3000, 16, nullptr));
  const auto a = reinterpret_cast<std::uintptr_t>(p);
  if (!stack.Holds(a - 8, 3008)) {
    PROBLEM("a level's block lies outside the stack");
    return;
  }
  std::memset(p, 0x69, 3000);
  ++out.blocks;
  Level(stack, out);
}

ALLOCA_OWNER void Recursion(const Bounds& stack, Outcome& out) {
  ALLOCA_FRAME();
  const std::uintptr_t top = HERE();
  try {
    Level(stack, out);
  } catch (const platform::StackOverflow& e) {
    out.overflowed = true;
    out.error = e.what();
  }
  if (HERE() != top) PROBLEM("unwinding the levels did not restore the stack pointer");
}

ALLOCA_OWNER bool TakeOne(std::uint32_t size) {
  ALLOCA_FRAME();
  auto* p = static_cast<volatile unsigned char*>(stack::_alloca(size, 16, nullptr));
  p[0] = 1;
  return true;
}

void RunCase(Case c, const Bounds& stack, Outcome& out) {
  out.ran = true;
  try {
    switch (c) {
      case Case::kSmall: Small(stack, out); break;
      case Case::kExactFit: ExactFit(stack, out); break;
      case Case::kGradual: Gradual(stack, 4096, out); break;
      case Case::kRecursion: Recursion(stack, out); break;
    }
    out.next_call_works = TakeOne(256);
  } catch (const std::exception& e) {
    PROBLEM(std::string("unexpected exception: ") + e.what());
  }
}

// Every call on an unknown stack is refused, with nothing changed.
ALLOCA_OWNER void Refused(Outcome& out) {
  ALLOCA_FRAME();
  out.ran = true;
  std::uint32_t total = 3;
  const auto top = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  for (std::uint32_t size : {16u, 4096u, 200u * 1024}) {
    try {
      stack::_alloca(size, 16, &total);
      PROBLEM("a block was given on an unknown stack");
    } catch (const platform::StackOverflow& e) {
      out.overflowed = true;
      out.error = e.what();
    }
  }
  if (total != 3 || reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) != top)
    PROBLEM("a refusal changed the total");
}

// ---------------------------------------------------------------------------
// The stacks.
// ---------------------------------------------------------------------------

// `size` bytes between two no-access guard regions, mapped near `hint`.
struct GuardedMemory {
  GuardedMemory(std::size_t size, void* hint = nullptr) : size(size) {
    const std::size_t whole = size + 2 * kGuard;
    const int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
    base = static_cast<char*>(mmap(hint, whole, PROT_NONE, flags, -1, 0));
    // (valgrind refuses some hints: then anywhere.)
    if (base == MAP_FAILED) base = static_cast<char*>(mmap(nullptr, whole, PROT_NONE, flags, -1, 0));
    if (base == MAP_FAILED) std::abort();
    mprotect(base + kGuard, size, PROT_READ | PROT_WRITE);
  }
  ~GuardedMemory() { munmap(base, size + 2 * kGuard); }
  char* low() const { return base + kGuard; }
  Bounds bounds() const { return {reinterpret_cast<std::uintptr_t>(low()), reinterpret_cast<std::uintptr_t>(low()) + size}; }
  static constexpr std::size_t kGuard = 16 * kPage;
  std::size_t size;
  char* base;
};

// Heap memory with canary bytes on both sides.
struct CanaryMemory {
  explicit CanaryMemory(std::size_t size) : size(size), bytes(size + 2 * kCanary) {
    std::memset(bytes.data(), kByte, kCanary);
    std::memset(bytes.data() + kCanary + size, kByte, kCanary);
  }
  char* low() { return bytes.data() + kCanary; }
  Bounds bounds() { return {reinterpret_cast<std::uintptr_t>(low()), reinterpret_cast<std::uintptr_t>(low()) + size}; }
  bool Intact() const {
    for (std::size_t i = 0; i < kCanary; ++i)
      if (bytes[i] != kByte || bytes[kCanary + size + i] != kByte) return false;
    return true;
  }
  static constexpr std::size_t kCanary = 64 * 1024;
  static constexpr char kByte = 0x77;
  std::size_t size;
  std::vector<char> bytes;
};

// Runs `body` on a new thread made with `attr` (or the defaults), and hands
// it the bounds the thread library gives that thread.
void OnThread(pthread_attr_t* attr, const std::function<void(const Bounds&)>& body) {
  struct Start {
    const std::function<void(const Bounds&)>* body;
  } start{&body};
  auto entry = [](void* arg) -> void* {
    pthread_attr_t own;
    pthread_getattr_np(pthread_self(), &own);
    void* low;
    std::size_t size;
    pthread_attr_getstack(&own, &low, &size);
    pthread_attr_destroy(&own);
    const Bounds b{reinterpret_cast<std::uintptr_t>(low), reinterpret_cast<std::uintptr_t>(low) + size};
    (*static_cast<Start*>(arg)->body)(b);
    return nullptr;
  };
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, attr, entry, &start), 0);
  pthread_join(thread, nullptr);
}

// Runs `body` on a fiber whose stack is [low, low + size), switched to with
// swapcontext from the calling thread, declared there when `declare`.
struct Fiber {
  static inline const std::function<void()>* body = nullptr;
  static inline ucontext_t caller, fiber;
  static inline void* low = nullptr;
  static inline std::size_t size = 0;
  static inline bool declare = false;
  static void Entry() {
    if (declare) {
      stack::DeclaredStack here(low, size);
      (*body)();
    } else {
      (*body)();
    }
  }
  static void Run(void* stack_low, std::size_t stack_size, bool declared, const std::function<void()>& run) {
    body = &run;
    low = stack_low;
    size = stack_size;
    declare = declared;
    getcontext(&fiber);
    fiber.uc_stack.ss_sp = stack_low;
    fiber.uc_stack.ss_size = stack_size;
    fiber.uc_link = &caller;
    makecontext(&fiber, Entry, 0);
    swapcontext(&caller, &fiber);
  }
};

// Runs `body` in a handler of SIGUSR1 on the alternate signal stack
// [low, low + size) of the calling thread.
void OnSignalStack(void* low, std::size_t size, const std::function<void()>& run) {
  static const std::function<void()>* body;
  body = &run;
  stack_t alternate{}, previous_alternate{};
  alternate.ss_sp = low;
  alternate.ss_size = size;
  sigaltstack(&alternate, &previous_alternate);
  struct sigaction action {}, previous {};
  action.sa_handler = [](int) { (*body)(); };
  action.sa_flags = SA_ONSTACK;
  sigaction(SIGUSR1, &action, &previous);
  pthread_kill(pthread_self(), SIGUSR1);
  sigaction(SIGUSR1, &previous, nullptr);
  sigaltstack(&previous_alternate, nullptr);
}

// The address of the calling thread's stack, for mapping fiber stacks above
// or below it.
std::uintptr_t HereAddress() { return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)); }

enum class Kind {
  kDefaultThread,
  kMinimumThread,
  kUserStackThread,
  kGuardLargerThanStack,
  kFiberAboveThreadStack,
  kFiberBelowThreadStack,
  kHeapFiber,
  kSignalStackOnMainThread,
  kSignalStackOnThread,
};

const char* KindName(Kind k) {
  switch (k) {
    case Kind::kDefaultThread: return "DefaultThread";
    case Kind::kMinimumThread: return "MinimumThread";
    case Kind::kUserStackThread: return "UserStackThread";
    case Kind::kGuardLargerThanStack: return "GuardLargerThanStack";
    case Kind::kFiberAboveThreadStack: return "FiberAboveThreadStack";
    case Kind::kFiberBelowThreadStack: return "FiberBelowThreadStack";
    case Kind::kHeapFiber: return "HeapFiber";
    case Kind::kSignalStackOnMainThread: return "SignalStackOnMainThread";
    case Kind::kSignalStackOnThread: return "SignalStackOnThread";
  }
  return "?";
}

constexpr std::size_t kFiberStack = 256 * 1024;
constexpr std::size_t kSignalStack = 128 * 1024;

// A fiber stack mapped at least 64 MiB above or below the thread's.
void* FiberHint(bool above) {
  const std::uintptr_t here = HereAddress();
  return reinterpret_cast<void*>(above ? here + (64u << 20) : here - (64u << 20));
}

// Runs `work` on a stack of kind `k`; `intact` reports whether the memory
// around a heap stack kept its canaries. `declared` chooses, for fibers,
// whether the fiber declares its stack.
void OnStack(Kind k, bool declared, const std::function<void(const Bounds&)>& work, bool& intact) {
  intact = true;
  switch (k) {
    case Kind::kDefaultThread:
      OnThread(nullptr, work);
      break;
    case Kind::kMinimumThread: {
      pthread_attr_t attr;
      pthread_attr_init(&attr);
      pthread_attr_setstacksize(&attr, PTHREAD_STACK_MIN);
      OnThread(&attr, work);
      pthread_attr_destroy(&attr);
      break;
    }
    case Kind::kUserStackThread: {
      GuardedMemory memory(192 * 1024);
      pthread_attr_t attr;
      pthread_attr_init(&attr);
      pthread_attr_setstack(&attr, memory.low(), memory.size);
      OnThread(&attr, work);
      pthread_attr_destroy(&attr);
      break;
    }
    case Kind::kGuardLargerThanStack: {
      pthread_attr_t attr;
      pthread_attr_init(&attr);
      pthread_attr_setstacksize(&attr, 64 * 1024);
      pthread_attr_setguardsize(&attr, 256 * 1024);
      OnThread(&attr, work);
      pthread_attr_destroy(&attr);
      break;
    }
    case Kind::kFiberAboveThreadStack:
    case Kind::kFiberBelowThreadStack: {
      // From a thread whose record is set already, as in the fault seen.
      OnThread(nullptr, [&](const Bounds&) {
        TakeOne(64);
        GuardedMemory memory(kFiberStack, FiberHint(k == Kind::kFiberAboveThreadStack));
        Fiber::Run(memory.low(), memory.size, declared, [&] { work(memory.bounds()); });
      });
      break;
    }
    case Kind::kHeapFiber: {
      CanaryMemory memory(64 * 1024);
      OnThread(nullptr, [&](const Bounds&) {
        TakeOne(64);
        Fiber::Run(memory.low(), memory.size, declared, [&] { work(memory.bounds()); });
      });
      intact = memory.Intact();
      break;
    }
    case Kind::kSignalStackOnMainThread: {
      GuardedMemory memory(kSignalStack);
      OnSignalStack(memory.low(), memory.size, [&] { work(memory.bounds()); });
      break;
    }
    case Kind::kSignalStackOnThread: {
      OnThread(nullptr, [&](const Bounds&) {
        GuardedMemory memory(kSignalStack);
        // The thread's first call comes from the handler.
        OnSignalStack(memory.low(), memory.size, [&] { work(memory.bounds()); });
      });
      break;
    }
  }
}

class StackKinds : public testing::TestWithParam<std::tuple<Kind, Case>> {};

TEST_P(StackKinds, BlocksStayInsideTheStackAndOverflowIsRaised) {
  const Kind kind = std::get<0>(GetParam());
  const Case what = std::get<1>(GetParam());
  Outcome out;
  bool intact = false;
  OnStack(kind, /*declared=*/true, [&](const Bounds& stack) { RunCase(what, stack, out); }, intact);
  ASSERT_TRUE(out.ran);
  EXPECT_EQ(out.problem, "");
  EXPECT_TRUE(intact) << "memory around the stack was written";
  EXPECT_TRUE(out.next_call_works);
  EXPECT_GT(out.blocks, 0);
  if (what == Case::kGradual || what == Case::kRecursion || what == Case::kExactFit) {
    EXPECT_TRUE(out.overflowed);
    EXPECT_NE(out.error.find("does not fit"), std::string::npos) << out.error;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Linux, StackKinds,
    testing::Combine(testing::Values(Kind::kDefaultThread, Kind::kMinimumThread, Kind::kUserStackThread,
                                     Kind::kGuardLargerThanStack, Kind::kFiberAboveThreadStack,
                                     Kind::kFiberBelowThreadStack, Kind::kHeapFiber, Kind::kSignalStackOnMainThread,
                                     Kind::kSignalStackOnThread),
                     testing::Values(Case::kSmall, Case::kExactFit, Case::kGradual, Case::kRecursion)),
    [](const testing::TestParamInfo<std::tuple<Kind, Case>>& info) {
      return std::string(KindName(std::get<0>(info.param))) + "_" + CaseName(std::get<1>(info.param));
    });

// A stack the thread switched to without declaring it is refused, whichever
// side of the thread's own stack it lies, even after blocks were taken on the
// thread's own stack.
// A thread whose first call came from its signal stack knows its own stack
// afterwards, with its real bounds: a request larger than the whole stack is
// refused there before anything moves.
TEST(SignalStack, FirstCallThereLeavesTheThreadsOwnStackKnown) {
  bool refused = false, small_fits = false;
  OnThread(nullptr, [&](const Bounds&) {
    GuardedMemory memory(kSignalStack);
    OnSignalStack(memory.low(), memory.size, [] { TakeOne(64); });
    try {
      TakeOne(9u << 20);
    } catch (const platform::StackOverflow&) {
      refused = true;
    }
    small_fits = TakeOne(4096);
  });
  EXPECT_TRUE(refused);
  EXPECT_TRUE(small_fits);
}

class UndeclaredStacks : public testing::TestWithParam<Kind> {};

TEST_P(UndeclaredStacks, AreRefused) {
  Outcome out;
  bool intact = false;
  OnStack(GetParam(), /*declared=*/false, [&](const Bounds&) { Refused(out); }, intact);
  ASSERT_TRUE(out.ran);
  EXPECT_EQ(out.problem, "");
  EXPECT_TRUE(intact) << "memory around the stack was written";
  EXPECT_TRUE(out.overflowed);
  EXPECT_NE(out.error.find("no stack known"), std::string::npos) << out.error;
}

INSTANTIATE_TEST_SUITE_P(Linux, UndeclaredStacks,
                         testing::Values(Kind::kFiberAboveThreadStack, Kind::kFiberBelowThreadStack, Kind::kHeapFiber),
                         [](const testing::TestParamInfo<Kind>& info) { return std::string(KindName(info.param)); });

// On a stack low enough in memory, a 32-bit size reaches past address 0:
// more than all the memory below Top, or all of it but the few bytes the
// return address needs. Such a target wraps round to the top of the address
// space, and is refused like any other block that does not fit.
ALLOCA_OWNER void PastAddressZero(Outcome& out) {
  ALLOCA_FRAME();
  out.ran = true;
  std::uint32_t total = 3;
  const std::uintptr_t top = HERE();  // where the stack pointer is: the next call's Top
  const auto below = static_cast<std::uint32_t>(top);
  for (std::uint32_t size : {0xFFFFFFFFu, below + 1, below, below - 4}) {
    try {
      stack::_alloca(size, 16, &total);
      PROBLEM("a block past address 0 was given");
    } catch (const platform::StackOverflow& e) {
      out.overflowed = true;
      out.error = e.what();
    }
  }
  if (total != 3 || HERE() != top) PROBLEM("a refusal changed the stack pointer or the total");
}

TEST(LowStack, RequestsPastAddressZeroAreRefused) {
  GuardedMemory memory(kFiberStack, reinterpret_cast<void*>(std::uintptr_t{256} << 20));
  if (reinterpret_cast<std::uintptr_t>(memory.low()) + memory.size > 0xFFFFFFFFu)
    GTEST_SKIP() << "no stack could be mapped below 4 GiB";
  Outcome out;
  OnThread(nullptr, [&](const Bounds&) {
    Fiber::Run(memory.low(), memory.size, /*declared=*/true, [&] {
      TakeOne(64);  // the fiber's stack is the current one: the calls below take the fast path
      PastAddressZero(out);
      out.next_call_works = TakeOne(256);
    });
  });
  ASSERT_TRUE(out.ran);
  EXPECT_EQ(out.problem, "");
  EXPECT_TRUE(out.overflowed);
  EXPECT_NE(out.error.find("does not fit"), std::string::npos) << out.error;
  EXPECT_TRUE(out.next_call_works);
}

// ---------------------------------------------------------------------------
// The main thread under several stack limits, each in a child process.
// ---------------------------------------------------------------------------

constexpr const char* kChildVariable = "ALLOCA_STACK_KINDS_CHILD";

// In the child: every case on the main thread's own stack, before main()
// runs; the exit status tells whether all held.
[[gnu::constructor]] void MainThreadChild() {
  if (std::getenv(kChildVariable) == nullptr) return;
  const stack::StackRecord& own = stack::CurrentThreadRecord();
  const Bounds stack{own.low, own.top};
  bool held = true;
  for (Case c : {Case::kSmall, Case::kExactFit, Case::kGradual, Case::kRecursion}) {
    Outcome out;
    RunCase(c, stack, out);
    if (!out.problem.empty() || !out.next_call_works || (c != Case::kSmall && !out.overflowed)) {
      std::fprintf(stderr, "%s: %s\n", CaseName(c), out.problem.c_str());
      held = false;
    }
  }
  struct rlimit limit {};
  getrlimit(RLIMIT_STACK, &limit);
  const std::uintptr_t expected =
      limit.rlim_cur == RLIM_INFINITY ? stack::kMainThreadReservation
                                      : std::min<std::uintptr_t>(limit.rlim_cur, stack::kMainThreadReservation);
  if (own.top - own.low != expected) {
    std::fprintf(stderr, "reservation %zu, expected %zu\n", static_cast<std::size_t>(own.top - own.low),
                 static_cast<std::size_t>(expected));
    held = false;
  }
  std::fflush(stderr);
  _exit(held ? 0 : 1);
}

class MainThreadUnderStackLimits : public testing::TestWithParam<rlim_t> {};

TEST_P(MainThreadUnderStackLimits, EveryCaseHolds) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    struct rlimit limit {};
    getrlimit(RLIMIT_STACK, &limit);
    limit.rlim_cur = GetParam();
    setrlimit(RLIMIT_STACK, &limit);
    setenv(kChildVariable, "1", 1);
    execl("/proc/self/exe", "stack_tests", nullptr);
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

INSTANTIATE_TEST_SUITE_P(Linux, MainThreadUnderStackLimits,
                         testing::Values(rlim_t{256 * 1024}, rlim_t{1024 * 1024}, rlim_t{8 * 1024 * 1024}, RLIM_INFINITY),
                         [](const testing::TestParamInfo<rlim_t>& info) {
                           return info.param == RLIM_INFINITY ? std::string("Unlimited")
                                                              : std::to_string(info.param / 1024) + "KiB";
                         });

}  // namespace
