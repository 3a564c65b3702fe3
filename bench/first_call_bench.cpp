// The cold start of the allocator on Linux, in a binary of its own: a
// thread's first call, which finds the thread's stack, against its later
// calls, and the main thread's first call, in a child forked before the
// parent ever called (this program's main thread never calls _alloca).
//
//   first_call/thread/first     a new thread's first call
//   first_call/thread/later     its second call, the same owner
//   first_call/main/first       the main thread's first call, in a fresh child
//   first_call/main/later       its second call
//   first_call/main/read_maps   reading /proc/self/maps whole in that child,
//                               as the main thread's first call once did
//
// Each is the time of one call, taken with the clock around it (manual
// time); the counter `more_than_later` of the first calls is the mean
// difference from the later call of the same thread, the figure the target
// is set for (a thread's first call at most 1 us more than its later ones;
// the main thread's a fraction of reading the map).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>

#include "stack/alloca.h"

namespace {

using Clock = std::chrono::steady_clock;

// A thread, or a process, each: the time of one call is too short for the
// library to choose how many by the time they take.
constexpr int kIterations = 300;

ALLOCA_OWNER void Owner() {
  ALLOCA_FRAME();
  auto* p = static_cast<volatile unsigned char*>(stack::_alloca(256, 32, nullptr));
  p[0] = 1;
}

struct Times {
  double first = 0, later = 0, read_maps = 0;  // seconds
};

// The first and the second call of the calling thread.
Times TwoCalls() {
  Times t;
  const auto t0 = Clock::now();
  Owner();
  const auto t1 = Clock::now();
  Owner();
  const auto t2 = Clock::now();
  t.first = std::chrono::duration<double>(t1 - t0).count();
  t.later = std::chrono::duration<double>(t2 - t1).count();
  return t;
}

double ReadMapsWhole() {
  const auto t0 = Clock::now();
  const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  char buffer[512];
  if (fd >= 0) {
    while (read(fd, buffer, sizeof buffer) > 0) {
    }
    close(fd);
  }
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

enum class Which { kFirst, kLater, kReadMaps };

void Report(benchmark::State& state, Which which, const Times& t, double& difference) {
  state.SetIterationTime(which == Which::kFirst ? t.first : which == Which::kLater ? t.later : t.read_maps);
  difference += t.first - t.later;
}

void Finish(benchmark::State& state, Which which, double difference) {
  if (which == Which::kFirst)
    state.counters["more_than_later"] = benchmark::Counter(difference / static_cast<double>(state.iterations()));
}

void BM_ThreadFirstCall(benchmark::State& state, Which which) {
  double difference = 0;
  for (auto _ : state) {
    Times t;
    std::thread([&] { t = TwoCalls(); }).join();
    Report(state, which, t, difference);
  }
  Finish(state, which, difference);
}

// In a child forked for each iteration, which reports its times through a
// pipe.
void BM_MainThreadFirstCall(benchmark::State& state, Which which) {
  double difference = 0;
  for (auto _ : state) {
    int ends[2];
    if (pipe(ends) != 0) std::abort();
    const pid_t child = fork();
    if (child == 0) {
      Times t = TwoCalls();
      t.read_maps = ReadMapsWhole();
      _exit(write(ends[1], &t, sizeof t) == static_cast<ssize_t>(sizeof t) ? 0 : 1);
    }
    close(ends[1]);
    Times t;
    const bool got = read(ends[0], &t, sizeof t) == static_cast<ssize_t>(sizeof t);
    close(ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!got || status != 0) {
      state.SkipWithError("the child reported nothing");
      break;
    }
    Report(state, which, t, difference);
  }
  Finish(state, which, difference);
}

[[maybe_unused]] const bool registered = [] {
  for (auto [name, which] : {std::pair{"first", Which::kFirst}, std::pair{"later", Which::kLater}}) {
    benchmark::RegisterBenchmark((std::string("first_call/thread/") + name).c_str(), BM_ThreadFirstCall, which)
        ->UseManualTime()
        ->Iterations(kIterations)
        ->Unit(benchmark::kMicrosecond);
  }
  for (auto [name, which] : {std::pair{"first", Which::kFirst}, std::pair{"later", Which::kLater},
                             std::pair{"read_maps", Which::kReadMaps}}) {
    benchmark::RegisterBenchmark((std::string("first_call/main/") + name).c_str(), BM_MainThreadFirstCall, which)
        ->UseManualTime()
        ->Iterations(kIterations)
        ->Unit(benchmark::kMicrosecond);
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
