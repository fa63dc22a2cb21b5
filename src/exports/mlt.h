#ifndef CLIPCULL_EXPORTS_MLT_H_
#define CLIPCULL_EXPORTS_MLT_H_

#include <cstddef>
#include <string>
#include <vector>

#include "exports/outcome.h"
#include "exports/review.h"
#include "exports/source_grid.h"
#include "exports/timecode.h"

// The timeline an MLT document lays out, in whole frames of its profile: the
// run's timeline (timeline_of). A clip of another rate is placed by the
// nearest frames of the profile, as MLT conforms it.
struct mlt_source {
  const clip_outcome* clip;  // an analysed clip
  long long length;          // frames of the whole clip, >= 1
};
struct mlt_entry {
  std::size_t source;  // index into sources
  long long in;        // first frame on the source
  long long out;       // last frame, inclusive; >= in
};
struct mlt_timeline {
  frame_rate profile;
  int width;
  int height;
  std::vector<mlt_source> sources;  // every analysed clip, in order
  std::vector<mlt_entry> entries;   // every kept segment, in order
  long long length;                 // frames of all the entries
};
// `whole`: an entry per analysed clip over all its frames, in place of its
// kept segments.
mlt_timeline mlt_timeline_of(const std::vector<clip_outcome>& clips,
                             const timeline_format& timeline,
                             bool whole = false);

// The document's <profile/> line for `t`.
std::string mlt_profile(const mlt_timeline& t, const std::string& description);

// An MLT XML document as Shotcut writes its own projects, for Shotcut and
// melt: the bin playlist the root names, a producer per analysed clip, and a
// tractor whose first track is a black background as long as the timeline
// and whose second, V1, holds an entry per kept segment with its sound.
// With `marks`, V1 holds every analysed clip whole instead, end to end, and
// the main tractor a Shotcut marker over each range.
std::string mlt_text(const std::vector<clip_outcome>& clips,
                     const run_info& run, const review_marks& marks = {});

// The review file: mlt_text of every clip whole, marked with its verdict
// (review_ranges), titled after the run and " review".
std::string mlt_review_text(const std::vector<clip_outcome>& clips,
                            const run_info& run);

#endif  // CLIPCULL_EXPORTS_MLT_H_
