// Many plug-ins that each link the allocator: every copy of the test module
// (first_call_module_linux.cpp) under a name of its own, in a folder of the
// test's own, opened with dlopen one after the other, from the main thread
// and from a worker thread, and each called on a thread of its own. Each
// copy keeps its thread-local state of its own, which the C library gives
// from a small reserve to objects opened late: the copies must not run
// out of it.
//
// And a module closed after it served a thread: the thread's
// restartable-sequence area may still name the module's arming tag, which
// the kernel reads at the thread's next signal.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/stack/first_call_module.h"

namespace {

constexpr int kModules = 40;

class ManyModules : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "alloca_modules_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    for (void* module : modules_) dlclose(module);
    std::filesystem::remove_all(folder_);
  }
  std::filesystem::path folder_;
  std::vector<void*> modules_;
};

TEST_P(ManyModules, AllLoadAndServe) {
  const bool from_worker = GetParam();
  std::vector<std::string> errors;
  auto open_all = [&] {
    for (int i = 0; i < kModules; ++i) {
      const std::filesystem::path copy = folder_ / ("plugin_" + std::to_string(i) + ".so");
      std::filesystem::copy_file(FIRST_CALL_MODULE, copy);
      void* module = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (module == nullptr) {
        errors.push_back(std::to_string(i) + ": " + dlerror());
        continue;
      }
      modules_.push_back(module);
    }
  };
  if (from_worker) std::thread(open_all).join();
  else open_all();
  ASSERT_TRUE(errors.empty()) << errors.size() << " of " << kModules << " did not load, the first: " << errors[0];
  int served = 0;
  for (void* module : modules_) {
    auto first_call = reinterpret_cast<FirstCallInModule>(dlsym(module, "first_call_in_module"));
    ASSERT_NE(first_call, nullptr);
    bool inside = false;
    std::thread([&] { inside = first_call() && first_call(); }).join();
    served += inside ? 1 : 0;
  }
  EXPECT_EQ(served, kModules);
}

INSTANTIATE_TEST_SUITE_P(Linux, ManyModules, testing::Bool(), [](const testing::TestParamInfo<bool>& param_info) {
  return std::string(param_info.param ? "OpenedByAWorkerThread" : "OpenedByTheMainThread");
});

volatile sig_atomic_t signals_seen = 0;

// In a child process (a crash there is seen from outside): the module, with
// no unique symbols to keep it loaded, called on a worker thread and closed
// with dlclose; then a signal delivered to that worker, which handles it.
// The exit status is 0 when all went so.
int CloseThenSignal() {
  void* module = dlopen(MODULE_WITHOUT_UNIQUE_SYMBOLS, RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) return 2;
  auto first_call = reinterpret_cast<FirstCallInModule>(dlsym(module, "first_call_in_module"));
  if (first_call == nullptr) return 3;
  struct sigaction action {};
  action.sa_handler = [](int) { signals_seen = signals_seen + 1; };
  sigaction(SIGUSR1, &action, nullptr);
  sem_t called, signalled;
  sem_init(&called, 0, 0);
  sem_init(&signalled, 0, 0);
  bool inside = false;
  std::thread worker([&] {
    inside = first_call();
    sem_post(&called);
    while (sem_wait(&signalled) != 0 && errno == EINTR) {
    }
  });
  while (sem_wait(&called) != 0 && errno == EINTR) {
  }
  if (dlclose(module) != 0) return 4;
  pthread_kill(worker.native_handle(), SIGUSR1);
  while (signals_seen == 0) sched_yield();
  sem_post(&signalled);
  worker.join();
  return inside ? 0 : 5;
}

TEST(ModuleClosed, ItsThreadsTakeSignalsAfterward) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(CloseThenSignal());
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_FALSE(WIFSIGNALED(status)) << "the child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
