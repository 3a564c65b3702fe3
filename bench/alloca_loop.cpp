// The contenders of bench/contenders.h in a small timing loop of its own,
// for the systems where Google Benchmark is not at hand (the Windows build,
// run under Wine), and built the same way on Linux, so that the two systems
// can be compared in one harness.
//
//   alloca_loop [--floors] [OUT.json]
//   alloca_loop_shared, alloca_loop_module: the same with the owners and the
//   allocator in a shared object the program links, or in a module it loads
//
// Every round runs every case (contender, alignment, size) once, in an order
// shuffled anew for each round, as kCalls calls between two clock reads; a
// case's figure is the median over the rounds of its time per call. A slow
// spell of the machine so falls on all cases alike. The results go to
// standard output as a table and to OUT.json in the shape of Google
// Benchmark's JSON output (medians, in ns), named
// loop/<system>/<contender>/<alignment>/<size>.
//
// --floors runs only `_alloca` and the floors (alloca_release, alloca,
// floor1, floor2), whose figures are a few nanoseconds, and names them
// floors/<system>/...: the loop that compares `_alloca` with the floor of a
// called allocator. In a round that also holds cases of a millisecond and
// more (the per-call-probing peers at 256 KiB, the heap under Wine), every
// case on this machine runs slower, and the routines that move the stack
// pointer slower still: tools/bench_report.py says by how much.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "bench/contenders.h"
#include "bench/loop_results.h"

namespace {

using bench::Median;

#if defined(_WIN32)
#define ALLOCA64_LOOP_SYSTEM "windows"
#else
#define ALLOCA64_LOOP_SYSTEM "linux"
#endif
// The same loop with the owners and the allocator in a shared object, or in
// a module (bench/CMakeLists.txt) names its figures after the system and
// where they ran: linux_shared, windows_module, ...
#if defined(ALLOCA64_LOOP_WHERE)
constexpr const char* kSystem = ALLOCA64_LOOP_SYSTEM "_" ALLOCA64_LOOP_WHERE;
#else
constexpr const char* kSystem = ALLOCA64_LOOP_SYSTEM;
#endif

constexpr int kRounds = 41;
constexpr int kCalls = 4000;

struct Case {
  std::string name;
  bench::Contender routine;
  std::uint32_t align, size;
  std::vector<double> per_call;  // ns, one per round
};

double TimeCase(const Case& c) {
  using Clock = std::chrono::steady_clock;
  const auto t0 = Clock::now();
  for (int i = 0; i < kCalls; ++i) c.routine(c.size, c.align);
  const auto t1 = Clock::now();
  return std::chrono::duration<double, std::nano>(t1 - t0).count() / kCalls;
}

bool IsFloorCase(const std::string& name) {
  return name == "alloca_release" || name == "alloca" || name == "floor1" || name == "floor2";
}

}  // namespace

// In a module, the loop is the module's entry, which bench/loop_module_host.cpp
// calls once it has loaded it.
#if defined(ALLOCA64_LOOP_MODULE)
#if defined(_WIN32)
#define ALLOCA64_LOOP_EXPORT __declspec(dllexport)
#else
#define ALLOCA64_LOOP_EXPORT __attribute__((visibility("default")))
#endif
extern "C" ALLOCA64_LOOP_EXPORT int bench_loop_main(int argc, char** argv) {
#else
int main(int argc, char** argv) {
#endif
  const bool floors = argc > 1 && std::string(argv[1]) == "--floors";
  if (floors) --argc, ++argv;
  const std::string harness = floors ? "floors" : "loop";
  std::vector<Case> cases;
  for (const bench::Entry& e : bench::Contenders()) {
    if (floors && !IsFloorCase(e.name)) continue;
    for (std::uint32_t align : bench::kAligns)
      if (bench::Contender r = e.at(align))
        for (std::uint32_t size : bench::kSizes) cases.push_back({e.name, r, align, size, {}});
  }

  // Once each before the rounds: the first calls commit the stack pages.
  for (const Case& c : cases) c.routine(c.size, c.align);
  std::vector<Case*> order;
  for (Case& c : cases) order.push_back(&c);
  std::mt19937 shuffle(20240601);
  for (int round = 0; round < kRounds; ++round) {
    std::shuffle(order.begin(), order.end(), shuffle);
    for (Case* c : order) c->per_call.push_back(TimeCase(*c));
  }

  std::printf("%-16s %6s %8s %12s\n", "contender", "align", "size", "ns per call");
  for (const Case& c : cases)
    std::printf("%-16s %6u %8u %12.2f\n", c.name.c_str(), c.align, c.size, Median(c.per_call));
  if (argc > 1) {
    std::vector<bench::LoopFigure> figures;
    for (const Case& c : cases)
      figures.push_back(
          {harness + "/" + kSystem + "/" + c.name + "/" + std::to_string(c.align) + "/" + std::to_string(c.size),
           Median(c.per_call)});
    const std::string context = "\"harness\": \"" + harness + "\", \"system\": \"" + kSystem +
                                "\", \"rounds\": " + std::to_string(kRounds) +
                                ", \"calls_per_round\": " + std::to_string(kCalls);
    if (!bench::WriteLoopFigures(argv[1], context, figures)) return 1;
  }
  return 0;
}
