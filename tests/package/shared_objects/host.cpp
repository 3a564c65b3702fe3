// Calls the owner of the linked shared library and that of the module it
// opens with dlopen, each on the main thread and on a new thread; prints a
// line for each and "ok" last when all four succeeded.
#include <dlfcn.h>

#include <cstdio>
#include <thread>

extern "C" int library_owner();

namespace {

bool Report(const char* what, int status) {
  std::printf("%s: %s (%d)\n", what, status == 0 ? "ok" : "FAILED", status);
  return status == 0;
}

int OnNewThread(int (*owner)()) {
  int status = -1;
  std::thread([&] { status = owner(); }).join();
  return status;
}

}  // namespace

int main() {
  bool ok = Report("shared library, main thread", library_owner());
  ok &= Report("shared library, new thread", OnNewThread(library_owner));
  void* module = dlopen(OWNER_MODULE, RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    std::printf("dlopen: %s\n", dlerror());
    return 1;
  }
  auto* module_owner = reinterpret_cast<int (*)()>(dlsym(module, "module_owner"));
  if (module_owner == nullptr) {
    std::printf("dlsym: %s\n", dlerror());
    return 1;
  }
  ok &= Report("module, main thread", module_owner());
  ok &= Report("module, new thread", OnNewThread(module_owner));
  dlclose(module);
  std::printf("%s\n", ok ? "ok" : "FAILED");
  return ok ? 0 : 1;
}
