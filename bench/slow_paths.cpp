// The allocator's slow paths, each against the path it should cost about as
// much as, in one run (tools/bench_report.py pairs them, with their goals):
//
//   slow/<system>/new_page          a 4096-byte block one page below the
//                                   committed limit, the page resident
//   slow/<system>/same_page         the same calls again, the pages probed
//   slow/linux/signal_stack         a call in a handler on the signal stack
//   slow/linux/thread_stack         the same call on the thread's stack
//   slow/<system>/ping_pong_calls   two declared fibers switching to each
//                                   other, a call on each side
//   slow/<system>/ping_pong         the same switches without the calls
//   slow/<system>/first_call        a new thread's first call
//   slow/<system>/later_call        a new thread's third call
//   slow/<system>/declared_none     a call on the thread's own stack, nothing
//                                   declared anywhere
//   slow/<system>/declared_elsewhere     ... while another thread holds a
//                                   declaration
//   slow/<system>/declared_away     ... while this thread holds one of memory
//                                   away from its stack
//   slow/linux/stack_limit_set      the main thread's call right after
//                                   setrlimit set its stack limit (to the
//                                   same value), which the call follows
//   slow/linux/other_limit_set      the same after setrlimit set another
//                                   limit (the open files')
//   slow/linux/main_after_signal    the main thread's call right after a
//                                   signal was delivered to it
//   slow/linux/main_first_call      the main thread's first call, in a fresh
//                                   process each (bench/first_call_main.cpp)
//   slow/linux/main_maps_read       reading that process's memory map whole
//
// Every figure is the time of one call (one round trip for the ping-pong),
// the clock's own cost included alike in both figures of a pair. Each call
// is one of bench/contenders.h's owners: `alloca_release` with a 32-byte
// block, except where the block's size is the point.
//
// Linux: Google Benchmark, every iteration one sample of a case, timed by
// hand (the set-up of a sample, a thread or a pair of fibers, stays out of
// the time). Windows: the small interleaved loop of bench/alloca_loop.cpp
// (rounds of every case in a shuffled order, medians), run under Wine,
// written in the same JSON shape (bench/loop_results.h).
//
//   slow_paths [Google Benchmark options]   (Linux)
//   slow_paths [OUT.json]                   (Windows)
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "bench/contenders.h"
#include "bench/loop_results.h"
#include "stack/alloca.h"
#include "stack/declared_stack.h"

extern "C" void bench_switch(void** save, void* load);
extern "C" void bench_fiber_start();

#if !defined(_WIN32)
extern char** environ;
#endif

