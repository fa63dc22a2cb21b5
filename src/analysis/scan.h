#ifndef CLIPCULL_ANALYSIS_SCAN_H_
#define CLIPCULL_ANALYSIS_SCAN_H_

#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/segments.h"

// Frame counts of a clip, each the truncated double product of the frame
// rate and a duration. Throws std::runtime_error when a product is not
// finite; a finite product beyond the range saturates.
struct frame_counts {
  long long window_frames;  // >= 1
  long long margin_frames;
  long long edge_frames;
};
frame_counts derive_counts(double fps, double window_sec, const params& p);

// The verdict of one full window from its frames' scores and the component
// medians of their fields, in frame order.
bool window_verdict(const std::vector<double>& scores,
                    const std::vector<double>& flows_x,
                    const std::vector<double>& flows_y, const params& p);

// The window being filled and the verdicts of the closed ones. Scored frames
// go in strictly in decode order, from frame 1 on; frame 0 is never scored
// and holds entry 0 from the start.
struct window_accumulator {
  long long window_frames = 1;         // >= 1
  std::vector<bool> frame_good{true};  // entry i is decoded frame i
  std::vector<double> win_scores;      // fewer than window_frames between calls
  std::vector<double> win_flows_x;
  std::vector<double> win_flows_y;
};

// Adds the next scored frame with the component medians of its field; when
// the window is full, appends its verdict window_frames times and empties it.
void add_scored_frame(window_accumulator& acc, double score, double med_x,
                      double med_y, const params& p);

// The declared frame count as the capture reports it, truncated toward zero.
// Throws "Nao foi possivel ler <path>" when the frame rate is not positive or
// the count truncates to 0, and a message of its own when the rate or the
// count is not a finite number in range.
long long declared_frames(double fps, double frame_count,
                          const std::string& file_path);

// Opens the clip, decodes every frame once in order and writes every closed
// window's verdict. Throws with "Nao foi possivel ler <path>" or "Primeiro
// frame invalido", or with the message of whatever failed inside.
scan_result scan_clip(const std::string& file_path, const params& p,
                      double window_sec);

#endif  // CLIPCULL_ANALYSIS_SCAN_H_
