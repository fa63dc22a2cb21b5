/*
 * Turns one frame's measurements into a score and ties a threshold set back to its level. Four
 * component functions each map a measurement to a share, the first two through falling_share, and
 * weighted_score blends the shares. Separately, level_limits tabulates deviation_limit for the
 * levels and level_index searches that table, the one piece of state kept between calls.
 */
#include "judge/score.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace {

// 1 - value / divisor, floored at 0; the divisor's own floor keeps the
// quotient finite whatever the threshold holds.
double falling_share(double value, double threshold, double floor) {
  // With a threshold of 1.5 a value of 0.75 gives 1 - 0.5 = 0.5, and a value of 1.5 or more gives
  // 0.
  const double d = threshold < floor ? floor : threshold;
  const double s = 1.0 - value / d;
  // The test is s > 0.0 so that a NaN also ends as 0.
  return s > 0.0 ? s : 0.0;
}

}  // namespace

double steadiness(double med_x, double med_y, const params& p) {
  const double global_mag = std::sqrt(med_x * med_x + med_y * med_y);
  return falling_share(global_mag, p.motion_threshold, motion_threshold_floor);
}

double smoothness(double med_x, double med_y, double prev_x, double prev_y,
                  const params& p) {
  const double dx = med_x - prev_x;
  const double dy = med_y - prev_y;
  const double jerk = std::sqrt(dx * dx + dy * dy);
  return falling_share(jerk, p.jerk_threshold, motion_threshold_floor);
}

double sharpness(double lap_var, const params& p) {
  const double d = p.blur_threshold < blur_threshold_floor
                       ? blur_threshold_floor
                       : p.blur_threshold;
  // A variance is never negative: no lower clamp.
  const double blur = lap_var / d;
  return blur >= 1.0 ? 1.0 : blur;
}

// `pixels` must be above 0: in floating point 0 of 0 gives NaN.
double consistency(long long consistent, long long pixels) {
  return static_cast<double>(consistent) / static_cast<double>(pixels);
}

double weighted_score(const frame_components& c) {
  // Each product rounded on its own, summed left to right.
  const double score = c.s_motion * motion_weight + c.s_jerk * jerk_weight +
                       c.s_blur * blur_weight +
                       c.s_consistency * consistency_weight;
  return std::clamp(score, 0.0, 1.0);
}

float deviation_limit(double motion_threshold) {
  return static_cast<float>(2.0 * motion_threshold);
}

const std::array<float, level_count>& level_limits() {
  static const std::array<float, level_count> limits = [] {
    std::array<float, level_count> l{};
    for (int i = 0; i < level_count; ++i)
      l[i] = deviation_limit(get_params(i + 1).motion_threshold);
    return l;
  }();
  return limits;
}

// Exact float equality is enough: both sides go through deviation_limit, and get_params repeats
// bit for bit for equal levels.
int level_index(const params& p) {
  const float limit = deviation_limit(p.motion_threshold);
  const auto& limits = level_limits();
  for (int i = 0; i < level_count; ++i)
    if (limits[i] == limit) return i;
  char buf[96];
  std::snprintf(buf, sizeof buf, "no level has the motion threshold %.17g",
                p.motion_threshold);
  throw std::invalid_argument(buf);
}
