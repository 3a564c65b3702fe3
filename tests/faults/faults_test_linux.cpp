// Processor faults on Linux: what only signals have. A bus error is an access
// violation, a fault leaves no signal blocked, and a fault signal sent by a
// process is not taken for a fault.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "faults/faults.h"
#include "rtl/errors.h"
#include "tests/faults/fault_test_support.h"
#include "tests/support/startup.h"

namespace {

using rtl::InvalidAccess;
using testing_support::Raised;
using testing_support::read_through;

class LinuxFaults : public test_support::StartupMXCSR {};

TEST_F(LinuxFaults, BusErrorIsAnAccessViolation) {
  // A page of a file that is shorter than the mapping: SIGBUS.
  constexpr std::size_t kSize = 4096;
  const int fd = memfd_create("fault-test", 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, 0), 0);
  void* map = mmap(nullptr, kSize, PROT_READ, MAP_SHARED, fd, 0);
  close(fd);
  ASSERT_NE(map, MAP_FAILED);
  const int* p = static_cast<const int*>(map);
  const auto e = Raised<InvalidAccess>([&] { (void)read_through(p); });
  munmap(map, kSize);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Address(), static_cast<const void*>(p));
}

TEST_F(LinuxFaults, FaultsLeaveNoSignalBlocked) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    testing_support::RaiseEachKindOfFault();
  }
  sigset_t blocked;
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, nullptr, &blocked), 0);
  for (const int signal_number : {SIGFPE, SIGSEGV, SIGBUS, SIGILL}) {
    EXPECT_FALSE(sigismember(&blocked, signal_number)) << sigabbrev_np(signal_number);
  }
}

TEST_F(LinuxFaults, SignalSentByAProcessTakesTheDefaultAction) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(raise(SIGSEGV), ::testing::KilledBySignal(SIGSEGV), "");
}

}  // namespace
