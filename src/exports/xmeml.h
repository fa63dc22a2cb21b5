#ifndef CLIPCULL_EXPORTS_XMEML_H_
#define CLIPCULL_EXPORTS_XMEML_H_

#include <string>
#include <vector>

#include "exports/outcome.h"
#include "exports/review.h"

// A Final Cut Pro 7 XML document (xmeml version 5), as Premiere Pro and
// Resolve import it: one sequence at the run's timeline (timeline_of),
// starting at 01:00:00:00, with a clipitem per kept segment on its video
// track and, for a clip with sound, one on each of as many audio tracks as
// the clip has channels (channel k on track k), linked to the video one.
// A clipitem's in and out are frames of its source at the source's rate
// (the timeline's for a rate no editor holds, clip_grid_of), counted from
// the file's first frame; start and end are frames of the
// sequence, a segment of another rate lasting the nearest whole number of
// them. Each file is described in full once (path URL, rate, length, start
// timecode, picture and sound) and named by its id afterwards. With
// `marks`, every analysed clip whole instead, its picture clipitem carrying
// a marker per range (name the label, in and out in the clip's source
// frames, out exclusive).
std::string xmeml_text(const std::vector<clip_outcome>& clips,
                       const run_info& run, const review_marks& marks = {});

// The review file: xmeml_text of every clip whole, marked with its verdict
// (review_ranges), its sequence named after the run and " review".
std::string xmeml_review_text(const std::vector<clip_outcome>& clips,
                              const run_info& run);

#endif  // CLIPCULL_EXPORTS_XMEML_H_
