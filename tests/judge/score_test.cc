/*
 * Checks the measures taken from a flow field and a gray image, and the scores formed from them.
 * The faster passes for medians, window keys, consistent counts, Laplacian variance and frame
 * reduction are held to plainer ones, in most cases bit for bit, since a rounding difference would
 * carry into the score. The frame score tests then follow one pair through measure_field, the four
 * component functions and weighted_score, and require score_frame to give the same double. Many
 * expected counts rest on fields of 320 x 180 = 57600 pixels, whose two middle values in sorted
 * order are numbers 28799 and 28800, counted from 0.
 */
#include "judge/score.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "measure/measure.h"
#include "flow/kernel_choice.h"
#include "flow/median_window.h"
#include "judge/sum.h"
#include "measure/pair_measure.h"
#include "measure/pixel_passes.h"
#include "scan.h"
#include "fixtures.h"

namespace {

// Reads through at(), which honours the row stride, so a view into a wider field gives only its
// own pixels. The result is a copy that callers may sort or partition without touching the flow.
std::vector<float> component_values(const cv::Mat& flow, int component) {
  std::vector<float> v;
  for (int y = 0; y < flow.rows; ++y)
    for (int x = 0; x < flow.cols; ++x)
      v.push_back(flow.at<cv::Vec2f>(y, x)[component]);
  return v;
}

// A given seed fixes the generator's draws, but the order in which the two arguments are evaluated
// is not fixed by the language. Callers therefore work out the wanted value from the field itself
// rather than from stored numbers.
cv::Mat random_flow(unsigned seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<float> dist(0.3f, 2.0f);
  cv::Mat flow(180, 320, CV_32FC2);
  for (int y = 0; y < flow.rows; ++y)
    for (int x = 0; x < flow.cols; ++x)
      flow.at<cv::Vec2f>(y, x) = cv::Vec2f(dist(gen), dist(gen));
  return flow;
}

}  // namespace

TEST(ComponentMedian, MatchesAFullSortAndLeavesTheFieldAlone) {
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    const cv::Mat flow = random_flow(seed);
    const cv::Mat before = flow.clone();
    for (int c = 0; c < 2; ++c) {
      std::vector<float> v = component_values(flow, c);
      std::sort(v.begin(), v.end());
      const float sum = v[28799] + v[28800];
      const float want = sum / 2.0f;
      EXPECT_EQ(component_median(flow, c), want);
    }
    // Eight bytes per pixel are two floats. Comparing in one block works because both the field
    // and its clone are freshly allocated and so have no gaps between rows.
    EXPECT_EQ(std::memcmp(before.data, flow.data, flow.total() * 8), 0);
  }
}

TEST(ComponentMedian, MiddleValuesAreAddedInSinglePrecision) {
  // The single-precision sum of 1 and the next float above it rounds to 2.
  const float above_one = std::nextafterf(1.0f, 2.0f);
  // Half the pixels hold each vector, so in both components the two middle values are 1 and
  // above_one. Their exact sum, 2 + 2^-23, lies midway between two floats and rounds to the even
  // one, 2, so the median is 1. Adding in double would give a result slightly above 1.
  const cv::Mat flow =
      split_flow(28800, cv::Vec2f(1.0f, above_one), cv::Vec2f(above_one, 1.0f));
  EXPECT_EQ(component_median(flow, 0), 1.0);
  EXPECT_EQ(component_median(flow, 1), 1.0);
}

namespace {

// The median as a selection on a copy gives it, NaNs and signed zeros
// included: what field_medians must match bit for bit.
float median_by_nth_element(const cv::Mat& flow, int component) {
  std::vector<float> v = component_values(flow, component);
  const std::size_t half = v.size() / 2;
  // After this, v[half] is the value a full sort would put there, and nothing before it is
  // greater. For an odd count it is the median: 63 values give index 31. For an even count the
  // lower middle value is the largest of the first half, so no full sort is needed.
  std::nth_element(v.begin(), v.begin() + half, v.end());
  const float upper = v[half];
  if (v.size() % 2 == 1) return upper;
  const float lower = *std::max_element(v.begin(), v.begin() + half);
  const float sum = lower + upper;
  return sum / 2.0f;
}

}  // namespace

