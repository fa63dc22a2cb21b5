#ifndef CLIPCULL_JUDGE_SOFT_FOCUS_H_
#define CLIPCULL_JUDGE_SOFT_FOCUS_H_

#include <functional>
#include <vector>

#include "model/clip_measures.h"
#include "judge/judge.h"
#include "judge/segments.h"

// The rule that flags soft focus, against the clip's own sharp frames
// rather than a fixed level: a shot of a grey wall is as sharp as it can be
// with a tenth of the detail of a street.
//
// A frame is soft when its Laplacian variance is under `fraction` of the
// clip's `percentile` of them. The 90th percentile stands for the clip's
// sharp frames while one frame in ten may be a flash, a spike of grain or
// a pass through the sharp plane; so a clip soft for more than nine tenths
// of its length has no sharp frames to be measured against and raises no
// flag. A quarter lies a factor of two below the softest frame of every
// steady shot measured (a grainy grey wall dips to 0.55 of its 90th
// percentile, detailed shots to 0.87), and is crossed by a Gaussian blur
// of 1 to 1.7 working pixels, where a viewer sees the picture go soft; at
// 3 working pixels, a focus pull's far end, frames measure 9 to 15 %.
//
// A stretch is flagged when it holds at least `least_sec` of soft frames in
// a row (and never fewer than `least_frames`): one or two frames of motion
// blur or of a codec's pumping are no focus fault; a focus hunt lasts
// longer.
//
// A clip whose percentile is under `least_reference` (grey levels squared)
// has no fine detail to lose, whatever its sharpness: grain on a grey wall
// measures about 6, a sharp shot of a fifth of the usual contrast 34.
struct soft_focus_rule {
  double fraction = 0.25;
  double percentile = 0.9;
  double least_sec = 0.2;
  long long least_frames = 3;
  double least_reference = 10;
};

// The clip's reference sharpness: the rule's percentile of the Laplacian
// variance of its measured frames (the nearest rank); 0 when none was.
double sharp_reference(const clip_measures& m, const soft_focus_rule& rule);

// The soft stretches inside the kept spans of a judgement, in frame order:
// each a run of soft frames (frame k measured by pair k; frame 0, which
// has no pair, as frame 1) cut to one kept span, at least the rule's
// length there, counted at the judgement's rate (the capture's for a
// judgement that has none).
std::vector<frame_span> soft_focus_flags(const clip_measures& m,
                                         const judgement& j,
                                         const soft_focus_rule& rule = {});

// The kept spans with the frames of `flags` cut for `reason`, appended to
// `rejected` (in span order, not merged): what is left of a span between
// flags stays kept where `keeps` says it is long enough, else is cut as
// too short. Returns the spans still kept, in order.
std::vector<frame_span> cut_round_flags(
    const std::vector<frame_span>& kept, const std::vector<frame_span>& flags,
    cut_reason reason, const std::function<bool(frame_span)>& keeps,
    std::vector<rejected_span>& rejected);

// The judgement with `flags` cut as soft focus: a kept span loses the
// flagged frames, and what is left of it shorter than the judgement's
// least run is cut as too short. The segments and their totals follow, as
// the extraction forms them (times of positions over the clip's rate,
// score 1). Flags outside the kept spans change nothing.
void cut_soft_focus(judgement& j, const std::vector<frame_span>& flags,
                    double fps);

#endif  // CLIPCULL_JUDGE_SOFT_FOCUS_H_
