#include <bit>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <ostream>
#include <string>
#include <type_traits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "rtl/errors.h"
#include "rtl/runtime.h"
#include "tests/support/startup.h"

namespace {

using rtl::Format;
using rtl::FormatArg;
using I64 = std::int64_t;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The NaN that SSE arithmetic produces (sqrt of a negative value): sign bit set.
constexpr double kDefaultNaN = std::bit_cast<double>(std::uint64_t{0xFFF8000000000000});

// Format texts as C source, so that test names and messages show "\t".
std::string Quoted(const char* fmt) {
  std::string text = "\"";
  for (const char* p = fmt; *p != '\0'; ++p) text += (*p == '\t') ? std::string("\\t") : std::string(1, *p);
  return text + "\"";
}

struct FormatCase {
  const char* fmt;
  std::initializer_list<FormatArg> args;
  const char* expected;
  char separator = '.';
};

std::ostream& operator<<(std::ostream& os, const FormatCase& c) {
  return os << "Format(" << Quoted(c.fmt) << ", " << c.args.size() << " args) with '" << c.separator << "'";
}

// The format texts of the program's log lines, then the edges of each
// conversion. Expected decimals are those of each double's exact binary value.
const FormatCase kCases[] = {
    // Float row: the row number right-aligned in two characters, singles
    // widened to double (2.0005f is 2.00049996..., -4.9995f is -4.99949979...).
    {"%2d\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f",
     {1, 2.0005f, -4.9995f, 3.25, -1.5, 0.0625, -2.1666666666666665, 4.75, -4.75},
     " 1\t2.000\t-4.999\t3.250\t-1.500\t0.062\t-2.167\t4.750\t-4.750"},
    // Double row with the kernel's NaN under "Sqrt a".
    {"%2d\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f",
     {2, -1.0, 0.5, -1.0, 0.5, kDefaultNaN, 1.0005, -2.0005},
     " 2\t-1.000\t0.500\t-1.000\t0.500\tNAN\t1.000\t-2.001"},
    {"v1[3]: %.3f\tv2[3]: %.3f\tres[3]: %.3f", {0.0005, -0.0005, 0.001}, "v1[3]: 0.001\tv2[3]: -0.001\tres[3]: 0.001"},
    {"1. Allocate an array of %d integers (4-byte alignment).",
     {10000},
     "1. Allocate an array of 10000 integers (4-byte alignment)."},
    {"Sum=%d", {49995000}, "Sum=49995000"},
    // A 64-bit argument above 2^32 must not be cut to 32 bits.
    {"Levels %d, Accumulated: %d", {21, I64{4294967300}}, "Levels 21, Accumulated: 4294967300"},
    {"Partial Level: %d, Allocation Size:%d, Partial Accumulated Allocation=%d",
     {20, 40400, I64{2147483652}},
     "Partial Level: 20, Allocation Size:40400, Partial Accumulated Allocation=2147483652"},

    // Widths are minimums; the sign counts.
    {"%2d|%2d|%2d|%2d|%4d|%2d", {5, 10, 123, -1, -12, I64{7}}, " 5|10|123|-1| -12| 7"},
    {"%8.3f|%8.3f|%2.3f", {3.14159, -3.14159, 12.5}, "   3.142|  -3.142|12.500"},
    {"%d|%d|%d|%d",
     {std::numeric_limits<std::int32_t>::min(), std::numeric_limits<I64>::min(),
      std::numeric_limits<std::int32_t>::max(), std::numeric_limits<I64>::max()},
     "-2147483648|-9223372036854775808|2147483647|9223372036854775807"},

    // Third decimal: 2.0005 and 2.0015 lie above their decimal texts, 1.0005
    // and 4.0005 below; exact ties go to the even digit.
    {"%.3f %.3f %.3f %.3f", {2.0005, 2.0015, 1.0005, 4.0005}, "2.001 2.002 1.000 4.000"},
    {"%.3f %.3f %.3f %.0f %.1f", {0.0625, 1.0625, 0.1875, 2.5, 0.25}, "0.062 1.062 0.188 2 0.2"},
    {"%f", {3.14159}, "3.14"},
    // Negative zero and negative values that round to zero keep their sign.
    {"%.3f %.3f %.3f", {-0.0, -0.0001, 0.0}, "-0.000 -0.000 0.000"},
    {"%.3f|%.3f|%.3f", {1e20, 5e-324, -4.9999999}, "100000000000000000000.000|0.000|-5.000"},

    // Not-a-number (either sign) and infinities: no width, no decimals.
    {"%.3f|%8.3f|%2.3f|%.3f|%f", {kDefaultNaN, kInf, -kInf, kNaN, -kNaN}, "NAN|INF|-INF|NAN|NAN"},
    {"%2d\t%.3f", {1, kNaN}, " 1\tNAN"},

    {"%%|100%%|%d%%", {50}, "%|100%|50%"},
    {"", {}, ""},
    {"a\tb\t\tc.", {}, "a\tb\t\tc."},

    // A comma locale: only the decimal point of %f changes.
    {"%2d\t%.3f\t%.3f", {3, -1.5, 2.0005}, " 3\t-1,500\t2,001", ','},
    {"1. Allocate an array of %d integers (4-byte alignment).",
     {10000},
     "1. Allocate an array of 10000 integers (4-byte alignment).",
     ','},
    {"v1[0]: %.3f\tv2[0]: %.3f\tres[0]: %.3f", {0.5, -0.25, 0.75}, "v1[0]: 0,500\tv2[0]: -0,250\tres[0]: 0,750", ','},
    {"%.3f|%.3f|%d|%.0f", {kDefaultNaN, -kInf, 1234567, 7.0}, "NAN|-INF|1234567|7", ','},
};

// The decimal separator a test formats with, whatever the user's locale,
// and the one before it back at the end of the scope.
class SeparatorScope {
 public:
  explicit SeparatorScope(char separator) : kept_(rtl::number_format.decimal_separator) {
    rtl::number_format.decimal_separator = separator;
  }
  ~SeparatorScope() { rtl::number_format.decimal_separator = kept_; }
  SeparatorScope(const SeparatorScope&) = delete;
  SeparatorScope& operator=(const SeparatorScope&) = delete;

