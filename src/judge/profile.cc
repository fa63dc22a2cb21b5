#include <algorithm>

#include "judge/params.h"

namespace {

// base + t * slope with the product and the sum each rounded on their own;
// a fused multiply-add gives other doubles, and the frame counts truncate
// these values.
double rising(double base, double slope, double t) {
  const double step = t * slope;
  return base + step;
}

double falling(double base, double slope, double t) {
  const double step = t * slope;
  return base - step;
}

}  // namespace

params get_params(long long agressividade) {
  const long long level = std::max(1LL, std::min(10LL, agressividade));
  // One division: multiplying by a precomputed ninth differs at level 8.
  const double t = static_cast<double>(level - 1) / 9.0;
  return params{
      falling(1.5, 1.2, t),    // motion_threshold
      falling(0.7, 0.5, t),    // jerk_threshold
      rising(30.0, 70.0, t),   // blur_threshold
      rising(0.45, 0.4, t),    // approval_ratio
      falling(22.0, 17.0, t),  // cumulative_threshold
      falling(0.2, 0.1, t),    // margin_sec
      rising(0.5, 0.5, t),     // edge_ignore_sec
  };
}
