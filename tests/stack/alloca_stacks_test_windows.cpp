// Blocks on every kind of stack a Windows caller can run on: each block lies
// inside the stack, or the call raises rtl::StackOverflow with the
// caller's stack pointer and total unchanged, and the next call works.
//
// The stacks, one table: the main thread's, a std::thread's, a fiber's
// (CreateFiberEx; SwitchToFiber gives the thread environment block the
// fiber's stack fields), and memory of our own that a small routine switches
// to the way a fiber switch does, updating StackBase, StackLimit and
// DeallocationStack (256 KiB, and 64 KiB, the smallest stack Windows gives a
// thread), and a 64 KiB stack declared inside the thread's own (a buffer in
// one of its frames, switched to without touching the thread environment
// block), which bounds the blocks taken on it. Our own memory is laid out like a thread's stack under Wine, which
// commits a thread's whole stack: the reservation's lowest page inaccessible,
// the last guard page above it, StackLimit above that; and a canary page on
// each side outside the stack.
//
// The cases: the largest block that fits (and one byte more), blocks of 1 to
// 128 KiB taken until the error, and a recursion of owners with 3000-byte
// blocks until the error; each until the error a hundred times in a row.
//
// Then a stack switched to without updating the thread environment block, as
// a hand-made context switch might: there the stack must be declared
// (stack::DeclaredStack); blocks are then served within its bounds, and a
// call that is refused (undeclared, or a block that does not fit) ends the
// process, because Windows dispatches no exception through frames outside
// the thread environment block's stack bounds.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "rtl/errors.h"
#include "stack/alloca.h"
#include "stack/declared_stack.h"
#include "stack/stack_record.h"
#include "tests/stack/alloca_harness.h"
#include "tests/stack/run_on_stack_windows.h"

namespace {

constexpr std::uintptr_t kPage = 4096;
// The reservation's last two pages, never committed and the last guard page,
// hold no blocks: the stack's usable low end lies above them.
constexpr std::uintptr_t kLastPages = 2 * kPage;

#define HERE()                                      \
  __extension__({                                   \
    std::uintptr_t here_sp_;                        \
    asm volatile("mov %%rsp, %0" : "=r"(here_sp_)); \
    here_sp_;                                       \
  })

NT_TIB& Tib() { return *reinterpret_cast<NT_TIB*>(NtCurrentTeb()); }
std::uintptr_t StackLimit() { return reinterpret_cast<std::uintptr_t>(Tib().StackLimit); }

// The stack the calling code runs on, as the thread environment block says.
// (Or, for a stack declared in the thread's, its bounds.)
struct Bounds {
  std::uintptr_t low = 0;   // DeallocationStack, the reservation's low end
  std::uintptr_t high = 0;  // StackBase
  bool declared = false;    // a declared stack [low, high)
  // Above a declared stack nested in this one: its top, which no block
  // reaches below, with this stack's margin between.
  std::uintptr_t declared_below = 0;
  // The lowest address a block (with its home area and return slot) may reach.
  std::uintptr_t End() const {
    const std::uintptr_t own = declared ? low + stack::OverflowMargin(high - low)
                                        : low + kLastPages + stack::OverflowMargin(high - low - kLastPages);
    return declared_below != 0 ? std::max(own, declared_below + stack::OverflowMargin(high - low)) : own;
  }
};

// The declared stack the table's body runs on, while it does.
const Bounds* declared_bounds = nullptr;
// The top of a stack declared in the free part of the thread's stack below
// the table's body, while it lives.
std::uintptr_t declared_below_top = 0;

Bounds CurrentBounds() {
  if (declared_bounds != nullptr) return *declared_bounds;
  ULONG_PTR low = 0, high = 0;
  GetCurrentThreadStackLimits(&low, &high);
  Bounds b{low, high};
  b.declared_below = declared_below_top;
  return b;
}

// NewTop for a block of `size` below `top`, and the slot that receives the
// return address, which must not lie below the end.
std::uintptr_t NewTop(std::uintptr_t top, std::uint32_t size) { return (top - size) & ~std::uintptr_t{15}; }
std::uintptr_t ReturnSlot(std::uintptr_t new_top) { return new_top - kHomeArea - 8; }

// Out of line: assigning a string passes five arguments on Windows x64, one
// on the stack, which a block owner must not do.
[[gnu::noinline]] void Remember(std::string& message, const std::exception& e) { message = e.what(); }

std::string Hex(std::uintptr_t address) {
  char text[2 + 16 + 1];
  std::snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(address));
  return text;
}

