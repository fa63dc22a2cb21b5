#ifndef CLIPCULL_ANALYSIS_ANALYSIS_H_
#define CLIPCULL_ANALYSIS_ANALYSIS_H_

#include <string>
#include <vector>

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

// A usable stretch of a clip, in seconds from its first decoded frame.
struct segment {
  double start_sec;
  double end_sec;  // exclusive: the time of the first position after it
  double score;
};

// What the analysis of one clip returns; nothing is rounded but the score.
struct clip_result {
  std::vector<segment> segments;  // ascending, never overlapping
  double rejected_sec = 0;  // declared duration minus the segments; may be < 0
  double total_sec = 0;     // declared frame count / frame rate
};

// Decodes and judges one clip. Throws std::exception (or cv::Exception) with
// the message of whatever failed; the capture never outlives the call.
clip_result analisar_arquivo(const std::string& file_path, const params& p,
                             double window_sec);

// Names the clip the next analysis after the coming one will read (empty:
// none), so that it is opened and its first frames decoded while the last
// pairs of the coming one are measured. Holds for that one coming analysis
// only. A failure found early is kept for that clip's own turn and thrown
// there as it would have been; a clip opened ahead and then not analysed
// next is let go at the next analysis. Memory stays bounded: no more than
// that one clip ahead, its frames within the frame budget of a decode.
void expect_next_clip(const std::string& file_path);

#endif  // CLIPCULL_ANALYSIS_ANALYSIS_H_
