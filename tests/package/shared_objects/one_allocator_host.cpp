// One allocator for the whole process: the program and the module it opens
// with dlopen both link the shared allocator (liballoca64.so), so a stack
// that one of them declares is known to the calls of the other. Prints a
// line for each direction and "ok" last when both held.
#include <dlfcn.h>

#include <cstdio>

#include "on_fiber.h"

namespace {

bool Report(const char* what, int status) {
  std::printf("%s: %s (%d)\n", what, status == 0 ? "ok" : "FAILED", status);
  return status == 0;
}

}  // namespace

int main() {
  void* module = dlopen(DECLARING_MODULE, RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    std::printf("dlopen: %s\n", dlerror());
    return 1;
  }
  auto* take_on = reinterpret_cast<int (*)(FiberStack)>(dlsym(module, "module_take_on"));
  auto* declare_and_run = reinterpret_cast<int (*)(StackOwner)>(dlsym(module, "module_declare_and_run"));
  if (take_on == nullptr || declare_and_run == nullptr) {
    std::printf("dlsym: %s\n", dlerror());
    return 1;
  }
  bool ok = Report("declared by the program, a block of the module", RunOnDeclaredFiber(take_on));
  ok &= Report("declared by the module, a block of the program", declare_and_run(TakeOnStack));
  dlclose(module);
  std::printf("%s\n", ok ? "ok" : "FAILED");
  return ok ? 0 : 1;
}
