#ifndef CLIPCULL_JUDGE_SCORE_H_
#define CLIPCULL_JUDGE_SCORE_H_

#include <array>

#include "judge/params.h"
#include "model/clip_measures.h"

// A frame scoring at least this is good; the bound is fixed, not a level's.
inline constexpr double good_score = 0.5;

// Weights of the four components in a frame's score. They add up to 1, so
// a frame with every component at 1 scores exactly 1.0.
inline constexpr double motion_weight = 0.35;
inline constexpr double jerk_weight = 0.3;
inline constexpr double blur_weight = 0.15;
inline constexpr double consistency_weight = 0.2;

// Least divisors: they keep every quotient finite whatever a threshold set
// holds; the sets of get_params never reach them.
inline constexpr double motion_threshold_floor = 0.01;  // px, also for jerk
inline constexpr double blur_threshold_floor = 1.0;     // grey levels^2

// The four components of a frame's score, each from 0 to 1.
struct frame_components {
  double s_motion;  // steadiness: how small the median motion is
  double s_jerk;    // smoothness: how little it changed since the pair before
  double s_blur;    // sharpness: the Laplacian variance against its threshold
  double s_consistency;  // share of pixels moving with the median motion
};

// From the component medians of a pair's field (px per frame).
double steadiness(double med_x, double med_y, const params& p);
// From this pair's medians and the previous pair's.
double smoothness(double med_x, double med_y, double prev_x, double prev_y,
                  const params& p);
double sharpness(double lap_var, const params& p);
// `consistent` of `pixels` pixels deviate less than the level's limit.
double consistency(long long consistent, long long pixels);

// The weighted sum of the components, limited to [0, 1].
double weighted_score(const frame_components& c);

// The limit on a pixel's deviation from the median motion: twice the motion
// threshold, rounded to single precision like the deviations it bounds.
float deviation_limit(double motion_threshold);

// deviation_limit at levels 1 to 10 (index 0 to 9), strictly decreasing.
const std::array<float, level_count>& level_limits();

// The index into level_limits of `p`'s deviation limit; throws
// std::invalid_argument when `p` is not one of get_params's sets.
int level_index(const params& p);

#endif  // CLIPCULL_JUDGE_SCORE_H_
