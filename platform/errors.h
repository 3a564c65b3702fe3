// The exception classes of the run-time library stand-in. Every error the
// program reports reaches the application's default handler as one of these.
#pragma once

#include <stdexcept>
#include <string>

namespace platform {

class Exception : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The stack cannot hold a requested block (raised by stack::_alloca).
class EStackOverflow : public Exception {
 public:
  using Exception::Exception;
};

}  // namespace platform

namespace platform {

// A format text that Format cannot apply to its arguments: an unknown
// conversion, a missing or surplus argument, or an argument of the wrong kind.
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

}  // namespace platform
