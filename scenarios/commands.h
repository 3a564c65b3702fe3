// The three commands as routines over a log alone, each the owner of its
// blocks: what the tests and benchmarks run without a window. The window's
// handlers (app/DemoForm.cpp) inline the same bodies and own their blocks
// themselves.
#pragma once

#include <cstdint>

#include "rtl/line_list.h"

namespace scenarios {

void RunMixedArith1(platform::LineList& log);  // "_Alloca Mixed Arith - 1"
void RunMixedArith2(platform::LineList& log);  // "_Alloca Mixed Arith - 2"
void RunRecursive(platform::LineList& log);    // "_Alloca Recursive"

// One level of the recursive command and the deeper ones.
std::int64_t AllocateLevel(platform::LineList& log, std::int32_t level);

}  // namespace scenarios
