#ifndef CLIPCULL_EXPORTS_MLT_H_
#define CLIPCULL_EXPORTS_MLT_H_

#include <cstddef>
#include <string>
#include <vector>

#include "exports/outcome.h"
#include "exports/timecode.h"

// The timeline an MLT document lays out, in whole frames of its profile: the
// rate and size of the timeline's lead clip. A clip of another rate is placed
// by the nearest frames of the profile, as MLT conforms it.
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
mlt_timeline mlt_timeline_of(const std::vector<clip_outcome>& clips);

// The document's <profile/> line for `t`.
std::string mlt_profile(const mlt_timeline& t, const std::string& description);

// An MLT XML document as Shotcut writes its own projects, for Shotcut and
// melt: the bin playlist the root names, a producer per analysed clip, and a
// tractor whose first track is a black background as long as the timeline
// and whose second, V1, holds an entry per kept segment with its sound.
std::string mlt_text(const std::vector<clip_outcome>& clips,
                     const run_info& run);

#endif  // CLIPCULL_EXPORTS_MLT_H_
