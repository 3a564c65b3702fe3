// The allocator on every kind of stack a Linux thread can run on, as a table:
// (stack kind) x (what the owner does). Each stack is our own memory or the
// thread library's, with no-access pages (or canary bytes, for the heap)
// around it, so that any write outside it either faults or shows.
//
// Stacks also come in combination: a fiber's or a signal stack that is a
// buffer in a frame of the thread, a declared stack inside a declared one
// (in one of its frames, or below the stack pointer), threads whose stacks
// the kernel sees as one mapping (a guard-less thread between two, two
// stacks carved from one mapping), a signal stack given up and its memory
// reused, a signal stack in a frame that has returned, and a child forked by
// a thread that never took a block, a signal stack in pages the thread had
// used for a block (in a later frame, or a block of its own), and signal
// stacks that disarm themselves while their handler runs. There the
// innermost known stack bounds the blocks, and the memory around it keeps
// its canaries.
//
// What every case checks: each block lies inside the stack the owner runs
// on; a filling reaches that stack's low end (less the margin); an overflow
// arrives as rtl::StackOverflow with the stack pointer and the total
// as they were; the next call after it works; and on a stack that is
// neither the thread's, its signal stack nor a declared one, every call is
// refused.
//
// The main thread under several stack limits runs in a child process started
// with that limit (the limit shapes the start-up stack only at exec), or
// lowering its limit itself, before or after its first call.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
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
#include <thread>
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
  std::uintptr_t lowest = 0;  // the lowest block a filling reached
  Bounds stack;               // the stack the case ran on
};