std::string DoesNotFit(std::uint32_t size, const Bounds& b) {
  return "Stack overflow: a block of " + std::to_string(size) + " bytes at 16-byte alignment does not fit into the " +
         std::to_string(b.high - b.low) +
         (b.declared ? "-byte declared stack at " + Hex(b.low) : std::string("-byte stack reservation of this thread"));
}

// ---------------------------------------------------------------------------
// Running code on a given stack (alloca_test_run_on_stack).

void CallBody(void* body) noexcept { (*static_cast<const std::function<void()>*>(body))(); }

// Memory of our own for a stack of `size` bytes, with a canary page on each
// side. With the thread's layout, the stack's lowest page is inaccessible and
// the next a guard page, as Wine makes a thread's stack.
class OwnStack {
 public:
  OwnStack(std::size_t size, bool thread_layout) : size_(size), thread_layout_(thread_layout) {
    base_ = static_cast<unsigned char*>(
        VirtualAlloc(nullptr, size + 2 * kPage, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    std::memset(base_, kCanary, kPage);
    std::memset(base_ + kPage + size, kCanary, kPage);
    DWORD previous = 0;
    if (thread_layout_) {
      VirtualProtect(base_ + kPage, kPage, PAGE_NOACCESS, &previous);
      VirtualProtect(base_ + 2 * kPage, kPage, PAGE_READWRITE | PAGE_GUARD, &previous);
    }
  }
  ~OwnStack() { VirtualFree(base_, 0, MEM_RELEASE); }
  OwnStack(const OwnStack&) = delete;
  OwnStack& operator=(const OwnStack&) = delete;

  std::uintptr_t Low() const { return reinterpret_cast<std::uintptr_t>(base_) + kPage; }
  std::uintptr_t Top() const { return Low() + size_; }

  // Runs body on this stack, with the thread environment block describing it
  // or not.
  void Run(const std::function<void()>& body, bool update_tib) {
    const SwitchTo to{Top(), thread_layout_ ? Low() + kLastPages : Low(), Low(), update_tib};
    alloca_test_run_on_stack(&to, CallBody, const_cast<std::function<void()>*>(&body));
  }

  // Nothing outside the stack was written, and with the thread's layout, its
  // last two pages were not touched either.
  bool UntouchedOutside() const {
    for (std::size_t i = 0; i < kPage; ++i)
      if (base_[i] != kCanary || base_[kPage + size_ + i] != kCanary) return false;
    if (!thread_layout_) return true;
    return Protection(base_ + kPage) == PAGE_NOACCESS && Protection(base_ + 2 * kPage) == (PAGE_READWRITE | PAGE_GUARD);
  }

 private:
  static constexpr unsigned char kCanary = 0xA5;
  static DWORD Protection(const void* page) {
    MEMORY_BASIC_INFORMATION info{};
    VirtualQuery(page, &info, sizeof info);
    return info.Protect;
  }
  std::size_t size_;
  bool thread_layout_;
  unsigned char* base_;
};

// On a thread's stack, nothing below the end was touched: the page below
// StackLimit is still a guard page, and the last guard page was never reached.
bool RunGuarded(const std::function<void()>& body) {
  body();
  const Bounds b = CurrentBounds();
  MEMORY_BASIC_INFORMATION info{};
  VirtualQuery(reinterpret_cast<void*>(StackLimit() - kPage), &info, sizeof info);
  return StackLimit() >= b.low + kLastPages && info.Protect == (PAGE_READWRITE | PAGE_GUARD);
}

struct StackKind {
  const char* name;
  // Runs body on such a stack; returns whether nothing outside the part of
  // it that blocks may take was touched.
  bool (*run)(const std::function<void()>& body);
  friend void PrintTo(const StackKind& k, std::ostream* out) { *out << k.name; }
};

bool RunOnMainThread(const std::function<void()>& body) { return RunGuarded(body); }

bool RunOnStdThread(const std::function<void()>& body) {
  bool untouched = false;
  std::thread([&] { untouched = RunGuarded(body); }).join();
  return untouched;
}

bool RunOnFiber(const std::function<void()>& body) {
  struct Start {
    const std::function<void()>* body;
    void* caller;
    bool untouched;
  } start{&body, nullptr, false};
  auto fiber_main = [](void* arg) {
    auto* s = static_cast<Start*>(arg);
    s->untouched = RunGuarded(*s->body);
    SwitchToFiber(s->caller);
  };
  const bool converted = !IsThreadAFiber() && ConvertThreadToFiber(nullptr) != nullptr;
  start.caller = GetCurrentFiber();
  if (void* fiber = CreateFiberEx(64 * 1024, 1 << 20, FIBER_FLAG_FLOAT_SWITCH, fiber_main, &start)) {
    SwitchToFiber(fiber);
    DeleteFiber(fiber);
  }
  if (converted) ConvertFiberToThread();
  return start.untouched;
}

template <std::size_t Size>
bool RunOnOwnStack(const std::function<void()>& body) {
  OwnStack stack(Size, true);
  stack.Run(body, true);
  return stack.UntouchedOutside();
}

// A 64 KiB stack that is a buffer in a frame of the thread's own stack,
// with a canary page on each side, switched to without touching the thread
// environment block and declared there: the declared stack, not the
// thread's around it, bounds the blocks (and exceptions are dispatched, the
// frames lying inside the thread's stack).
struct alignas(4096) FrameStack {
  static constexpr std::size_t kSize = 64 * 1024;
  static constexpr unsigned char kCanary = 0x5C;
  unsigned char below[kPage];
  unsigned char stack[kSize];
  unsigned char above[kPage];
  bool Intact() const {
    for (std::size_t i = 0; i < kPage; ++i)
      if (below[i] != kCanary || above[i] != kCanary) return false;
    return true;
  }
};

// What else is declared while the body runs on the stack in the frame:
// nothing; a second stack away from both (never run on), declared after it,
// so that the stack run on is not the thread's most recent declaration; or
// a 16 KiB stack nested at its low end (a coroutine's inside the fiber's,
// never run on), above which the body's blocks stop, with the surrounding
// stack's margin between.
enum class Also { kNothing, kAnotherBeside, kOneNestedBelow };
constexpr std::size_t kNestedSize = 16 * 1024;

[[gnu::noinline]] bool RunDeclaredInThreadStackWith(const std::function<void()>& body, Also also) {
  FrameStack frame;
  std::memset(frame.below, FrameStack::kCanary, kPage);
  std::memset(frame.above, FrameStack::kCanary, kPage);
  std::memset(frame.stack, FrameStack::kCanary, kNestedSize);
  const auto low = reinterpret_cast<std::uintptr_t>(frame.stack);
  Bounds bounds{low, low + FrameStack::kSize, true};
  if (also == Also::kOneNestedBelow) bounds.declared_below = low + kNestedSize;
  OwnStack away(64 * 1024, false);
  struct Start {
    const std::function<void()>* body;
    std::uintptr_t low;
    Also also;
    std::uintptr_t beside;
  } start{&body, low, also, away.Low()};
  const SwitchTo to{bounds.high, 0, 0, 0};
  declared_bounds = &bounds;
  alloca_test_run_on_stack(
      &to,
      [](void* arg) noexcept {
        auto* s = static_cast<Start*>(arg);
        stack::DeclaredStack here(reinterpret_cast<void*>(s->low), FrameStack::kSize);
        if (s->also == Also::kNothing) return (*s->body)();
        const std::uintptr_t other_low = s->also == Also::kAnotherBeside ? s->beside : s->low;
        stack::DeclaredStack other(reinterpret_cast<void*>(other_low),
                                   s->also == Also::kAnotherBeside ? 64 * 1024 : kNestedSize);
        (*s->body)();
      },
      &start);
  declared_bounds = nullptr;
  for (std::size_t i = 0; i < kNestedSize && also == Also::kOneNestedBelow; ++i)
    if (frame.stack[i] != FrameStack::kCanary) return false;
  return frame.Intact() && away.UntouchedOutside();
}

bool RunDeclaredInThreadStack(const std::function<void()>& body) {
  return RunDeclaredInThreadStackWith(body, Also::kNothing);
}
bool RunDeclaredInThreadStackBesideAnother(const std::function<void()>& body) {
  return RunDeclaredInThreadStackWith(body, Also::kAnotherBeside);
}
bool RunDeclaredInThreadStackAboveANestedOne(const std::function<void()>& body) {
  return RunDeclaredInThreadStackWith(body, Also::kOneNestedBelow);
}

// The thread's own stack while a declaration lives elsewhere: the
// declarations that lie out of a call's reach leave its bounds as they are
// without them, those within reach bound it.

// Memory of our own that a 64 KiB stack is declared over, with a canary
// page on each side; never run on, so nothing there may change.
struct AwayStack {
  static constexpr std::size_t kSize = 64 * 1024;
  OwnStack memory{kSize, false};
  bool Intact() const { return memory.UntouchedOutside() && Untouched(); }
  bool Untouched() const {
    const auto* p = reinterpret_cast<const unsigned char*>(memory.Low());
    for (std::size_t i = 0; i < kSize; ++i)
      if (p[i] != 0) return false;
    return true;
  }
};

// Another thread holds a declaration while the body runs on the main
// thread's stack.
bool RunWhileAnotherThreadDeclares(const std::function<void()>& body) {
  AwayStack away;
  HANDLE declared = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread other([&] {
    stack::DeclaredStack elsewhere(reinterpret_cast<void*>(away.memory.Low()), AwayStack::kSize);
    SetEvent(declared);
    WaitForSingleObject(done, INFINITE);
  });
  WaitForSingleObject(declared, INFINITE);
  const bool untouched = RunGuarded(body);
  SetEvent(done);
  other.join();
  CloseHandle(declared);
  CloseHandle(done);
  return untouched && away.Intact();
}

// This thread holds a declaration of memory away from its stack (a fiber it
// switches to by hand, say) while the body runs on its own stack.
bool RunWithAStackDeclaredAway(const std::function<void()>& body) {
  AwayStack away;
  stack::DeclaredStack elsewhere(reinterpret_cast<void*>(away.memory.Low()), AwayStack::kSize);
  return RunGuarded(body) && away.Intact();
}

// A 64 KiB stack declared in a frame above the body's (a buffer the body
// does not run on): the body's blocks go down, away from it.
[[gnu::noinline]] bool RunBelowADeclaredStack(const std::function<void()>& body) {
  FrameStack frame;
  std::memset(&frame, FrameStack::kCanary, sizeof frame);
  stack::DeclaredStack above(frame.stack, FrameStack::kSize);
  const bool untouched = RunGuarded(body);
  for (unsigned char c : frame.stack)
    if (c != FrameStack::kCanary) return false;
  return untouched && frame.Intact();
}

// A 64 KiB stack declared 512 KiB below the body, in the free part of the
// thread's stack: the body's blocks stop above it, with the thread's margin
// between, and its pages are never touched.
[[gnu::noinline]] bool RunAboveADeclaredStack(const std::function<void()>& body) {
  const std::uintptr_t low = (HERE() - 512 * 1024) & ~(kPage - 1);
  bool untouched = false;
  {
    stack::DeclaredStack below(reinterpret_cast<void*>(low), FrameStack::kSize);
    declared_below_top = low + FrameStack::kSize;
    untouched = RunGuarded(body);
    declared_below_top = 0;
  }
  return untouched;
}

const StackKind kStackKinds[] = {
    {"MainThread", RunOnMainThread},
    {"StdThread", RunOnStdThread},
    {"Fiber", RunOnFiber},
    {"OwnStack256KiB", RunOnOwnStack<256 * 1024>},
    {"OwnStack64KiB", RunOnOwnStack<64 * 1024>},
    {"DeclaredInThreadStack", RunDeclaredInThreadStack},
    {"DeclaredInThreadStackBesideAnother", RunDeclaredInThreadStackBesideAnother},
    {"DeclaredInThreadStackAboveANestedOne", RunDeclaredInThreadStackAboveANestedOne},
    {"MainThreadWhileAnotherThreadDeclares", RunWhileAnotherThreadDeclares},
    {"MainThreadWithAStackDeclaredAway", RunWithAStackDeclaredAway},
    {"MainThreadBelowADeclaredStack", RunBelowADeclaredStack},
    {"MainThreadAboveADeclaredStack", RunAboveADeclaredStack},
};

// ---------------------------------------------------------------------------
// The owners.

constexpr int kRounds = 100;

// The largest block that fits: its return slot 8 bytes above the end; one
// byte more puts that slot 8 bytes below.
struct Fit {
  std::uintptr_t end = 0;
  std::uint32_t extra = 0;
  std::uintptr_t top = 0, block = 0, after = 0;
  std::uint32_t size = 0, total = 0;
  bool refused = false;
};

ALLOCA_OWNER void TakeAllThatFits(Fit& f) {
  ALLOCA_FRAME();
  std::uint32_t total = 0;
  f.top = HERE();
  f.size = static_cast<std::uint32_t>(f.top - f.end - kHomeArea - 16) + f.extra;
  try {
    auto* p = static_cast<volatile char*>(stack::_alloca(f.size, 16, &total));
    p[0] = 1;
    p[f.size - 1] = 1;
    f.block = reinterpret_cast<std::uintptr_t>(p);
  } catch (const rtl::StackOverflow&) {
    f.refused = true;
  }
  f.after = HERE();
  f.total = total;
}

// Blocks of `size` bytes until the error; then the release, and the first
// block again (when one fitted at all).
struct Filling {
  std::uintptr_t start = 0, lowest = 0;
  int blocks = 0;
  bool refused = false;
  std::uintptr_t before = 0, after = 0;  // the stack pointer before the refused call and in its handler
  std::uint32_t total_before = 0, total_after = 0;
  std::string message;
  std::uintptr_t released = 0, again = 0;
  std::uint32_t total_released = 0;
};

ALLOCA_OWNER void FillUntilRefused(Filling& f, std::uint32_t size) {
  ALLOCA_FRAME();
  std::uint32_t total = 0;
  f.start = HERE();
  for (;;) {
    const std::uintptr_t before = HERE();
    const std::uint32_t total_before = total;
    try {
      auto* p = static_cast<volatile char*>(stack::_alloca(size, 16, &total));
      p[0] = 1;
      p[size - 1] = 1;
      f.lowest = reinterpret_cast<std::uintptr_t>(p);
      ++f.blocks;
    } catch (const rtl::StackOverflow& e) {
      f.after = HERE();
      f.refused = true;
      f.before = before;
      f.total_before = total_before;
      f.total_after = total;
      Remember(f.message, e);
      break;
    }
  }
  stack::_alloca_release(&total);
  f.released = HERE();
  f.total_released = total;
  if (f.blocks == 0) return;  // not even one fits
  auto* p = static_cast<volatile char*>(stack::_alloca(size, 16, &total));
  p[0] = 2;
  p[size - 1] = 2;
  f.again = reinterpret_cast<std::uintptr_t>(p);
}

// Owners that each take a 3000-byte block and call the next, until the error.
constexpr std::uint32_t kLevelBlock = 3000;

struct Recursion {
  std::uint32_t total = 0;  // of every level's blocks
  int levels = 0;
  std::uintptr_t lowest = 0;
  bool refused = false;
  int refused_at = -1;
  std::uintptr_t before = 0, after = 0;
  std::uint32_t total_before = 0, total_after = 0;
  std::string message;
};

// Each level calls the next until the allocator refuses a block: the
// recursion ends by that exception, which the compiler does not see.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winfinite-recursion"
ALLOCA_OWNER void Descend(Recursion& r, int level) {
  ALLOCA_FRAME();
  const std::uintptr_t before = HERE();
  const std::uint32_t total_before = r.total;
  void* block = nullptr;
  try {
    block = stack::_alloca(kLevelBlock, 16, &r.total);
  } catch (const rtl::StackOverflow&) {
    r.after = HERE();
    r.refused_at = level;
    r.before = before;
    r.total_before = total_before;
    r.total_after = r.total;
    throw;
  }
  auto* p = static_cast<volatile char*>(block);
  p[0] = 1;
  p[kLevelBlock - 1] = 1;
  r.lowest = reinterpret_cast<std::uintptr_t>(block);
  r.levels = level + 1;
  Descend(r, level + 1);
  asm volatile("" ::: "memory");  // not a tail call: this level's block must stay
}
#pragma GCC diagnostic pop

void RecurseUntilRefused(Recursion& r) {
  try {
    Descend(r, 0);
  } catch (const rtl::StackOverflow& e) {
    r.refused = true;
    Remember(r.message, e);
  }
}

// ---------------------------------------------------------------------------
// The table: stack kinds x what is asked of them.

struct Request {
  const char* name;
  std::uint32_t block;  // the block size for a filling; 0: a recursion of owners
  friend void PrintTo(const Request& r, std::ostream* out) { *out << r.name; }
};

const Request kRequests[] = {
    {"Blocks1KiB", 1024},       {"Blocks3KiB", 3 * 1024},     {"Blocks4KiB", 4 * 1024},
    {"Blocks32KiB", 32 * 1024}, {"Blocks48KiB", 48 * 1024},   {"Blocks60KiB", 60 * 1024},
    {"Blocks64KiB", 64 * 1024}, {"Blocks68KiB", 68 * 1024},   {"Blocks72KiB", 72 * 1024},
    {"Blocks96KiB", 96 * 1024}, {"Blocks128KiB", 128 * 1024}, {"RecursionOf3000ByteBlocks", 0},
};

class Stacks : public testing::TestWithParam<std::tuple<StackKind, Request>> {};

TEST_P(Stacks, EveryBlockInsideTheStackOrTheErrorWithNothingChanged) {
  const StackKind& kind = std::get<0>(GetParam());
  const std::uint32_t size = std::get<1>(GetParam()).block;
  Bounds bounds;
  std::vector<Filling> fillings(size != 0 ? kRounds : 0);
  std::vector<Recursion> recursions(size == 0 ? kRounds : 0);
  const bool untouched = kind.run([&] {
    bounds = CurrentBounds();
    for (Filling& f : fillings) FillUntilRefused(f, size);
    for (Recursion& r : recursions) RecurseUntilRefused(r);
  });
  EXPECT_TRUE(untouched) << "something below the end of the stack was touched";
  const std::uintptr_t end = bounds.End();
  ASSERT_LT(end, bounds.high);

  for (int round = 0; round < kRounds && size != 0; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const Filling& f = fillings[round];
    ASSERT_TRUE(f.refused);
    EXPECT_EQ(f.blocks, fillings[0].blocks);
    EXPECT_EQ(f.message, DoesNotFit(size, bounds));
    // Raised with nothing changed, and only because the block did not fit.
    EXPECT_EQ(f.after, f.before);
    EXPECT_EQ(f.total_after, f.total_before);
    EXPECT_LT(ReturnSlot(NewTop(f.before, size)), end);
    if (f.blocks > 0) {
      EXPECT_GE(ReturnSlot(f.lowest), end) << "a block below the end of the stack";
      EXPECT_EQ(f.before, f.lowest - kHomeArea);
    } else {
      EXPECT_EQ(f.before, f.start);
    }
    // The release gives everything back, and the next call works.
    EXPECT_EQ(f.released, f.start);
    EXPECT_EQ(f.total_released, 0u);
    if (f.blocks > 0) {
      EXPECT_EQ(f.again, NewTop(f.start, size));
    }
  }
  for (int round = 0; round < kRounds && size == 0; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const Recursion& r = recursions[round];
    ASSERT_TRUE(r.refused);
    EXPECT_GT(r.levels, 0);
    EXPECT_EQ(r.levels, recursions[0].levels);
    EXPECT_EQ(r.refused_at, r.levels);
    EXPECT_EQ(r.message, DoesNotFit(kLevelBlock, bounds));
    EXPECT_EQ(r.after, r.before);
    EXPECT_EQ(r.total_after, r.total_before);
    EXPECT_EQ(r.total_before, static_cast<std::uint32_t>(r.levels) * (3008 + kHomeArea));
    EXPECT_LT(ReturnSlot(NewTop(r.before, kLevelBlock)), end);
    EXPECT_GE(ReturnSlot(r.lowest), end) << "a block below the end of the stack";
  }
}

INSTANTIATE_TEST_SUITE_P(Alloca, Stacks, testing::Combine(testing::ValuesIn(kStackKinds), testing::ValuesIn(kRequests)),
                         [](const testing::TestParamInfo<std::tuple<StackKind, Request>>& param_info) {
                           return std::string(std::get<0>(param_info.param).name) + "_" +
                                  std::get<1>(param_info.param).name;
                         });

class StackBounds : public testing::TestWithParam<StackKind> {};

TEST_P(StackBounds, TheLargestBlockThatFitsIsServedAndOneByteMoreIsRefused) {
  const StackKind& kind = GetParam();
  Fit fits, one_more;
  Bounds bounds;
  const bool untouched = kind.run([&] {
    bounds = CurrentBounds();
    fits.end = one_more.end = bounds.End();
    one_more.extra = 1;
    TakeAllThatFits(fits);
    TakeAllThatFits(one_more);
  });
  EXPECT_TRUE(untouched);
  EXPECT_FALSE(fits.refused);
  EXPECT_EQ(ReturnSlot(fits.block), fits.end + 8);
  EXPECT_EQ(fits.after, fits.block - kHomeArea);
  EXPECT_EQ(fits.total, fits.size + kHomeArea);
  EXPECT_TRUE(one_more.refused);
  EXPECT_EQ(one_more.after, one_more.top);
  EXPECT_EQ(one_more.total, 0u);
}

INSTANTIATE_TEST_SUITE_P(Alloca, StackBounds, testing::ValuesIn(kStackKinds),
                         [](const testing::TestParamInfo<StackKind>& param_info) {
                           return std::string(param_info.param.name);
                         });

// ---------------------------------------------------------------------------
// A stack the thread environment block does not describe.

constexpr std::size_t kSwitchedSize = 256 * 1024;

// Blocks of 4 KiB while the next one fits, then the largest block that fits:
// each inside the declared stack, above its end.
struct Declared {
  std::uintptr_t end = 0, committed = 0, start = 0;
  int blocks = 0;
  std::uintptr_t lowest = 0, last = 0, after = 0;
  std::uint32_t total = 0;
};

ALLOCA_OWNER void FillDeclared(Declared& d) {
  ALLOCA_FRAME();
  std::uint32_t total = 0;
  d.start = HERE();
  while (ReturnSlot(NewTop(HERE(), 4096)) >= d.end) {
    auto* p = static_cast<volatile char*>(stack::_alloca(4096, 16, &total));
    p[0] = 1;
    p[4095] = 1;
    d.lowest = reinterpret_cast<std::uintptr_t>(p);
    ++d.blocks;
  }
  const auto size = static_cast<std::uint32_t>(HERE() - d.end - kHomeArea - 16);
  auto* p = static_cast<volatile char*>(stack::_alloca(size, 16, &total));
  p[0] = 1;
  d.last = reinterpret_cast<std::uintptr_t>(p);
  d.after = HERE();
  d.total = total;
}

TEST(AllocaDeclaredStack, ServesBlocksDownToItsEndAndNothingOutside) {
  OwnStack memory(kSwitchedSize, false);
  Declared d;
  memory.Run(
      [&] {
        stack::DeclaredStack declared(reinterpret_cast<void*>(memory.Low()), kSwitchedSize);
        d.end = declared.Record().end;
        FillDeclared(d);
        d.committed = declared.Record().committed;
      },
      false);
  EXPECT_TRUE(memory.UntouchedOutside());
  EXPECT_EQ(d.end, memory.Low() + stack::OverflowMargin(kSwitchedSize));
  EXPECT_GT(d.blocks, 40);
  EXPECT_GE(ReturnSlot(d.lowest), d.end);
  EXPECT_EQ(ReturnSlot(d.last), d.end + 8);
  EXPECT_EQ(d.after, d.last - kHomeArea);
  EXPECT_EQ(d.total, d.start - d.after);
  EXPECT_EQ(d.committed, ReturnSlot(d.last) & ~(kPage - 1)) << "the committed limit follows the lowest probe";
}

// The registers a call keeps on a declared stack, where _alloca looks the
// stack up in C++ code: the callee-saved ones and every vector register.
TEST(AllocaDeclaredStack, CallsKeepEveryRegister) {
  OwnStack memory(kSwitchedSize, false);
  std::mt19937_64 rng(7);
  std::uint32_t total = 3;
  HarnessCall call{};
  call.size = 40000;
  call.alignment = 32;
  call.total = &total;
  call.top_offset = 0x118;
  for (auto& r : call.saved) r = rng();
  for (auto& v : call.ymm)
    for (auto& b : v) b = static_cast<std::uint8_t>(rng());
  HarnessResult result{};
  memory.Run(
      [&] {
        stack::DeclaredStack declared(reinterpret_cast<void*>(memory.Low()), kSwitchedSize);
        alloca_harness(&call, &result);
      },
      false);
  EXPECT_TRUE(memory.UntouchedOutside());
  EXPECT_GT(result.top, memory.Low());
  EXPECT_LT(result.top, memory.Top());
  EXPECT_EQ(result.result, (result.top - 40000) & ~std::uint64_t{31});
  EXPECT_EQ(result.rsp_after, result.result - kHomeArea);
  EXPECT_EQ(total, 3 + result.top - result.result + kHomeArea);
  for (int i = 0; i < kSavedRegisters; ++i) EXPECT_EQ(result.saved[i], call.saved[i]) << "callee-saved register " << i;
  for (int i = 0; i < 16; ++i) EXPECT_EQ(0, std::memcmp(result.ymm[i], call.ymm[i], 32)) << "ymm" << i;
}

// A refusal there: the error is raised, and the system, which cannot
// dispatch it through frames outside the thread's stack, ends the process
// with the C++ exception's code instead of letting a block outside any known
// stack be used.
constexpr int kCxxExceptionCode = 0x20474343;

ALLOCA_OWNER void TakeABlock(std::uint32_t size) {
  ALLOCA_FRAME();
  auto* p = static_cast<volatile char*>(stack::_alloca(size, 16, nullptr));
  p[0] = 1;
}

struct Refusal {
  const char* name;
  void (*body)(const OwnStack& memory);
  friend void PrintTo(const Refusal& r, std::ostream* out) { *out << r.name; }
};

const Refusal kRefusals[] = {
    {"Undeclared", [](const OwnStack&) { TakeABlock(64); }},
    {"DeclaredOneByteMoreThanFits",
     [](const OwnStack& memory) {
       stack::DeclaredStack declared(reinterpret_cast<void*>(memory.Low()), kSwitchedSize);
       Fit one_more;
       one_more.end = declared.Record().end;
       one_more.extra = 1;
       TakeAllThatFits(one_more);
     }},
    {"DeclarationEnded",
     [](const OwnStack& memory) {
       { stack::DeclaredStack declared(reinterpret_cast<void*>(memory.Low()), kSwitchedSize); }
       TakeABlock(64);
     }},
};

class Refused : public testing::TestWithParam<Refusal> {};

TEST_P(Refused, EndsTheProcessWithTheErrorInsteadOfServingABlock) {
  const Refusal& refusal = GetParam();
  EXPECT_EXIT(
      {
        OwnStack memory(kSwitchedSize, false);
        memory.Run([&] { refusal.body(memory); }, false);
        std::exit(0);
      },
      [](int code) { return code == kCxxExceptionCode; }, "");
}

INSTANTIATE_TEST_SUITE_P(AllocaDeclaredStack, Refused, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<Refusal>& param_info) {
                           return std::string(param_info.param.name);
                         });

}  // namespace

