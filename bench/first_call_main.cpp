// The main thread's first call of _alloca, in a process of its own: prints
// the time of the first call and of the third, and of reading the process's
// memory map whole (how the main thread's stack was once found on its first
// call), in ns. Started afresh for every sample by bench/slow_paths.cpp
// (slow/linux/main_first_call).
#include <chrono>
#include <cstdio>

#include "bench/contenders.h"

int main() {
  bench::Contender owner = nullptr;
  for (const bench::Entry& e : bench::Contenders())
    if (e.name == "alloca_release") owner = e.at(16);
  if (owner == nullptr) return 1;
  using Clock = std::chrono::steady_clock;
  double ns[3];
  for (double& n : ns) {
    const auto t0 = Clock::now();
    owner(32, 16);
    n = std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
  }
  const auto t0 = Clock::now();
  if (std::FILE* maps = std::fopen("/proc/self/maps", "r")) {
    char line[512];
    while (std::fgets(line, sizeof line, maps) != nullptr) {
    }
    std::fclose(maps);
  }
  const double maps_ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
  std::printf("%.1f %.1f %.1f\n", ns[0], ns[2], maps_ns);
  return 0;
}