#define HERE() reinterpret_cast<std::uintptr_t>(::stack::_alloca(0, 16, nullptr))
#define PROBLEM(text)                              \
  do {                                             \
    if (out.problem.empty()) out.problem = (text); \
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
// above the stack's end fits (with its redzones, under the address
// sanitizer); 16 bytes more are refused with nothing changed.
ALLOCA_OWNER void ExactFit(const Bounds& stack, Outcome& out) {
  ALLOCA_FRAME();
  const std::uintptr_t top = HERE();
  const stack::StackRecord* record = stack::KnownStackAt(top);
  if (record == nullptr) {
    PROBLEM("no record for the stack the owner runs on");
    return;
  }
  const auto room = static_cast<std::uint32_t>(top - ((record->end + 8 + 15) & ~std::uintptr_t{15}));
  const std::uint32_t fits = room - stack::RedzoneBytes(room, 16);
  std::uint32_t total = 7;
  try {
    stack::_alloca(fits + 16, 16, &total);
    PROBLEM("a block 16 bytes past the end was given");
  } catch (const rtl::StackOverflow& e) {
    out.overflowed = true;
    out.error = e.what();
  }
  if (HERE() != top || total != 7) PROBLEM("the refusal changed the stack pointer or the total");
  auto* p = static_cast<unsigned char*>(stack::_alloca(fits, 16, &total));
  const auto a = reinterpret_cast<std::uintptr_t>(p);
  if (!stack.Holds(a - 8, fits + 8)) PROBLEM("the block that fits lies outside the stack");
  std::memset(p, 0xa5, fits);
  ++out.blocks;
  if (total != 7 + room) PROBLEM("the total of the block that fits is wrong");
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
      out.lowest = a;
    }
  } catch (const rtl::StackOverflow& e) {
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
  } catch (const rtl::StackOverflow& e) {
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
  out.stack = stack;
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
    } catch (const rtl::StackOverflow& e) {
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

// `usable` bytes between two no-access guard regions, mapped near `hint`.
struct GuardedMemory {
  GuardedMemory(std::size_t usable, void* hint = nullptr) : size(usable) {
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
  Bounds bounds() const {
    return {reinterpret_cast<std::uintptr_t>(low()), reinterpret_cast<std::uintptr_t>(low()) + size};
  }
  static constexpr std::size_t kGuard = 16 * kPage;
  std::size_t size;
  char* base;
};

// Heap memory with canary bytes on both sides.
struct CanaryMemory {
  explicit CanaryMemory(std::size_t usable) : size(usable), bytes(usable + 2 * kCanary) {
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

// The bounds the thread library gives the calling thread's stack.
Bounds ThreadLibraryBounds() {
  pthread_attr_t own;
  pthread_getattr_np(pthread_self(), &own);
  void* low;
  std::size_t size;
  pthread_attr_getstack(&own, &low, &size);
  pthread_attr_destroy(&own);
  return {reinterpret_cast<std::uintptr_t>(low), reinterpret_cast<std::uintptr_t>(low) + size};
}

// Runs `body` on a new thread made with `attr` (or the defaults), and hands
// it the bounds the thread library gives that thread.
void OnThread(pthread_attr_t* attr, const std::function<void(const Bounds&)>& body) {
  struct Start {
    const std::function<void(const Bounds&)>* body;
  } start{&body};
  auto entry = [](void* arg) -> void* {
    (*static_cast<Start*>(arg)->body)(ThreadLibraryBounds());
    return nullptr;
  };
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, attr, entry, &start), 0);
  pthread_join(thread, nullptr);
}

// Runs `body` on a fiber whose stack is [low, low + size), switched to with
// swapcontext from the calling code (a thread, or another fiber), declared
// there when `declare`.
struct Fiber {
  struct Start {
    const std::function<void()>* body;
    void* low;
    std::size_t size;
    bool declare;
    ucontext_t caller, fiber;
  };
  static inline thread_local Start* starting = nullptr;
  static void Entry() {
    Start* s = starting;
    if (s->declare) {
      stack::DeclaredStack here(s->low, s->size);
      (*s->body)();
    } else {
      (*s->body)();
    }
  }
  static void Run(void* stack_low, std::size_t stack_size, bool declared, const std::function<void()>& run) {
    Start s{&run, stack_low, stack_size, declared, {}, {}};
    getcontext(&s.fiber);
    s.fiber.uc_stack.ss_sp = stack_low;
    s.fiber.uc_stack.ss_size = stack_size;
    s.fiber.uc_link = &s.caller;
    makecontext(&s.fiber, Entry, 0);
    starting = &s;
    swapcontext(&s.caller, &s.fiber);
  }
};

// The kernel's SS_AUTODISARM (<linux/signal.h>): the alternate stack is
// disarmed while a handler runs on it.
constexpr int kAutoDisarm = static_cast<int>(1u << 31);

// Runs `body` in a handler of SIGUSR1 on the alternate signal stack
// [low, low + size) of the calling thread, set up with `flags`.
void OnSignalStack(void* low, std::size_t size, const std::function<void()>& run, int flags = 0) {
  static const std::function<void()>* body;
  body = &run;
  stack_t alternate{}, previous_alternate{};
  alternate.ss_sp = low;
  alternate.ss_size = size;
  alternate.ss_flags = flags;
  sigaltstack(&alternate, &previous_alternate);
  struct sigaction action {
  }, previous{};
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

constexpr std::size_t kFiberStack = 256 * 1024;
constexpr std::size_t kSignalStack = 128 * 1024;

// A fiber stack mapped at least 64 MiB above or below the thread's.
void* FiberHint(bool above) {
  const std::uintptr_t here = HereAddress();
  return reinterpret_cast<void*>(above ? here + (64u << 20) : here - (64u << 20));
}

// A stack of Size bytes that is a buffer in the frame of the routine that
// makes it, with canary bytes on both sides.
template <std::size_t Size>
struct FrameStack {
  static constexpr std::size_t kCanary = 16 * 1024;
  static constexpr unsigned char kByte = 0x6b;
  FrameStack() {
    std::memset(bytes, kByte, kCanary);
    std::memset(bytes + kCanary + Size, kByte, kCanary);
  }
  void* low() { return bytes + kCanary; }
  Bounds bounds() { return {reinterpret_cast<std::uintptr_t>(low()), reinterpret_cast<std::uintptr_t>(low()) + Size}; }
  bool Intact() const {
    for (std::size_t i = 0; i < kCanary; ++i)
      if (bytes[i] != kByte || bytes[kCanary + Size + i] != kByte) return false;
    return true;
  }
  alignas(4096) unsigned char bytes[Size + 2 * kCanary];
};

bool AllBytes(const void* p, std::size_t n, unsigned char value) {
  const auto* b = static_cast<const unsigned char*>(p);
  for (std::size_t i = 0; i < n; ++i)
    if (b[i] != value) return false;
  return true;
}

// A block of the thread's own, with canaries below and above, made its
// alternate signal stack while the block lives; `run` runs in the handler.
ALLOCA_OWNER bool OnSignalStackInBlock(const std::function<void(const Bounds&)>& run) {
  ALLOCA_FRAME();
  constexpr std::uint32_t kCanary = 16 * 1024, kStack = 64 * 1024;
  auto* block = static_cast<unsigned char*>(stack::_alloca(kStack + 2 * kCanary, 4096, nullptr));
  std::memset(block, 0x5e, kCanary);
  std::memset(block + kCanary + kStack, 0x5e, kCanary);
  OnSignalStack(block + kCanary, kStack, [&] {
    const auto low = reinterpret_cast<std::uintptr_t>(block) + kCanary;
    run({low, low + kStack});
  });
  return AllBytes(block, kCanary, 0x5e) && AllBytes(block + kCanary + kStack, kCanary, 0x5e);
}

// A thread that keeps canary bytes in its own stack until told to check
// them: a neighbour of the thread under test.
struct Neighbour {
  static constexpr std::size_t kCanary = 64 * 1024;
  static constexpr unsigned char kByte = 0x4e;
  pthread_t thread{};
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
  bool ready = false, done = false, intact = false;

  explicit Neighbour(const pthread_attr_t* attr) {
    pthread_create(
        &thread, attr,
        [](void* arg) -> void* {
          static_cast<Neighbour*>(arg)->Keep();
          return nullptr;
        },
        this);
    pthread_mutex_lock(&lock);
    while (!ready) pthread_cond_wait(&changed, &lock);
    pthread_mutex_unlock(&lock);
  }
  // Whether its canaries survived; ends the thread.
  bool Finish() {
    pthread_mutex_lock(&lock);
    done = true;
    pthread_cond_broadcast(&changed);
    pthread_mutex_unlock(&lock);
    pthread_join(thread, nullptr);
    return intact;
  }
  void Keep() {
    unsigned char canary[kCanary];
    std::memset(canary, kByte, sizeof canary);
    asm volatile("" : : "r"(canary) : "memory");
    pthread_mutex_lock(&lock);
    ready = true;
    pthread_cond_broadcast(&changed);
    while (!done) pthread_cond_wait(&changed, &lock);
    pthread_mutex_unlock(&lock);
    asm volatile("" : : "r"(canary) : "memory");
    intact = AllBytes(canary, sizeof canary, kByte);
  }
};

// What a forked child's case reports to its parent.
struct Report {
  bool ran, overflowed, next_call_works, intact;
  long blocks;
  std::uintptr_t lowest, low;
  char problem[256], error[256];
};

// What a kind's set-up is handed: the work to run on the stack it makes,
// whether a fiber there declares its stack, and what the run reports:
// `intact` whether the memory around the stack kept its canaries, `out` what
// `work` fills in (a forked child hands it back to the parent).
struct StackRun {
  const std::function<void(const Bounds&)>& work;
  bool declared;
  bool& intact;  // left true unless the set-up finds its canaries changed
  Outcome& out;
};

void OnDefaultThread(const StackRun& run) { OnThread(nullptr, run.work); }

void OnMinimumThread(const StackRun& run) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, PTHREAD_STACK_MIN);
  OnThread(&attr, run.work);
  pthread_attr_destroy(&attr);
}

void OnUserStackThread(const StackRun& run) {
  GuardedMemory memory(192 * 1024);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstack(&attr, memory.low(), memory.size);
  OnThread(&attr, run.work);
  pthread_attr_destroy(&attr);
}

void OnGuardLargerThanStack(const StackRun& run) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 64 * 1024);
  pthread_attr_setguardsize(&attr, 256 * 1024);
  OnThread(&attr, run.work);
  pthread_attr_destroy(&attr);
}

