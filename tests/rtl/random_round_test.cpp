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

#include "rtl/sysutils.h"
#include "tests/support/startup.h"

namespace {

using platform::Random;
using platform::RandSeed;
using platform::Round;

// ---------------------------------------------------------------------------
// Random

// Published splitmix64 outputs for the seed 1234567; Random() keeps the top
// 53 bits of each.
TEST(Random, FollowsSplitmix64) {
  const std::uint64_t Reference[] = {6457827717110365317u, 3203168211198807973u, 9817491932198370423u,
                                     4593380528125082431u, 16408922859458223821u};
  RandSeed = 1234567;
  for (const std::uint64_t X : Reference) EXPECT_EQ(Random(), static_cast<double>(X >> 11) * 0x1p-53);
}

TEST(Random, DrawsCoverZeroToOneEvenly) {
  test_support::StartupSettingGuard Guard;  // draws are taken under the start-up setting
  constexpr int kDraws = 1000000;
  constexpr int kBins = 20;
  std::array<int, kBins> Bins{};
  double Lowest = 1.0, Highest = 0.0;
  RandSeed = 0x5EED;
  for (int i = 0; i < kDraws; ++i) {
    const double D = Random();
    ASSERT_GE(D, 0.0);
    ASSERT_LT(D, 1.0);
    Lowest = std::min(Lowest, D);
    Highest = std::max(Highest, D);
    ++Bins[static_cast<int>(D * kBins)];
  }
  EXPECT_LT(Lowest, 1e-5);
  EXPECT_GT(Highest, 1 - 1e-5);
  // 50000 expected per bin, standard deviation about 218.
  for (int b = 0; b < kBins; ++b) EXPECT_NEAR(Bins[b], kDraws / kBins, 1500) << "bin " << b;
}

std::vector<double> Draws(int N) {
  std::vector<double> V;
  for (int i = 0; i < N; ++i) V.push_back(Random());
  return V;
}

TEST(Random, SettingTheSeedReproducesTheSequence) {
  RandSeed = 42;
  const std::vector<double> First = Draws(100);
  EXPECT_NE(RandSeed, 42u);  // drawing advances the state
  const std::vector<double> Continued = Draws(100);
  RandSeed = 42;
  EXPECT_EQ(Draws(100), First);
  EXPECT_EQ(Draws(100), Continued);
  RandSeed = 43;
  EXPECT_NE(Draws(100), First);
}

TEST(Random, RandomizeSeedsFromTheClock) {
  platform::Randomize();
  const std::uint64_t First = RandSeed;
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  platform::Randomize();
  EXPECT_NE(RandSeed, First);
}

// ---------------------------------------------------------------------------
// Round

struct RoundCase {
  double X;
  std::int64_t Expected;
};

TEST(Round, NearestWithTiesToEvenUnderStartupSetting) {
  constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();
  const RoundCase Cases[] = {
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
  test_support::StartupSettingGuard Guard;
  for (const RoundCase& C : Cases) EXPECT_EQ(Round(C.X), C.Expected) << "Round(" << C.X << ")";
}

TEST(Round, FollowsTheCurrentRoundingMode) {
  struct ModeCase {
    std::uint32_t Rc;
    double X;
    std::int64_t Expected;
  };
  const ModeCase Cases[] = {
      {_MM_ROUND_DOWN, 2.5, 2},      {_MM_ROUND_DOWN, -0.5, -1},     {_MM_ROUND_DOWN, 2.9, 2},
      {_MM_ROUND_UP, 2.1, 3},        {_MM_ROUND_UP, -2.9, -2},       {_MM_ROUND_TOWARD_ZERO, 2.9, 2},
      {_MM_ROUND_TOWARD_ZERO, -2.9, -2},
  };
  test_support::StartupSettingGuard Guard;
  for (const ModeCase& C : Cases) {
    _mm_setcsr((platform::DefaultMXCSR() & ~test_support::kRoundingBits) | C.Rc);
    const std::int64_t Got = Round(C.X);
    platform::RestoreDefaultMXCSR();
    EXPECT_EQ(Got, C.Expected) << "Round(" << C.X << ") with rounding bits " << C.Rc;
  }
}

TEST(Round, InexactResultRaisesOnlyTheMaskedPrecisionFlag) {
  test_support::StartupSettingGuard Guard;
  const std::int64_t Got = Round(2.3);
  const std::uint32_t Flags = platform::GetMXCSR() & test_support::kMXCSRFlags;
  EXPECT_EQ(Got, 2);
  EXPECT_EQ(Flags, test_support::kPrecisionFlag);
}

}  // namespace
