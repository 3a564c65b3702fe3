#include "tests/support/run_output.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>

#include "rtl/sysutils.h"

namespace test_support {

namespace {

// A number as the formatter writes "%.3f": an optional minus sign, digits, a
// point and exactly three digits; or "NAN", "INF", "-INF".
std::optional<double> ParseNumber(std::string_view Text) {
  if (Text == "NAN") return NAN;
  if (Text == "INF") return INFINITY;
  if (Text == "-INF") return -INFINITY;
  std::string_view Digits = Text;
  if (!Digits.empty() && Digits.front() == '-') Digits.remove_prefix(1);
  const std::size_t Point = Digits.find('.');
  if (Point == std::string_view::npos || Point == 0 || Digits.size() - Point != 4) return std::nullopt;
  for (std::size_t I = 0; I < Digits.size(); ++I)
    if (I != Point && (Digits[I] < '0' || Digits[I] > '9')) return std::nullopt;
  if (Point > 1 && Digits.front() == '0') return std::nullopt;  // no leading zeros
  return std::stod(std::string(Text));
}

std::vector<std::string_view> Fields(std::string_view Line) {
  std::vector<std::string_view> Out;
  for (;;) {
    const std::size_t Tab = Line.find('\t');
    Out.push_back(Line.substr(0, Tab));
    if (Tab == std::string_view::npos) return Out;
    Line.remove_prefix(Tab + 1);
  }
}

// The text of -x for the printed text of x: "%.3f" keeps the sign of a
// value that rounds to zero ("-0.000"), so the sign flips in the text too.
std::string Negated(std::string_view Text) {
  return Text.starts_with('-') ? std::string(Text.substr(1)) : "-" + std::string(Text);
}

// Each printed value is within 0.0005 of the value it shows.
constexpr double kPrinted = 0.0005;

bool Near(double Shown, double FromShown, double Slack) { return std::fabs(Shown - FromShown) <= Slack; }

// Shown is the printed F(a, b) for some a, b within kPrinted of the printed
// A, B (F monotonic in each argument over that square, which holds for * and,
// away from zero divisors, for /).
template <class F>
bool FromOperands(double Shown, double A, double B, F Op) {
  double Low = INFINITY, High = -INFINITY;
  for (double X : {A - kPrinted, A + kPrinted})
    for (double Y : {B - kPrinted, B + kPrinted}) {
      Low = std::fmin(Low, Op(X, Y));
      High = std::fmax(High, Op(X, Y));
    }
  const double Slack = kPrinted + 1e-6 * std::fmax(1.0, std::fabs(Shown));  // printing, and single precision
  return Shown >= Low - Slack && Shown <= High + Slack;
}

std::string At(std::size_t Index, const std::string& Line, const std::string& What) {
  return "line " + std::to_string(Index + 1) + " \"" + Line + "\": " + What;
}

struct Row {
  std::vector<std::string_view> Text;
  std::vector<double> Value;  // Value[k] for Text[k], k >= 1
};

// "%2d" of Number, then Count tab-separated numbers.
std::optional<Row> ParseRow(const std::string& Line, int Number, std::size_t Count, std::string& Problem) {
  Row R;
  R.Text = Fields(Line);
  char Head[8];
  std::snprintf(Head, sizeof Head, "%2d", Number);
  if (R.Text.size() != Count + 1) {
    Problem = std::to_string(R.Text.size()) + " fields, not " + std::to_string(Count + 1);
    return std::nullopt;
  }
  if (R.Text[0] != Head) {
    Problem = "row number is not \"" + std::string(Head) + "\"";
    return std::nullopt;
  }
  R.Value.push_back(Number);
  for (std::size_t K = 1; K < R.Text.size(); ++K) {
    const std::optional<double> V = ParseNumber(R.Text[K]);
    if (!V) {
      Problem = "field " + std::to_string(K + 1) + " is not a number";
      return std::nullopt;
    }
    R.Value.push_back(*V);
  }
  return R;
}

bool Operand(double V) { return V >= -5.0 && V <= 5.0; }

std::string FloatRowProblem(const Row& R) {
  const double A = R.Value[1], B = R.Value[2];
  if (!Operand(A) || !Operand(B)) return "an operand outside [-5, 5]";
  if (!Near(R.Value[3], A + B, 3 * kPrinted + 1e-6)) return "Add is not a + b";
  if (!Near(R.Value[4], A - B, 3 * kPrinted + 1e-6)) return "Sub is not a - b";
  if (!FromOperands(R.Value[5], A, B, [](double X, double Y) { return X * Y; })) return "Mul is not a * b";
  if (std::isnan(R.Value[6]) || std::isinf(R.Value[6])) return "Div is not finite";
  if (std::fabs(B) >= 0.5 && !FromOperands(R.Value[6], A, B, [](double X, double Y) { return X / Y; }))
    return "Div is not a / b";
  const std::string_view AText = R.Text[1];
  if (R.Text[7] != (AText.starts_with('-') ? AText.substr(1) : AText)) return "Abs is not a without its sign";
  if (R.Text[8] != Negated(AText)) return "Neg is not a with its sign flipped";
  return "";
}

std::string DoubleRowProblem(const Row& R) {
  const double A = R.Value[1], B = R.Value[2];
  if (!Operand(A) || !Operand(B)) return "an operand outside [-5, 5]";
  const std::string_view Min = R.Text[3], Max = R.Text[4];
  if ((Min != R.Text[1] && Min != R.Text[2]) || (Max != R.Text[1] && Max != R.Text[2])) return "Min or Max is not a or b";
  if (R.Value[3] > R.Value[4] || (Min == Max && R.Text[1] != R.Text[2])) return "Min and Max are not the two operands in order";
  if (R.Text[1].starts_with('-')) {
    if (R.Text[5] != "NAN") return "Sqrt a of a negative a is not NAN";
  } else if (!Near(R.Value[5], std::sqrt(A), std::sqrt(kPrinted) + kPrinted)) {
    return "Sqrt a is not the root of a";
  }
  return "";
}

// Rows 1 to 4 of section 3: HorAdd and HorSub pair a(1), a(2) / b(1), b(2) /
// a(3), a(4) / b(3), b(4).
std::string HorizontalProblem(const std::vector<Row>& Rows) {
  for (int I = 0; I < 4; ++I) {
    const int First = I & 2, Column = 1 + (I & 1);
    const double X = Rows[First].Value[Column], Y = Rows[First + 1].Value[Column];
    if (!Near(Rows[I].Value[6], X + Y, 3 * kPrinted + 1e-9)) return "row " + std::to_string(I + 1) + ": HorAdd is not its pair's sum";
    if (!Near(Rows[I].Value[7], X - Y, 3 * kPrinted + 1e-9)) return "row " + std::to_string(I + 1) + ": HorSub is not its pair's difference";
  }
  return "";
}

// "v1[k]: x\tv2[k]: y\tres[k]: z" with z = x - y.
std::string XmmProblem(const std::string& Line, int K) {
  const std::vector<std::string_view> F = Fields(Line);
  const std::string N = std::to_string(K);
  const std::string Labels[3] = {"v1[" + N + "]: ", "v2[" + N + "]: ", "res[" + N + "]: "};
  if (F.size() != 3) return "not three fields";
  double V[3];
  for (int I = 0; I < 3; ++I) {
    if (!F[I].starts_with(Labels[I])) return "field " + std::to_string(I + 1) + " does not begin \"" + Labels[I] + "\"";
    const std::optional<double> X = ParseNumber(F[I].substr(Labels[I].size()));
    if (!X) return "field " + std::to_string(I + 1) + " is not a number";
    V[I] = *X;
  }
  if (!Operand(V[0]) || !Operand(V[1])) return "an operand outside [-5, 5]";
  if (!Near(V[2], V[0] - V[1], 3 * kPrinted + 1e-6)) return "res is not v1 - v2";
  return "";
}

const char* const kFixed[26] = {
    "1. Allocate an array of 10000 integers (4-byte alignment).",
    "Sum=49995000",
    "",
    "2. AVX Float Arithmetic (32-byte alignment)",
    "i\ta\tb\tAdd\tSub\tMul\tDiv\tAbs\tNeg",
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    "",
    "3. AVX Double Arithmetic (32-byte alignment)",
    "i\ta\tb\tMin\tMax\tSqrt a\tHorAdd\tHorSub",
    nullptr, nullptr, nullptr, nullptr,
    "",
    "4. Subtract 2 XMM vectors (16-byte alignment)",
    nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

std::size_t MixedLinesBeforeBlock(int Block) {
  if (Block <= 1) return 1;    // the heading of section 1
  if (Block <= 4) return 3;    // ... the sum and an empty line
  if (Block <= 7) return 14;   // ... section 2
  if (Block <= 10) return 22;  // ... section 3 and the heading of section 4
  return 26;
}

std::string MixedRunProblem(const std::vector<std::string>& Lines) {
  const std::size_t N = Lines.size();
  bool Known = N == 26;
  for (int Block = 1; Block <= 10; ++Block) Known = Known || N == MixedLinesBeforeBlock(Block);
  if (!Known) return std::to_string(N) + " lines: not a whole run nor one stopped at a block";
  std::vector<Row> DoubleRows;
  for (std::size_t I = 0; I < N; ++I) {
    const std::string& Line = Lines[I];
    if (kFixed[I]) {
      if (Line != kFixed[I]) return At(I, Line, std::string("expected \"") + kFixed[I] + "\"");
      continue;
    }
    std::string Problem;
    if (I >= 5 && I <= 12) {
      const std::optional<Row> R = ParseRow(Line, static_cast<int>(I - 4), 8, Problem);
      if (R) Problem = FloatRowProblem(*R);
    } else if (I >= 16 && I <= 19) {
      const std::optional<Row> R = ParseRow(Line, static_cast<int>(I - 15), 7, Problem);
      if (R) {
        Problem = DoubleRowProblem(*R);
        DoubleRows.push_back(*R);
      }
    } else {
      Problem = XmmProblem(Line, static_cast<int>(I - 22));
    }
    if (!Problem.empty()) return At(I, Line, Problem);
  }
  if (DoubleRows.size() == 4) {
    const std::string Problem = HorizontalProblem(DoubleRows);
    if (!Problem.empty()) return "section 3: " + Problem;
  }
  return "";
}

std::optional<LevelLine> ParseLevelLine(const std::string& Line) {
  int Level = -1, Size = -1;
  long long Accumulated = -1;
  if (std::sscanf(Line.c_str(), "Partial Level: %d, Allocation Size:%d, Partial Accumulated Allocation=%lld", &Level,
                  &Size, &Accumulated) != 3)
    return std::nullopt;
  char Exact[160];
  std::snprintf(Exact, sizeof Exact, "Partial Level: %d, Allocation Size:%d, Partial Accumulated Allocation=%lld", Level,
                Size, Accumulated);
  if (Line != Exact) return std::nullopt;
  return LevelLine{Level, Size, Accumulated};
}

std::optional<SummaryLine> ParseSummaryLine(const std::string& Line) {
  int Levels = -1;
  long long Accumulated = -1;
  if (std::sscanf(Line.c_str(), "Levels %d, Accumulated: %lld", &Levels, &Accumulated) != 2) return std::nullopt;
  if (Line != "Levels " + std::to_string(Levels) + ", Accumulated: " + std::to_string(Accumulated)) return std::nullopt;
  return SummaryLine{Levels, Accumulated};
}

std::string RecursiveRunProblem(const std::vector<std::string>& Lines) {
  if (Lines.size() < 3 || Lines.size() > 23) return std::to_string(Lines.size()) + " lines: not 3 to 23";
  const std::size_t Levels = Lines.size() - 1;
  std::int64_t Below = 0;
  for (std::size_t I = 0; I < Levels; ++I) {
    const std::optional<LevelLine> L = ParseLevelLine(Lines[I]);
    if (!L) return At(I, Lines[I], "not a level line as the formatter writes it");
    if (L->Level != static_cast<int>(I)) return At(I, Lines[I], "level " + std::to_string(L->Level) + " where " + std::to_string(I) + " belongs");
    if (L->Size % 4 != 0 || L->Size < 400 || L->Size > 40400) return At(I, Lines[I], "size not a multiple of 4 in 400 .. 40400");
    if (L->Accumulated != Below + L->Size) return At(I, Lines[I], "accumulated size is not the size plus the line before");
    Below = L->Accumulated;
  }
  const std::string Summary =
      "Levels " + std::to_string(Levels - 1) + ", Accumulated: " + std::to_string(Below);
  if (Lines.back() != Summary) return At(Levels, Lines.back(), "expected \"" + Summary + "\"");
  return "";
}

// ---------------------------------------------------------------------------
// Exact expectations

namespace {

std::string Fixed3(double v) {
  if (std::isnan(v)) return "NAN";
  if (std::isinf(v)) return v < 0 ? "-INF" : "INF";
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.3f", v);
  return buffer;
}

std::string Row(int number, const std::vector<double>& values) {
  char head[12];  // any int
  std::snprintf(head, sizeof head, "%2d", number);
  std::string line = head;
  for (double v : values) line += "\t" + Fixed3(v);
  return line;
}

// Puts the generator's state back when it goes.
class KeepSeed {
 public:
  KeepSeed() : Seed_(platform::RandSeed) {}
  ~KeepSeed() { platform::RandSeed = Seed_; }

 private:
  std::uint64_t Seed_;
};

}  // namespace

std::vector<std::string> ExpectedMixedLines() {
  const KeepSeed Keep;
  auto operand = [] { return platform::Random() * 10 - 5; };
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
    lines.push_back(Row(i + 1, {a[i], b[i], a[i] + b[i], a[i] - b[i], a[i] * b[i], a[i] / b[i], abs, neg}));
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
    lines.push_back(Row(i + 1, {da[i], db[i], mn, mx, root, hadd[i], hsub[i]}));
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
  const KeepSeed Keep;
  ExpectedRecursion e;
  e.N = static_cast<std::int32_t>(std::nearbyint(platform::Random() * 20)) + 1;
  e.SizeByLevel.resize(static_cast<std::size_t>(e.N) + 1);
  for (std::int32_t level = e.N; level >= 0; --level)
    e.SizeByLevel[static_cast<std::size_t>(level)] =
        (static_cast<std::int32_t>(std::nearbyint(platform::Random() * 10000)) + 100) * 4;
  return e;
}

}  // namespace test_support
