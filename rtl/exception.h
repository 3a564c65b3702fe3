// The base of every error of the run-time library stand-in, and the error
// that stack::_alloca raises. The allocator needs nothing else of the
// run-time library: this header is all of it that its library carries.
#pragma once

#include <stdexcept>

namespace rtl {

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The stack cannot hold a requested block (raised by stack::_alloca).
class StackOverflow : public Error {
 public:
  using Error::Error;
};

}  // namespace rtl
