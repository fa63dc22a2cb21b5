#ifndef CLIPCULL_JUDGE_FOOTAGE_H_
#define CLIPCULL_JUDGE_FOOTAGE_H_

#include <vector>

#include "judge/judge.h"
#include "model/clip_measures.h"
#include "model/clock.h"

// clipcull-select's own judge: what the camera did, told apart from what
// the camera was meant to do, in seconds and in shares of the frame, so
// that the same motion gives the same cuts at any frame rate and size.
//
// The camera's path is the running sum of each pair's camera motion (the
// flow's medians where a clip was measured without it), each pair weighted
// by how much of the frame agrees with its fit: a subject moving over a
// still background moves the path as little as its fit says the camera
// moved. Distances are in pixels of the working image (320 across), which
// is a share of the frame's width whatever the clip's own size.
//
// Told apart on that path, every rule in seconds:
// - shake: the path's oscillation once a local quadratic over about half a
//   second is taken out, its amplitude over a window of 0.4 s;
// - jolt: such an oscillation lasting under half a second, or one peak of
//   it over the jolt's limit, cut until its swings have settled;
// - whip: the path moving faster than a pan is meant to, most of the way
//   in one direction, for at most a second, cut over its moving frames;
//   also a short run of pairs whose fit almost no part of the frame
//   agrees with (a move faster than the flow follows) beside a fast pair;
// - drift: a slow wander that turns back (out and back by more than the
//   drift's limit and less than a deliberate move), cut from its start to
//   its return;
// - a pan, tilt or zoom (a steady velocity, eased in and out) is kept.
// The windows decide; the frames place the edges: each event's edge is the
// frame where its own signal crosses a share of the event's peak. A level
// cuts what every more lenient level cuts, and more.

// The thresholds of a level, each tighter from 1 to 10.
struct footage_params {
  double shake_px;         // amplitude of an oscillation that is cut
  double jolt_px;          // peak displacement of a bump that is cut
  double whip_px_per_sec;  // speed no pan is meant to reach for long
  double drift_px;         // out-and-back wander that is cut
};

// Any level is accepted, clamped to 1..10 first.
footage_params footage_params_of(long long level);

// The trims and lengths of a run, in seconds of the clip's own clock.
struct footage_options {
  double head_sec = 0.5;      // cut at the start of every clip
  double tail_sec = 0.5;      // cut at the end of every clip
  double handles_sec = 0.03;  // given up on each side of a fault
  double min_keep_sec = 1;    // a shorter run between cuts is not kept
};

// Judges measured frames on the clip's clock. The judgement has the shape
// clipcull's judge gives (kept spans, the rest rejected with reasons,
// every frame's score, segments in seconds of the clock); it has no
// windows, and its frame counts are those of one frame.
// Every level cuts at least the frames each more lenient level cuts.
judgement judge_footage(const clip_measures& m, const clip_clock& clock,
                        long long level, const footage_options& o);

// Soft focus against the clip's own sharp frames with the exposure taken
// out: a frame's Laplacian variance, less the part its grain gives,
// relative to its contrast squared, so that a darker or flatter copy of a
// sharp shot is as sharp as the shot. Without the frames' tone (measures
// kept before it was measured), the Laplacian variance alone.
struct footage_focus {
  std::vector<frame_span> flags;  // inside the kept spans, in frame order
  bool soft_throughout = false;   // the whole clip is soft: flags are the
                                  // kept spans themselves
};
footage_focus footage_soft_focus(const clip_measures& m,
                                 const clip_clock& clock, const judgement& j);

// The judgement with `flags` cut as soft focus (or `reason`): a kept span
// loses the flagged frames, and what is left of it shorter than
// o.min_keep_sec is cut as too short; the segments follow.
void cut_footage_flags(judgement& j, const std::vector<frame_span>& flags,
                       cut_reason reason, const clip_clock& clock,
                       const footage_options& o);

#endif  // CLIPCULL_JUDGE_FOOTAGE_H_