void OnFiberNearThreadStack(const StackRun& run, bool above) {
  // From a thread whose record is set already, as in the fault seen.
  OnThread(nullptr, [&](const Bounds&) {
    TakeOne(64);
    GuardedMemory memory(kFiberStack, FiberHint(above));
    Fiber::Run(memory.low(), memory.size, run.declared, [&] { run.work(memory.bounds()); });
  });
}
void OnFiberAboveThreadStack(const StackRun& run) { OnFiberNearThreadStack(run, /*above=*/true); }
void OnFiberBelowThreadStack(const StackRun& run) { OnFiberNearThreadStack(run, /*above=*/false); }

void OnHeapFiber(const StackRun& run) {
  CanaryMemory memory(64 * 1024);
  OnThread(nullptr, [&](const Bounds&) {
    TakeOne(64);
    Fiber::Run(memory.low(), memory.size, run.declared, [&] { run.work(memory.bounds()); });
  });
  run.intact = memory.Intact();
}

void OnSignalStackOnMainThread(const StackRun& run) {
  GuardedMemory memory(kSignalStack);
  OnSignalStack(memory.low(), memory.size, [&] { run.work(memory.bounds()); });
}

void OnSignalStackOnThread(const StackRun& run) {
  OnThread(nullptr, [&](const Bounds&) {
    GuardedMemory memory(kSignalStack);
    // The thread's first call comes from the handler.
    OnSignalStack(memory.low(), memory.size, [&] { run.work(memory.bounds()); });
  });
}

void OnFiberInThreadFrame(const StackRun& run) {
  // A 128 KiB fiber stack in a frame of a thread that has taken a block.
  OnThread(nullptr, [&](const Bounds&) {
    FrameStack<128 * 1024> fiber;
    TakeOne(64);
    Fiber::Run(fiber.low(), sizeof fiber.bytes - 2 * fiber.kCanary, run.declared, [&] { run.work(fiber.bounds()); });
    run.intact = fiber.Intact();
  });
}

void OnSignalStackInThreadFrame(const StackRun& run) {
  OnThread(nullptr, [&](const Bounds&) {
    FrameStack<64 * 1024> alternate;
    TakeOne(64);
    OnSignalStack(alternate.low(), 64 * 1024, [&] { run.work(alternate.bounds()); });
    run.intact = alternate.Intact();
  });
}

void OnDeclaredInDeclared(const StackRun& run) {
  // A declared fiber that takes a block, then declares a coroutine stack
  // in one of its frames and switches to it.
  OnThread(nullptr, [&](const Bounds&) {
    GuardedMemory memory(kFiberStack);
    Fiber::Run(memory.low(), memory.size, /*declared=*/true, [&] {
      FrameStack<64 * 1024> coroutine;
      TakeOne(64);
      Fiber::Run(coroutine.low(), 64 * 1024, run.declared, [&] { run.work(coroutine.bounds()); });
      run.intact = coroutine.Intact();
    });
  });
}

void OnGuardlessThreadBetweenTwo(const StackRun& run) {
  // Threads of 256 KiB made one after the other; the thread library maps
  // each below the one before, so the middle one, without a guard, is
  // one mapping with the stack below it.
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  Neighbour above(&attr);
  pthread_attr_t guardless;
  pthread_attr_init(&guardless);
  pthread_attr_setstacksize(&guardless, 256 * 1024);
  pthread_attr_setguardsize(&guardless, 0);
  // Made before the thread under test runs, so that it lies below it.
  struct Start {
    const std::function<void(const Bounds&)>* work;
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t go = PTHREAD_COND_INITIALIZER;
    bool running = false;
  } start{&run.work};
  pthread_t middle;
  pthread_mutex_lock(&start.lock);
  pthread_create(
      &middle, &guardless,
      [](void* arg) -> void* {
        auto* s = static_cast<Start*>(arg);
        pthread_mutex_lock(&s->lock);
        while (!s->running) pthread_cond_wait(&s->go, &s->lock);
        pthread_mutex_unlock(&s->lock);
        (*s->work)(ThreadLibraryBounds());
        return nullptr;
      },
      &start);
  pthread_mutex_unlock(&start.lock);
  Neighbour below(&attr);
  pthread_mutex_lock(&start.lock);
  start.running = true;
  pthread_cond_broadcast(&start.go);
  pthread_mutex_unlock(&start.lock);
  pthread_join(middle, nullptr);
  const bool above_intact = above.Finish();  // both end, whatever the first found
  const bool below_intact = below.Finish();
  run.intact = above_intact && below_intact;
  pthread_attr_destroy(&attr);
  pthread_attr_destroy(&guardless);
}

void OnTwoStacksFromOneMapping(const StackRun& run) {
  // One guarded mapping carved into two 256 KiB stacks; the thread runs
  // on the upper one, the lower one holds canaries.
  GuardedMemory memory(512 * 1024);
  std::memset(memory.low(), 0x4c, 256 * 1024);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstack(&attr, memory.low() + 256 * 1024, 256 * 1024);
  OnThread(&attr, run.work);
  pthread_attr_destroy(&attr);
  run.intact = AllBytes(memory.low(), 256 * 1024, 0x4c);
}

