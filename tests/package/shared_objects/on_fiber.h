// What the program and the module of the one-allocator test and the owners
// (owner.cpp) hold, each its own copy (internal linkage): a fiber on a 64 KiB
// heap stack that the object declares, and an owner that takes a block on
// the stack it runs on.
#pragma once

#include <ucontext.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "stack/alloca.h"
#include "stack/declared_stack.h"

struct FiberStack {
  unsigned char* low;
  std::size_t size;
};

// An owner that runs on Stack: 0 when a 16 KiB block comes from inside it
// and a 100 KiB one is refused with rtl::StackOverflow; 1 when the small
// block was refused, 2 when it lay outside, 4 when the large one was served.
using StackOwner = int (*)(FiberStack);

namespace {

constexpr std::size_t kFiberStack = 64 * 1024;

ALLOCA_OWNER int TakeOnStack(FiberStack stack) {
  ALLOCA_FRAME();
  int result = 0;
  try {
    auto* p = static_cast<unsigned char*>(stack::_alloca(16 * 1024, 16, nullptr));
    const auto a = reinterpret_cast<std::uintptr_t>(p);
    const auto low = reinterpret_cast<std::uintptr_t>(stack.low);
    if (a < low || a + 16 * 1024 > low + stack.size) result |= 2;
    std::memset(p, 0x3c, 16 * 1024);
  } catch (const rtl::StackOverflow&) {
    result |= 1;
  }
  try {
    stack::_alloca(100 * 1024, 16, nullptr);
    result |= 4;
  } catch (const rtl::StackOverflow&) {
  }
  return result;
}

struct Fiber {
  ucontext_t caller, fiber;
  std::vector<unsigned char> memory = std::vector<unsigned char>(kFiberStack);
  StackOwner body = nullptr;
  int result = -1;
};
thread_local Fiber* running = nullptr;

void DeclaringFiberEntry() {
  Fiber& f = *running;
  stack::DeclaredStack here(f.memory.data(), kFiberStack);
  f.result = f.body({f.memory.data(), kFiberStack});
}

// Body's result, run on a fiber whose stack this object declares.
int RunOnDeclaredFiber(StackOwner body) {
  Fiber f;
  f.body = body;
  getcontext(&f.fiber);
  f.fiber.uc_stack.ss_sp = f.memory.data();
  f.fiber.uc_stack.ss_size = kFiberStack;
  f.fiber.uc_link = &f.caller;
  makecontext(&f.fiber, DeclaringFiberEntry, 0);
  running = &f;
  swapcontext(&f.caller, &f.fiber);
  running = nullptr;
  return f.result;
}

}  // namespace
