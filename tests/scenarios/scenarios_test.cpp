// The three commands, run on the real window: the lines they append, computed
// here independently from the same random draws; the blocks they hand to the
// kernels; the allocation total and the stack pointer around the explicit
// release; a forced zero divisor and a forced stack overflow; and the
// recursive command's levels.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/DemoForm.h"
#include "faults/faults.h"
#include "rtl/sysutils.h"
#include "simd/kernels.h"
#include "scenarios/observer.h"
#include "stack/alloca.h"
#include "tests/forms/window_test_support.h"

namespace {

using scenarios::Point;

#if defined(_WIN32)
constexpr std::uintptr_t kReserve = 32;  // the home area kept below every block on Windows
#else
constexpr std::uintptr_t kReserve = 0;
#endif

// ---------------------------------------------------------------------------
// The expected text, built with the C library's formatter.

std::string Fixed3(double v) {
  if (std::isnan(v)) return "NAN";
  if (std::isinf(v)) return v < 0 ? "-INF" : "INF";
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.3f", v);
  return buffer;
}

std::string Row(int number, const std::vector<double>& values) {
  char head[8];
  std::snprintf(head, sizeof head, "%2d", number);
  std::string line = head;
  for (double v : values) line += "\t" + Fixed3(v);
  return line;
}

// The 26 lines of one mixed arithmetic run, drawing from the generator as the
// command does: A[0], B[0], A[1], B[1], ... for sections 2 and 3, then all of
// v1, then all of v2.
std::vector<std::string> ExpectedMixedLines() {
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

// ---------------------------------------------------------------------------

// Records what the scenarios show at their observation points, and lets a
// test act there.
class Recorder final : public scenarios::Observer {
 public:
  Recorder() { scenarios::observer = this; }
  ~Recorder() { scenarios::observer = nullptr; }
  void At(Point point, std::uintptr_t value, void* data) override {
    if (point == Point::Block) blocks[static_cast<int>(value)] = reinterpret_cast<std::uintptr_t>(data);
    else if (point == Point::LevelFilled) levels.push_back({static_cast<std::int32_t>(value), data});
    else values[point] = value;
    if (action) action(point, value, data);
  }
  std::map<int, std::uintptr_t> blocks;
  std::map<Point, std::uintptr_t> values;
  struct Level {
    std::int32_t count;
    void* block;
  };
  std::vector<Level> levels;
  std::function<void(Point, std::uintptr_t, void*)> action;
};

std::vector<std::string> LogLines() {
  std::vector<std::string> lines;
  for (int i = 0; i < DemoForm->Memo->Lines->Count(); ++i) lines.push_back(DemoForm->Memo->Lines->Strings(i));
  return lines;
}

std::vector<std::string> LinesSince(std::size_t first) {
  std::vector<std::string> all = LogLines();
  return {all.begin() + static_cast<std::ptrdiff_t>(std::min(first, all.size())), all.end()};
}

// A click by the user: a mouse press and release on the native button, so
// that exceptions take the window's way to the default handler.
void UserClick(platform::TButton* button) { window_test::Click(button); }

// The caller's stack pointer around a user click: an owner routine, so that
// the readings are exact. Each reading is a 0-byte block, released at once
// (on Windows even such a block moves the stack pointer, by its home area).
struct AroundClick {
  std::uintptr_t before, after;
};
[[gnu::always_inline]] inline std::uintptr_t ReadStackPointer() {
  std::uint32_t reading = 0;
  const auto top = reinterpret_cast<std::uintptr_t>(stack::_alloca(0, 16, &reading));
  stack::_alloca_release(&reading);
  return top;
}
ALLOCA_OWNER AroundClick ClickMeasuringStack(platform::TButton* button) {
  ALLOCA_FRAME();
  AroundClick around{};
  around.before = ReadStackPointer();
  UserClick(button);
  around.after = ReadStackPointer();
  return around;
}

class Scenarios : public testing::Test {
 protected:
  void SetUp() override {
    if (!DemoForm) platform::Application->CreateForm(DemoForm);
    platform::FormatSettings.DecimalSeparator = '.';
    platform::Application->OnException = [this](platform::TObject*, const std::exception& e) {
      reported.push_back(e.what());
    };
  }
  void TearDown() override {
    platform::Application->OnException = nullptr;
    platform::Application->MessageBoxProbe = nullptr;
  }

  std::vector<std::string> reported;
};

class MixedArith : public Scenarios, public testing::WithParamInterface<int> {
 protected:
  platform::TButton* Button() const { return GetParam() == 1 ? DemoForm->btAlloca1 : DemoForm->btAlloca2; }
};

TEST_P(MixedArith, AppendsTheTwentySixLinesOfItsDraws) {
  for (std::uint64_t seed : {1ull, 20261222ull, 0xDEADBEEFull}) {
    platform::RandSeed = seed;
    const std::vector<std::string> expected = ExpectedMixedLines();
    platform::RandSeed = seed;
    const std::size_t first = LogLines().size();
    UserClick(Button());
    EXPECT_EQ(LinesSince(first), expected) << "seed " << seed;
  }
  EXPECT_TRUE(reported.empty());
}

TEST_P(MixedArith, HandsAlignedDisjointBlocksToTheKernels) {
  Recorder recorder;
  UserClick(Button());
  const std::uint32_t sizes[11] = {0, 40000, 32, 32, 192, 32, 32, 160, 16, 16, 16};
  ASSERT_EQ(recorder.blocks.size(), 10u);
  EXPECT_EQ(recorder.blocks[1] % 16, 0u);
  for (int n = 2; n <= 7; ++n) EXPECT_EQ(recorder.blocks[n] % 32, 0u) << "block " << n;
  for (int n = 8; n <= 10; ++n) EXPECT_EQ(recorder.blocks[n] % 16, 0u) << "block " << n;
  const std::uintptr_t top = recorder.values[Point::StackBeforeFirstBlock];
  EXPECT_EQ(top % 16, 0u);
  EXPECT_EQ(top - recorder.blocks[1], 40000u) << "block 1 starts its size below the stack pointer";
  for (int n = 2; n <= 10; ++n)
    EXPECT_LE(recorder.blocks[n] + sizes[n] + kReserve, recorder.blocks[n - 1]) << "block " << n;
}

// The results as the kernels left them, before any printing: looked at when
// the next section's first block is allocated, while they are still live.
TEST_P(MixedArith, KernelResultsHoldTheirRelationsBitForBit) {
  Recorder recorder;
  int checked = 0;
  recorder.action = [&](Point point, std::uintptr_t value, void*) {
    if (point != Point::Block) return;
    if (value == 5) {
      const auto* a = reinterpret_cast<const float*>(recorder.blocks[2]);
      const auto* b = reinterpret_cast<const float*>(recorder.blocks[3]);
      const auto* out = reinterpret_cast<const float*>(recorder.blocks[4]);
      for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(std::bit_cast<std::uint32_t>(out[0 * 8 + i]), std::bit_cast<std::uint32_t>(a[i] + b[i]));
        EXPECT_EQ(std::bit_cast<std::uint32_t>(out[4 * 8 + i]), std::bit_cast<std::uint32_t>(a[i]) & 0x7FFFFFFFu);
        EXPECT_EQ(std::bit_cast<std::uint32_t>(out[5 * 8 + i]), std::bit_cast<std::uint32_t>(a[i]) ^ 0x80000000u);
        EXPECT_GE(a[i], -5.0f);
        EXPECT_LE(a[i], 5.0f);
        EXPECT_GE(b[i], -5.0f);
        EXPECT_LE(b[i], 5.0f);
      }
      ++checked;
    }
    if (value == 8) {
      const auto* a = reinterpret_cast<const double*>(recorder.blocks[5]);
      const auto* b = reinterpret_cast<const double*>(recorder.blocks[6]);
      const auto* out = reinterpret_cast<const double*>(recorder.blocks[7]);
      const double* hadd = out + 3 * 4;
      const double* hsub = out + 4 * 4;
      EXPECT_EQ(hadd[0], a[0] + a[1]);
      EXPECT_EQ(hadd[1], b[0] + b[1]);
      EXPECT_EQ(hadd[2], a[2] + a[3]);
      EXPECT_EQ(hadd[3], b[2] + b[3]);
      EXPECT_EQ(hsub[0], a[0] - a[1]);
      EXPECT_EQ(hsub[1], b[0] - b[1]);
      EXPECT_EQ(hsub[2], a[2] - a[3]);
      EXPECT_EQ(hsub[3], b[2] - b[3]);
      for (int i = 0; i < 4; ++i) {
        EXPECT_GE(a[i], -5.0);
        EXPECT_LT(a[i], 5.0);
        EXPECT_GE(b[i], -5.0);
        EXPECT_LT(b[i], 5.0);
      }
      ++checked;
    }
  };
  for (int run = 0; run < 20; ++run) UserClick(Button());
  EXPECT_EQ(checked, 40);
}

TEST_P(MixedArith, LeavesTheEventLoopStackPointerUnchanged) {
  const AroundClick around = ClickMeasuringStack(Button());
  EXPECT_EQ(around.after, around.before);
}

// A zero divisor in section 2: the error is reported, the lines so far stay,
// the explicit release is skipped, and the next run is whole again.
TEST_P(MixedArith, ZeroDivisorIsReportedAndTheNextRunWorks) {
  const std::size_t first = LogLines().size();
  std::optional<AroundClick> around;
  {
    Recorder recorder;
    recorder.action = [](Point point, std::uintptr_t value, void* data) {
      if (point == Point::OperandsFilled && value == 2) static_cast<float*>(data)[3] = 0.0f;  // B[3]
    };
    around = ClickMeasuringStack(Button());
    EXPECT_EQ(recorder.values.count(Point::TotalBeforeRelease), 0u) << "the release is skipped";
  }
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0], "Floating point division by zero");
  EXPECT_EQ(around->after, around->before);
  const std::vector<std::string> partial = LinesSince(first);
  ASSERT_EQ(partial.size(), 3u);
  EXPECT_EQ(partial[1], "Sum=49995000");
  // The start-up masks are back, and the trap's flag is clear.
  EXPECT_EQ(platform::GetMXCSR() & ~window_test::kFlagBits, window_test::StartupMXCSR & ~window_test::kFlagBits);
  EXPECT_EQ(platform::GetMXCSR() & 0x04u, 0u);

  platform::RandSeed = 99;
  const std::vector<std::string> expected = ExpectedMixedLines();
  platform::RandSeed = 99;
  const std::size_t next = LogLines().size();
  UserClick(Button());
  EXPECT_EQ(LinesSince(next), expected);
  EXPECT_EQ(reported.size(), 1u);
}

