#ifndef CLIPCULL_MODEL_TIMECODE_H_
#define CLIPCULL_MODEL_TIMECODE_H_

#include <optional>
#include <string>
#include <string_view>

#include "model/rational.h"

// The rate a capture's double stands for: the broadcast rates (24000/1001,
// 30000/1001, 60000/1001, ...) and whole rates when within 0.05% of them,
// otherwise the closest fraction with a denominator of at most 1001. A rate
// that is not positive or above 1e6 gives 25/1.
frame_rate rate_of(double fps);

// `frames` at `from` as whole frames at `to`, to the nearest (halves up).
long long convert_frames(long long frames, frame_rate from, frame_rate to);

// A rate as people write it: to three decimals, trailing zeros dropped
// ("25", "23.976", "29.97", "59.94", "26.777").
std::string rate_label(frame_rate r);

// Whole frames counted per timecode second: 30 for 30000/1001.
long long nominal_fps(frame_rate r);

// True for the rates whose timecode drops frame numbers: 29.97 and 59.94.
bool drop_frame(frame_rate r);

// The timecode of frame `frames` counted from 00:00:00:00 at `r`,
// "HH:MM:SS:FF", or "HH:MM:SS;FF" with frame numbers dropped when `drop` is
// asked for at a drop rate; hours wrap at 24. `frames` must not be negative.
std::string timecode_text(long long frames, frame_rate r, bool drop);

// The frame count of a timecode text at `r` ("01:00:00:00", "00:59:59;28"),
// read as drop-frame when ';' or '.' comes before the frames and the rate
// drops; nothing when the text is not a timecode of that rate.
std::optional<long long> timecode_frames(std::string_view text, frame_rate r);

// True when a timecode text marks drop-frame counting (';' or '.' before
// the frames).
bool drop_frame_text(std::string_view text);

#endif  // CLIPCULL_MODEL_TIMECODE_H_