void OnFiberOnGivenUpSignalStack(const StackRun& run) {
  // The thread's first block comes from a handler on a 128 KiB signal
  // stack; then the thread gives the signal stack up and runs a fiber on
  // the upper 64 KiB of that memory, the lower half holding canaries.
  OnThread(nullptr, [&](const Bounds&) {
    GuardedMemory memory(kSignalStack);
    OnSignalStack(memory.low(), memory.size, [] { TakeOne(64); });
    std::memset(memory.low(), 0x53, kSignalStack / 2);
    Fiber::Run(memory.low() + kSignalStack / 2, kSignalStack / 2, run.declared, [&] {
      const Bounds upper{reinterpret_cast<std::uintptr_t>(memory.low()) + kSignalStack / 2,
                         reinterpret_cast<std::uintptr_t>(memory.low()) + kSignalStack};
      run.work(upper);
    });
    run.intact = AllBytes(memory.low(), kSignalStack / 2, 0x53);
  });
}

void OnSignalStackInReturnedFrame(const StackRun& run) {
  Outcome& out = run.out;
  // A handler takes a block on a 64 KiB signal stack in a frame, which
  // gives the signal stack up and returns; then the thread's own stack
  // serves an owner whose stack pointer lies where that frame was.
  OnThread(nullptr, [&](const Bounds& thread) {
    std::uintptr_t old_low = 0, old_high = 0;
    [&]() __attribute__((noinline)) {
      FrameStack<64 * 1024> alternate;
      old_low = alternate.bounds().low;
      old_high = alternate.bounds().high;
      OnSignalStack(alternate.low(), 64 * 1024, [] { TakeOne(64); });
      asm volatile("" : : "r"(&alternate) : "memory");
    }
    ();
    [&]() __attribute__((noinline)) {
      // Down to the middle of where the signal stack was.
      const std::uintptr_t middle = old_low / 2 + old_high / 2;
      auto* pad = static_cast<volatile unsigned char*>(__builtin_alloca(HereAddress() - middle));
      pad[0] = 0;
      [&]() __attribute__((noinline)) {
        const std::uintptr_t here = HereAddress();
        if (here <= old_low || here >= old_high)
          PROBLEM("the owner's frame " + std::to_string(here) +
                  " is not where the signal stack was: " + std::to_string(old_low) + ".." + std::to_string(old_high));
        run.work(thread);
      }
      ();
      asm volatile("" : : "r"(pad) : "memory");
    }
    ();
  });
}

void OnDeclaredBelowInDeclared(const StackRun& run) {
  // A declared 512 KiB fiber stack whose lowest 64 KiB are declared as a
  // stack of their own (holding canaries): the fiber's blocks stop above
  // that one, with the margin between.
  OnThread(nullptr, [&](const Bounds&) {
    constexpr std::size_t kOuter = 512 * 1024, kInner = 64 * 1024;
    GuardedMemory memory(kOuter);
    std::memset(memory.low(), 0x49, kInner);
    Fiber::Run(memory.low(), kOuter, /*declared=*/true, [&] {
      stack::DeclaredStack inner(memory.low(), kInner);
      const auto low = reinterpret_cast<std::uintptr_t>(memory.low());
      run.work({low + kInner, low + kOuter});
    });
    run.intact = AllBytes(memory.low(), kInner, 0x49);
  });
}

void OnForkFromColdThread(const StackRun& run) {
  Outcome& out = run.out;
  // A thread that never called _alloca forks; the child's thread runs
  // the case on its own stack and reports back through a pipe.
  OnThread(nullptr, [&](const Bounds& thread) {
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) std::abort();
    const pid_t child = fork();
    if (child == 0) {
      run.work(thread);
      Report r{};
      r.ran = out.ran;
      r.overflowed = out.overflowed;
      r.next_call_works = out.next_call_works;
      r.blocks = out.blocks;
      r.lowest = out.lowest;
      r.low = out.stack.low;
      std::snprintf(r.problem, sizeof r.problem, "%s", out.problem.c_str());
      std::snprintf(r.error, sizeof r.error, "%s", out.error.c_str());
      const ssize_t written = write(pipe_ends[1], &r, sizeof r);
      _exit(written == static_cast<ssize_t>(sizeof r) ? 0 : 1);
    }
    close(pipe_ends[1]);
    Report r{};
    const bool got = read(pipe_ends[0], &r, sizeof r) == static_cast<ssize_t>(sizeof r);
    close(pipe_ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!got) {
      out.ran = true;
      PROBLEM("the child reported nothing (status " + std::to_string(status) + ")");
      return;
    }
    out.ran = r.ran;
    out.overflowed = r.overflowed;
    out.next_call_works = r.next_call_works;
    out.blocks = r.blocks;
    out.lowest = r.lowest;
    out.stack.low = r.low;
    out.problem = r.problem;
    out.error = r.error;
  });
}

void OnSignalStackInUsedThreadPages(const StackRun& run) {
  // The thread takes a 1 MiB block and returns; a frame made after it, in
  // the pages that block used, holds the signal stack.
  OnThread(nullptr, [&](const Bounds&) {
    TakeOne(1u << 20);
    [&]() __attribute__((noinline)) {
      FrameStack<64 * 1024> alternate;
      OnSignalStack(alternate.low(), 64 * 1024, [&] { run.work(alternate.bounds()); });
      run.intact = alternate.Intact();
    }
    ();
  });
}

void OnSignalStackInThreadBlock(const StackRun& run) {
  // A block the thread took itself, handed to sigaltstack.
  OnThread(nullptr, [&](const Bounds&) {
    TakeOne(1u << 20);
    run.intact = OnSignalStackInBlock(run.work);
  });
}

void OnAutoDisarmSignalStack(const StackRun& run) {
  // Disarmed while its handler runs: known from the delivery. The thread's
  // first call comes from the handler.
  OnThread(nullptr, [&](const Bounds&) {
    GuardedMemory memory(kSignalStack);
    OnSignalStack(
        memory.low(), memory.size, [&] { run.work(memory.bounds()); }, kAutoDisarm);
  });
}

