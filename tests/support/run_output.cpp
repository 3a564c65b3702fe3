#include "tests/support/run_output.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>

#include "rtl/runtime.h"

namespace test_support {

namespace {

// A number as the formatter writes "%.3f" with the decimal separator given:
// an optional minus sign, digits, the separator and exactly three digits; or
// "NAN", "INF", "-INF".
std::optional<double> ParseNumber(std::string_view text, char separator) {
  // The three words are matched whole, so "-NAN" or "inf" falls through to the digit checks and is
  // refused.
  if (text == "NAN") return NAN;
  if (text == "INF") return INFINITY;
  if (text == "-INF") return -INFINITY;
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '-') digits.remove_prefix(1);
  const std::size_t point = digits.find(separator);
  // The separator and three digits make 4 characters: in "12.345" the point is at 2 and 6 - 2 = 4.
  // A separator at 0 means there is no integer digit, as in ".500".
  if (point == std::string_view::npos || point == 0 || digits.size() - point != 4) return std::nullopt;
  for (std::size_t i = 0; i < digits.size(); ++i)
    if (i != point && (digits[i] < '0' || digits[i] > '9')) return std::nullopt;
  // "0.500" has its point at 1 and passes; "00.500" has it at 2 and is refused.
  if (point > 1 && digits.front() == '0') return std::nullopt;  // no leading zeros
  // from_chars reads a point whatever the C library's locale.
  std::string plain(text);
  // Counted from the end, because plain still has the minus sign that digits lost.
  plain[plain.size() - 4] = '.';
  double value = 0;
  if (std::from_chars(plain.data(), plain.data() + plain.size(), value).ec != std::errc()) return std::nullopt;
  return value;
}

// Splits at tabs and keeps empty fields, so n tabs give n + 1 fields and an empty line gives one.
// The views point into the caller's text, which must outlive them.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> out;
  for (;;) {
    const std::size_t tab = line.find('\t');
    out.push_back(line.substr(0, tab));
    if (tab == std::string_view::npos) return out;
    line.remove_prefix(tab + 1);
  }
}

// The text of -x for the printed text of x: "%.3f" keeps the sign of a
// value that rounds to zero ("-0.000"), so the sign flips in the text too.
std::string Negated(std::string_view text) {
  return text.starts_with('-') ? std::string(text.substr(1)) : "-" + std::string(text);
}

// Each printed value is within 0.0005 of the value it shows.
constexpr double kPrinted = 0.0005;

// False when either value is NaN or only one is infinite, so a printed NAN or INF cannot pass as a
// sum or difference.
bool Near(double shown, double from_shown, double slack) { return std::fabs(shown - from_shown) <= slack; }

// Shown is the printed F(a, b) for some a, b within kPrinted of the printed
// A, B (F monotonic in each argument over that square, which holds for * and,
// away from zero divisors, for /).
template <class F>
bool FromOperands(double shown, double a, double b, F op) {
  // The extremes lie at the four corners of the square. For a = 2.000, b = 3.000 and a product,
  // the corners span about 5.9975 to 6.0025, and with the slack a printed 5.997 to 6.003 is
  // accepted.
  double low = INFINITY, high = -INFINITY;
  for (double x : {a - kPrinted, a + kPrinted})
    for (double y : {b - kPrinted, b + kPrinted}) {
      low = std::fmin(low, op(x, y));
      high = std::fmax(high, op(x, y));
    }
  const double slack = kPrinted + 1e-6 * std::fmax(1.0, std::fabs(shown));  // printing, and single precision
  return shown >= low - slack && shown <= high + slack;
}

// Index counts from 0, the message from 1.
std::string At(std::size_t index, const std::string& line, const std::string& what) {
  return "line " + std::to_string(index + 1) + " \"" + line + "\": " + what;
}

// A parsed table row. Its text views point into the parsed line, so a Row must not outlive that
// line.
struct Row {
  std::vector<std::string_view> text;
  std::vector<double> value;  // Value[k] for Text[k], k >= 1
};