namespace {

#if defined(_WIN32)
constexpr const char* kSystem = "windows";
#else
constexpr const char* kSystem = "linux";
#endif

constexpr std::uint32_t kPage = 4096;

using Clock = std::chrono::steady_clock;

double Ns(Clock::time_point t0, Clock::time_point t1) {
  return std::chrono::duration<double, std::nano>(t1 - t0).count();
}

// The owner every case calls: one 32-byte block, used, released.
bench::Contender Owner() {
  static const bench::Contender owner = [] {
    for (const bench::Entry& e : bench::Contenders())
      if (e.name == "alloca_release") return e.at(16);
    std::fprintf(stderr, "no alloca_release contender\n");
    std::abort();
  }();
  return owner;
}

void Call() { Owner()(32, 16); }

// n calls on the calling thread's stack, ns per call.
double Calls(int n) {
  const auto t0 = Clock::now();
  for (int i = 0; i < n; ++i) Call();
  return Ns(t0, Clock::now()) / n;
}

// ---------------------------------------------------------------------------
// One page below the committed limit. A new thread touches `pages` pages
// below its stack pointer with plain stores (resident, but not probed by
// _alloca: on Linux its record's committed limit stays above them; on
// Windows the touch itself moves StackLimit down, as committing does), then
// takes 4096-byte blocks one below the other, each on a page of its own.

// The blocks, timed: ns per block; `again` releases them and takes them
// once more, timing the second pass.
ALLOCA_OWNER double PageBlocks(int pages, bool again) {
  ALLOCA_FRAME();
  std::uint32_t total = 0;
  if (again) {
    for (int i = 0; i < pages; ++i) bench::UseBlock(stack::_alloca(kPage, 16, &total));
    stack::_alloca_release(&total);
  }
  const auto t0 = Clock::now();
  for (int i = 0; i < pages; ++i) bench::UseBlock(stack::_alloca(kPage, 16, &total));
  const auto t1 = Clock::now();
  stack::_alloca_release(&total);
  return Ns(t0, t1) / pages;
}

constexpr int kPages = 64;

[[gnu::noinline]] void TouchBelow() {
  volatile char below[(kPages + 4) * kPage];
  for (int i = kPages + 3; i >= 0; --i) below[i * kPage] = 0;
  asm volatile("" : : "r"(below) : "memory");
}

double NewPage(bool again) {
  double ns = 0;
  std::thread([&] {
    Call();  // the thread's first call, out of the time
    TouchBelow();
    ns = PageBlocks(kPages, again);
  }).join();
  return ns;
}

// ---------------------------------------------------------------------------
// Two declared fibers, each on a heap stack of its own, switching to each
// other with bench_switch (which leaves the system's idea of the thread's
// stack alone, as hand-made switches do).

constexpr std::size_t kFiberStack = 256 * 1024;

// A new fiber's stack, laid out as bench_switch leaves one it switched away
// from (bench/fiber_switch_*.S), returning into bench_fiber_start, which
// calls fn(arg).
void* PrepareFiber(char* low, std::size_t size, void (*fn)(void*), void* arg) {
  const auto top = (reinterpret_cast<std::uintptr_t>(low) + size) & ~std::uintptr_t{15};
#if defined(_WIN32)
  auto* frame = reinterpret_cast<std::uint64_t*>(top - 256);  // xmm6..15, padding, r15 .. rbp, return
  std::memset(frame, 0, 256);
  frame[21 + 3] = reinterpret_cast<std::uintptr_t>(arg);  // r12
  frame[21 + 6] = reinterpret_cast<std::uintptr_t>(fn);   // rbx
  frame[21 + 8] = reinterpret_cast<std::uintptr_t>(bench_fiber_start);
#else
  auto* frame = reinterpret_cast<std::uint64_t*>(top - 72);  // r15 .. rbp, return
  std::memset(frame, 0, 72);
  frame[3] = reinterpret_cast<std::uintptr_t>(arg);  // r12
  frame[4] = reinterpret_cast<std::uintptr_t>(fn);   // rbx
  frame[6] = reinterpret_cast<std::uintptr_t>(bench_fiber_start);
#endif
  return frame;
}

struct PingPong {
  void* main_sp = nullptr;
  void* a_sp = nullptr;
  void* b_sp = nullptr;
  int round_trips = 0;
  bool calls = false, stop = false;
  std::vector<char> a_stack = std::vector<char>(kFiberStack), b_stack = std::vector<char>(kFiberStack);
};

// Fiber A: round_trips times a call and a switch to B, then back to the
// caller; B: a call and a switch back to A, for ever. Each declares its own
// stack for as long as it runs, and ends the declaration when told to stop.
void FiberA(void* arg) {
  auto& p = *static_cast<PingPong*>(arg);
  {
    stack::DeclaredStack here(p.a_stack.data(), p.a_stack.size());
    for (;;) {
      for (int i = 0; i < p.round_trips; ++i) {
        if (p.calls) Call();
        bench_switch(&p.a_sp, p.b_sp);
      }
      bench_switch(&p.a_sp, p.main_sp);
      if (p.stop) break;
    }
  }
  void* ended = nullptr;
  bench_switch(&ended, p.main_sp);
}

void FiberB(void* arg) {
  auto& p = *static_cast<PingPong*>(arg);
  {
    stack::DeclaredStack here(p.b_stack.data(), p.b_stack.size());
    for (;;) {
      if (p.calls) Call();
      bench_switch(&p.b_sp, p.a_sp);
      if (p.stop) break;
    }
  }
  void* ended = nullptr;
  bench_switch(&ended, p.main_sp);
}

// ns per round trip (two switches, and with calls two calls).
double PingPongRoundTrip(bool calls, int round_trips) {
  PingPong p;
  p.calls = calls;
  p.a_sp = PrepareFiber(p.a_stack.data(), p.a_stack.size(), FiberA, &p);
  p.b_sp = PrepareFiber(p.b_stack.data(), p.b_stack.size(), FiberB, &p);
  // A first round trip out of the time: both fibers declared, every page
  // they use touched.
  p.round_trips = 1;
  bench_switch(&p.main_sp, p.a_sp);
  p.round_trips = round_trips;
  const auto t0 = Clock::now();
  bench_switch(&p.main_sp, p.a_sp);
  const auto t1 = Clock::now();
  p.stop = true;
  bench_switch(&p.main_sp, p.b_sp);  // B ends its declaration
  bench_switch(&p.main_sp, p.a_sp);  // and A
  return Ns(t0, t1) / round_trips;
}

// ---------------------------------------------------------------------------
// A new thread's first call, and a later one.

double ThreadCall(int which) {
  double ns = 0;
  std::thread([&] {
    for (int i = 0;; ++i) {
      const auto t0 = Clock::now();
      Call();
      const auto t1 = Clock::now();
      if (i == which) {
        ns = Ns(t0, t1);
        break;
      }
    }
  }).join();
  return ns;
}

// ---------------------------------------------------------------------------
// A call on the thread's own stack while a declaration lives elsewhere.

// Another thread that holds a declaration of memory of its own from its
// construction to its destruction.
class DeclaringThread {
 public:
  DeclaringThread()
      : thread_([this] {
          std::vector<char> memory(64 * 1024);
          stack::DeclaredStack declared(memory.data(), memory.size());
          std::unique_lock<std::mutex> lock(mutex_);
          declared_ = true;
          changed_.notify_all();
          changed_.wait(lock, [this] { return done_; });
        }) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return declared_; });
  }
  ~DeclaringThread() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  DeclaringThread(const DeclaringThread&) = delete;
  DeclaringThread& operator=(const DeclaringThread&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool declared_ = false, done_ = false;
  std::thread thread_;
};