void OnAutoDisarmSignalStackInUsedThreadPages(const StackRun& run) {
  OnThread(nullptr, [&](const Bounds&) {
    TakeOne(1u << 20);
    [&]() __attribute__((noinline)) {
      FrameStack<64 * 1024> alternate;
      OnSignalStack(
          alternate.low(), 64 * 1024, [&] { run.work(alternate.bounds()); }, kAutoDisarm);
      run.intact = alternate.Intact();
    }
    ();
  });
}

// The kinds of stack, each a name and the set-up that runs the work on such
// a stack. A kind that is a fiber's own memory away from the thread's stack
// is also run with the fiber not declaring it: every call there is refused.
enum Declaration : bool { kAcceptedUndeclared = false, kRefusedUndeclared = true };
struct StackKind {
  const char* name;
  void (*run_on)(const StackRun&);
  Declaration undeclared = kAcceptedUndeclared;
};

void PrintTo(const StackKind& kind, std::ostream* os) { *os << kind.name; }
void PrintTo(Case c, std::ostream* os) { *os << CaseName(c); }

const StackKind kStackKinds[] = {
    {"DefaultThread", OnDefaultThread},
    {"MinimumThread", OnMinimumThread},
    {"UserStackThread", OnUserStackThread},
    {"GuardLargerThanStack", OnGuardLargerThanStack},
    {"FiberAboveThreadStack", OnFiberAboveThreadStack, kRefusedUndeclared},
    {"FiberBelowThreadStack", OnFiberBelowThreadStack, kRefusedUndeclared},
    {"HeapFiber", OnHeapFiber, kRefusedUndeclared},
    {"SignalStackOnMainThread", OnSignalStackOnMainThread},
    {"SignalStackOnThread", OnSignalStackOnThread},
    // Stacks in combination.
    {"FiberInThreadFrame", OnFiberInThreadFrame},
    {"SignalStackInThreadFrame", OnSignalStackInThreadFrame},
    {"DeclaredInDeclared", OnDeclaredInDeclared},
    {"GuardlessThreadBetweenTwo", OnGuardlessThreadBetweenTwo},
    {"TwoStacksFromOneMapping", OnTwoStacksFromOneMapping},
    {"FiberOnGivenUpSignalStack", OnFiberOnGivenUpSignalStack, kRefusedUndeclared},
    {"SignalStackInReturnedFrame", OnSignalStackInReturnedFrame},
    {"ForkFromColdThread", OnForkFromColdThread},
    {"DeclaredBelowInDeclared", OnDeclaredBelowInDeclared},
    {"SignalStackInUsedThreadPages", OnSignalStackInUsedThreadPages},
    {"SignalStackInThreadBlock", OnSignalStackInThreadBlock},
    {"AutoDisarmSignalStack", OnAutoDisarmSignalStack},
    {"AutoDisarmSignalStackInUsedThreadPages", OnAutoDisarmSignalStackInUsedThreadPages},
};

std::vector<StackKind> KindsRefusedUndeclared() {
  std::vector<StackKind> kinds;
  for (const StackKind& kind : kStackKinds)
    if (kind.undeclared == kRefusedUndeclared) kinds.push_back(kind);
  return kinds;
}

class StackKinds : public testing::TestWithParam<std::tuple<StackKind, Case>> {};

TEST_P(StackKinds, BlocksStayInsideTheStackAndOverflowIsRaised) {
  const StackKind& kind = std::get<0>(GetParam());
  const Case what = std::get<1>(GetParam());
  Outcome out;
  bool intact = true;  // until a set-up finds the memory around its stack written
  kind.run_on({[&](const Bounds& stack) { RunCase(what, stack, out); }, /*declared=*/true, intact, out});
  ASSERT_TRUE(out.ran);
  EXPECT_EQ(out.problem, "");
  EXPECT_TRUE(intact) << "memory around the stack was written";
  EXPECT_TRUE(out.next_call_works);
  EXPECT_GT(out.blocks, 0);
  if (what == Case::kGradual || what == Case::kRecursion || what == Case::kExactFit) {
    EXPECT_TRUE(out.overflowed);
    EXPECT_NE(out.error.find("does not fit"), std::string::npos) << out.error;
  }
  if (what == Case::kGradual) {
    // The whole stack serves: the filling ends within the margin (and a
    // block, and the frames of the owner) of the stack's low end.
    EXPECT_LT(out.lowest - out.stack.low, stack::kMaxOverflowMargin + 3 * 4096) << "the filling stopped short";
  }
}

INSTANTIATE_TEST_SUITE_P(Linux, StackKinds,
                         testing::Combine(testing::ValuesIn(kStackKinds),
                                          testing::Values(Case::kSmall, Case::kExactFit, Case::kGradual,
                                                          Case::kRecursion)),
                         [](const testing::TestParamInfo<std::tuple<StackKind, Case>>& param_info) {
                           return std::string(std::get<0>(param_info.param).name) + "_" +
                                  CaseName(std::get<1>(param_info.param));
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
    } catch (const rtl::StackOverflow&) {
      refused = true;
    }
    small_fits = TakeOne(4096);
  });
  EXPECT_TRUE(refused);
  EXPECT_TRUE(small_fits);
}

// Two declared fibers that switch to each other before every call, each
// filling its own stack: every block lies in the stack its caller runs on,
// and each filling reaches that stack's own end.
struct Turns {
  ucontext_t main{}, fiber[2]{};
  GuardedMemory* memory[2] = {};
  Outcome out[2];
  bool done[2] = {false, false};
};
Turns* turns = nullptr;

