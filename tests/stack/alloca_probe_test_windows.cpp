// Page probing and stack overflow on Windows: the pages below the thread's
// committed limit (StackLimit of NT_TIB) are touched once each, highest
// first, down to the slot that receives the return address, before the stack
// pointer moves; the guard page commits them one at a time; a block that does
// not fit is refused with rtl::StackOverflow before any page is
// touched, so the guard page stays where it was.
//
// Wine commits a thread's whole stack when it creates it (StackLimit starts
// two pages above the end of the reservation), so these tests arrange the
// layout of a Windows stack themselves on a thread of their own: a run of
// decommitted pages below a chosen limit, with or without a guard page
// between.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "faults/faults.h"
#include "rtl/errors.h"
#include "stack/alloca.h"
#include "tests/stack/alloca_harness.h"

namespace {

constexpr std::uintptr_t kPage = 4096;

// The stack overflow reaches the allocator's callers as an exception.
[[maybe_unused]] const bool kFaultHandlersInstalled = (faults::InstallFaultHandlers(), true);

NT_TIB& Tib() { return *reinterpret_cast<NT_TIB*>(NtCurrentTeb()); }
std::uintptr_t StackLimit() { return reinterpret_cast<std::uintptr_t>(Tib().StackLimit); }

#define HERE()                                      \
  __extension__({                                   \
    std::uintptr_t here_sp_;                        \
    asm volatile("mov %%rsp, %0" : "=r"(here_sp_)); \
    here_sp_;                                       \
  })

// Runs `body` on a new thread with a stack reservation of `reserve` bytes.
void RunOnThread(std::size_t reserve, const std::function<void()>& body) {
  auto start = [](void* arg) -> DWORD {
    (*static_cast<const std::function<void()>*>(arg))();
    return 0;
  };
  HANDLE thread = CreateThread(nullptr, reserve, start, const_cast<std::function<void()>*>(&body),
                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  ASSERT_NE(thread, nullptr);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
}

// ---------------------------------------------------------------------------
// Probing. A vectored handler, called before the platform's, logs every
// access violation in the decommitted run (the address, and the stack
// pointer of the faulting instruction) and commits the page.

struct Fault {
  std::uintptr_t address, rsp;
  bool operator==(const Fault&) const = default;
};
constexpr std::size_t kMaxFaults = 64;
Fault g_faults[kMaxFaults];  // no allocation in the handler
std::size_t g_fault_count;
std::uintptr_t g_low, g_high;

LONG CALLBACK CommitAndLog(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD& record = *info->ExceptionRecord;
  if (record.ExceptionCode != EXCEPTION_ACCESS_VIOLATION && record.ExceptionCode != STATUS_GUARD_PAGE_VIOLATION)
    return EXCEPTION_CONTINUE_SEARCH;
  const std::uintptr_t address = record.ExceptionInformation[1];
  if (address < g_low || address >= g_high) return EXCEPTION_CONTINUE_SEARCH;
  if (g_fault_count < kMaxFaults) g_faults[g_fault_count++] = {address, info->ContextRecord->Rsp};
  if (!VirtualAlloc(reinterpret_cast<void*>(address & ~(kPage - 1)), kPage, MEM_COMMIT, PAGE_READWRITE))
    return EXCEPTION_CONTINUE_SEARCH;
  return EXCEPTION_CONTINUE_EXECUTION;
}

ALLOCA_OWNER std::uintptr_t Allocate(std::uint32_t size) {
  ALLOCA_FRAME();
  return reinterpret_cast<std::uintptr_t>(stack::_alloca(size, 16, nullptr));
}

// A block whose address is `new_top` (a multiple of 16 below the caller).
ALLOCA_OWNER std::uintptr_t AllocateDownTo(std::uintptr_t new_top) {
  ALLOCA_FRAME();
  const std::uintptr_t top = HERE();  // the stack pointer at the call below
  return reinterpret_cast<std::uintptr_t>(stack::_alloca(static_cast<std::uint32_t>(top - new_top), 16, nullptr));
}

struct PageState {
  DWORD state, protect;
  bool operator==(const PageState&) const = default;
};

PageState StateOf(std::uintptr_t page) {
  MEMORY_BASIC_INFORMATION info{};
  VirtualQuery(reinterpret_cast<void*>(page), &info, sizeof info);
  return {info.State, info.State == MEM_COMMIT ? info.Protect : 0};
}

struct Layout {
  const char* name;
  bool guard_page;       // a guard page just below the limit, decommitted pages below it
  std::int64_t new_top;  // > 0: the block at limit + new_top; else a block of 40000 bytes
                         // (at limit + kHomeArea: the home area at the limit, the return slot below it)
};
void PrintTo(const Layout& l, std::ostream* os) { *os << l.name; }

struct Observed {
  std::uintptr_t limit = 0, block = 0, second_block = 0, limit_after = 0;
  std::vector<Fault> faults;
  std::size_t faults_of_second = 0;
  std::vector<PageState> pages;  // from the page below the limit down to two below the lowest probed
};

// The layout of a Windows stack on the calling thread, for as long as the
// object lives: StackLimit four pages below the caller's frame (room for the
// frames of the test and for dispatching the faults), and below it a guard
// page or not, then decommitted pages, whose faults CommitAndLog records.
class ArrangedLimit {
 public:
  explicit ArrangedLimit(bool guard_page)
      : saved_limit_(StackLimit()),
        limit_((reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) & ~(kPage - 1)) - 4 * kPage) {
    g_low = limit_ - 32 * kPage;
    g_high = limit_;
    g_fault_count = 0;
    handler_ = AddVectoredExceptionHandler(1, CommitAndLog);
    VirtualFree(reinterpret_cast<void*>(g_low), g_high - g_low, MEM_DECOMMIT);
    if (guard_page)
      VirtualAlloc(reinterpret_cast<void*>(limit_ - kPage), kPage, MEM_COMMIT, PAGE_READWRITE | PAGE_GUARD);
    Tib().StackLimit = reinterpret_cast<void*>(limit_);
  }
  ~ArrangedLimit() {
    RemoveVectoredExceptionHandler(handler_);
    VirtualAlloc(reinterpret_cast<void*>(g_low), g_high - g_low, MEM_COMMIT, PAGE_READWRITE);
    DWORD previous;
    VirtualProtect(reinterpret_cast<void*>(g_low), g_high - g_low, PAGE_READWRITE, &previous);
    Tib().StackLimit = reinterpret_cast<void*>(saved_limit_);
  }
  ArrangedLimit(const ArrangedLimit&) = delete;
  ArrangedLimit& operator=(const ArrangedLimit&) = delete;

  std::uintptr_t Limit() const { return limit_; }

 private:
  std::uintptr_t saved_limit_, limit_;
  PVOID handler_;
};

Observed ProbeAcross(const Layout& layout) {
  Observed o;
  RunOnThread(1 << 20, [&] {
    const ArrangedLimit arranged(layout.guard_page);
    const std::uintptr_t limit = arranged.Limit();
    o.limit = limit;
    o.block = layout.new_top > 0 ? AllocateDownTo(limit + layout.new_top) : Allocate(40000);
    o.limit_after = StackLimit();
    o.faults.assign(g_faults, g_faults + g_fault_count);
    o.second_block = Allocate(100);  // inside what is committed now
    o.faults_of_second = g_fault_count - o.faults.size();
    const std::uintptr_t lowest = (o.block - kHomeArea - 8) & ~(kPage - 1);
    for (std::uintptr_t p = limit - kPage; p + 3 * kPage > lowest; p -= kPage) o.pages.push_back(StateOf(p));
  });
  return o;
}

class Probe : public testing::TestWithParam<Layout> {};

TEST_P(Probe, TouchesEachPageOnceHighestFirstBeforeTheStackPointerMoves) {
  const Layout& layout = GetParam();
  const Observed o = ProbeAcross(layout);
  // Down to the page of the return-address slot, below the home area.
  const std::uintptr_t lowest = (o.block - kHomeArea - 8) & ~(kPage - 1);
  std::vector<std::uintptr_t> pages;
  for (std::uintptr_t p = o.limit - kPage; p >= lowest; p -= kPage) pages.push_back(p);
  ASSERT_GE(pages.size(), 1u);
  if (layout.new_top > 0) {
    EXPECT_EQ(o.block, o.limit + layout.new_top);
    EXPECT_EQ(pages.size(), 1u) << "the block lies above the limit; only its home area and return slot do not";
  } else {
    EXPECT_GE(pages.size(), 5u);
  }
  EXPECT_NE(o.second_block, 0u);
  EXPECT_EQ(o.faults_of_second, 0u);

  if (layout.guard_page) {
    // The system committed the pages one at a time through its guard page:
    // a page touched out of turn would have been an access violation.
    EXPECT_TRUE(o.faults.empty()) << "first stray fault at " << std::hex << o.faults[0].address;
    EXPECT_EQ(o.limit_after, lowest) << "StackLimit follows the guard page down";
    std::vector<PageState> expected(pages.size(), PageState{MEM_COMMIT, PAGE_READWRITE});
    expected.push_back({MEM_COMMIT, PAGE_READWRITE | PAGE_GUARD});  // the new guard page
    expected.push_back({MEM_RESERVE, 0});                           // untouched
    EXPECT_EQ(o.pages, expected);
  } else {
    // Each page faulted once, at its lowest byte, highest page first, while
    // the stack pointer was still at its entry value, above the limit.
    std::vector<Fault> expected;
    for (std::uintptr_t p : pages) expected.push_back({p, 0});
    std::vector<Fault> seen = o.faults;
    for (Fault& f : seen) {
      EXPECT_GT(f.rsp, o.limit) << "fault at " << std::hex << f.address << " after the stack pointer moved";
      f.rsp = 0;
    }
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(o.limit_after, o.limit) << "no guard page: StackLimit stays";
  }
}

INSTANTIATE_TEST_SUITE_P(
    AllocaProbe, Probe,
    testing::Values(Layout{"GuardPageCommitsEachPage", true, 0}, Layout{"DecommittedPagesFaultInOrder", false, 0},
                    Layout{"HomeAreaBelowTheLimitIsProbed", false, static_cast<std::int64_t>(kHomeArea)}),
    [](const testing::TestParamInfo<Layout>& param_info) { return std::string(param_info.param.name); });

// ---------------------------------------------------------------------------
// Overflow at the end of a thread's reservation.

struct Overflows {
  int raised = 0;
  std::uintptr_t before = 0, after = 0;
  std::uint32_t total = 0;
  bool next_works = false;
  std::string message;
  // Once every call has been refused, before the next block:
  std::size_t faults_of_refusals = 0;  // logged by CommitAndLog, when it is installed
  std::uintptr_t limit_after_refusals = 0;
  PageState guard_after_refusals{};  // of the page below StackLimit
};

// Out of line: assigning a string passes five arguments on Windows x64, one
// on the stack, which a block owner must not do.
[[gnu::noinline]] void Remember(std::string& message, const std::exception& e) { message = e.what(); }

ALLOCA_OWNER void OverflowRepeatedly(Overflows& o, std::uint32_t size, int times) {
  ALLOCA_FRAME();
  std::uint32_t total = 5;
  o.before = HERE();
  for (int i = 0; i < times; ++i) {
    try {
      stack::_alloca(size, 16, &total);
    } catch (const rtl::StackOverflow& e) {
      if (o.raised++ == 0) Remember(o.message, e);
    }
  }
  o.after = HERE();
  o.total = total;
  o.faults_of_refusals = g_fault_count;
  o.limit_after_refusals = StackLimit();
  o.guard_after_refusals = StateOf(o.limit_after_refusals - kPage);
  auto* p = static_cast<volatile char*>(stack::_alloca(64 * 1024, 16, &total));
  p[0] = 1;
  p[64 * 1024 - 1] = 2;
  o.next_works = total == 5 + 64 * 1024 + kHomeArea;
}

TEST(AllocaOverflow, PastTheReservationRaisesBeforeAnyPageIsProbed) {
  Overflows o;
  std::uintptr_t limit = 0;
  RunOnThread(1 << 20, [&] {
    const ArrangedLimit arranged(true);
    limit = arranged.Limit();
    OverflowRepeatedly(o, 4u << 20, 100);
  });
  EXPECT_EQ(o.raised, 100);
  EXPECT_EQ(o.after, o.before);
  EXPECT_EQ(o.total, 5u);
  EXPECT_TRUE(o.next_works);
  EXPECT_EQ(o.message.rfind("Stack overflow: a block of 4194304 bytes at 16-byte alignment does not fit", 0), 0u)
      << o.message;
  EXPECT_EQ(o.faults_of_refusals, 0u) << "a page beyond the guard page was touched";
  EXPECT_EQ(o.limit_after_refusals, limit);
  EXPECT_EQ(o.guard_after_refusals, (PageState{MEM_COMMIT, PAGE_READWRITE | PAGE_GUARD}))
      << "the guard page below StackLimit was touched";
}

TEST(AllocaOverflow, SizeAboveTheStackPointerRaisesWithNothingChanged) {
  Overflows o;
  std::uintptr_t top = 0;
  RunOnThread(1 << 20, [&] {
    top = reinterpret_cast<std::uintptr_t>(Tib().StackBase);
    if (top < 0xFFFFFFFFu) OverflowRepeatedly(o, 0xFFFFFFFFu, 100);
  });
  if (top >= 0xFFFFFFFFu) GTEST_SKIP() << "the system placed the thread's stack above 4 GiB";
  EXPECT_EQ(o.raised, 100);
  EXPECT_EQ(o.after, o.before);
  EXPECT_EQ(o.total, 5u);
  EXPECT_TRUE(o.next_works);
}

}  // namespace