// "%2d" of number, then Count tab-separated numbers.
std::optional<Row> ParseRow(const std::string& line, int number, std::size_t count, char separator,
                            std::string& problem) {
  Row r;
  r.text = Fields(line);
  char head[8];
  std::snprintf(head, sizeof head, "%2d", number);
  // Checked before any field is read, since the row checks index the columns directly. Count
  // leaves out the row number, hence the + 1.
  if (r.text.size() != count + 1) {
    problem = std::to_string(r.text.size()) + " fields, not " + std::to_string(count + 1);
    return std::nullopt;
  }
  // Compared as text so that the padding counts too: row 1 must read " 1".
  if (r.text[0] != head) {
    problem = "row number is not \"" + std::string(head) + "\"";
    return std::nullopt;
  }
  // Fills slot 0, so that value and text share the same column index.
  r.value.push_back(number);
  for (std::size_t k = 1; k < r.text.size(); ++k) {
    const std::optional<double> v = ParseNumber(r.text[k], separator);
    if (!v) {
      problem = "field " + std::to_string(k + 1) + " is not a number";
      return std::nullopt;
    }
    r.value.push_back(*v);
  }
  return r;
}

// Both ends are allowed because 4.9996 prints as "5.000". NaN fails both comparisons and is
// refused.
bool Operand(double v) { return v >= -5.0 && v <= 5.0; }

// Columns 1 to 8 are a, b, Add, Sub, Mul, Div, Abs and Neg.
std::string FloatRowProblem(const Row& r) {
  const double a = r.value[1], b = r.value[2];
  if (!Operand(a) || !Operand(b)) return "an operand outside [-5, 5]";
  // Three roundings add up: a, b and the sum are each off by up to 0.0005. For example 1.0004 +
  // 2.0004 prints as 1.000, 2.000 and 3.001. The extra 1e-6 covers single precision.
  if (!Near(r.value[3], a + b, 3 * kPrinted + 1e-6)) return "Add is not a + b";
  if (!Near(r.value[4], a - b, 3 * kPrinted + 1e-6)) return "Sub is not a - b";
  if (!FromOperands(r.value[5], a, b, [](double x, double y) { return x * y; })) return "Mul is not a * b";
  // Applies whatever b is, while the quotient itself is compared only for |b| of at least 0.5.
  // Near zero the interval around b could include zero, where the corners no longer bound the
  // quotient.
  if (std::isnan(r.value[6]) || std::isinf(r.value[6])) return "Div is not finite";
  if (std::fabs(b) >= 0.5 && !FromOperands(r.value[6], a, b, [](double x, double y) { return x / y; }))
    return "Div is not a / b";
  // Abs and Neg change only the sign, so their text must match exactly, with no tolerance.
  const std::string_view text = r.text[1];
  if (r.text[7] != (text.starts_with('-') ? text.substr(1) : text)) return "Abs is not a without its sign";
  if (r.text[8] != Negated(text)) return "Neg is not a with its sign flipped";
  return "";
}

std::string DoubleRowProblem(const Row& r) {
  const double a = r.value[1], b = r.value[2];
  if (!Operand(a) || !Operand(b)) return "an operand outside [-5, 5]";
  const std::string_view min = r.text[3], max = r.text[4];
  if ((min != r.text[1] && min != r.text[2]) || (max != r.text[1] && max != r.text[2]))
    return "Min or Max is not a or b";
  if (r.value[3] > r.value[4] || (min == max && r.text[1] != r.text[2]))
    return "Min and Max are not the two operands in order";
  if (r.text[1].starts_with('-')) {
    if (r.text[5] != "NAN") return "Sqrt a of a negative a is not NAN";
  } else if (!Near(r.value[5], std::sqrt(a), std::sqrt(kPrinted) + kPrinted)) {
    return "Sqrt a is not the root of a";
  }
  return "";
}

