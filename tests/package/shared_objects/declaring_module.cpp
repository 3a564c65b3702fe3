// A module of the one-allocator test, linking the shared allocator as the
// program that opens it does: its owner runs on a stack that the program
// declared, and the program's owner on a stack that it declares.
#include "on_fiber.h"

// The module's own owner, on the stack it is called on.
extern "C" [[gnu::visibility("default")]] int module_take_on(FiberStack stack) { return TakeOnStack(stack); }

// Owner's result, run on a fiber whose stack the module declares.
extern "C" [[gnu::visibility("default")]] int module_declare_and_run(StackOwner owner) {
  return RunOnDeclaredFiber(owner);
}
