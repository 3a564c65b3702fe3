// The contenders of bench/contenders.h in a small timing loop of its own,
// for the systems where Google Benchmark is not at hand (the Windows build,
// run under Wine), and built the same way on Linux, so that the two systems
// can be compared in one harness.
//
//   alloca_loop [--floors] [OUT.json]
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
constexpr const char* kSystem = "windows";
#else
constexpr const char* kSystem = "linux";
#endif

constexpr int kRounds = 41;
constexpr int kCalls = 4000;

struct Case {
  std::string Name;
  bench::Contender Routine;
  std::uint32_t Align, Size;
  std::vector<double> PerCall;  // ns, one per round
};

double TimeCase(const Case& C) {
  using Clock = std::chrono::steady_clock;
  const auto T0 = Clock::now();
  for (int I = 0; I < kCalls; ++I) C.Routine(C.Size, C.Align);
  const auto T1 = Clock::now();
  return std::chrono::duration<double, std::nano>(T1 - T0).count() / kCalls;
}

bool IsFloorCase(const std::string& Name) {
  return Name == "alloca_release" || Name == "alloca" || Name == "floor1" || Name == "floor2";
}

}  // namespace

int main(int argc, char** argv) {
  const bool Floors = argc > 1 && std::string(argv[1]) == "--floors";
  if (Floors) --argc, ++argv;
  const std::string Harness = Floors ? "floors" : "loop";
  std::vector<Case> Cases;
  for (const bench::Entry& E : bench::Contenders()) {
    if (Floors && !IsFloorCase(E.Name)) continue;
    for (std::uint32_t Align : bench::kAligns)
      if (bench::Contender R = E.At(Align))
        for (std::uint32_t Size : bench::kSizes) Cases.push_back({E.Name, R, Align, Size, {}});
  }

  // Once each before the rounds: the first calls commit the stack pages.
  for (const Case& C : Cases) C.Routine(C.Size, C.Align);
  std::vector<Case*> Order;
  for (Case& C : Cases) Order.push_back(&C);
  std::mt19937 Shuffle(20240601);
  for (int Round = 0; Round < kRounds; ++Round) {
    std::shuffle(Order.begin(), Order.end(), Shuffle);
    for (Case* C : Order) C->PerCall.push_back(TimeCase(*C));
  }

  std::printf("%-16s %6s %8s %12s\n", "contender", "align", "size", "ns per call");
  for (const Case& C : Cases) std::printf("%-16s %6u %8u %12.2f\n", C.Name.c_str(), C.Align, C.Size, Median(C.PerCall));
  if (argc > 1) {
    std::vector<bench::LoopFigure> Figures;
    for (const Case& C : Cases)
      Figures.push_back({Harness + "/" + kSystem + "/" + C.Name + "/" + std::to_string(C.Align) + "/" +
                             std::to_string(C.Size),
                         Median(C.PerCall)});
    const std::string Context = "\"harness\": \"" + Harness + "\", \"system\": \"" + kSystem +
                                "\", \"rounds\": " + std::to_string(kRounds) +
                                ", \"calls_per_round\": " + std::to_string(kCalls);
    if (!bench::WriteLoopFigures(argv[1], Context, Figures)) return 1;
  }
  return 0;
}