TEST(ComponentMedian, BothAtOnceMatchSelectionBitForBit) {
  std::mt19937 gen(7);
  std::normal_distribution<float> wide(0.3f, 2.0f);
  std::normal_distribution<float> narrow(1.5f, 1e-6f);
  std::uniform_int_distribution<int> few(-2, 2);
  const float nan = std::nanf("");
  const float inf = INFINITY;
  const float tiny = std::numeric_limits<float>::denorm_min();
  struct {
    const char* name;
    int rows, cols;
    // The argument counts floats, not pixels: i / 2 is the pixel and i % 2 the component. In
    // "halves apart", i < 57600 is thus the first 28800 pixels, and the middle pair straddles the
    // two values. The lambdas hold the generators by reference and share one sequence, so adding
    // or moving a random case changes the data of those after it.
    std::function<float(int)> value;  // by pixel index and component parity
  } cases[] = {
      {"wide", 180, 320, [&](int) { return wide(gen); }},
      {"narrow", 180, 320, [&](int) { return narrow(gen); }},
      {"few values", 180, 320, [&](int) { return 0.25f * few(gen); }},
      {"one value", 180, 320, [&](int) { return -3.0f; }},
      {"odd count", 7, 9, [&](int) { return wide(gen); }},
      {"one pixel", 1, 1, [&](int) { return wide(gen); }},
      {"two pixels", 1, 2, [&](int i) { return i < 2 ? -1.0f : 4.0f; }},
      {"halves apart", 180, 320,
       [&](int i) { return i < 57600 ? -1e30f : 1e-30f; }},
      {"denormals", 20, 20, [&](int i) { return (i % 5 - 2) * tiny; }},
      {"infinities", 20, 20,
       [&](int i) { return i % 3 == 0 ? inf : (i % 3 == 1 ? -inf : 0.5f); }},
      {"signed zeros", 180, 320,
       [&](int i) { return i % 3 == 0 ? -0.0f : (i % 3 == 1 ? 0.0f : 1.0f); }},
      {"negative zeros", 10, 10, [&](int i) { return i % 2 ? -0.0f : 2.0f; }},
      {"a NaN", 180, 320, [&](int i) { return i == 77 ? nan : wide(gen); }},
      // Every 56th pixel, those the window is drawn from, unlike the rest:
      // the middle falls outside the window.
      {"a misleading sample", 180, 320,
       [&](int i) { return (i / 2) % 56 == 0 ? -5.0f : wide(gen); }},
      {"odd width", 90, 61, [&](int) { return wide(gen); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cv::Mat flow(c.rows, c.cols, CV_32FC2);
    float* px = flow.ptr<float>();
    for (int i = 0; i < 2 * c.rows * c.cols; ++i) px[i] = c.value(i);
    // A view into a wider field: rows that are not packed.
    cv::Mat wider(c.rows, c.cols + 3, CV_32FC2, cv::Scalar(9.0f, 9.0f));
    // colRange gives a header onto the same memory with the right size and type, so copyTo writes
    // into wider instead of allocating. The columns left at 9 on both sides would shift the result
    // if a pass ran across the row ends.
    flow.copyTo(wider.colRange(1, c.cols + 1));
    for (const cv::Mat& f : {flow, wider.colRange(1, c.cols + 1)}) {
      const std::array<float, 2> both = field_medians(f);
      for (int k = 0; k < 2; ++k) {
        const float want = median_by_nth_element(f, k);
        // Compares bytes because == treats -0 and 0 as equal and a NaN as unequal to itself; here
        // the sign of a zero and the bits of a NaN must match too.
        EXPECT_EQ(std::memcmp(&both[k], &want, sizeof want), 0)
            << k << ": " << both[k] << " against " << want;
        const float one = component_median(f, k);
        EXPECT_EQ(std::memcmp(&one, &want, sizeof want), 0) << k;
      }
    }
  }
}

TEST(ComponentMedian, TheVectorPassIsTheScalarOne) {
  if (!the_kernel_choice().avx2_median_window) GTEST_SKIP() << "no AVX2";
  std::mt19937 gen(11);
  std::normal_distribution<float> wide(0.0f, 3.0f);
  const float specials[] = {std::nanf(""), -std::nanf(""), -0.0f,
                            0.0f,          INFINITY,       -INFINITY};
  std::vector<float> xy(2 * 1003);
  // Since 97 is odd, successive specials fall alternately in y and x. The 2006 floats have room
  // for 21 of them, so each of the six occurs at least three times.
  for (std::size_t i = 0; i < xy.size(); ++i)
    xy[i] = i % 97 == 5 ? specials[(i / 97) % 6] : wide(gen);
  const std::uint32_t all = ~0u;
  const struct {
    const char* name;
    // The first pair holds a low key for each component, the second the distance from it to the
    // high end. In "middle" the first component runs from the key of -1 to that of 1, and the
    // second from the key of -0.5 to that of 2.
    key_window w;
  } windows[] = {
      {"middle",
       {{ordered_key(-1.0f), ordered_key(-0.5f)},
        {ordered_key(1.0f) - ordered_key(-1.0f),
         ordered_key(2.0f) - ordered_key(-0.5f)}}},
      {"everything", {{0, 0}, {all, all}}},
      {"nothing", {{ordered_key(100.0f), ordered_key(100.0f)}, {0, 0}}},
      {"the zeros", {{negative_zero_key, negative_zero_key}, {1, 1}}},
  };
  for (const auto& c : windows) {
    // Lengths that leave every remainder of eight to the scalar tail.
    for (std::size_t n : {0, 1, 7, 8, 9, 64, 1003}) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << n << " pixels");
      std::vector<std::uint32_t> a[2], b[2];
      for (int k = 0; k < 2; ++k) {
        // Eight entries more than the n keys that could be kept: a store of eight 32-bit values
        // starting at any index up to n still lies within the buffer.
        a[k].assign(n + 8, 0);
        b[k].assign(n + 8, 0);
      }
      std::uint32_t* const into_a[2] = {a[0].data(), a[1].data()};
      std::uint32_t* const into_b[2] = {b[0].data(), b[1].data()};
      window_count ca, cb;
      window_keys_scalar(xy.data(), n, c.w, into_a, ca);
      window_keys_avx2(xy.data(), n, c.w, into_b, cb);
      EXPECT_EQ(ca.nan, cb.nan);
      EXPECT_EQ(ca.negative_zero, cb.negative_zero);
      for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(ca.below[k], cb.below[k]);
        ASSERT_EQ(ca.kept[k], cb.kept[k]);
        // Cut to the kept keys before sorting, or the zeros that fill the rest would be sorted in
        // among them. Sorting then makes the comparison one of contents: the two passes may write
        // the same keys in a different order.
        a[k].resize(ca.kept[k]);
        b[k].resize(cb.kept[k]);
        std::sort(a[k].begin(), a[k].end());
        std::sort(b[k].begin(), b[k].end());
        EXPECT_EQ(a[k], b[k]);
      }
    }
  }
}

