#ifndef CLIPCULL_JUDGE_SEGMENTS_H_
#define CLIPCULL_JUDGE_SEGMENTS_H_

#include <vector>

#include "judge/params.h"
#include "model/clock.h"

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

// What the windows of a clip hand to the extraction of its segments.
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

// A maximal run of approved verdicts between the trims, and what the margin
// and the least run length made of it.
struct candidate_run {
  frame_span approved;  // before the margin
  frame_span margined;  // what the margin leaves of it; empty when nothing
  bool kept;            // margined is a segment
};

// The extraction with the positions it decided on.
struct extraction {
  clip_result result;
  long long positions = 0;  // n: the verdict list's length
  long long head_end = 0;   // [0, head_end) is cut by the head trim
  long long tail_begin =
      0;  // [tail_begin, n) by the tail trims (if past head_end)
  long long min_frames = 0;         // MIN_FRAMES: the shortest run kept
  std::vector<candidate_run> runs;  // in position order
};

// Trims the edges, widens every rejection by the margin and turns the runs
// that remain into segments with their totals. Time and memory follow the
// decoded frames, never the declared count.
extraction extract(const scan_result& s);
clip_result extract_segments(const scan_result& s);

#endif  // CLIPCULL_JUDGE_SEGMENTS_H_
