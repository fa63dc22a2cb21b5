#ifndef CLIPCULL_JUDGE_JUDGE_H_
#define CLIPCULL_JUDGE_JUDGE_H_

#include <vector>

#include "judge/params.h"
#include "model/clip_measures.h"
#include "model/reasons.h"
#include "judge/segments.h"

struct rejected_span {
  frame_span frames;
  cut_reason reason;
};

// How one window was judged. The component shares are means over the
// window's frames of each weighted component (0.35 * s_motion, ...), so
// they add up to the mean score.
struct window_account {
  frame_span frames;
  long long good_frames;  // frames scoring at least good_score (0.5)
  double ratio;           // good_frames / frames, against approval_ratio
  double drift;           // length of the summed medians, px
  bool approved;
  double motion_share;
  double jerk_share;
  double blur_share;
  double consistency_share;
  cut_reason reason;  // why a rejected window failed; meaningless otherwise
};

// Everything one judgement says of a clip.
struct judgement {
  clip_result result;                   // exactly what analisar_arquivo returns
  std::vector<frame_span> kept;         // one per segment, in the same order
  std::vector<rejected_span> rejected;  // the rest of [0, positions), in order
  std::vector<window_account> windows;  // the closed windows, in order
  std::vector<float> scores;  // score of frame i at i - 1 (frame 0 has none)
  long long positions = 0;    // length of the verdict list
  long long window_frames = 1;
  long long margin_frames = 0;
  long long edge_frames = 0;
  long long min_frames = 0;  // shortest run kept
  double fps = 0;            // the rate the frame counts were taken at
};

// Frame counts of a clip, each the truncated double product of the frame
// rate and a duration. Throws std::runtime_error when a product is not
// finite; a finite product beyond the range saturates.
struct frame_counts {
  long long window_frames;  // >= 1
  long long margin_frames;
  long long edge_frames;
};
frame_counts derive_counts(double fps, double window_sec, const params& p);

// Judges measured frames at a threshold set of get_params and a window
// length. Pure and cheap; throws when the frame counts cannot be formed, or
// when `p` is not one of get_params's sets.
judgement judge_clip(const clip_measures& m, const params& p,
                     double window_sec);

// The same at `fps` rather than the capture's rate, m.fps: durations become
// frame counts, and positions seconds, at `fps`.
judgement judge_clip(const clip_measures& m, double fps, const params& p,
                     double window_sec);

#endif  // CLIPCULL_JUDGE_JUDGE_H_