// Rows 1 to 4 of section 3: HorAdd and HorSub pair a(1), a(2) / b(1), b(2) /
// a(3), a(4) / b(3), b(4).
std::string HorizontalProblem(const std::vector<Row>& rows) {
  for (int i = 0; i < 4; ++i) {
    const int first = i & 2, column = 1 + (i & 1);
    const double x = rows[first].value[column], y = rows[first + 1].value[column];
    if (!Near(rows[i].value[6], x + y, 3 * kPrinted + 1e-9))
      return "row " + std::to_string(i + 1) + ": HorAdd is not its pair's sum";
    if (!Near(rows[i].value[7], x - y, 3 * kPrinted + 1e-9))
      return "row " + std::to_string(i + 1) + ": HorSub is not its pair's difference";
  }
  return "";
}

// "v1[k]: x\tv2[k]: y\tres[k]: z" with z = x - y.
std::string XmmProblem(const std::string& line, int k, char separator) {
  const std::vector<std::string_view> f = Fields(line);
  const std::string n = std::to_string(k);
  const std::string labels[3] = {"v1[" + n + "]: ", "v2[" + n + "]: ", "res[" + n + "]: "};
  // Must come before the loop, which reads three fields by index.
  if (f.size() != 3) return "not three fields";
  double v[3];
  for (int i = 0; i < 3; ++i) {
    if (!f[i].starts_with(labels[i])) return "field " + std::to_string(i + 1) + " does not begin \"" + labels[i] + "\"";
    const std::optional<double> x = ParseNumber(f[i].substr(labels[i].size()), separator);
    if (!x) return "field " + std::to_string(i + 1) + " is not a number";
    v[i] = *x;
  }
  if (!Operand(v[0]) || !Operand(v[1])) return "an operand outside [-5, 5]";
  if (!Near(v[2], v[0] - v[1], 3 * kPrinted + 1e-6)) return "res is not v1 - v2";
  return "";
}

const char* const kFixed[26] = {
    "1. Allocate an array of 10000 integers (4-byte alignment).",
    "Sum=49995000",
    "",
    "2. AVX Float Arithmetic (32-byte alignment)",
    "i\ta\tb\tAdd\tSub\tMul\tDiv\tAbs\tNeg",
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    "",
    "3. AVX Double Arithmetic (32-byte alignment)",
    "i\ta\tb\tMin\tMax\tSqrt a\tHorAdd\tHorSub",
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    "",
    "4. Subtract 2 XMM vectors (16-byte alignment)",
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

// The number of lines logged when a run stops at the given block. Blocks that share a section give
// the same count, and a number above 10 gives the 26 lines of a whole run.
std::size_t MixedLinesBeforeBlock(int block) {
  if (block <= 1) return 1;    // the heading of section 1
  if (block <= 4) return 3;    // ... the sum and an empty line
  if (block <= 7) return 14;   // ... section 2
  if (block <= 10) return 22;  // ... section 3 and the heading of section 4
  return 26;
}

std::string MixedRunProblem(const std::vector<std::string>& lines, char decimal_separator) {
  const std::size_t n = lines.size();
  bool known = n == 26;
  // Only 1, 3, 14, 22 and 26 lines are accepted. This also keeps the index into kFixed within its
  // 26 entries.
  for (int block = 1; block <= 10; ++block) known = known || n == MixedLinesBeforeBlock(block);
  if (!known) return std::to_string(n) + " lines: not a whole run nor one stopped at a block";
  std::vector<Row> double_rows;
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& line = lines[i];
    if (kFixed[i]) {
      if (line != kFixed[i]) return At(i, line, std::string("expected \"") + kFixed[i] + "\"");
      continue;
    }
    std::string problem;
    if (i >= 5 && i <= 12) {
      const std::optional<Row> r = ParseRow(line, static_cast<int>(i - 4), 8, decimal_separator, problem);
      if (r) problem = FloatRowProblem(*r);
    } else if (i >= 16 && i <= 19) {
      const std::optional<Row> r = ParseRow(line, static_cast<int>(i - 15), 7, decimal_separator, problem);
      if (r) {
        problem = DoubleRowProblem(*r);
        // Kept for the check after the loop, since row 1's sums also need row 2. The views stay
        // valid because lines belongs to the caller.
        double_rows.push_back(*r);
      }
    } else {
      problem = XmmProblem(line, static_cast<int>(i - 22), decimal_separator);
    }
    if (!problem.empty()) return At(i, line, problem);
  }
  // A run stopped before section 3 has no such rows, and the check is skipped.
  if (double_rows.size() == 4) {
    const std::string problem = HorizontalProblem(double_rows);
    if (!problem.empty()) return "section 3: " + problem;
  }
  return "";
}

