// The fast path's cost under the thread-local model of the library's build
// (TLS descriptors, their offset kept where it is the same on every thread)
// beside the initial-exec model it used before, as the ratio of an owner's
// call to the call floor (the same owner calling a routine that does
// nothing instead) in the same object:
//
//   tls/<model>/<object>   an owner taking a 64-byte block: the time of 256
//                          calls, counters ns_per_call and vs_floor (its
//                          ratio to the floor, the two timed in turns
//                          within each iteration)
//
// <object> is program (in this binary: tls_model_bench links the
// descriptor build, tls_model_bench_ie the initial-exec one, the linker
// making either a constant offset), shared (a shared object linked with
// the program) or module (opened with dlopen).
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <chrono>
#include <string>

extern "C" {
void program_owner();
void program_floor();
void shared_descriptor_owner();
void shared_descriptor_floor();
void shared_initial_exec_owner();
void shared_initial_exec_floor();
}

namespace {

using Routine = void (*)();

constexpr int kCalls = 256;  // of each, in turns, per iteration

double TimeCalls(Routine routine) {
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kCalls; ++i) routine();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_Owner(benchmark::State& state, Routine owner, Routine floor) {
  double owner_time = 0, floor_time = 0;
  for (auto _ : state) {
    const double t = TimeCalls(owner);
    floor_time += TimeCalls(floor);
    owner_time += t;
    state.SetIterationTime(t);
  }
  state.counters["ns_per_call"] = owner_time * 1e9 / kCalls / static_cast<double>(state.iterations());
  state.counters["vs_floor"] = owner_time / floor_time;
}

void Register(const std::string& model, const std::string& object, Routine owner, Routine floor) {
  benchmark::RegisterBenchmark(("tls/" + model + "/" + object).c_str(), BM_Owner, owner, floor)
      ->UseManualTime()
      ->Unit(benchmark::kMicrosecond);
}

void RegisterModule(const std::string& model, const char* file) {
  void* module = dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) return;  // reported by its missing lines
  Register(model, "module", reinterpret_cast<Routine>(dlsym(module, "module_owner")),
           reinterpret_cast<Routine>(dlsym(module, "module_floor")));
}

[[maybe_unused]] const bool registered = [] {
  Register(PROGRAM_MODEL, "program", program_owner, program_floor);
  Register("descriptor", "shared", shared_descriptor_owner, shared_descriptor_floor);
  Register("initial_exec", "shared", shared_initial_exec_owner, shared_initial_exec_floor);
  RegisterModule("descriptor", MODULE_DESCRIPTOR);
  RegisterModule("initial_exec", MODULE_INITIAL_EXEC);
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
