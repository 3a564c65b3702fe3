/*
 * Checks the random generator and the rounding conversion of the run-time library. The RandomDraw
 * tests share the global random_state, so those that expect a fixed sequence write a seed first
 * and then compare draws with it. The Round tests run under a guard with the start-up
 * floating-point setting, because the result depends on the rounding bits in MXCSR and the call
 * leaves its flags there.
 */
#include <xmmintrin.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "rtl/runtime.h"
#include "tests/support/startup.h"

namespace {

using rtl::random_state;
using rtl::RandomDraw;
using rtl::Round;

// ---------------------------------------------------------------------------
// RandomDraw

// Published splitmix64 outputs for the seed 1234567; RandomDraw() keeps the top
// 53 bits of each.
TEST(RandomDraw, FollowsSplitmix64) {
  const std::uint64_t reference[] = {6457827717110365317u, 3203168211198807973u, 9817491932198370423u,
                                     4593380528125082431u, 16408922859458223821u};
  random_state = 1234567;
  // The shift leaves 53 bits, which a double holds exactly, so exact equality is the right check.
  // The largest possible draw is 1 - 2^-53, still below 1.
  for (const std::uint64_t x : reference) EXPECT_EQ(RandomDraw(), static_cast<double>(x >> 11) * 0x1p-53);
}

TEST(RandomDraw, DrawsCoverZeroToOneEvenly) {
  test_support::StartupSettingGuard guard;  // draws are taken under the start-up setting
  constexpr int kDraws = 1000000;
  constexpr int kBins = 20;
  std::array<int, kBins> bins{};
  double lowest = 1.0, highest = 0.0;
  // A fixed seed makes the counts the same on every run, so the limits below cannot fail by
  // chance.
  random_state = 0x5EED;
  for (int i = 0; i < kDraws; ++i) {
    const double d = RandomDraw();
    ASSERT_GE(d, 0.0);
    ASSERT_LT(d, 1.0);
    lowest = std::min(lowest, d);
    highest = std::max(highest, d);
    // The assertions above end the test before a draw outside [0, 1) could index past the array;
    // 0.97 * 20 = 19.4 goes to bin 19, the last.
    ++bins[static_cast<int>(d * kBins)];
  }
  // About ten of a million even draws fall below 1e-5, and as many above 1 - 1e-5.
  EXPECT_LT(lowest, 1e-5);
  EXPECT_GT(highest, 1 - 1e-5);
  // 50000 expected per bin, standard deviation about 218.
  for (int b = 0; b < kBins; ++b) EXPECT_NEAR(bins[b], kDraws / kBins, 1500) << "bin " << b;
}

std::vector<double> Draws(int n) {
  std::vector<double> v;
  for (int i = 0; i < n; ++i) v.push_back(RandomDraw());
  return v;
}

TEST(RandomDraw, SettingTheSeedReproducesTheSequence) {
  random_state = 42;
  const std::vector<double> first = Draws(100);
  EXPECT_NE(random_state, 42u);  // drawing advances the state
  const std::vector<double> continued = Draws(100);
  random_state = 42;
  EXPECT_EQ(Draws(100), first);
  EXPECT_EQ(Draws(100), continued);
  random_state = 43;
  EXPECT_NE(Draws(100), first);
}

TEST(RandomDraw, RandomizeSeedsFromTheClock) {
  rtl::SeedRandomFromClock();
  const std::uint64_t first = random_state;
  // Lets the clock move on, since two readings taken at once could give equal seeds.
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  rtl::SeedRandomFromClock();
  EXPECT_NE(random_state, first);
}

// ---------------------------------------------------------------------------
// Round

struct RoundCase {
  double x;
  std::int64_t expected;
};

TEST(Round, NearestWithTiesToEvenUnderStartupSetting) {
  constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();
  // 0.49999999999999994 and 4503599627370497 (2^52 + 1) catch rounding done by adding 0.5, which
  // would give 1 and 4503599627370498. NaN and 1e19, beyond the 64-bit range, give the smallest
  // integer.
  const RoundCase cases[] = {
      {0.5, 0},
      {1.5, 2},
      {2.5, 2},
      {-0.5, 0},
      {-1.5, -2},
      {19.5, 20},
      {0.49999999999999994, 0},
      {2.7, 3},
      {-2.7, -3},
      {10099.5, 10100},
      {4503599627370497.0, 4503599627370497},
      {-9223372036854775808.0, kInt64Min},
      {1e19, kInt64Min},
      {std::numeric_limits<double>::quiet_NaN(), kInt64Min},
  };
  test_support::StartupSettingGuard guard;
  for (const RoundCase& c : cases) EXPECT_EQ(Round(c.x), c.expected) << "Round(" << c.x << ")";
}

TEST(Round, FollowsTheCurrentRoundingMode) {
  struct ModeCase {
    std::uint32_t rc;
    double x;
    std::int64_t expected;
  };
  const ModeCase cases[] = {
      {_MM_ROUND_DOWN, 2.5, 2},          {_MM_ROUND_DOWN, -0.5, -1},
      {_MM_ROUND_DOWN, 2.9, 2},          {_MM_ROUND_UP, 2.1, 3},
      {_MM_ROUND_UP, -2.9, -2},          {_MM_ROUND_TOWARD_ZERO, 2.9, 2},
      {_MM_ROUND_TOWARD_ZERO, -2.9, -2},
  };
  test_support::StartupSettingGuard guard;
  for (const ModeCase& c : cases) {
    // The old rounding bits are cleared first, as OR alone could merge two modes into a third.
    _mm_setcsr((rtl::DefaultMXCSR() & ~test_support::kRoundingBits) | c.rc);
    const std::int64_t got = Round(c.x);
    // Puts the default back before the check, so that the test library does not run under the
    // changed rounding.
    rtl::RestoreDefaultMXCSR();
    EXPECT_EQ(got, c.expected) << "Round(" << c.x << ") with rounding bits " << c.rc;
  }
}

TEST(Round, InexactResultRaisesOnlyTheMaskedPrecisionFlag) {
  test_support::StartupSettingGuard guard;
  const std::int64_t got = Round(2.3);
  // Flags are read before the checks, whose own code could raise more.
  const std::uint32_t flags = rtl::GetMXCSR() & test_support::kMXCSRFlags;
  EXPECT_EQ(got, 2);
  EXPECT_EQ(flags, test_support::kPrecisionFlag);
}

}  // namespace