std::optional<LevelLine> ParseLevelLine(const std::string& line) {
  int level = -1, size = -1;
  long long accumulated = -1;
  if (std::sscanf(line.c_str(), "Partial Level: %d, Allocation Size:%d, Partial Accumulated Allocation=%lld", &level,
                  &size, &accumulated) != 3)
    return std::nullopt;
  char exact[160];
  std::snprintf(exact, sizeof exact, "Partial Level: %d, Allocation Size:%d, Partial Accumulated Allocation=%lld",
                level, size, accumulated);
  if (line != exact) return std::nullopt;
  return LevelLine{level, size, accumulated};
}

std::optional<SummaryLine> ParseSummaryLine(const std::string& line) {
  int levels = -1;
  long long accumulated = -1;
  if (std::sscanf(line.c_str(), "Levels %d, Accumulated: %lld", &levels, &accumulated) != 2) return std::nullopt;
  // As with the level lines, writing the text anew refuses odd spacing and trailing text.
  if (line != "Levels " + std::to_string(levels) + ", Accumulated: " + std::to_string(accumulated)) return std::nullopt;
  return SummaryLine{levels, accumulated};
}

std::string RecursiveRunProblem(const std::vector<std::string>& lines) {
  if (lines.size() < 3 || lines.size() > 23) return std::to_string(lines.size()) + " lines: not 3 to 23";
  const std::size_t levels = lines.size() - 1;
  std::int64_t below = 0;
  for (std::size_t i = 0; i < levels; ++i) {
    const std::optional<LevelLine> l = ParseLevelLine(lines[i]);
    if (!l) return At(i, lines[i], "not a level line as the formatter writes it");
    if (l->level != static_cast<int>(i))
      return At(i, lines[i], "level " + std::to_string(l->level) + " where " + std::to_string(i) + " belongs");
    if (l->size % 4 != 0 || l->size < 400 || l->size > 40400)
      return At(i, lines[i], "size not a multiple of 4 in 400 .. 40400");
    if (l->accumulated != below + l->size)
      return At(i, lines[i], "accumulated size is not the size plus the line before");
    below = l->accumulated;
  }
  const std::string summary = "Levels " + std::to_string(levels - 1) + ", Accumulated: " + std::to_string(below);
  if (lines.back() != summary) return At(levels, lines.back(), "expected \"" + summary + "\"");
  return "";
}

