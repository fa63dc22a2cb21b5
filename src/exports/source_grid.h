#ifndef CLIPCULL_EXPORTS_SOURCE_GRID_H_
#define CLIPCULL_EXPORTS_SOURCE_GRID_H_

#include <string>
#include <vector>

#include "judge/judge.h"
#include "judge/clip_measures.h"
#include "exports/outcome.h"
#include "exports/timecode.h"

// A stretch of a source on the frame grid of its rate: slots [in, out),
// slot s lasting from s * den / num seconds of the stream.
struct grid_range {
  long long in;
  long long out;  // exclusive; > in
};

// The clip whose rate and size a timeline takes: the first analysed one
// with a kept segment, else the first analysed one; null when none was.
const clip_outcome* timeline_lead(const std::vector<clip_outcome>& clips);

// The rate every export gives the clip.
frame_rate clip_rate(const clip_measures& m);

// The grid slot of decoded frame n: its presentation time rounded to the
// nearest slot, so that on a variable-rate clip the cut lands on the frame
// that was judged. Frame n itself where the clip gives no time.
long long grid_slot(const clip_measures& m, frame_rate r, long long n);

// The slots of the decoded frames [span.begin, span.end): from the first
// frame's slot to the one after the last frame's. A gap in the timestamps
// before the next frame stays out, so a player that shows the next frame in
// a gap, as well as one that holds the last, shows only frames of the span.
grid_range grid_range_of(const clip_measures& m, frame_rate r, frame_span span);

// Slots of the whole decoded clip, from slot 0.
long long grid_length(const clip_measures& m, frame_rate r);

// The clip's start timecode as a frame count at `r`; 0 without a readable
// one.
long long start_frames(const clip_measures& m, frame_rate r);

// Whether the clip's timecode drops frame numbers: at a drop rate, unless
// its start timecode is written without drop (':' before the frames).
bool clip_drops(const clip_measures& m, frame_rate r);

// Seconds from the stream's start of position `n` of the clip: the frame's
// presentation time, and past the last decoded frame its time plus whole
// frames at the clip's rate.
double position_sec(const clip_measures& m, long long n);

#endif  // CLIPCULL_EXPORTS_SOURCE_GRID_H_