ALLOCA_OWNER void FillInTurns(int k) {
  ALLOCA_FRAME();
  Turns& t = *turns;
  Outcome& out = t.out[k];
  const Bounds stack = t.memory[k]->bounds();
  std::uint32_t total = 0;
  try {
    for (;;) {
      if (!t.done[1 - k]) swapcontext(&t.fiber[k], &t.fiber[1 - k]);
      auto* p = static_cast<unsigned char*>(stack::_alloca(4096, 64, &total));
      const auto a = reinterpret_cast<std::uintptr_t>(p);
      if (!stack.Holds(a - 8, 4096 + 8)) {
        PROBLEM("a block lies outside the stack of the fiber that took it");
        break;
      }
      std::memset(p, 0x2b, 4096);
      ++out.blocks;
      out.lowest = a;
    }
  } catch (const rtl::StackOverflow& e) {
    out.overflowed = true;
    out.error = e.what();
  }
  stack::_alloca_release(&total);
}

void TurnEntry(int k) {
  Turns& t = *turns;
  t.out[k].ran = true;
  t.out[k].stack = t.memory[k]->bounds();
  {
    stack::DeclaredStack here(t.memory[k]->low(), t.memory[k]->size);
    FillInTurns(k);
  }
  t.done[k] = true;
  if (!t.done[1 - k]) swapcontext(&t.fiber[k], &t.fiber[1 - k]);  // the other finishes; this one is not resumed
}

[[gnu::noinline]] void MakeTurn(Turns& t, int k) {
  getcontext(&t.fiber[k]);
  t.fiber[k].uc_stack.ss_sp = t.memory[k]->low();
  t.fiber[k].uc_stack.ss_size = t.memory[k]->size;
  t.fiber[k].uc_link = &t.main;
  makecontext(&t.fiber[k], reinterpret_cast<void (*)()>(TurnEntry), 1, k);
}

TEST(DeclaredStacks, TwoFibersInTurnEachFillOnlyTheirOwn) {
  Turns t;
  OnThread(nullptr, [&](const Bounds&) {
    GuardedMemory first(kFiberStack), second(kFiberStack);
    t.memory[0] = &first;
    t.memory[1] = &second;
    turns = &t;
    TakeOne(64);
    MakeTurn(t, 0);
    MakeTurn(t, 1);
    swapcontext(&t.main, &t.fiber[0]);
    turns = nullptr;
  });
  for (const Outcome& out : t.out) {
    ASSERT_TRUE(out.ran);
    EXPECT_EQ(out.problem, "");
    EXPECT_GT(out.blocks, 2);
    EXPECT_TRUE(out.overflowed);
    EXPECT_NE(out.error.find("does not fit"), std::string::npos) << out.error;
    EXPECT_LT(out.lowest - out.stack.low, stack::kMaxOverflowMargin + 3 * 4096) << "the filling stopped short";
  }
}

class UndeclaredStacks : public testing::TestWithParam<StackKind> {};

TEST_P(UndeclaredStacks, AreRefused) {
  Outcome out;
  bool intact = true;  // until a set-up finds the memory around its stack written
  GetParam().run_on({[&](const Bounds&) { Refused(out); }, /*declared=*/false, intact, out});
  ASSERT_TRUE(out.ran);
  EXPECT_EQ(out.problem, "");
  EXPECT_TRUE(intact) << "memory around the stack was written";
  EXPECT_TRUE(out.overflowed);
  EXPECT_NE(out.error.find("no stack known"), std::string::npos) << out.error;
}

INSTANTIATE_TEST_SUITE_P(Linux, UndeclaredStacks, testing::ValuesIn(KindsRefusedUndeclared()),
                         [](const testing::TestParamInfo<StackKind>& param_info) {
                           return std::string(param_info.param.name);
                         });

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
    } catch (const rtl::StackOverflow& e) {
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

// In the child: every case on the main thread's own stack; the exit status
// tells whether all held. With the variable "1", before main() runs (from
// this constructor); otherwise from main(), in the environment below, which lowers
// the child's stack limit first: "before:N" to N bytes before its first
// call, "after:N" right after it.
// Below the main thread's reservation (deeper than it, on a stack the limit
// lets grow further), a call is refused as lying below that reservation.
[[gnu::noinline]] std::string RefusalDeeperThan(std::size_t depth) {
  volatile unsigned char frame[64 * 1024];
  frame[0] = 1;
  std::string message;
  if (depth > sizeof frame) {
    message = RefusalDeeperThan(depth - sizeof frame);
  } else {
    try {
      TakeOne(64);
      message = "served";
    } catch (const rtl::StackOverflow& e) {
      message = e.what();
    }
  }
  asm volatile("" : : "r"(frame) : "memory");
  return message;
}

bool EveryCaseOnTheMainThread() {
  const stack::StackRecord& own = stack::CurrentThreadRecord();
  bool held = true;
  for (Case c : {Case::kSmall, Case::kExactFit, Case::kGradual, Case::kRecursion}) {
    Outcome out;
    RunCase(c, {own.low, own.top}, out);
    if (!out.problem.empty() || !out.next_call_works || (c != Case::kSmall && !out.overflowed)) {
      std::fprintf(stderr, "%s: %s\n", CaseName(c), out.problem.c_str());
      held = false;
    }
    if (c == Case::kGradual && out.lowest - own.low > stack::kMaxOverflowMargin + 3 * 4096) {
      std::fprintf(stderr, "the filling stopped %zu bytes above the low end\n",
                   static_cast<std::size_t>(out.lowest - own.low));
      held = false;
    }
  }
  struct rlimit limit {};
  getrlimit(RLIMIT_STACK, &limit);
  const std::uintptr_t expected = limit.rlim_cur == RLIM_INFINITY
                                      ? stack::kMainThreadReservation
                                      : std::min<std::uintptr_t>(limit.rlim_cur, stack::kMainThreadReservation);
  if (own.top - own.low != expected) {
    std::fprintf(stderr, "reservation %zu, expected %zu\n", static_cast<std::size_t>(own.top - own.low),
                 static_cast<std::size_t>(expected));
    held = false;
  }
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= 2 * stack::kMainThreadReservation) {
    const std::string message = RefusalDeeperThan(stack::kMainThreadReservation + 128 * 1024);
    if (message.find("below the 1048576-byte reservation of the main thread's stack") == std::string::npos) {
      std::fprintf(stderr, "deeper than the reservation: %s\n", message.c_str());
      held = false;
    }
  }
  std::fflush(stderr);
  return held;
}

