// Helpers for the tests that provoke processor faults: the exception a
// callable raises, stray reads and writes the compiler cannot see through,
// one fault of each kind, and a page of memory with a chosen protection (one definition per OS in
// protected_page_<os>.cpp).
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <typeinfo>

#include "rtl/errors.h"
#include "tests/faults/fault_probes.h"

namespace testing_support {

// The exception of type E that F raises; a test failure if it raises none or
// another.
template <class E, class F>
std::optional<E> Raised(F&& f) {
  try {
    f();
  } catch (const E& e) {
    return e;
  } catch (const std::exception& e) {
    ADD_FAILURE() << "raised " << typeid(e).name() << " instead: " << e.what();
    return std::nullopt;
  }
  ADD_FAILURE() << "raised nothing";
  return std::nullopt;
}

inline std::string Hex(const void* p) { return rtl::detail::HexAddress(p); }

// A stray write and a read through pointers the compiler cannot see to be
// bad. They are called through volatile pointers: Clang does not treat a load
// or store as able to throw (it does not model non-call exceptions) and
// would otherwise deduce that these routines never throw and drop the
// handlers around their calls. (no_sanitize in the attribute syntax that
// both GCC and Clang know: Clang has no gnu::no_sanitize.)
[[gnu::noinline]] __attribute__((no_sanitize("null"))) inline void WriteThroughImpl(int* p) {
  asm volatile("" : "+r"(p));
  *p = 1;
}
[[gnu::noinline]] __attribute__((no_sanitize("null"))) inline int ReadThroughImpl(const int* p) {
  asm volatile("" : "+r"(p));
  return *static_cast<const volatile int*>(p);
}
inline void (*volatile write_through)(int*) = WriteThroughImpl;
inline int (*volatile read_through)(const int*) = ReadThroughImpl;

// One fault of each kind the handlers raise an exception for: an access
// violation, a floating-point and an integer division by zero, an invalid
// instruction; a test failure for each whose exception does not arrive.
inline void RaiseEachKindOfFault() {
  EXPECT_TRUE(Raised<rtl::InvalidAccess>([] { write_through(nullptr); }));
  EXPECT_TRUE(Raised<rtl::DivisionByZero>([] { (void)fault_probe_divss(1.0f, 0.0f); }));
  EXPECT_TRUE(Raised<rtl::IntegerDivisionByZero>([] { (void)fault_probe_idiv(1, 0); }));
  EXPECT_TRUE(Raised<rtl::InvalidInstruction>([] { fault_probe_ud2(); }));
}

// A page of its own, inaccessible or read-only, released on destruction.
class ProtectedPage {
 public:
  enum class AccessKind { kNone, kReadOnly };
  static constexpr std::size_t kSize = 4096;

  explicit ProtectedPage(AccessKind access);
  ~ProtectedPage();
  ProtectedPage(const ProtectedPage&) = delete;
  ProtectedPage& operator=(const ProtectedPage&) = delete;

  unsigned char* bytes() const { return static_cast<unsigned char*>(base_); }

 private:
  void* base_;
};

}  // namespace testing_support
