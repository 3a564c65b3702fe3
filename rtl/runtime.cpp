// The portable part of the run-time library stand-in: Format, the random
// generator, Round and the MXCSR setting. What comes from the operating system
// is in runtime_<os>.cpp.
#include "rtl/runtime.h"

#include <emmintrin.h>
#include <xmmintrin.h>

#include <charconv>
#include <cmath>
#include <string_view>

#include "rtl/errors.h"
#include "rtl/runtime_os.h"

namespace rtl {

// The platform's initializers run before the program's own (which run at the
// default priority), whatever the link order.
[[gnu::init_priority(1000)]] NumberFormat number_format{UserDecimalSeparator()};

// ---------------------------------------------------------------------------
// Format

namespace {

// Width and precision above this are refused rather than allocated.
constexpr int kMaxField = 1024;
// Decimal places of "%f" without a precision.
constexpr int kDefaultDecimals = 2;

[[noreturn]] void FormatError(std::string_view fmt, std::string_view conversion_text, std::string_view what) {
  std::string message = "Format '";
  message.append(fmt).append("': ");
  if (!conversion_text.empty()) message.append("conversion '").append(conversion_text).append("' ");
  message.append(what);
  throw FormatTextError(message);
}

// Reads a decimal field of at most kMaxField at P; -1 when no digit is there.
int ReadField(const char*& p, std::string_view fmt, const char* conversion_text_begin) {
  if (*p < '0' || *p > '9') return -1;
  int value = 0;
  while (*p >= '0' && *p <= '9') {
    value = value * 10 + (*p - '0');
    if (value > kMaxField) {
      while (*p >= '0' && *p <= '9') ++p;
      FormatError(fmt, std::string_view(conversion_text_begin, static_cast<std::size_t>(p - conversion_text_begin)),
                  "has a width or precision above 1024");
    }
    ++p;
  }
  return value;
}

void AppendPadded(std::string& out, std::string_view text, int width) {
  if (width > 0 && text.size() < static_cast<std::size_t>(width))
    out.append(static_cast<std::size_t>(width) - text.size(), ' ');
  out.append(text);
}

void AppendInteger(std::string& out, std::int64_t value, int width) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  AppendPadded(out, std::string_view(digits, static_cast<std::size_t>(result.ptr - digits)), width);
}

void AppendFixed(std::string& out, double value, int width, int decimals) {
  if (std::isnan(value)) {
    out.append("NAN");
    return;
  }
  if (std::isinf(value)) {
    out.append(value < 0 ? "-INF" : "INF");
    return;
  }
  // A finite double has at most 309 integer digits; add sign and point.
  std::string text(312 + static_cast<std::size_t>(decimals), '\0');
  const auto result = std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed, decimals);
  text.resize(static_cast<std::size_t>(result.ptr - text.data()));
  if (const auto point = text.find('.'); point != std::string::npos) text[point] = number_format.decimal_separator;
  AppendPadded(out, text, width);
}

}  // namespace