TEST(LaplacianVariance, StepAndFlatImages) {
  // The wanted values are 2 x h x h / 320, as when two of the 320 columns respond with h and -h
  // and the others with 0, which makes the mean 0. For h = 20 that is 800 / 320 = 2.5.
  struct {
    unsigned char h;
    double want;
  } cases[] = {{0, 0.0}, {20, 2.5}, {100, 62.5}, {255, 406.40625}};
  for (const auto& c : cases) {
    // Cast so that the trace prints a number; an unsigned char would be printed as a character.
    SCOPED_TRACE(static_cast<int>(c.h));
    EXPECT_EQ(laplacian_variance(step_gray(c.h)), c.want);
  }
  EXPECT_EQ(laplacian_variance(flat_gray(77)), 0.0);
}

TEST(LaplacianVariance, ReflectsAtTheBorder) {
  // Responses -400 at the lit corner and 100 at its two neighbours; another
  // border mode gives other responses.
  cv::Mat g = flat_gray(0);
  // With the border reflected about the edge pixel, the corner sees four dark neighbours, hence
  // -400. The squares sum to 160000 + 2 x 10000 = 180000, or 3.125 per pixel, and the squared mean
  // (-200 / 57600)^2 takes off about 0.000012. Repeating the edge pixel instead would give the
  // corner two lit neighbours and a response of only -200.
  g.at<unsigned char>(0, 0) = 100;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.12g", laplacian_variance(g));
  EXPECT_STREQ(buf, "3.12498794367");
}

