// Raising rtl::StackOverflow without the heap (Linux).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "rtl/exception.h"

namespace stack::detail {

// A message built in a fixed buffer: text and numbers appended, cut at the
// error's capacity. Allocates nothing.
class OverflowMessage {
 public:
  OverflowMessage& operator<<(std::string_view text) noexcept;
  OverflowMessage& operator<<(std::uint64_t number) noexcept;  // in decimal
  // "0x" and 16 hex digits.
  OverflowMessage& Address(std::uintptr_t address) noexcept;
  std::string_view View() const noexcept { return {text_, length_}; }

 private:
  char text_[rtl::StackOverflow::kMessageCapacity];
  std::size_t length_ = 0;
};

// Throws rtl::StackOverflow with `message`, taking no lock and no memory of
// the heap (overflow_throw_linux.cpp), so that a signal handler that
// interrupted the C library's allocator may raise and catch it. It is the
// same error, caught as anywhere.
[[noreturn]] void ThrowOverflow(std::string_view message);

}  // namespace stack::detail
