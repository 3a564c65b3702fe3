// Loads the module that holds bench/alloca_loop.cpp with the owners and the
// allocator (alloca64_alloca_loop_module beside this program, as a module is loaded
// by a program that knows nothing of it) and runs its loop with the same
// arguments.
#include <cstdio>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace {

std::string Beside(const char* name) {
  char self[4096] = {};
#if defined(_WIN32)
  GetModuleFileNameA(nullptr, self, sizeof self - 1);
  std::string path(self);
  return path.substr(0, path.find_last_of("\\/") + 1) + "lib" + name + ".dll";
#else
  if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return name;
  std::string path(self);
  return path.substr(0, path.rfind('/') + 1) + "lib" + name + ".so";
#endif
}

}  // namespace

int main(int argc, char** argv) {
  const std::string module = Beside("alloca64_alloca_loop_module");
  using Entry = int (*)(int, char**);
#if defined(_WIN32)
  HMODULE handle = LoadLibraryA(module.c_str());
  auto entry = handle ? reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(handle, "bench_loop_main")))
                      : nullptr;
#else
  void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  auto entry = handle ? reinterpret_cast<Entry>(dlsym(handle, "bench_loop_main")) : nullptr;
#endif
  if (entry == nullptr) {
    std::fprintf(stderr, "%s: cannot load its loop\n", module.c_str());
    return 1;
  }
  return entry(argc, argv);
}
