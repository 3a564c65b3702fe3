// The base of every error of the run-time library stand-in, and the error
// that stack::_alloca raises. The allocator needs nothing else of the
// run-time library: this header is all of it that its library carries.
#pragma once

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <string_view>

namespace rtl {

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The stack cannot hold a requested block (raised by stack::_alloca).
//
// Its message lives in the object itself, cut to kMessageCapacity - 1
// characters: the allocator makes, throws and catches it from signal
// handlers too, where the heap may be locked by the code they interrupted.
// (The base's own message is the empty one, which takes no memory either.)
class StackOverflow : public Error {
 public:
  static constexpr std::size_t kMessageCapacity = 200;

  explicit StackOverflow(std::string_view message) noexcept : Error("") {
    const std::size_t length = std::min(message.size(), kMessageCapacity - 1);
    std::copy_n(message.data(), length, message_);
    message_[length] = '\0';
  }

  const char* what() const noexcept override { return message_; }

 private:
  char message_[kMessageCapacity];
};

}  // namespace rtl
