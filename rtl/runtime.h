// The run-time library stand-in: formatting, the pseudo-random generator,
// rounding and the floating-point control. Every routine that the scenarios
// call while stack blocks are live takes at most four arguments, all passed in
// registers on both ABIs (see stack/alloca.h, "Callers").
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

namespace rtl {

// One formatting argument: a 32- or 64-bit signed integer or a double. A float
// converts to double (a promotion, so it never picks an integer constructor).
struct FormatArg {
  enum class Kind : std::uint8_t { kInt32, kInt64, kDouble };
  Kind kind;
  union {
    std::int32_t i32;
    std::int64_t i64;
    double d;
  };
  constexpr FormatArg(std::int32_t v) : kind(Kind::kInt32), i32(v) {}
  constexpr FormatArg(std::int64_t v) : kind(Kind::kInt64), i64(v) {}
  constexpr FormatArg(double v) : kind(Kind::kDouble), d(v) {}
};

// Formats `args` by `fmt` (not null). Text other than conversions (tabs included)
// is copied.
// Conversions, each consuming the next argument:
//   %d, %Nd     signed decimal of an Int32 or Int64 argument, right-aligned
//               with spaces in at least N characters;
//   %.Pf, %N.Pf a Double in fixed notation with exactly P decimals (P = 2 when
//               no ".P" is given), correctly rounded from the double's exact
//               value, with number_format.decimal_separator as the decimal
//               point, right-aligned in at least N characters. A not-a-number
//               is written "NAN" (whatever its sign bit), an infinity "INF" or
//               "-INF", without width or decimals. Negative values that round
//               to zero, and negative zero, keep their sign ("-0.000").
//   %%          one percent sign, consuming nothing.
// N and P are at most 1024. The output does not depend on the C library's
// global locale.
// Throws rtl::FormatTextError on a conversion it does not know, on an
// argument of the wrong kind (a Double for %d, an integer for %f), when an
// argument is missing, and when arguments are left over once fmt is done.
std::string Format(const char* fmt, std::initializer_list<FormatArg> args);

// The decimal separator used by Format. Set from UserDecimalSeparator() while
// the program starts (static initialization, before main); tests may assign
// it.
struct NumberFormat {
  char decimal_separator;
};
extern NumberFormat number_format;

// The decimal separator of the user's numeric locale as the environment names
// it (LC_ALL, LC_NUMERIC, LANG on Linux), without touching the process's
// global locale. '.' when the locale is unknown, not installed, or its
// separator is not a single byte.
char UserDecimalSeparator();

// The pseudo-random generator (splitmix64). random_state is its whole state:
// every RandomDraw() advances it, and assigning it starts a reproducible sequence.
// RandomDraw() returns a double uniformly distributed in [0, 1) on the grid of
// 2^-53 (never 1.0). SeedRandomFromClock() sets random_state from the high-resolution clock
// (a millisecond count where that clock is unavailable).
extern std::uint64_t random_state;
void SeedRandomFromClock();
double RandomDraw();

// Rounds to a 64-bit integer in the processor's current rounding mode (round
// to nearest, ties to even, under the default MXCSR). A NaN or a value out of
// the int64 range gives INT64_MIN and raises the invalid-operation exception;
// an inexact result raises the precision exception (both masked by the
// start-up setting).
std::int64_t Round(double x);

// MXCSR: replaces the six exception-mask bits (7 to 12) with those of mask
// (other bits of mask are ignored), clears the six exception flags (0 to 5),
// keeps DAZ, rounding and FTZ, and makes the result the default that
// RestoreDefaultMXCSR() sets again. Until it is first called the default is
// 0x1F80 (all exceptions masked, round to nearest), the value both x86-64
// ABIs start a program with.
void SetMXCSRExceptionMask(std::uint32_t mask);
std::uint32_t GetMXCSR();
std::uint32_t DefaultMXCSR();
// Writes DefaultMXCSR() back (its flags are clear), undoing any change of
// masks, rounding or flags since; called after an exception has been caught.
void RestoreDefaultMXCSR();

// The boundary between the program's own code and code that is not its own:
// the window toolkit and the system libraries under it (Qt and the X
// libraries; user32, gdi32 and comctl32), and the run-time libraries where
// those call them. The default setting (DefaultMXCSR) is the program's: its
// handlers, commands, kernels and formatting run under it. Foreign code runs
// as it was written to run, with every exception masked (ForeignMXCSR), so
// that an underflow deep inside the toolkit's pointer arithmetic, say, stays
// a quiet result there instead of a trap thrown through the toolkit's frames.
//
// The two scopes below are the crossings, and each is entered exactly where
// control crosses:
//
//   ForeignCodeScope  around each call from the program's side into the toolkit
//                 (creating and changing windows, appending to the memo,
//                 message boxes, the event loop);
//   ProgramCodeScope  around each call from the toolkit into the program (a
//                 click, a resize, a timer's flush, a message box's probe,
//                 the report of an exception).
//
// Each saves MXCSR whole when it is entered and writes that value back when
// it ends, normally or by an exception: the side that was left finds its own
// setting and its own flags again, and nothing that the other side raised or
// changed. Entering the program loads its setting with every flag clear; so
// neither a flag that foreign code left sticky nor a mask or rounding change
// of its own reaches the program's code.
//
// ForeignMXCSR: the default with all six exceptions masked and every flag
// clear; rounding, DAZ and FTZ as in the default (the start-up setting keeps
// them as the process began, so this is the value both ABIs start a program
// with).
std::uint32_t ForeignMXCSR();

class ForeignCodeScope {
 public:
  ForeignCodeScope() noexcept;
  ~ForeignCodeScope();
  ForeignCodeScope(const ForeignCodeScope&) = delete;
  ForeignCodeScope& operator=(const ForeignCodeScope&) = delete;

 private:
  std::uint32_t saved_;
};

class ProgramCodeScope {
 public:
  ProgramCodeScope() noexcept;
  ~ProgramCodeScope();
  ProgramCodeScope(const ProgramCodeScope&) = delete;
  ProgramCodeScope& operator=(const ProgramCodeScope&) = delete;

 private:
  std::uint32_t saved_;
};

// The end of the program's own code, called by main as it returns: what runs
// after main (the destructors of static objects, the toolkit's and the
// run-time library's exit work) is not the program's, and runs under
// ForeignMXCSR from here on.
void LeaveProgramCode();

// The masks of MXCSR.
inline constexpr std::uint32_t kMXCSR_IM = 1u << 7;   // invalid operation
inline constexpr std::uint32_t kMXCSR_DM = 1u << 8;   // denormal operand
inline constexpr std::uint32_t kMXCSR_ZM = 1u << 9;   // divide by zero
inline constexpr std::uint32_t kMXCSR_OM = 1u << 10;  // overflow
inline constexpr std::uint32_t kMXCSR_UM = 1u << 11;  // underflow
inline constexpr std::uint32_t kMXCSR_PM = 1u << 12;  // precision

}  // namespace rtl
