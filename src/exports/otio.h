#ifndef CLIPCULL_EXPORTS_OTIO_H_
#define CLIPCULL_EXPORTS_OTIO_H_

#include <string>
#include <vector>

#include "exports/outcome.h"

// An OpenTimelineIO timeline (JSON): one video track, one clip per kept
// segment of the analysed clips, in order, each with its source range in
// frames at its own rate and the file's URL; and when a kept segment has
// sound, one audio track with a clip of the same range for each segment
// with sound (its channels and sample rate in the clip's metadata) and a
// gap as long as each one without. The start timecode shifts the media's
// available range and the clips' source ranges alike.
std::string otio_text(const std::vector<clip_outcome>& clips,
                      const run_info& run);

// A RationalTime: value in frames, rate in frames per second as a double
// that prints the fraction's shortest round-trip digits.
std::string rational_time(long long value, double rate);

// A TimeRange of `duration` frames from `start`, at `rate`.
std::string time_range(long long start, long long duration, double rate);

#endif  // CLIPCULL_EXPORTS_OTIO_H_