// What cv::Laplacian's doubles give, summed as laplacian_variance sums them.
double laplacian_variance_of_opencv(const cv::Mat& gray) {
  cv::Mat lap;
  cv::Laplacian(gray, lap, CV_64F);
  lap = lap.clone();  // continuous
  double* r = lap.ptr<double>();
  const std::size_t n = lap.total();
  const double mean = pairwise_sum(r, n) / static_cast<double>(n);
  // The deviations replace the responses in place, so the mean must be complete before this loop.
  // Both sums go through pairwise_sum because another order of addition could round differently
  // and break the bitwise comparison.
  for (std::size_t i = 0; i < n; ++i) r[i] = (r[i] - mean) * (r[i] - mean);
  return pairwise_sum(r, n) / static_cast<double>(n);
}

TEST(LaplacianVariance, TheDirectPassIsOpenCVs) {
  std::mt19937 gen(5);
  std::uniform_int_distribution<int> byte(0, 255);
  // The small sizes exercise the border: with two rows, reflection makes the one other row the
  // neighbour both above and below. The checkerboard in "extremes" gives the largest responses
  // bytes allow, 4 x 255 = 1020 in either sign.
  struct {
    const char* name;
    int rows, cols;
    std::function<int(int, int)> pixel;
  } cases[] = {
      {"noise", 180, 320, [&](int, int) { return byte(gen); }},
      {"extremes", 180, 320,
       [](int y, int x) { return (x + y) % 2 ? 255 : 0; }},
      {"two by two", 2, 2, [&](int, int) { return byte(gen); }},
      {"two rows", 2, 9, [&](int, int) { return byte(gen); }},
      {"two columns", 9, 2, [&](int, int) { return byte(gen); }},
      {"one row", 1, 9, [&](int, int) { return byte(gen); }},
      {"odd size", 37, 61, [&](int, int) { return byte(gen); }},
      {"a lit corner", 180, 320,
       [](int y, int x) { return x == 0 && y == 0 ? 255 : 3; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cv::Mat g(c.rows, c.cols, CV_8UC1);
    for (int y = 0; y < c.rows; ++y)
      for (int x = 0; x < c.cols; ++x)
        g.at<unsigned char>(y, x) = static_cast<unsigned char>(c.pixel(y, x));
    // A view into a wider image, whose neighbours outside the view
    // cv::Laplacian reads.
    cv::Mat wider(c.rows, c.cols + 5, CV_8UC1, cv::Scalar(200));
    g.copyTo(wider.colRange(2, c.cols + 2));
    for (const cv::Mat& im : {g, wider.colRange(2, c.cols + 2)}) {
      const double got = laplacian_variance(im);
      // Taken from the same header as got, not once for both: the view's edge pixels have real
      // neighbours of 200, so its variance may differ from that of the packed image.
      const double want = laplacian_variance_of_opencv(im);
      EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0)
          << got << " against " << want;
    }
  }
}

TEST(ConsistentCounts, TheVectorPassIsTheScalarOneAndCountConsistents) {
  std::mt19937 gen(17);
  std::normal_distribution<float> wide(0.0f, 2.0f);
  const float specials[] = {std::nanf(""), -0.0f, 0.0f, INFINITY, -INFINITY};
  std::vector<float> xy(2 * 1003);
  for (std::size_t i = 0; i < xy.size(); ++i)
    xy[i] = i % 89 == 3 ? specials[(i / 89) % 5] : wide(gen);
  // A pixel exactly at a limit counts under none: the deviation must be
  // rounded exactly as the scalar's is.
  const std::array<float, level_count>& limits = level_limits();
  // These two floats are pixel 10, which with a zero median deviates by exactly the level-7 limit.
  // They must be set after the random fill, and only the lengths 64 and 1003 reach them.
  xy[20] = limits[6];
  xy[21] = 0.0f;
  const struct {
    const char* name;
    float med_x, med_y;
  } medians[] = {{"zero", 0.0f, 0.0f},
                 {"off centre", 0.37f, -1.25f},
                 {"a NaN median", std::nanf(""), 0.0f}};
  for (const auto& m : medians) {
    // Lengths that leave every remainder of eight to the scalar tail.
    for (std::size_t n : {0, 1, 7, 8, 9, 64, 1003}) {
      SCOPED_TRACE(testing::Message() << m.name << ", " << n << " pixels");
      std::array<int, level_count> scalar{}, vector{};
      consistent_counts_scalar(xy.data(), n, m.med_x, m.med_y, limits.data(),
                               scalar.data());
      // Only the vector comparison depends on the processor. Guarding it here instead of skipping
      // the test keeps the check of the scalar pass against count_consistent on machines without
      // AVX2.
      if (the_kernel_choice().avx2_pixel_passes) {
        consistent_counts_avx2(xy.data(), n, m.med_x, m.med_y, limits.data(),
                               vector.data());
        EXPECT_EQ(scalar, vector);
      }
      if (n == 0) continue;
      // A header over xy as one row of n pixels, without a copy. The scalar pass counts for all
      // levels at once, while count_consistent takes one limit per call, so the loop below asks it
      // level by level.
      const cv::Mat field(1, static_cast<int>(n), CV_32FC2, xy.data());
      for (int i = 0; i < level_count; ++i)
        EXPECT_EQ(scalar[i],
                  count_consistent(field, m.med_x, m.med_y, limits[i]))
            << "level " << i + 1;
    }
  }
}

TEST(FrameScore, ComponentsAndScoreOfKnownFrames) {
  struct row {
    const char* name;
    cv::Mat flow;
    std::optional<cv::Vec2f> prev;
    cv::Mat gray;
    int level;
    double s_motion, s_jerk, s_blur, s_consistency, score;
  };
  const cv::Vec2f still(0, 0);
  // The values can be worked by hand from the level's thresholds. For "pan after a still pair" at
  // level 7, motion is 1 - 0.25 / 0.7 = 0.642857, jerk is 1 - 0.25 / 0.366667 = 0.318182, and the
  // flat image gives blur 0. The rows agree with weights of 0.35 for motion, 0.3 for jerk, 0.15
  // for blur and 0.2 for consistency: 0.225 + 0.095455 + 0 + 0.2 = 0.520455. For "still, step 100,
  // level 10", blur is 62.5 / 100 = 0.625; at level 1, 62.5 / 30 is capped at 1.
  const std::vector<row> rows = {
      {"still, flat", uniform_flow(0, 0), std::nullopt, flat_gray(50), 7, 1.0,
       1.0, 0.0, 1.0, 0.8499999999999999},
      {"still, step 100, level 7", uniform_flow(0, 0), std::nullopt,
       step_gray(100), 7, 1.0, 1.0, 0.8152173913043479, 1.0,
       0.9722826086956522},
      {"still, step 100, level 1", uniform_flow(0, 0), std::nullopt,
       step_gray(100), 1, 1.0, 1.0, 1.0, 1.0, 1.0},
      {"still, step 100, level 10", uniform_flow(0, 0), std::nullopt,
       step_gray(100), 10, 1.0, 1.0, 0.625, 1.0, 0.9437499999999999},
      {"steady pan", uniform_flow(0.25f, 0), cv::Vec2f(0.25f, 0), flat_gray(50),
       7, 0.6428571428571429, 1.0, 0.0, 1.0, 0.7250000000000001},
      {"steady pan, no previous field", uniform_flow(0.25f, 0), std::nullopt,
       flat_gray(50), 7, 0.6428571428571429, 1.0, 0.0, 1.0, 0.7250000000000001},
      {"pan after a still pair", uniform_flow(0.25f, 0), still, flat_gray(50),
       7, 0.6428571428571429, 0.3181818181818181, 0.0, 1.0, 0.5204545454545455},
      {"motion beyond both thresholds", uniform_flow(3, 4), still,
       flat_gray(50), 7, 0.0, 0.0, 0.0, 1.0, 0.2},
      {"median between 0 and 2", split_flow(28800, still, cv::Vec2f(2, 0)),
       std::nullopt, flat_gray(50), 7, 0.0, 1.0, 0.0, 1.0, 0.5},
      {"every pixel off by 1 at level 10",
       split_flow(28800, still, cv::Vec2f(2, 0)), std::nullopt, flat_gray(50),
       10, 0.0, 1.0, 0.0, 0.0, 0.3},
      {"median 0.5, a value no pixel has",
       split_flow(28800, still, cv::Vec2f(1, 0)), std::nullopt, flat_gray(50),
       7, 0.2857142857142858, 1.0, 0.0, 1.0, 0.6000000000000001},
      {"moved pixels exactly at the level-1 limit",
       split_flow(30000, still, cv::Vec2f(3, 0)), std::nullopt, flat_gray(50),
       1, 1.0, 1.0, 0.0, 0.5208333333333334, 0.7541666666666667},
      {"moved pixels exactly at the level-7 single-precision limit",
       split_flow(30000, still, cv::Vec2f(1.39999997615814208984375f, 0)),
       std::nullopt, flat_gray(50), 7, 1.0, 1.0, 0.0, 0.5208333333333334,
       0.7541666666666667},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const params p = get_params(r.level);
    const cv::Mat flow_before = r.flow.clone();

    // The measure of the pair, then the components the judgement forms.
    const pair_measure m = measure_field(r.flow, r.gray);
    frame_components c;
    c.s_motion = steadiness(m.med_x, m.med_y, p);
    // Without a previous field there is nothing to compare with, and the full 1.0 stands. The row
    // "steady pan, no previous field" expects score_frame to do the same when given a null
    // pointer.
    c.s_jerk = 1.0;
    // Declared outside the if because score_frame is handed a pointer to this field further down.
    std::optional<cv::Mat> prev_flow;
    if (r.prev) {
      prev_flow = uniform_flow((*r.prev)[0], (*r.prev)[1]);
      // Only the medians of this measure are used, so passing the current gray image for the
      // previous field has no effect on the result.
      const pair_measure pm = measure_field(*prev_flow, r.gray);
      c.s_jerk = smoothness(m.med_x, m.med_y, pm.med_x, pm.med_y, p);
    }
    c.s_blur = sharpness(m.lap_var, p);
    c.s_consistency = consistency(m.consistent[r.level - 1], 57600);
    EXPECT_EQ(c.s_motion, r.s_motion);
    EXPECT_EQ(c.s_jerk, r.s_jerk);
    EXPECT_EQ(c.s_blur, r.s_blur);
    EXPECT_EQ(c.s_consistency, r.s_consistency);
    EXPECT_EQ(weighted_score(c), r.score);

    // Repeats the calculation through the single call, from the fields instead of the measures,
    // and must reach the very same double as the steps above.
    EXPECT_EQ(score_frame(r.flow, prev_flow ? &*prev_flow : nullptr, r.gray, p),
              r.score);
    EXPECT_EQ(cv::norm(flow_before, r.flow, cv::NORM_INF), 0.0);
  }
}

TEST(FrameScore, DeviationLimitIsTwiceTheThresholdInSinglePrecision) {
  // The single-precision limit at each level; a pixel deviating by exactly
  // the limit does not count, one just below it does.
  const float limits[] = {
      3.0f,
      2.7333333492279053f,
      2.4666666984558105f,
      2.200000047683716f,
      1.9333332777023315f,
      1.6666666269302368f,
      1.399999976158142f,
      1.1333333253860474f,
      0.8666666746139526f,
      0.6000000238418579f,
  };
  for (int level = 1; level <= 10; ++level) {
    SCOPED_TRACE(level);
    const params p = get_params(level);
    const float at = limits[level - 1];
    const float below = std::nextafterf(at, 0.0f);
    // 30000 of the 57600 pixels are still, more than half, so both medians are 0 and a moved pixel
    // deviates by exactly its own y value.
    const cv::Mat on_limit = split_flow(30000, {0, 0}, {0, at});
    const cv::Mat under_limit = split_flow(30000, {0, 0}, {0, below});
    EXPECT_EQ(deviation_limit(p.motion_threshold), at);
    EXPECT_EQ(level_limits()[level - 1], at);
    EXPECT_EQ(level_index(p), level - 1);
    // The count of every level from one pass over the field.
    const pair_measure on = measure_field(on_limit, flat_gray(0));
    const pair_measure under = measure_field(under_limit, flat_gray(0));
    // The limits fall as the level rises, so the moved pixels count at the looser, lower levels.
    // At level 7 the field on the limit gives 57600 for i = 0 to 5 and 30000 from i = 6 on; the
    // one just below it also gives 57600 at i = 6.
    for (int i = 0; i < 10; ++i) {
      EXPECT_EQ(on.consistent[i], limits[i] > at ? 57600 : 30000) << i;
      EXPECT_EQ(under.consistent[i], limits[i] >= at ? 57600 : 30000) << i;
    }
    EXPECT_EQ(count_consistent(on_limit, 0, 0, at), 30000);
    EXPECT_EQ(count_consistent(under_limit, 0, 0, at), 57600);
  }
  // The measures hold counts for these ten limits only.
  params other = get_params(7);
  // 0.65 lies between the thresholds of level 7 (0.7) and level 8 (0.5667). It must be refused,
  // not matched to the nearer level, whose counts were made with a different limit.
  other.motion_threshold = 0.65;
  EXPECT_THROW(level_index(other), std::invalid_argument);
}

TEST(ReduceFrameIdentity, RowsAloneGiveTheWholeImagesReduction) {
  // Heights that allow converting only the rows read (even multiples of
  // the working height from four up) and some that do not, on frames that
  // are views into wider buffers as the converter's are.
  const cv::Size sizes[] = {
      {1280, 720}, {1920, 1080}, {3840, 2160}, {1440, 1080}, {1000, 720},
      {320, 720},  {640, 720},   {640, 360},   {1920, 1088}, {1280, 540}};
  for (const cv::Size& size : sizes) {
    SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
    // Three columns are left over before the view and four after it, so the frame's rows are not
    // packed. The upper bound of randu is exclusive, so 256 lets bytes reach 255.
    cv::Mat wide(size.height, size.width + 7, CV_8UC3);
    cv::randu(wide, 0, 256);
    // Smooth areas too, where the rounding of a half sits on its limit.
    wide.rowRange(0, size.height / 3).setTo(cv::Scalar(17, 200, 93));
    const cv::Mat frame = wide.colRange(3, size.width + 3);
    // Each reduction has its own scratch, so the second cannot write over anything the first left
    // there. Both are new for each size; reuse is tested only between the two rounds at one size.
    cv::Mat whole_scratch, fast_scratch;
    const cv::Mat want = reduce_frame(frame, whole_scratch);
    for (int round = 0; round < 2; ++round) {  // scratch made, then reused
      const cv::Mat got = reduce_frame_fast(frame, fast_scratch);
      // Size and type are asserted first because cv::norm throws on images that do not match,
      // which would hide the plain failure.
      ASSERT_EQ(got.size(), want.size());
      ASSERT_EQ(got.type(), want.type());
      EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0.0) << round;
    }
  }
}
