// The run-time library stand-in: formatting, the pseudo-random generator,
// rounding and the floating-point control. Every routine that the scenarios
// call while stack blocks are live takes at most four arguments, all passed in
// registers on both ABIs (see stack/alloca.h, "Callers").
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

namespace platform {

// One formatting argument: a 32- or 64-bit signed integer or a double.
struct TVarRec {
  enum class Kind : std::uint8_t { Int32, Int64, Double };
  Kind kind;
  union {
    std::int32_t i32;
    std::int64_t i64;
    double d;
  };
  constexpr TVarRec(std::int32_t v) : kind(Kind::Int32), i32(v) {}
  constexpr TVarRec(std::int64_t v) : kind(Kind::Int64), i64(v) {}
  constexpr TVarRec(double v) : kind(Kind::Double), d(v) {}
};

// Formats Args by Fmt. Conversions: "%d" (32- or 64-bit integer), "%Nd"
// (right-aligned in at least N characters), "%.Nf" (fixed, N decimals, the
// user's decimal separator), "%%". A not-a-number prints as "NAN", an
// infinity as "INF" or "-INF", with no width or decimals applied.
// Throws platform::EConvertError on a conversion it does not know or an
// argument of the wrong kind or count.
std::string Format(const char* Fmt, std::initializer_list<TVarRec> Args);

// The decimal separator used by Format; the user's, read at start-up.
struct TFormatSettings {
  char DecimalSeparator;
};
extern TFormatSettings FormatSettings;

// The pseudo-random generator: Random() returns a double uniformly
// distributed in [0, 1). Randomize() seeds it from the high-resolution clock;
// tests set RandSeed directly to reproduce a run.
extern std::uint64_t RandSeed;
void Randomize();
double Random();

// Rounds to a 64-bit integer in the processor's current rounding mode.
std::int64_t Round(double X);

// MXCSR: replaces the six exception-mask bits (7 to 12) with those of Mask,
// clears the six exception flags (0 to 5), keeps DAZ, rounding and FTZ, and
// makes the result the default that RestoreDefaultMXCSR() sets again.
void SetMXCSRExceptionMask(std::uint32_t Mask);
std::uint32_t GetMXCSR();
std::uint32_t DefaultMXCSR();
void RestoreDefaultMXCSR();

// The masks of MXCSR.
inline constexpr std::uint32_t kMXCSR_IM = 1u << 7;   // invalid operation
inline constexpr std::uint32_t kMXCSR_DM = 1u << 8;   // denormal operand
inline constexpr std::uint32_t kMXCSR_ZM = 1u << 9;   // divide by zero
inline constexpr std::uint32_t kMXCSR_OM = 1u << 10;  // overflow
inline constexpr std::uint32_t kMXCSR_UM = 1u << 11;  // underflow
inline constexpr std::uint32_t kMXCSR_PM = 1u << 12;  // precision

}  // namespace platform