[[gnu::constructor]] void MainThreadChild() {
  const char* mode = std::getenv(kChildVariable);
  if (mode != nullptr && std::strcmp(mode, "1") == 0) _exit(EveryCaseOnTheMainThread() ? 0 : 1);
}

// The child's run from main(): an environment's set-up, which the test
// program runs after every constructor.
class MainThreadChildFromMain : public testing::Environment {
 public:
  void SetUp() override {
    const char* mode = std::getenv(kChildVariable);
    if (mode == nullptr) return;
    const auto lower = [](const char* bytes) {
      struct rlimit limit {};
      getrlimit(RLIMIT_STACK, &limit);
      limit.rlim_cur = std::strtoul(bytes, nullptr, 10);
      setrlimit(RLIMIT_STACK, &limit);
    };
    if (std::strncmp(mode, "before:", 7) == 0) lower(mode + 7);
    if (std::strncmp(mode, "after:", 6) == 0) {
      TakeOne(64);
      lower(mode + 6);
      // A filling at once, before anything else asks for the record: its
      // new pages stop where the kernel stops growing the stack now, with
      // the error (beyond that, the kernel's fault would end the child).
      const stack::StackRecord& own = stack::CurrentThreadRecord();
      Outcome out;
      RunCase(Case::kGradual, {own.low, own.top}, out);
      if (!out.problem.empty() || !out.overflowed) {
        std::fprintf(stderr, "filling right after the limit was lowered: %s\n", out.problem.c_str());
        _exit(1);
      }
    }
    std::fflush(stdout);
    if (std::strcmp(mode, "nofile") == 0) _exit(AtTheDescriptorLimit() ? 0 : 1);
    if (std::strcmp(mode, "noproc") == 0) {
      if (!WithoutProc()) _exit(kCannotUnmountProc);
    }
    if (std::strcmp(mode, "restored") == 0) _exit(LimitLoweredAndRestored() ? 0 : 1);
    if (std::strncmp(mode, "deep:", 5) == 0) _exit(LoweredAfterADeepBlock(mode + 5) ? 0 : 1);
    _exit(EveryCaseOnTheMainThread() ? 0 : 1);
  }

  // The exit status of a child that could not hide /proc (no right to a
  // mount namespace of its own): the test is skipped.
  static constexpr int kCannotUnmountProc = 77;

 private:
  // The first call made while the process is at its limit of open files
  // (nothing can be opened), then the same once a descriptor is free.
  static bool AtTheDescriptorLimit() {
    // A refusal on another thread first: the undefined-behaviour sanitizer
    // checks the type of a new error's object once per place, through a
    // pipe, which it cannot open at the limit. (The main thread's first
    // call is still the one below.)
    std::thread([] {
      try {
        TakeOne(64u << 20);
      } catch (const rtl::StackOverflow&) {
      }
    }).join();
    struct rlimit files {};
    getrlimit(RLIMIT_NOFILE, &files);
    const struct rlimit none = {0, files.rlim_max};
    setrlimit(RLIMIT_NOFILE, &none);
    const bool opens = open("/proc/self/maps", O_RDONLY) >= 0;
    bool held = !opens && EveryCaseOnTheMainThread();
    setrlimit(RLIMIT_NOFILE, &files);
    held = held && TakeOne(512 * 1024);
    if (opens) std::fprintf(stderr, "a file could be opened at the limit\n");
    return held;
  }

  // A mount namespace of the child's own, with an empty file system over
  // /proc: the process's memory map cannot be read.
  static bool WithoutProc() {
    if (unshare(CLONE_NEWNS) != 0) return false;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    if (mount("none", "/proc", "tmpfs", 0, nullptr) != 0) return false;
    return access("/proc/self/maps", F_OK) != 0;
  }

  // The limit lowered to 64 KiB, a 32 KiB block taken, the limit restored:
  // a 512 KiB block is served, as the kernel now lets the stack grow.
  static bool LimitLoweredAndRestored() {
    struct rlimit limit {};
    getrlimit(RLIMIT_STACK, &limit);
    const rlim_t restored = limit.rlim_cur;
    limit.rlim_cur = 64 * 1024;
    setrlimit(RLIMIT_STACK, &limit);
    bool held = TakeOne(32 * 1024);
    limit.rlim_cur = restored;
    setrlimit(RLIMIT_STACK, &limit);
    try {
      held = held && TakeOne(512 * 1024);
    } catch (const rtl::StackOverflow& e) {
      std::fprintf(stderr, "after the limit was restored: %s\n", e.what());
      held = false;
    }
    return held && EveryCaseOnTheMainThread();
  }

  // Sets the stack limit's soft value the way `how` names: "setrlimit",
  // "prlimit" (on this process, by pid 0) or "thread" (setrlimit on another
  // thread).
  static bool SetStackLimit(const char* how, rlim_t bytes) {
    struct rlimit limit {};
    getrlimit(RLIMIT_STACK, &limit);
    limit.rlim_cur = bytes;
    if (std::strcmp(how, "prlimit") == 0) return prlimit(0, RLIMIT_STACK, &limit, nullptr) == 0;
    if (std::strcmp(how, "thread") == 0) {
      bool set = false;
      std::thread([&] { set = setrlimit(RLIMIT_STACK, &limit) == 0; }).join();
      return set;
    }
    return setrlimit(RLIMIT_STACK, &limit) == 0;
  }

