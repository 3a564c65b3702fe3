#include <windows.h>

#include "tests/faults/fault_test_support.h"

namespace testing_support {

ProtectedPage::ProtectedPage(TAccess Access) {
  base_ = VirtualAlloc(nullptr, kSize, MEM_RESERVE | MEM_COMMIT,
                       Access == TAccess::ReadOnly ? PAGE_READONLY : PAGE_NOACCESS);
  if (base_ == nullptr) ADD_FAILURE() << "VirtualAlloc failed: " << GetLastError();
}

ProtectedPage::~ProtectedPage() {
  if (base_ != nullptr) VirtualFree(base_, 0, MEM_RELEASE);
}

}  // namespace testing_support