enum class Declared { kNone, kElsewhere, kAway };

double CallsWhileDeclared(Declared where, int n) {
  std::optional<DeclaringThread> other;
  std::vector<char> memory;
  std::optional<stack::DeclaredStack> away;
  if (where == Declared::kElsewhere) other.emplace();
  if (where == Declared::kAway) {
    memory.resize(64 * 1024);
    away.emplace(memory.data(), memory.size());
  }
  Calls(16);  // out of the time: whatever the declaration changed is seen once
  return Calls(n);
}

// ---------------------------------------------------------------------------
// A call on the signal stack (Linux).

#if !defined(_WIN32)
struct SignalCalls {
  int n = 0;
  double ns = 0;
};
SignalCalls* signal_calls = nullptr;

double CallsOnSignalStack(int n) {
  static std::vector<char> memory(64 * 1024);
  static const bool installed = [] {
    stack_t ss{};
    ss.ss_sp = memory.data();
    ss.ss_size = memory.size();
    sigaltstack(&ss, nullptr);
    struct sigaction sa {};
    sa.sa_handler = [](int) { signal_calls->ns = Calls(signal_calls->n); };
    sa.sa_flags = SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    return sigaction(SIGUSR1, &sa, nullptr) == 0;
  }();
  if (!installed) return 0;
  SignalCalls s{n};
  signal_calls = &s;
  raise(SIGUSR1);
  signal_calls = nullptr;
  return s.ns;
}

// The main thread's call right after setrlimit set one of its limits, to
// the value it has (the setrlimit out of the time), n times: ns per call.
// Google Benchmark runs a case on the thread that called it, the main
// thread here; 0 on any other.
double CallsAfterSetrlimit(int resource, int n) {
  if (getpid() != gettid()) return 0;
  struct rlimit limit {};
  if (getrlimit(resource, &limit) != 0) return 0;
  double ns = 0;
  for (int i = 0; i < n; ++i) {
    if (setrlimit(resource, &limit) != 0) return 0;
    const auto t0 = Clock::now();
    Call();
    ns += Ns(t0, Clock::now());
  }
  return ns / n;
}

// The main thread's call right after a signal was delivered to it (an
// empty handler, out of the time), n times: ns per call.
double CallsAfterSignal(int n) {
  if (getpid() != gettid()) return 0;
  static const bool installed = [] {
    struct sigaction sa {};
    sa.sa_handler = [](int) {};
    sigemptyset(&sa.sa_mask);
    return sigaction(SIGUSR2, &sa, nullptr) == 0;
  }();
  if (!installed) return 0;
  double ns = 0;
  for (int i = 0; i < n; ++i) {
    raise(SIGUSR2);
    const auto t0 = Clock::now();
    Call();
    ns += Ns(t0, Clock::now());
  }
  return ns / n;
}