 private:
  char kept_;
};

class FormatTable : public testing::TestWithParam<FormatCase> {};

TEST_P(FormatTable, WritesExpectedText) {
  const FormatCase& c = GetParam();
  // Lines are formatted while the start-up setting is in force (underflow and
  // overflow trap): formatting must not trip it.
  test_support::StartupSettingGuard guard;
  SeparatorScope separator(c.separator);
  std::string got;
  try {
    got = Format(c.fmt, c.args);
  } catch (const rtl::FormatTextError& e) {
    got = std::string("FormatTextError: ") + e.what();
  }
  EXPECT_EQ(got, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, FormatTable, testing::ValuesIn(kCases));

TEST(Format, WritesLargestDoubleInFull) {
  SeparatorScope separator('.');
  EXPECT_EQ(Format("%.3f", {std::numeric_limits<double>::max()}),
            "17976931348623157081452742373170435679807056752584499659891747680315726078002853876058955863276687817"
            "15404589535143824642343213268894641827684675467035375169860499105765512820762454900903893289440758685"
            "08455133942304583236903222948165808559332123348274797826204144723168738177180919299881250404026184124"
            "858368.000");
}

struct ErrorCase {
  const char* fmt;
  std::initializer_list<FormatArg> args;
  const char* message_part;  // what the message must name
};

std::ostream& operator<<(std::ostream& os, const ErrorCase& c) {
  return os << "Format(" << Quoted(c.fmt) << ", " << c.args.size() << " args)";
}

const ErrorCase kErrors[] = {
    // Conversions it does not know.
    {"%x", {1}, "'%x' is not a known conversion"},
    {"%s", {1.0}, "'%s' is not a known conversion"},
    {"%-5d", {1}, "'%-' is not a known conversion"},
    {"%.3d", {1}, "'%.3d' is not a known conversion"},
    {"%.f", {1.0}, "'%.f' is not a known conversion"},
    {"abc %", {}, "'%' is not a known conversion"},
    {"%5", {1}, "'%5' is not a known conversion"},
    {"%99999d", {1}, "'%99999' has a width or precision above 1024"},
    {"%.2000f", {1.0}, "'%.2000' has a width or precision above 1024"},
    // Arguments of the wrong kind.
    {"%d", {1.5}, "'%d' needs an integer argument"},
    {"%2d\t%.3f", {1, 2}, "'%.3f' needs a floating-point argument"},
    {"%.3f", {I64{1}}, "'%.3f' needs a floating-point argument"},
    // Missing and surplus arguments.
    {"%d %d", {1}, "conversion '%d' has no argument"},
    {"%d", {}, "conversion '%d' has no argument"},
    {"%d", {1, 2}, "uses 1 of 2 arguments"},
    {"abc", {1.0}, "uses 0 of 1 arguments"},
};

class FormatErrors : public testing::TestWithParam<ErrorCase> {};

TEST_P(FormatErrors, ThrowAFormatTextErrorNamingTheProblem) {
  const ErrorCase& c = GetParam();
  try {
    const std::string got = Format(c.fmt, c.args);
    ADD_FAILURE() << "no exception; returned \"" << got << "\"";
  } catch (const rtl::FormatTextError& e) {
    EXPECT_THAT(e.what(), testing::StartsWith(std::string("Format '") + c.fmt + "'"));
    EXPECT_THAT(e.what(), testing::HasSubstr(c.message_part));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, FormatErrors, testing::ValuesIn(kErrors));

// The application's default report catches rtl::Error.
static_assert(std::is_base_of_v<rtl::Error, rtl::FormatTextError>);

}  // namespace
