// The module of the signal tests (first_call_module_linux.cpp): an owner of
// its own copy of the allocator, opened with dlopen.
#pragma once

// Makes the calling thread's first call into the module's copy; true when
// the block lies inside the thread's own stack, as that copy measured it.
using FirstCallInModule = bool (*)();