// The main thread's first and third call, and reading the memory map
// whole, in a fresh process: the helper program beside this one prints the
// three in ns.
double MainThreadCall(int which) {
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return 0;
  self[length] = 0;
  std::string helper(self);
  helper = helper.substr(0, helper.rfind('/') + 1) + "first_call_main";
  int out[2];
  if (pipe(out) != 0) return 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  char* argv[] = {helper.data(), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, helper.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  char text[128] = {};
  std::size_t got = 0;
  for (ssize_t r; got < sizeof text - 1 && (r = read(out[0], text + got, sizeof text - 1 - got)) > 0;) got += r;
  close(out[0]);
  if (spawned != 0) return 0;
  int status = 0;
  waitpid(pid, &status, 0);
  double figures[3] = {};
  if (std::sscanf(text, "%lf %lf %lf", &figures[0], &figures[1], &figures[2]) != 3) return 0;
  return figures[which];
}
#endif

// ---------------------------------------------------------------------------
// The cases: each sample gives one figure, ns per call.

struct Case {
  const char* name;
  double (*sample)();
};

const Case kCases[] = {
    {"new_page", [] { return NewPage(false); }},
    {"same_page", [] { return NewPage(true); }},
#if !defined(_WIN32)
    {"signal_stack", [] { return CallsOnSignalStack(100); }},
    {"thread_stack", [] { return Calls(100); }},
#endif
    {"ping_pong_calls", [] { return PingPongRoundTrip(true, 200); }},
    {"ping_pong", [] { return PingPongRoundTrip(false, 200); }},
    {"first_call", [] { return ThreadCall(0); }},
    {"later_call", [] { return ThreadCall(2); }},
    {"declared_none", [] { return CallsWhileDeclared(Declared::kNone, 1000); }},
    {"declared_elsewhere", [] { return CallsWhileDeclared(Declared::kElsewhere, 1000); }},
    {"declared_away", [] { return CallsWhileDeclared(Declared::kAway, 1000); }},
#if !defined(_WIN32)
    {"stack_limit_set", [] { return CallsAfterSetrlimit(RLIMIT_STACK, 100); }},
    {"other_limit_set", [] { return CallsAfterSetrlimit(RLIMIT_NOFILE, 100); }},
    {"main_after_signal", [] { return CallsAfterSignal(100); }},
    {"main_first_call", [] { return MainThreadCall(0); }},
    {"main_maps_read", [] { return MainThreadCall(2); }},
#endif
};

std::string FigureName(const Case& c) { return std::string("slow/") + kSystem + "/" + c.name; }

}  // namespace

#if defined(_WIN32)

// Rounds of every case in a shuffled order; a case's figure is its median.
int main(int argc, char** argv) {
  constexpr int kRounds = 41;
  std::vector<std::vector<double>> samples(std::size(kCases));
  std::vector<std::size_t> order(std::size(kCases));
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::mt19937 shuffle(20270103);
  for (const Case& c : kCases) c.sample();  // once each first
  for (int round = 0; round < kRounds; ++round) {
    std::shuffle(order.begin(), order.end(), shuffle);
    for (std::size_t i : order) samples[i].push_back(kCases[i].sample());
  }
  std::vector<bench::LoopFigure> figures;
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    figures.push_back({FigureName(kCases[i]), bench::Median(samples[i])});
    std::printf("%-36s %12.2f ns\n", figures.back().name.c_str(), figures.back().ns);
  }
  if (argc > 1) {
    const std::string context = "\"harness\": \"slow\", \"system\": \"windows\", \"rounds\": " + std::to_string(kRounds);
    if (!bench::WriteLoopFigures(argv[1], context, figures)) return 1;
  }
  return 0;
}

#else

int main(int argc, char** argv) {
  for (const Case& c : kCases) {
    benchmark::RegisterBenchmark(FigureName(c).c_str(),
                                 [&c](benchmark::State& state) {
                                   for (auto _ : state) {
                                     const double ns = c.sample();
                                     if (ns <= 0) {
                                       state.SkipWithError("the sample could not be taken");
                                       break;
                                     }
                                     state.SetIterationTime(ns * 1e-9);
                                   }
                                 })
        ->UseManualTime()
        ->Iterations(std::string(c.name).rfind("main_", 0) == 0 ? 20 : 200);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

#endif