namespace {

// A stack declared in the free part of the thread's stack, below the stack
// pointer: the thread's blocks stop above it, with the thread's margin
// between, and the call that would reach further is refused with nothing
// changed.
TEST(AllocaDeclaredStack, TheThreadsBlocksStopAboveADeclaredStackBelowThem) {
  Filling f;
  std::uintptr_t barrier = 0;
  std::thread([&] {
    const Bounds thread = CurrentBounds();
    const std::uintptr_t low = (HERE() - 512 * 1024) & ~(kPage - 1);
    stack::DeclaredStack below(reinterpret_cast<void*>(low), 64 * 1024);
    barrier = low + 64 * 1024 + stack::OverflowMargin(thread.high - thread.low);
    FillUntilRefused(f, 4096);
  }).join();
  ASSERT_TRUE(f.refused);
  ASSERT_GT(f.blocks, 0);
  EXPECT_GE(ReturnSlot(f.lowest), barrier) << "a block reached into the declared stack or its margin";
  EXPECT_LT(ReturnSlot(NewTop(f.before, 4096)), barrier) << "refused before the declared stack was near";
  EXPECT_EQ(f.after, f.before);
  EXPECT_EQ(f.total_after, f.total_before);
  EXPECT_EQ(f.released, f.start);
}

}  // namespace