  // A deep block taken and released (its pages probed), the limit lowered
  // to 256 KiB, and at once a block past the new limit: refused, though its
  // pages were probed before, where the kernel would not grow the stack
  // now. A block within the limit is served, and a filling stays inside
  // it. With the limit raised again, a deep block is served.
  static bool LoweredAfterADeepBlock(const char* how) {
    constexpr std::uint32_t kDeep = 640 * 1024;
    constexpr rlim_t kLowered = 256 * 1024;
    struct rlimit limit {};
    getrlimit(RLIMIT_STACK, &limit);
    bool held = TakeOne(kDeep) && SetStackLimit(how, kLowered);
    std::string refusal = "served";
    try {
      TakeOne(400 * 1024);
    } catch (const rtl::StackOverflow& e) {
      refusal = e.what();
    }
    if (refusal.find("does not fit into the 262144-byte stack") == std::string::npos) {
      std::fprintf(stderr, "a block past the lowered limit: %s\n", refusal.c_str());
      held = false;
    }
    held = held && TakeOne(128 * 1024);
    const stack::StackRecord& own = stack::CurrentThreadRecord();
    Outcome out;
    RunCase(Case::kGradual, {own.top - kLowered, own.top}, out);
    if (!out.problem.empty() || !out.overflowed) {
      std::fprintf(stderr, "filling under the lowered limit: %s\n", out.problem.c_str());
      held = false;
    }
    held = held && SetStackLimit(how, limit.rlim_cur);
    try {
      held = held && TakeOne(kDeep);
    } catch (const rtl::StackOverflow& e) {
      std::fprintf(stderr, "after the limit was raised again: %s\n", e.what());
      held = false;
    }
    std::fflush(stderr);
    return held;
  }
};
[[maybe_unused]] testing::Environment* const main_thread_child = testing::AddGlobalTestEnvironment(
    new MainThreadChildFromMain);

// Starts this program again with stack limit `limit` and the child's mode;
// returns its exit status, or -1 when it ended by a signal.
int RunChild(rlim_t limit_at_exec, const char* mode) {
  const pid_t child = fork();
  if (child < 0) return -2;
  if (child == 0) {
    struct rlimit limit {};
    getrlimit(RLIMIT_STACK, &limit);
    limit.rlim_cur = limit_at_exec;
    setrlimit(RLIMIT_STACK, &limit);
    setenv(kChildVariable, mode, 1);
    execl("/proc/self/exe", "stack_tests", nullptr);
    _exit(127);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return -2;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class MainThreadUnderStackLimits : public testing::TestWithParam<rlim_t> {};

TEST_P(MainThreadUnderStackLimits, EveryCaseHolds) { EXPECT_EQ(RunChild(GetParam(), "1"), 0); }

INSTANTIATE_TEST_SUITE_P(Linux, MainThreadUnderStackLimits,
                         testing::Values(rlim_t{256 * 1024}, rlim_t{1024 * 1024}, rlim_t{8 * 1024 * 1024}, RLIM_INFINITY),
                         [](const testing::TestParamInfo<rlim_t>& param_info) {
                           return param_info.param == RLIM_INFINITY ? std::string("Unlimited")
                                                                    : std::to_string(param_info.param / 1024) + "KiB";
                         });

// The main thread's limit lowered from 8 MiB to 256 KiB after start-up,
// before or after its first call: its reservation follows, and no block
// goes past the new limit (where the kernel would not grow the stack).
class MainThreadLimitLowered : public testing::TestWithParam<const char*> {};

TEST_P(MainThreadLimitLowered, TheReservationFollows) { EXPECT_EQ(RunChild(8u << 20, GetParam()), 0); }

INSTANTIATE_TEST_SUITE_P(Linux, MainThreadLimitLowered, testing::Values("before:262144", "after:262144"),
                         [](const testing::TestParamInfo<const char*>& param_info) {
                           return std::string(param_info.param[0] == 'b' ? "BeforeTheFirstCall" : "AfterTheFirstCall");
                         });

// The limit lowered, a block taken, and the limit raised again: the
// reservation grows back with it.
TEST(MainThreadLimitRestored, TheReservationGrowsBack) { EXPECT_EQ(RunChild(8u << 20, "restored"), 0); }

// The limit lowered after a deep block, by each way a program sets it: the
// next call already follows it, though the fast path could serve it from
// the pages the deep block probed.
class MainThreadLimitLoweredAfterADeepBlock : public testing::TestWithParam<const char*> {};

TEST_P(MainThreadLimitLoweredAfterADeepBlock, TheNextCallFollows) {
  EXPECT_EQ(RunChild(8u << 20, (std::string("deep:") + GetParam()).c_str()), 0);
}

INSTANTIATE_TEST_SUITE_P(Linux, MainThreadLimitLoweredAfterADeepBlock, testing::Values("setrlimit", "prlimit", "thread"),
                         [](const testing::TestParamInfo<const char*>& param_info) {
                           const std::string how = param_info.param;
                           return how == "thread"    ? std::string("BySetrlimitOnAnotherThread")
                                  : how == "prlimit" ? std::string("ByPrlimit")
                                                     : std::string("BySetrlimit");
                         });

// The main thread's stack is measured without opening a file: its first
// call works at the limit of open files and without /proc (and a later call
// after the limit is lifted).
class MainThreadWithoutFiles : public testing::TestWithParam<const char*> {};

TEST_P(MainThreadWithoutFiles, EveryCaseHolds) {
  const int status = RunChild(8u << 20, GetParam());
  if (status == MainThreadChildFromMain::kCannotUnmountProc) GTEST_SKIP() << "no mount namespace of its own";
  EXPECT_EQ(status, 0);
}

INSTANTIATE_TEST_SUITE_P(Linux, MainThreadWithoutFiles, testing::Values("nofile", "noproc"),
                         [](const testing::TestParamInfo<const char*>& param_info) {
                           return std::string(param_info.param[2] == 'f' ? "AtTheDescriptorLimit" : "WithoutProc");
                         });

}  // namespace
