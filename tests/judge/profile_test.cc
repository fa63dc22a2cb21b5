/*
 * Checks get_params against a table of the exact doubles wanted for levels 1 to 10. The first two
 * tests send each result through expect_same, which compares it with a table row: first for the
 * ten levels, then for levels beyond both ends. The last test goes one step further and multiplies
 * two of the fields by a frame rate, to show which whole frame counts come out.
 */
#include <gtest/gtest.h>

#include <climits>

#include "measure/analysis.h"

namespace {

// Every field of every level, as the shortest decimal of the exact double.
// Six of these differ in the last bit when the product and the sum are fused.
const params levels[10] = {
    {1.5, 0.7, 30.0, 0.45, 22.0, 0.2, 0.5},
    {1.3666666666666667, 0.6444444444444444, 37.77777777777778,
     0.49444444444444446, 20.11111111111111, 0.1888888888888889,
     0.5555555555555556},
    {1.2333333333333334, 0.5888888888888888, 45.55555555555556,
     0.5388888888888889, 18.22222222222222, 0.17777777777777778,
     0.6111111111111112},
    {1.1, 0.5333333333333333, 53.33333333333333, 0.5833333333333334,
     16.333333333333336, 0.16666666666666669, 0.6666666666666666},
    {0.9666666666666667, 0.47777777777777775, 61.111111111111114,
     0.6277777777777778, 14.444444444444445, 0.15555555555555556,
     0.7222222222222222},
    {0.8333333333333334, 0.42222222222222217, 68.88888888888889,
     0.6722222222222223, 12.555555555555555, 0.14444444444444446,
     0.7777777777777778},
    {0.7000000000000001, 0.36666666666666664, 76.66666666666666,
     0.7166666666666667, 10.666666666666668, 0.13333333333333336,
     0.8333333333333333},
    {0.5666666666666667, 0.31111111111111106, 84.44444444444444,
     0.7611111111111111, 8.777777777777777, 0.12222222222222223,
     0.8888888888888888},
    {0.43333333333333335, 0.25555555555555554, 92.22222222222223,
     0.8055555555555556, 6.888888888888889, 0.11111111111111112,
     0.9444444444444444},
    {0.30000000000000004, 0.19999999999999996, 100.0, 0.8500000000000001, 5.0,
     0.1, 1.0},
};

// Compares with EXPECT_EQ, not a tolerance, because a difference in the last bit is what these
// tests look for. EXPECT also lets the remaining fields be checked after one fails, so a single
// run shows each field that is off.
void expect_same(const params& got, const params& want) {
  EXPECT_EQ(got.motion_threshold, want.motion_threshold);
  EXPECT_EQ(got.jerk_threshold, want.jerk_threshold);
  EXPECT_EQ(got.blur_threshold, want.blur_threshold);
  EXPECT_EQ(got.approval_ratio, want.approval_ratio);
  EXPECT_EQ(got.cumulative_threshold, want.cumulative_threshold);
  EXPECT_EQ(got.margin_sec, want.margin_sec);
  EXPECT_EQ(got.edge_ignore_sec, want.edge_ignore_sec);
}

TEST(GetParams, EveryLevelGivesItsExactDoubles) {
  for (int level = 1; level <= 10; ++level) {
    SCOPED_TRACE(level);
    expect_same(get_params(level), levels[level - 1]);
  }
}

TEST(GetParams, LevelsOutsideTheRangeClampToTheNearestEnd) {
  struct {
    long long level;
    int want;
  } cases[] = {
      {0, 1},   {-3, 1},  {LLONG_MIN, 1},  // a subtraction here would wrap
      {11, 10}, {99, 10}, {LLONG_MAX, 10},
  };
  // The level stays a long long up to the call, so LLONG_MIN and LLONG_MAX arrive whole instead of
  // being narrowed to int first.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    expect_same(get_params(c.level), levels[c.want - 1]);
  }
}

// The frame counts truncate fps times these values, so the last bit decides
// a whole frame: 30 x 0.8333333333333333 is 24.999999999999996.
TEST(GetParams, LastBitDecidesTheTruncatedFrameCounts) {
  struct {
    int level;
    double fps;
    long long margin_frames;
    long long edge_frames;
  } cases[] = {
      {7, 30.0, 4, 24},  // 4.000000000000001 and 24.999999999999996
      {7, 60.0, 8, 49},  // 49.99999999999999
      {7, 25.0, 3, 20},  {4, 30.0, 5, 20},  // 5.000000000000001
      {4, 60.0, 10, 40},                    // 10.000000000000002
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << c.level << " at " << c.fps);
    const params p = get_params(c.level);
    EXPECT_EQ(static_cast<long long>(c.fps * p.margin_sec), c.margin_frames);
    // The cast drops the fraction. At level 7 and 30 fps the product 24.999999999999996 gives 24,
    // while 0.8333333333333334, the next double up, would give 25.
    EXPECT_EQ(static_cast<long long>(c.fps * p.edge_ignore_sec), c.edge_frames);
  }
}

}  // namespace
