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

// Opens the clip, decodes every frame once in order and writes every closed
// window's verdict. Throws with "Nao foi possivel ler <path>" or "Primeiro
// frame invalido", or with the message of whatever failed inside.
scan_result scan_clip(const std::string& file_path, const params& p,
                      double window_sec);

#endif  // CLIPCULL_ANALYSIS_SCAN_H_
