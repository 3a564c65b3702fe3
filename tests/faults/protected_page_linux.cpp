/*
 * Maps private anonymous memory that is read-only or wholly inaccessible, so that touching it
 * faults, and unmaps it on destruction; if mapping fails, the test fails and the base stays null.
 */
#include <sys/mman.h>

#include "tests/faults/fault_test_support.h"

namespace testing_support {

ProtectedPage::ProtectedPage(AccessKind access) {
  base_ = mmap(nullptr, kSize, access == AccessKind::kReadOnly ? PROT_READ : PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1,
               0);
  if (base_ == MAP_FAILED) {
    ADD_FAILURE() << "mmap failed";
    base_ = nullptr;
  }
}

ProtectedPage::~ProtectedPage() {
  if (base_ != nullptr) munmap(base_, kSize);
}

}  // namespace testing_support
