/*
 * Reserves and commits kSize bytes, read-only or with no access by kind; failure reports a test
 * failure and leaves base_ null, which the destructor skips.
 */
#include <windows.h>

#include "tests/faults/fault_test_support.h"

namespace testing_support {

ProtectedPage::ProtectedPage(AccessKind access) {
  base_ = VirtualAlloc(nullptr, kSize, MEM_RESERVE | MEM_COMMIT,
                       access == AccessKind::kReadOnly ? PAGE_READONLY : PAGE_NOACCESS);
  if (base_ == nullptr) ADD_FAILURE() << "VirtualAlloc failed: " << GetLastError();
}

ProtectedPage::~ProtectedPage() {
  // MEM_RELEASE requires size 0.
  if (base_ != nullptr) VirtualFree(base_, 0, MEM_RELEASE);
}

}  // namespace testing_support
