// main() of the allocator reliability tests: processor faults arrive as
// exceptions, as in the program.
#include <gtest/gtest.h>

#include "faults/faults.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  faults::InstallFaultHandlers();
  return RUN_ALL_TESTS();
}
