#ifndef CLIPCULL_ANALYSIS_SEGMENTS_H_
#define CLIPCULL_ANALYSIS_SEGMENTS_H_

#include <vector>

#include "analysis/analysis.h"

// What the scan of a clip hands to the extraction of its segments.
struct scan_result {
  // Entry 0 is frame 0 (always true), then window_frames entries per closed
  // window, each its window's verdict: entry i is decoded frame i.
  std::vector<bool> frame_good;
  long long unfinished = 0;     // scored frames of the window that never closed
  double fps = 0;               // positive and finite
  long long total_frames = 0;   // declared count; never 0, may be negative
  long long window_frames = 1;  // >= 1
  long long margin_frames = 0;  // >= 0
  long long edge_frames = 0;    // >= 0
  double window_sec = 0;
};

// Trims the edges, widens every rejection by the margin and turns the runs
// that remain into segments with their totals. Time and memory follow the
// decoded frames, never the declared count.
clip_result extract_segments(const scan_result& s);

#endif  // CLIPCULL_ANALYSIS_SEGMENTS_H_