// A block far larger than any stack: the probing strikes the end of the
// reservation.
ALLOCA_OWNER void ExhaustTheStack() {
  ALLOCA_FRAME();
  void* block = stack::_alloca(1u << 30, 16, nullptr);
  asm volatile("" : : "r"(block) : "memory");
}

// A fault forced where section 2's operands are ready, and the start of its
// report.
struct Fault {
  const char* name;
  void (*force)(void* b);
  const char* message;
  friend void PrintTo(const Fault& f, std::ostream* out) { *out << f.name; }
};

class FaultInClick : public Scenarios, public testing::WithParamInterface<Fault> {};

// Twice in a row, each time through the real message box: the fault is
// reported, the window stays, the lines so far stay; then a run is whole.
TEST_P(FaultInClick, IsReportedEachTimeAndTheWindowStays) {
  const Fault& fault = GetParam();
  DemoForm->Show();
  ASSERT_TRUE(window_test::WaitUntilShown(DemoForm));
  platform::Application->OnException = nullptr;
  std::vector<platform::TShownMessageBox> boxes;
  platform::Application->MessageBoxProbe = [&](const platform::TShownMessageBox& box) { boxes.push_back(box); };
  for (std::size_t run = 1; run <= 2; ++run) {
    Recorder recorder;
    recorder.action = [&](Point point, std::uintptr_t value, void* data) {
      if (point == Point::OperandsFilled && value == 2) fault.force(data);
    };
    const std::size_t first = LogLines().size();
    UserClick(DemoForm->btAlloca2);
    ASSERT_EQ(boxes.size(), run);
    EXPECT_EQ(boxes.back().Text.rfind(fault.message, 0), 0u) << boxes.back().Text;
    EXPECT_TRUE(boxes.back().Visible);
    EXPECT_TRUE(boxes.back().Modal);
    EXPECT_TRUE(DemoForm->Visible());
    EXPECT_EQ(recorder.values.count(Point::TotalBeforeRelease), 0u) << "the release is skipped";
    const std::vector<std::string> partial = LinesSince(first);
    ASSERT_EQ(partial.size(), 3u);
    EXPECT_EQ(partial[1], "Sum=49995000");
    EXPECT_EQ(platform::GetMXCSR() & ~window_test::kFlagBits, window_test::StartupMXCSR & ~window_test::kFlagBits);
  }
  const std::size_t next = LogLines().size();
  UserClick(DemoForm->btAlloca2);
  EXPECT_EQ(LinesSince(next).size(), 26u);
  EXPECT_EQ(boxes.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultInClick,
    testing::Values(Fault{"ZeroDivisor", [](void* b) { static_cast<float*>(b)[3] = 0.0f; },
                          "Floating point division by zero"},
                    Fault{"StackOverflow", [](void*) { ExhaustTheStack(); }, "Stack overflow"}),
    [](const testing::TestParamInfo<Fault>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Commands, MixedArith, testing::Values(1, 2),
                         [](const testing::TestParamInfo<int>& info) { return "btAlloca" + std::to_string(info.param); });

TEST_F(Scenarios, ExplicitReleaseRestoresTheStackPointerAndZeroesTheTotal) {
  for (int run = 0; run < 50; ++run) {
    Recorder recorder;
    UserClick(DemoForm->btAlloca2);
    const std::uintptr_t total = recorder.values.at(Point::TotalBeforeRelease);
    const std::uintptr_t top = recorder.values.at(Point::StackBeforeFirstBlock);
    EXPECT_TRUE(total == 40528 + 10 * kReserve || total == 40544 + 10 * kReserve) << total;
    EXPECT_EQ(total, top - (recorder.blocks.at(10) - kReserve)) << "the total is the whole displacement";
    EXPECT_EQ(recorder.values.at(Point::TotalAfterRelease), 0u);
    EXPECT_EQ(recorder.values.at(Point::StackAfterRelease), top);
  }
}

// ---------------------------------------------------------------------------
// "_Alloca Recursive"

struct LevelLine {
  std::int32_t level;
  std::int32_t size;
  std::int64_t accumulated;
};

std::optional<LevelLine> ParseLevel(const std::string& line) {
  LevelLine l{};
  long long accumulated = 0;
  char tail = 0;
  if (std::sscanf(line.c_str(), "Partial Level: %d, Allocation Size:%d, Partial Accumulated Allocation=%lld%c",
                  &l.level, &l.size, &accumulated, &tail) != 3)
    return std::nullopt;
  l.accumulated = accumulated;
  return l;
}

// N and the levels' sizes for a seed, drawn as the command draws them: N
// first, then one draw per level from N down to 0.
struct ExpectedRecursion {
  std::int32_t n;
  std::vector<std::int32_t> size_by_level;  // index: level
};
ExpectedRecursion ExpectRecursion(std::uint64_t seed) {
  platform::RandSeed = seed;
  ExpectedRecursion e;
  e.n = static_cast<std::int32_t>(std::nearbyint(platform::Random() * 20)) + 1;
  e.size_by_level.resize(e.n + 1);
  for (std::int32_t level = e.n; level >= 0; --level)
    e.size_by_level[level] = (static_cast<std::int32_t>(std::nearbyint(platform::Random() * 10000)) + 100) * 4;
  platform::RandSeed = seed;
  return e;
}

// Checks one run's lines against the expectation for its seed.
void ExpectRecursiveRun(const std::vector<std::string>& lines, const ExpectedRecursion& e) {
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(e.n) + 2) << "N + 1 level lines and the summary";
  std::int64_t below = 0;
  for (std::int32_t level = 0; level <= e.n; ++level) {
    const std::optional<LevelLine> l = ParseLevel(lines[level]);
    ASSERT_TRUE(l) << lines[level];
    EXPECT_EQ(l->level, level) << "deepest first";
    EXPECT_EQ(l->size, e.size_by_level[level]);
    EXPECT_EQ(l->size % 4, 0);
    EXPECT_GE(l->size, 400);
    EXPECT_LE(l->size, 40400);
    EXPECT_EQ(l->accumulated, below + l->size);
    below = l->accumulated;
  }
  EXPECT_EQ(lines.back(), "Levels " + std::to_string(e.n) + ", Accumulated: " + std::to_string(below));
}

TEST_F(Scenarios, RecursiveReportsEveryLevelDeepestFirst) {
  for (std::uint64_t seed : {3ull, 77ull, 123456789ull}) {
    const ExpectedRecursion e = ExpectRecursion(seed);
    Recorder recorder;
    const std::size_t first = LogLines().size();
    UserClick(DemoForm->btRecursive);
    ExpectRecursiveRun(LinesSince(first), e);
    // Each level's block: aligned, filled with 0 .. Count - 1, below the
    // block of the level that called it.
    ASSERT_EQ(recorder.levels.size(), static_cast<std::size_t>(e.n) + 1);
    for (std::size_t i = 0; i < recorder.levels.size(); ++i) {
      const auto block = reinterpret_cast<std::uintptr_t>(recorder.levels[i].block);
      EXPECT_EQ(block % 16, 0u);
      EXPECT_EQ(recorder.levels[i].count * 4, e.size_by_level[e.n - static_cast<std::int32_t>(i)]);
      if (i > 0)
        EXPECT_LE(block + static_cast<std::uintptr_t>(recorder.levels[i].count) * 4,
                  reinterpret_cast<std::uintptr_t>(recorder.levels[i - 1].block));
    }
  }
  EXPECT_TRUE(reported.empty());
}

// The blocks are filled while the level is current; the fill is checked by
// the probe at that point.
TEST_F(Scenarios, RecursiveFillsEachBlockWithItsIndices) {
  Recorder recorder;
  int filled = 0;
  recorder.action = [&](Point point, std::uintptr_t value, void* data) {
    if (point != Point::LevelFilled) return;
    const auto* block = static_cast<const std::int32_t*>(data);
    bool ok = true;
    for (std::uintptr_t i = 0; i < value; ++i) ok = ok && block[i] == static_cast<std::int32_t>(i);
    filled += ok;
  };
  UserClick(DemoForm->btRecursive);
  EXPECT_EQ(filled, static_cast<int>(recorder.levels.size()));
  EXPECT_GE(filled, 2);
}

// The smallest and largest depths, from seeds whose first draw gives them.
TEST_F(Scenarios, RecursiveDepthRunsFromOneToTwentyOne) {
  std::optional<std::uint64_t> shallow, deep;
  for (std::uint64_t seed = 1; seed < 100000 && !(shallow && deep); ++seed) {
    platform::RandSeed = seed;
    const double d = platform::Random() * 20;
    if (!shallow && d <= 0.5) shallow = seed;
    if (!deep && d >= 19.5) deep = seed;
  }
  ASSERT_TRUE(shallow && deep);
  for (std::uint64_t seed : {*shallow, *deep}) {
    const ExpectedRecursion e = ExpectRecursion(seed);
    EXPECT_EQ(e.n, seed == *shallow ? 1 : 21);
    const std::size_t first = LogLines().size();
    UserClick(DemoForm->btRecursive);
    ExpectRecursiveRun(LinesSince(first), e);
  }
}

TEST_F(Scenarios, TwoClicksDrawDifferentlyAndASeedReproducesARun) {
  platform::RandSeed = 4242;
  std::size_t first = LogLines().size();
  UserClick(DemoForm->btRecursive);
  const std::vector<std::string> one = LinesSince(first);
  first = LogLines().size();
  UserClick(DemoForm->btRecursive);
  const std::vector<std::string> two = LinesSince(first);
  EXPECT_NE(one, two);
  platform::RandSeed = 4242;
  first = LogLines().size();
  UserClick(DemoForm->btRecursive);
  EXPECT_EQ(LinesSince(first), one);
}

TEST_F(Scenarios, LogStartsWithOneEmptyLineAndNeverClears) {
  const std::vector<std::string> lines = LogLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "");
  const std::size_t before = lines.size();
  UserClick(DemoForm->btAlloca1);
  UserClick(DemoForm->btAlloca2);
  EXPECT_EQ(LogLines().size(), before + 52);
  EXPECT_EQ(LogLines()[0], "");
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // As the program's start-up does: processor faults arrive as exceptions.
  platform::InstallFaultHandlers();
  platform::RegisterAlignedVectorCode(simd::KernelCodeBegin, simd::KernelCodeEnd);
  testing::AddGlobalTestEnvironment(new window_test::Environment);
  return RUN_ALL_TESTS();
}
