#ifndef CLIPCULL_MODEL_CLOCK_H_
#define CLIPCULL_MODEL_CLOCK_H_

#include <vector>

#include "model/clip_measures.h"
#include "model/rational.h"
#include "model/timecode.h"

// Frame positions [begin, end) of a clip.
struct frame_span {
  long long begin;
  long long end;
};

// The one answer to every question about a clip's time, made from its
// measures: a frame's time, a time's frame, the clip's length, its nominal
// rate, the editor grid and its timecode. Every output of clipcull-select
// reads its times here; clipcull's own records keep theirs, positions over
// the declared rate, which declared_sec gives. Past the decode, which reads
// the frames' times, nothing else turns a timestamp, a rate or a frame
// count into seconds.
//
// A frame's time is its presentation timestamp (the stream's integer one,
// else the measured seconds), counted from frame 0. A frame without a time
// of its own, or with one not after the frame before it, is shown one
// frame at the nominal rate after that frame; frames before the first one
// with a time are counted back from it the same way. A frame lasts until
// the next frame or for one frame at the nominal rate, whichever is
// sooner, so the clip ends one nominal frame after its last frame.
struct clip_clock {
  frame_rate rate;        // nominal: the grid every export places the clip on
  double origin_sec = 0;  // frame 0's presentation in the stream's seconds
  std::vector<double> time_sec;  // per decoded frame, from frame 0; rising
  // Per decoded frame, its slot on the grid of `rate`: its time rounded to
  // the nearest slot, and never the slot of the frame before, so that on a
  // variable-rate clip every frame keeps a slot of its own.
  std::vector<long long> slot;
  double length_sec = 0;      // the last frame's time plus its duration
  long long start_frame = 0;  // the start timecode at `rate`; 0 without one
  bool drops = false;         // whether the timecode drops frame numbers
};

// The standard rate nearest the stream's r_frame_rate (else its average
// rate, else the capture's rate, for measures that lack the stream's):
// 23.976, 24, 25, 29.97, 30, 48, 50, 59.94, 60 and their like, when one is
// within 1% of it; otherwise that rate itself as rate_of reads it. Never
// the average of a stream that declares its r_frame_rate.
frame_rate nominal_rate(const clip_measures& m);

clip_clock clock_of(const clip_measures& m);

// Seconds from frame 0 to position k of the clip: frame k's time, and the
// clip's end for a position past its last decoded frame (frames declared
// but never decoded take no time); 0 before frame 0.
double time_at(const clip_clock& c, long long k);

// The frames [span.begin, span.end) in seconds from frame 0: from the
// first frame's time to the end of the last one (where the next begins,
// or one nominal frame after it across a gap). A span past the decoded
// frames lies at the clip's end and lasts nothing.
struct time_span {
  double start_sec;
  double end_sec;  // >= start_sec
};
time_span time_of(const clip_clock& c, frame_span span);

// The decoded frame showing at `sec` from frame 0: the last one whose time
// is not after it; frame 0 before it, the last frame after the end.
long long frame_at(const clip_clock& c, double sec);

// A stretch of a source on the grid of its nominal rate: slots [in, out),
// slot s lasting from s / rate seconds after frame 0.
struct grid_range {
  long long in;
  long long out;  // exclusive; > in
};

// The slots of the decoded frames [span.begin, span.end): from the first
// frame's slot to the one after the last frame's. A gap in the timestamps
// before the next frame stays out, so a player that shows the next frame in
// a gap, as well as one that holds the last, shows only frames of the span.
grid_range grid_range_of(const clip_clock& c, frame_span span);

// Slots of the whole decoded clip, from slot 0.
long long grid_length(const clip_clock& c);

// Adds to `sum`, span by span in order, the seconds time_of gives each of
// `spans` that holds a frame and lies in [0, positions): a run's kept (or
// cut) footage, added one span at a time as every total has been.
double kept_seconds(const clip_clock& c, const std::vector<frame_span>& spans,
                    long long positions, double sum = 0);

// `frames` whole frames at `rate` in seconds: frames * den / num, the
// length of a stretch of an export's grid.
double seconds_of(long long frames, frame_rate rate);

// `frames` whole frames at `rate` in milliseconds, to the nearest (halves
// up for a positive count), in integers throughout; saturated at the ends of
// long long, as a frame of a wild timestamp lies far beyond any clock.
long long millis_of(long long frames, frame_rate rate);

// Position k at the declared rate `fps` in seconds from frame 0, k / fps,
// whatever the frames' own times say: the time clipcull's records and the
// judge's segments give a position. `fps` is positive.
double declared_sec(long long k, double fps);

// Seconds from `start` to `timestamp`, both in ticks of `time_base` (0 for
// a time base that is none): in doubles, since crafted timestamps far apart
// overflow their difference as an int64_t. What the decode measures a
// frame's time with.
double stream_sec(long long timestamp, long long start, rational time_base);

// Seconds as the text outputs write them, to the microsecond: a time or a
// difference of two then prints as the decimal it stands for (0.12, not
// 0.1200000000000001). Frame times are never finer.
double written_sec(double sec);

#endif  // CLIPCULL_MODEL_CLOCK_H_
