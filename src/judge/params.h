#ifndef CLIPCULL_JUDGE_PARAMS_H_
#define CLIPCULL_JUDGE_PARAMS_H_

// Thresholds of one run, derived from the aggressiveness level; read-only
// once built and shared by every clip of the batch.
struct params {
  double motion_threshold;  // px per frame at which steadiness reaches 0
  double
      jerk_threshold;  // px per frame of change at which smoothness reaches 0
  double
      blur_threshold;  // Laplacian variance (grey levels^2) of full sharpness
  double approval_ratio;  // least share of good frames that approves a window
  double cumulative_threshold;  // px of summed median motion a window may drift
  double margin_sec;            // reach of every rejection on each side
  double edge_ignore_sec;       // cut at the start and at the end of a clip
};

// Any level is accepted; it is clamped to 1..10 first. Bit-identical for
// equal levels.
params get_params(long long agressividade);

#endif  // CLIPCULL_JUDGE_PARAMS_H_
