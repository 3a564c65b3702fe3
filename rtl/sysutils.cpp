// The portable part of the run-time library stand-in: Format, the random
// generator, Round and the MXCSR setting. What comes from the operating system
// is in sysutils_<os>.cpp.
#include "rtl/sysutils.h"

#include <emmintrin.h>
#include <xmmintrin.h>

#include <charconv>
#include <cmath>
#include <string_view>

#include "rtl/errors.h"
#include "rtl/sysutils_os.h"

namespace platform {

// The platform's initializers run before the program's own (which run at the
// default priority), whatever the link order.
[[gnu::init_priority(1000)]] TFormatSettings FormatSettings{UserDecimalSeparator()};

// ---------------------------------------------------------------------------
// Format

namespace {

// Width and precision above this are refused rather than allocated.
constexpr int kMaxField = 1024;
// Decimal places of "%f" without a precision.
constexpr int kDefaultDecimals = 2;

[[noreturn]] void FormatError(std::string_view Fmt, std::string_view ConversionText, std::string_view What) {
  std::string Message = "Format '";
  Message.append(Fmt).append("': ");
  if (!ConversionText.empty()) Message.append("conversion '").append(ConversionText).append("' ");
  Message.append(What);
  throw EConvertError(Message);
}

// Reads a decimal field of at most kMaxField at P; -1 when no digit is there.
int ReadField(const char*& P, std::string_view Fmt, const char* ConversionTextBegin) {
  if (*P < '0' || *P > '9') return -1;
  int Value = 0;
  while (*P >= '0' && *P <= '9') {
    Value = Value * 10 + (*P - '0');
    if (Value > kMaxField) {
      while (*P >= '0' && *P <= '9') ++P;
      FormatError(Fmt, std::string_view(ConversionTextBegin, static_cast<std::size_t>(P - ConversionTextBegin)),
                  "has a width or precision above 1024");
    }
    ++P;
  }
  return Value;
}

void AppendPadded(std::string& Out, std::string_view Text, int Width) {
  if (Width > 0 && Text.size() < static_cast<std::size_t>(Width))
    Out.append(static_cast<std::size_t>(Width) - Text.size(), ' ');
  Out.append(Text);
}

void AppendInteger(std::string& Out, std::int64_t Value, int Width) {
  char Digits[24];
  const auto Result = std::to_chars(Digits, Digits + sizeof Digits, Value);
  AppendPadded(Out, std::string_view(Digits, static_cast<std::size_t>(Result.ptr - Digits)), Width);
}

void AppendFixed(std::string& Out, double Value, int Width, int Decimals) {
  if (std::isnan(Value)) {
    Out.append("NAN");
    return;
  }
  if (std::isinf(Value)) {
    Out.append(Value < 0 ? "-INF" : "INF");
    return;
  }
  // A finite double has at most 309 integer digits; add sign and point.
  std::string Text(312 + static_cast<std::size_t>(Decimals), '\0');
  const auto Result =
      std::to_chars(Text.data(), Text.data() + Text.size(), Value, std::chars_format::fixed, Decimals);
  Text.resize(static_cast<std::size_t>(Result.ptr - Text.data()));
  if (const auto Point = Text.find('.'); Point != std::string::npos) Text[Point] = FormatSettings.DecimalSeparator;
  AppendPadded(Out, Text, Width);
}

}  // namespace

std::string Format(const char* Fmt, std::initializer_list<TVarRec> Args) {
  const std::string_view Whole(Fmt);
  std::string Out;
  Out.reserve(Whole.size() + 16 * Args.size());
  const TVarRec* Arg = Args.begin();

  const char* P = Fmt;
  while (*P != '\0') {
    if (*P != '%') {
      const char* Literal = P;
      while (*P != '\0' && *P != '%') ++P;
      Out.append(Literal, static_cast<std::size_t>(P - Literal));
      continue;
    }
    const char* ConversionTextBegin = P++;
    if (*P == '%') {
      Out.push_back('%');
      ++P;
      continue;
    }
    const int Width = ReadField(P, Whole, ConversionTextBegin);
    int Precision = -1;
    bool HasPoint = false;
    if (*P == '.') {
      HasPoint = true;
      ++P;
      Precision = ReadField(P, Whole, ConversionTextBegin);
    }
    const char Conversion = *P;
    if (Conversion != '\0') ++P;
    const std::string_view ConversionText(ConversionTextBegin, static_cast<std::size_t>(P - ConversionTextBegin));

    const bool KnownShape = (Conversion == 'd' && !HasPoint) ||
                            (Conversion == 'f' && (!HasPoint || Precision >= 0));
    if (!KnownShape) FormatError(Whole, ConversionText, "is not a known conversion");
    if (Arg == Args.end()) FormatError(Whole, ConversionText, "has no argument");

    switch (Conversion) {
      case 'd':
        if (Arg->kind == TVarRec::Kind::Int32)
          AppendInteger(Out, Arg->i32, Width);
        else if (Arg->kind == TVarRec::Kind::Int64)
          AppendInteger(Out, Arg->i64, Width);
        else
          FormatError(Whole, ConversionText, "needs an integer argument, not a floating-point value");
        break;
      case 'f':
        if (Arg->kind != TVarRec::Kind::Double)
          FormatError(Whole, ConversionText, "needs a floating-point argument, not an integer");
        AppendFixed(Out, Arg->d, Width, Precision >= 0 ? Precision : kDefaultDecimals);
        break;
    }
    ++Arg;
  }

  if (Arg != Args.end()) {
    const auto Used = static_cast<std::size_t>(Arg - Args.begin());
    FormatError(Whole, {},
                "uses " + std::to_string(Used) + " of " + std::to_string(Args.size()) + " arguments");
  }
  return Out;
}

// ---------------------------------------------------------------------------
// Random generator: splitmix64 (Steele, Lea, Flood, "Fast splittable
// pseudorandom number generators", 2014). The state is a 64-bit counter that
// advances by an odd constant; each output is the new state through a
// bijective mixer, so the period is 2^64 and every seed gives a full sequence.

std::uint64_t RandSeed = 0;

void Randomize() { RandSeed = os::SeedClock(); }

double Random() {
  std::uint64_t Z = (RandSeed += 0x9E3779B97F4A7C15u);
  Z = (Z ^ (Z >> 30)) * 0xBF58476D1CE4E5B9u;
  Z = (Z ^ (Z >> 27)) * 0x94D049BB133111EBu;
  Z ^= Z >> 31;
  // The top 53 bits, scaled by 2^-53: both steps are exact, so the result
  // does not depend on the rounding mode and is at most 1 - 2^-53.
  return static_cast<double>(Z >> 11) * 0x1p-53;
}

// ---------------------------------------------------------------------------
// Rounding

std::int64_t Round(double X) {
  // cvtsd2si rounds by MXCSR's rounding field and raises its flags. (llrint
  // is not that everywhere: MinGW-w64's converts on the x87 unit, under the
  // x87 control word.)
  return _mm_cvtsd_si64(_mm_set_sd(X));
}

// ---------------------------------------------------------------------------
// MXCSR

namespace {

constexpr std::uint32_t kMaskBits = 0x3Fu << 7;
constexpr std::uint32_t kFlagBits = 0x3Fu;

// What both ABIs give a new program: all exceptions masked, round to nearest.
std::uint32_t Default = 0x1F80u;

}  // namespace

void SetMXCSRExceptionMask(std::uint32_t Mask) {
  const std::uint32_t Value = (_mm_getcsr() & ~(kMaskBits | kFlagBits)) | (Mask & kMaskBits);
  _mm_setcsr(Value);
  Default = Value;
}

std::uint32_t GetMXCSR() { return _mm_getcsr(); }

std::uint32_t DefaultMXCSR() { return Default; }

void RestoreDefaultMXCSR() { _mm_setcsr(Default); }

std::uint32_t ForeignMXCSR() { return (Default | kMaskBits) & ~kFlagBits; }

TForeignCode::TForeignCode() noexcept : FSaved(_mm_getcsr()) { _mm_setcsr(ForeignMXCSR()); }
TForeignCode::~TForeignCode() { _mm_setcsr(FSaved); }

TProgramCode::TProgramCode() noexcept : FSaved(_mm_getcsr()) { _mm_setcsr(Default); }
TProgramCode::~TProgramCode() { _mm_setcsr(FSaved); }

void LeaveProgramCode() { _mm_setcsr(ForeignMXCSR()); }

}  // namespace platform