std::string Format(const char* fmt, std::initializer_list<FormatArg> args) {
  const std::string_view whole(fmt);
  std::string out;
  out.reserve(whole.size() + 16 * args.size());
  const FormatArg* arg = args.begin();

  const char* p = fmt;
  while (*p != '\0') {
    if (*p != '%') {
      const char* literal = p;
      while (*p != '\0' && *p != '%') ++p;
      out.append(literal, static_cast<std::size_t>(p - literal));
      continue;
    }
    const char* conversion_text_begin = p++;
    if (*p == '%') {
      out.push_back('%');
      ++p;
      continue;
    }
    const int width = ReadField(p, whole, conversion_text_begin);
    int precision = -1;
    bool has_point = false;
    if (*p == '.') {
      has_point = true;
      ++p;
      precision = ReadField(p, whole, conversion_text_begin);
    }
    const char conversion = *p;
    if (conversion != '\0') ++p;
    const std::string_view conversion_text(conversion_text_begin, static_cast<std::size_t>(p - conversion_text_begin));

    const bool known_shape = (conversion == 'd' && !has_point) || (conversion == 'f' && (!has_point || precision >= 0));
    if (!known_shape) FormatError(whole, conversion_text, "is not a known conversion");
    if (arg == args.end()) FormatError(whole, conversion_text, "has no argument");

    switch (conversion) {
      case 'd':
        if (arg->kind == FormatArg::Kind::kInt32) AppendInteger(out, arg->i32, width);
        else if (arg->kind == FormatArg::Kind::kInt64) AppendInteger(out, arg->i64, width);
        else FormatError(whole, conversion_text, "needs an integer argument, not a floating-point value");
        break;
      case 'f':
        if (arg->kind != FormatArg::Kind::kDouble)
          FormatError(whole, conversion_text, "needs a floating-point argument, not an integer");
        AppendFixed(out, arg->d, width, precision >= 0 ? precision : kDefaultDecimals);
        break;
    }
    ++arg;
  }

  if (arg != args.end()) {
    const auto used = static_cast<std::size_t>(arg - args.begin());
    FormatError(whole, {}, "uses " + std::to_string(used) + " of " + std::to_string(args.size()) + " arguments");
  }
  return out;
}

// ---------------------------------------------------------------------------
// RandomDraw generator: splitmix64 (Steele, Lea, Flood, "Fast splittable
// pseudorandom number generators", 2014). The state is a 64-bit counter that
// advances by an odd constant; each output is the new state through a
// bijective mixer, so the period is 2^64 and every seed gives a full sequence.

std::uint64_t random_state = 0;

void SeedRandomFromClock() { random_state = os::SeedClock(); }

double RandomDraw() {
  std::uint64_t z = (random_state += 0x9E3779B97F4A7C15u);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  z ^= z >> 31;
  // The top 53 bits, scaled by 2^-53: both steps are exact, so the result
  // does not depend on the rounding mode and is at most 1 - 2^-53.
  return static_cast<double>(z >> 11) * 0x1p-53;
}

// ---------------------------------------------------------------------------
// Rounding

std::int64_t Round(double x) {
  // cvtsd2si rounds by MXCSR's rounding field and raises its flags. (llrint
  // is not that everywhere: MinGW-w64's converts on the x87 unit, under the
  // x87 control word.)
  return _mm_cvtsd_si64(_mm_set_sd(x));
}

// ---------------------------------------------------------------------------
// MXCSR

namespace {

constexpr std::uint32_t kMaskBits = 0x3Fu << 7;
constexpr std::uint32_t kFlagBits = 0x3Fu;

// What both ABIs give a new program: all exceptions masked, round to nearest.
std::uint32_t default_mxcsr = 0x1F80u;

}  // namespace

void SetMXCSRExceptionMask(std::uint32_t mask) {
  const std::uint32_t value = (_mm_getcsr() & ~(kMaskBits | kFlagBits)) | (mask & kMaskBits);
  _mm_setcsr(value);
  default_mxcsr = value;
}

std::uint32_t GetMXCSR() { return _mm_getcsr(); }

std::uint32_t DefaultMXCSR() { return default_mxcsr; }

void RestoreDefaultMXCSR() { _mm_setcsr(default_mxcsr); }

std::uint32_t ForeignMXCSR() { return (default_mxcsr | kMaskBits) & ~kFlagBits; }

ForeignCodeScope::ForeignCodeScope() noexcept : saved_(_mm_getcsr()) { _mm_setcsr(ForeignMXCSR()); }
ForeignCodeScope::~ForeignCodeScope() { _mm_setcsr(saved_); }

ProgramCodeScope::ProgramCodeScope() noexcept : saved_(_mm_getcsr()) { _mm_setcsr(default_mxcsr); }
ProgramCodeScope::~ProgramCodeScope() { _mm_setcsr(saved_); }

void LeaveProgramCode() { _mm_setcsr(ForeignMXCSR()); }

}  // namespace rtl