namespace {

// The lines of a log's text, without the line break after the last one.
std::vector<std::string> LogLines(std::string_view text) {
  std::vector<std::string> lines;
  for (;;) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Accepts both kinds of line break. A carriage return at the very end of the text, with no
    // line feed after it, stays.
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  // A final line break leaves one empty piece, dropped here. The loop adds at least one piece, so
  // back() is valid, and an empty text ends with no lines.
  if (lines.back().empty()) lines.pop_back();
  return lines;
}

// "1 line", "2 lines".
std::string Counted(std::size_t n, const std::string& what) {
  return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

}  // namespace

std::string_view OutputName(Output kind) {
  switch (kind) {
    case Output::kMixed: return "mixed";
    case Output::kRecursive: return "recursive";
  }
  return "?";
}

std::optional<Output> OutputNamed(std::string_view name) {
  for (const scenarios::CommandEntry& command : scenarios::kCommands)
    if (OutputName(command.output) == name) return command.output;
  return std::nullopt;
}

std::vector<std::string> LinesBeforeForcedFault(Output kind) {
  switch (kind) {
    case Output::kMixed: return {"1. Allocate an array of 10000 integers (4-byte alignment).", "Sum=49995000", ""};
    case Output::kRecursive: return {};
  }
  return {"(no lines known for this kind of output)"};
}

std::string RunProblem(Output kind, const std::vector<std::string>& lines) {
  switch (kind) {
    case Output::kMixed:
      if (lines.size() != MixedLinesBeforeBlock(11))
        return Counted(lines.size(), "line") + ", not the " + std::to_string(MixedLinesBeforeBlock(11)) +
               " of a whole run";
      return MixedRunProblem(lines);
    case Output::kRecursive: return RecursiveRunProblem(lines);
  }
  return "no check for this kind of output";
}

std::string LogRunsProblem(std::string_view text, const std::vector<Output>& expected, char decimal_separator) {
  const std::vector<std::string> lines = LogLines(text);
  if (lines.empty() || !lines.front().empty()) return "the log does not start with its empty line";
  auto span = [&lines](std::size_t first, std::size_t count) {
    const auto begin = lines.begin() + static_cast<std::ptrdiff_t>(first);
    return std::vector<std::string>(begin, begin + static_cast<std::ptrdiff_t>(count));
  };
  const std::size_t whole_mixed = MixedLinesBeforeBlock(11);
  std::size_t first = 1;  // of the next run
  for (std::size_t run = 0; run < expected.size(); ++run) {
    const std::size_t left = lines.size() - first;
    if (left == 0) return Counted(run, "run") + " in the log, not " + std::to_string(expected.size());
    const std::string kind(OutputName(expected[run]));
    std::string problem;
    std::size_t length = 0;
    switch (expected[run]) {
      case Output::kMixed:
        length = std::min(whole_mixed, left);
        if (length < whole_mixed)
          problem = Counted(length, "line") + " left, not the " + std::to_string(whole_mixed) + " of a whole run";
        else problem = MixedRunProblem(span(first, length), decimal_separator);
        break;
      case Output::kRecursive:
        // Its level lines, then the summary line.
        while (length < left && lines[first + length].starts_with("Partial Level: ")) ++length;
        if (length == left) {
          problem = "no summary line after " + Counted(length, "level line");
        } else {
          ++length;
          problem = RecursiveRunProblem(span(first, length));
        }
        break;
    }
    if (!problem.empty())
      return "run " + std::to_string(run + 1) + " (" + kind + ", from line " + std::to_string(first + 1) +
             "): " + problem;
    first += length;
  }
  if (first != lines.size())
    return Counted(lines.size() - first, "line") + " after the " + Counted(expected.size(), "run") + ", from line " +
           std::to_string(first + 1) + " \"" + lines[first] + "\"";
  return "";
}

// ---------------------------------------------------------------------------
// Exact expectations

namespace {

// Writes a number in the form ParseNumber reads, but with the separator currently set in
// rtl::number_format. NaN is written without a sign.
std::string Fixed3(double v) {
  if (std::isnan(v)) return "NAN";
  if (std::isinf(v)) return v < 0 ? "-INF" : "INF";
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.3f", v);  // the C locale's point
  std::string text = buffer;
  std::replace(text.begin(), text.end(), '.', rtl::number_format.decimal_separator);
  return text;
}

std::string RowLine(int number, const std::vector<double>& values) {
  char head[12];  // any int
  std::snprintf(head, sizeof head, "%2d", number);
  std::string line = head;
  for (double v : values) line += "\t" + Fixed3(v);
  return line;
}

// Puts the generator's state back when it goes.
class KeepSeed {
 public:
  KeepSeed() : seed_(rtl::random_state) {}
  ~KeepSeed() { rtl::random_state = seed_; }

