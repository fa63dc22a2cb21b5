#ifndef CLIPCULL_EXPORTS_OTIO_H_
#define CLIPCULL_EXPORTS_OTIO_H_

#include <string>
#include <vector>

#include "exports/outcome.h"
#include "exports/review.h"

// An OpenTimelineIO timeline (JSON) starting at 01:00:00:00 of its lead
// clip's rate (global_start_time), as the EDL and the FCPXML do: one video
// track, one clip per kept segment of the analysed clips, in order, each
// with its source range in frames at its own rate and the file's URL; and
// when a kept segment has sound, one audio track per pair of channels of
// the widest such sound (A1 channels 1-2, A2 channels 3-4, ...), with a clip
// of the same range for each segment whose sound has that pair (its
// channels and sample rate in the clip's metadata, and of a sound wider
// than two channels the channels the track carries, "source_channels") and
// a gap as long as each one without. The start timecode shifts the media's
// available range and the clips' source ranges alike.
// With `marks`, every analysed clip whole instead, end to end, its picture
// carrying a marker per range (named by its label, coloured by its reason,
// over the range in the clip's source time), the timeline starting at its
// first analysed clip's rate.
std::string otio_text(const std::vector<clip_outcome>& clips,
                      const run_info& run, const review_marks& marks = {});

// The review file: otio_text of every clip whole, marked with its verdict
// (review_ranges), titled after the run and " review": a timeline of its
// own, which neither lengthens the kept one nor lies over it.
std::string otio_review_text(const std::vector<clip_outcome>& clips,
                             const run_info& run);

// A RationalTime: value in frames, rate in frames per second as a double
// that prints the fraction's shortest round-trip digits.
std::string rational_time(long long value, double rate);

// A TimeRange of `duration` frames from `start`, at `rate`.
std::string time_range(long long start, long long duration, double rate);

#endif  // CLIPCULL_EXPORTS_OTIO_H_
