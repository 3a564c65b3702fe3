// The stack block allocator against the alternatives, in one run.
//
//   alloc/<contender>/<alignment>/<size>   one block, one use, freed
//                                          (bench/contenders.h names them)
//   probe/_alloca/<pages>                  a fresh thread's stack probed (time per run)
//   probe/first_touch/<pages>              as many fresh pages of an anonymous mapping
//   release/<blocks>                       _alloca_release of a total of that many blocks
//
// The heap contender is named after the library that provides aligned_alloc
// in this binary: glibc, or mimalloc or jemalloc in the binaries linked with
// them (alloca_bench_mimalloc, alloca_bench_jemalloc: each replaces malloc
// for the whole process, so each has a binary of its own, which measures
// only the heap, the _alloca contenders and the floors).
//
// tools/bench.sh runs this and prints the ratios.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "bench/contenders.h"
#include "stack/alloca.h"
#include "stack/stack_record.h"
#include "stack/thread_record.h"

namespace {

constexpr std::uintptr_t kPage = stack::kPageSize;

// ---------------------------------------------------------------------------
// One block, one use.
// ---------------------------------------------------------------------------

void BM_Alloc(benchmark::State& state, bench::Contender routine) {
  const auto align = static_cast<std::uint32_t>(state.range(0));
  const auto size = static_cast<std::uint32_t>(state.range(1));
  for (auto _ : state) routine(size, align);
}

// The library whose aligned_alloc this process calls.
std::string HeapLibrary() {
  Dl_info info{};
  void* (*routine)(std::size_t, std::size_t) = std::aligned_alloc;
  if (!dladdr(reinterpret_cast<void*>(routine), &info) || !info.dli_fname) return "unknown";
  const std::string file = info.dli_fname;
  if (file.find("libmimalloc") != std::string::npos) return "mimalloc";
  if (file.find("libjemalloc") != std::string::npos) return "jemalloc";
  if (file.find("libc.so") != std::string::npos) return "glibc";
  return file;
}

void RegisterAlloc(const std::string& heap, bool heap_only) {
  for (const bench::Entry& e : bench::Contenders()) {
    const bool ours_or_floor = e.name.rfind("alloca", 0) == 0 || e.name.rfind("floor", 0) == 0;
    if (heap_only && !ours_or_floor && e.name != "heap") continue;
    const std::string name = e.name == "heap" ? heap : e.name;
    for (std::uint32_t align : bench::kAligns) {
      bench::Contender routine = e.at(align);
      if (!routine) continue;
      for (std::uint32_t size : bench::kSizes) {
        benchmark::RegisterBenchmark(("alloc/" + name).c_str(), BM_Alloc, routine)->Args({align, size});
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Probing. Each run gets a new thread on a stack freshly mapped for it. Its
// record is set so that its committed limit is the lowest page the thread has
// touched so far (mincore tells), and every page below is new; _alloca then
// probes `pages` of them. The floor is the same number of pages of a fresh
// anonymous mapping, written once each, highest first, on the same kind of
// thread.
// ---------------------------------------------------------------------------

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct ProbeRun {
  std::size_t pages;                           // asked for
  std::int64_t ns[2] = {};                     // measured: [0] _alloca, [1] first touch
  std::size_t touched[2] = {}, fresh[2] = {};  // pages written, and of those the new ones
  bool floor_first = false;                    // which of the two runs first on the thread
  std::uintptr_t stack_low = 0, stack_high = 0;
};

std::size_t ResidentPages(std::uintptr_t low, std::uintptr_t high, std::vector<unsigned char>& scratch) {
  scratch.assign((high - low) / kPage, 0);
  mincore(reinterpret_cast<void*>(low), high - low, scratch.data());
  std::size_t n = 0;
  for (unsigned char c : scratch) n += c & 1;
  return n;
}

// Allocates the block that reaches down to `target` (a multiple of 16).
ALLOCA_OWNER std::int64_t TimedProbe(std::uintptr_t target) {
  ALLOCA_FRAME();
  std::uintptr_t top;
  asm volatile("mov %%rsp, %0" : "=r"(top));  // the stack pointer at the call below
  const auto size = static_cast<std::uint32_t>(top - target);
  const std::int64_t t0 = NowNs();
  void* block = stack::_alloca(size, 16, nullptr);
  const std::int64_t t1 = NowNs();
  benchmark::DoNotOptimize(block);
  return t1 - t0;
}

[[gnu::noinline]] void TouchFrames() {
  // The frames of the measurement (and of the clock) must not land on new
  // pages: touch two pages below here first.
  volatile char frames[2 * kPage];
  for (std::size_t i = 0; i < sizeof frames; i += 64) frames[i] = 0;
}

// This thread's stack probed by _alloca.
[[gnu::noinline]] void ProbeStack(ProbeRun& run) {
  stack::StackRecord& record = stack::CurrentThreadRecord();
  TouchFrames();
  std::vector<unsigned char> resident((run.stack_high - run.stack_low) / kPage);
  mincore(reinterpret_cast<void*>(run.stack_low), run.stack_high - run.stack_low, resident.data());
  // The record's committed limit: the lowest page of the resident run that
  // holds this frame. Every page below it is new.
  std::uintptr_t page = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) & ~(kPage - 1);
  while (page > run.stack_low && (resident[(page - kPage - run.stack_low) / kPage] & 1)) page -= kPage;
  record.committed = page;
  // The block ends 2 KiB into the lowest page, so that the return-address
  // slot below it, and the frames of the clock read that closes the timed
  // region, lie in that page too: exactly `pages` pages below `page` are
  // probed, and nothing else is first-touched while the clock runs.
  const std::uintptr_t lowest = page - run.pages * kPage;
  const std::size_t before = ResidentPages(lowest, page, resident);
  run.ns[0] = TimedProbe(lowest + kPage / 2);
  run.touched[0] = (page - record.committed) / kPage;
  run.fresh[0] = run.pages - before;
}

// The floor: as many pages of a fresh mapping of the same kind, written once
// each, highest first.
[[gnu::noinline]] void FirstTouch(ProbeRun& run) {
  std::vector<unsigned char> resident;
  const std::size_t bytes = run.pages * kPage;
  void* map = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  const auto low = reinterpret_cast<std::uintptr_t>(map);
  const std::size_t before = ResidentPages(low, low + bytes, resident);
  const std::int64_t t0 = NowNs();
  for (std::uintptr_t p = low + bytes; p > low;) {
    p -= kPage;
    *reinterpret_cast<volatile char*>(p) = 0;
  }
  const std::int64_t t1 = NowNs();
  run.ns[1] = t1 - t0;
  run.touched[1] = run.pages;
  run.fresh[1] = run.pages - before;
  munmap(map, bytes);
}

// Both measurements on a new thread whose stack is freshly mapped for it, in
// the order the run asks for.
void RunOnFreshStack(ProbeRun& run) {
  const std::size_t size = run.pages * kPage + 512 * 1024;
  void* stack = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  run.stack_low = reinterpret_cast<std::uintptr_t>(stack);
  run.stack_high = run.stack_low + size;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstack(&attr, stack, size);
  pthread_t thread;
  pthread_create(
      &thread, &attr,
      [](void* arg) -> void* {
        auto& on_thread = *static_cast<ProbeRun*>(arg);
        if (on_thread.floor_first) FirstTouch(on_thread);
        ProbeStack(on_thread);
        if (!on_thread.floor_first) FirstTouch(on_thread);
        return nullptr;
      },
      &run);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  munmap(stack, size);
}

// Every iteration measures both, alternating which goes first; the
// benchmark reports one of them.
void BM_Probe(benchmark::State& state, int which) {
  ProbeRun run{static_cast<std::size_t>(state.range(0))};
  std::size_t touched = 0, fresh = 0;
  for (auto _ : state) {
    RunOnFreshStack(run);
    run.floor_first = !run.floor_first;
    state.SetIterationTime(static_cast<double>(run.ns[which]) * 1e-9);
    touched += run.touched[which];
    fresh += run.fresh[which];
  }
  if (touched != fresh || touched != run.pages * state.iterations()) {
    state.SkipWithError("the measured code did not write exactly the asked number of new pages");
  }
  state.counters["pages"] = static_cast<double>(run.pages);
}

// ---------------------------------------------------------------------------
// Release. One call allocates kGroups totals of `blocks` 16-byte blocks each,
// outside the timed region, then releases them (newest group first) back to
// back between two clock reads; the time per release is the region divided by
// kGroups. release/0 times the same region with nothing in it: the share of
// the clock pair that every other release figure carries.
//
// A release writes its return address at the stack pointer it restores, and
// the next call pushes there. After 1000 blocks per group those lines were
// last touched 16 KiB of allocations ago and have left the first-level
// caches, which costs misses that depend on how much stack the blocks
// covered, not on how many there were. release/<blocks> therefore reads each
// of those lines just before the timed region; release_cold/<blocks> does not.
// ---------------------------------------------------------------------------

constexpr int kGroups = 32;

ALLOCA_OWNER std::int64_t TimedRelease(std::uint32_t blocks, bool warm) {
  ALLOCA_FRAME();
  std::uint32_t totals[kGroups] = {};
  std::uintptr_t tops[kGroups];
  for (int g = 0; g < kGroups; ++g) {
    asm volatile("mov %%rsp, %0" : "=r"(tops[g]));
    for (std::uint32_t b = 0; b < blocks; ++b) stack::_alloca(16, 16, &totals[g]);
  }
  if (warm)
    for (std::uintptr_t top : tops) benchmark::DoNotOptimize(*reinterpret_cast<volatile char*>(top - 8));
  benchmark::ClobberMemory();
  const std::int64_t t0 = NowNs();
  if (blocks != 0)
    for (int g = kGroups - 1; g >= 0; --g) stack::_alloca_release(&totals[g]);
  const std::int64_t t1 = NowNs();
  return t1 - t0;
}

void BM_Release(benchmark::State& state, bool warm) {
  const auto blocks = static_cast<std::uint32_t>(state.range(0));
  for (auto _ : state) state.SetIterationTime(static_cast<double>(TimedRelease(blocks, warm)) * 1e-9 / kGroups);
  state.counters["blocks"] = blocks;
}

// The allocator's own benchmarks: the probe and the release.
void RegisterAllocaBenchmarks() {
  // Manual time counts only the measured region, so the iteration counts
  // are fixed: the set-up around it (a thread, a mapping, the blocks to
  // release) costs far more than the region itself.
  for (int which : {0, 1}) {
    for (auto [pages, iterations] : {std::pair{10, 2000}, std::pair{100, 500}, std::pair{1000, 100}}) {
      benchmark::RegisterBenchmark(which == 0 ? "probe/_alloca" : "probe/first_touch", BM_Probe, which)
          ->Arg(pages)
          ->Iterations(iterations)
          ->UseManualTime()
          ->Unit(benchmark::kMicrosecond);
    }
  }
  for (bool warm : {true, false}) {
    for (auto [blocks, iterations] :
         {std::pair{0, 20000}, std::pair{1, 20000}, std::pair{10, 20000}, std::pair{1000, 1000}}) {
      if (!warm && blocks == 0) continue;
      benchmark::RegisterBenchmark(warm ? "release" : "release_cold", BM_Release, warm)
          ->Arg(blocks)
          ->Iterations(iterations)
          ->UseManualTime();
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string heap = HeapLibrary();
#if defined(ALLOCA64_BENCH_HEAP)
  // A binary linked with another malloc measures that one only.
  constexpr bool kHeapOnly = true;
  if (heap != ALLOCA64_BENCH_HEAP) {
    std::fprintf(stderr, "aligned_alloc comes from %s, not from %s\n", heap.c_str(), ALLOCA64_BENCH_HEAP);
    return 1;
  }
#else
  constexpr bool kHeapOnly = false;
#endif
  RegisterAlloc(heap, kHeapOnly);
  if (!kHeapOnly) RegisterAllocaBenchmarks();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::AddCustomContext("heap", heap);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
