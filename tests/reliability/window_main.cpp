// main() of the window reliability tests: the program's start-up steps in a
// test environment, and --clicks=N for the load test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "tests/reliability/load.h"
#include "tests/reliability/window_support.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  for (int I = 1; I < argc; ++I)
    if (std::strncmp(argv[I], "--clicks=", 9) == 0) reliability::g_clicks = std::atoi(argv[I] + 9);
  testing::AddGlobalTestEnvironment(new reliability::WindowEnvironment);
  return RUN_ALL_TESTS();
}
