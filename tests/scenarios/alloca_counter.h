// Counts the calls of stack::_alloca and stack::_alloca_release made by the
// code linked with --wrap=stack_alloca --wrap=stack_alloca_release (see
// CMakeLists.txt): each call goes through a counting entry
// (alloca_counter_<abi>.S) that adds one and jumps on to the allocator, so
// the allocator runs with its caller's stack exactly as it would be.
#pragma once

#include <cstdint>

extern "C" {
extern std::uint64_t alloca_counter_allocations;
extern std::uint64_t alloca_counter_releases;
}