 private:
  std::uint64_t seed_;
};

}  // namespace

std::vector<std::string> ExpectedMixedLines() {
  const KeepSeed keep;
  auto operand = [] { return rtl::RandomDraw() * 10 - 5; };
  std::vector<std::string> lines = {"1. Allocate an array of 10000 integers (4-byte alignment).", "Sum=49995000", "",
                                    "2. AVX Float Arithmetic (32-byte alignment)",
                                    "i\ta\tb\tAdd\tSub\tMul\tDiv\tAbs\tNeg"};
  float a[8], b[8];
  for (int i = 0; i < 8; ++i) {
    a[i] = static_cast<float>(operand());
    b[i] = static_cast<float>(operand());
  }
  for (int i = 0; i < 8; ++i) {
    const float abs = std::bit_cast<float>(std::bit_cast<std::uint32_t>(a[i]) & 0x7FFFFFFFu);
    const float neg = std::bit_cast<float>(std::bit_cast<std::uint32_t>(a[i]) ^ 0x80000000u);
    lines.push_back(RowLine(i + 1, {a[i], b[i], a[i] + b[i], a[i] - b[i], a[i] * b[i], a[i] / b[i], abs, neg}));
  }
  lines.push_back("");
  lines.push_back("3. AVX Double Arithmetic (32-byte alignment)");
  lines.push_back("i\ta\tb\tMin\tMax\tSqrt a\tHorAdd\tHorSub");
  double da[4], db[4];
  for (int i = 0; i < 4; ++i) {
    da[i] = operand();
    db[i] = operand();
  }
  const double hadd[4] = {da[0] + da[1], db[0] + db[1], da[2] + da[3], db[2] + db[3]};
  const double hsub[4] = {da[0] - da[1], db[0] - db[1], da[2] - da[3], db[2] - db[3]};
  for (int i = 0; i < 4; ++i) {
    const double mn = da[i] < db[i] ? da[i] : db[i];
    const double mx = da[i] > db[i] ? da[i] : db[i];
    const double root = da[i] < 0 ? NAN : std::sqrt(da[i]);
    lines.push_back(RowLine(i + 1, {da[i], db[i], mn, mx, root, hadd[i], hsub[i]}));
  }
  lines.push_back("");
  lines.push_back("4. Subtract 2 XMM vectors (16-byte alignment)");
  float v1[4], v2[4];
  for (auto& v : v1) v = static_cast<float>(operand());
  for (auto& v : v2) v = static_cast<float>(operand());
  for (int k = 0; k < 4; ++k) {
    const std::string n = std::to_string(k);
    lines.push_back("v1[" + n + "]: " + Fixed3(v1[k]) + "\tv2[" + n + "]: " + Fixed3(v2[k]) + "\tres[" + n +
                    "]: " + Fixed3(v1[k] - v2[k]));
  }
  return lines;
}

ExpectedRecursion ExpectRecursion() {
  const KeepSeed keep;
  ExpectedRecursion e;
  // With the default rounding mode nearbyint takes halves to the even number: a draw of 0.125
  // gives 2.5, rounded to 2, so n is 3.
  e.n = static_cast<std::int32_t>(std::nearbyint(rtl::RandomDraw() * 20)) + 1;
  e.size_by_level.resize(static_cast<std::size_t>(e.n) + 1);
  // Sizes are drawn from level n down to 0, though the log lists level 0 first; the other
  // direction would give the levels each other's sizes. A draw of 0.25 gives (2500 + 100) * 4 =
  // 10400.
  for (std::int32_t level = e.n; level >= 0; --level)
    e.size_by_level[static_cast<std::size_t>(level)] =
        (static_cast<std::int32_t>(std::nearbyint(rtl::RandomDraw() * 10000)) + 100) * 4;
  return e;
}

}  // namespace test_support
