#ifndef CLIPCULL_EXPORTS_REVIEW_H_
#define CLIPCULL_EXPORTS_REVIEW_H_

#include <string>
#include <string_view>
#include <vector>

#include "exports/outcome.h"
#include "exports/source_grid.h"
#include "model/reasons.h"

// The verdict on a whole clip, as the review exports mark it: every kept
// segment, every cut range with its reason and every soft-focus flag, so
// that an editor sees the clip whole and can undo any cut.
struct review_range {
  enum class kind { kept, cut, flag };
  kind what;
  cut_reason reason;  // of a cut or a flag; meaningless for a kept range
  frame_span frames;
  grid_range grid;  // on the clip's grid at clip_rate, its timecode not added
};

// The ranges of an analysed clip in frame order, a flag after the kept
// range it lies in. Cut ranges past the decoded frames (declared, never
// decoded) are on no source and left out.
std::vector<review_range> review_ranges(const clip_outcome& c);

// "Kept", or the reason's label ("Shake", "Soft focus").
std::string_view review_label(const review_range& r);

// The report's colour of the range, "#rrggbb".
std::string_view review_colour(const review_range& r);

// "00:00:01.480": frame `frames` at `r` in the clock form Shotcut writes a
// marker's time in, to the nearest millisecond; a time past what the text
// can hold stays at its end.
std::string shotcut_clock_time(long long frames, frame_rate r);

// The nearest of the colour names an editor's markers take: OpenTimelineIO's
// (RED, ORANGE, YELLOW, GREEN, CYAN, BLUE, PURPLE, MAGENTA, PINK, BLACK,
// WHITE) or the locator colours of an EDL (RED, YELLOW, GREEN, CYAN, BLUE,
// MAGENTA, BLACK, WHITE), by hue; greys go to BLACK or WHITE by lightness
// and pale tints of red to PINK where the names have it.
enum class colour_names { otio, edl };
std::string_view named_colour(std::string_view hex, colour_names names);

// One analysed clip as the FCPXML writer declared it.
struct fcpxml_review_clip {
  const clip_outcome* clip;
  std::string asset;   // its asset's id
  std::string format;  // its format's id
};

// An FCPXML event named after the run holding every clip whole, rated
// favourite over each kept segment and reject over each cut range (its
// reason in the note), a keyword per reason over its ranges, an
// excessive-shake analysis marker over each shake range, and a marker and a
// keyword over each soft-focus flag; times in the clip's source time.
std::string fcpxml_review_event(const std::vector<fcpxml_review_clip>& clips,
                                const std::string& run_name);

// An OpenTimelineIO track of every clip whole, disabled so that it never
// plays over the kept segments, each clip carrying a marker per range
// (name the label, colour the reason's, range in the clip's source time);
// empty without an analysed clip.
std::string otio_review_track(const std::vector<clip_outcome>& clips);

// One list of a review and what its file's name adds to the run's name.
struct review_list {
  std::string suffix;  // "-review", "-review-2", "-review-29.97fps-df"
  std::string text;
  // As an EDL list's: its rate and drop mode, what it did to hold a clip,
  // and what it left out.
  frame_rate rate = {25, 1};
  bool drops = false;
  std::vector<std::string> notes = {};
  std::vector<std::string> unwritten = {};
};

// The CMX 3600 lists of edl_lists over every clip whole, one event each,
// with a locator ("* LOC:") after the event's comments at the start of each
// of the clip's ranges on the record side: its colour, then the label, what
// became of it and its length; a clip split at midnight has each locator
// in the event that holds its start. Named as those lists are, after
// "-review", with their notes and what they left out.
std::vector<review_list> edl_review_lists(
    const std::vector<clip_outcome>& clips, const run_info& run);

// An MLT document of every clip whole, end to end on the timeline, with a
// Shotcut marker over each range on its main tractor.
std::string mlt_review_text(const std::vector<clip_outcome>& clips,
                            const run_info& run);

// A Final Cut Pro 7 XML document of every clip whole, end to end, its
// picture clipitems each carrying a marker per range (name the label, in
// and out in the clip's source frames, out exclusive).
std::string xmeml_review_text(const std::vector<clip_outcome>& clips,
                              const run_info& run);

// The value of a Kdenlive bin clip's "kdenlive:markers": a JSON list of
// point markers, one at the start of each range ("pos" in frames at the
// profile's rate, "comment" the label, what became of it and its length,
// "type" the Kdenlive marker colour nearest the reason's); ranges starting on
// one frame share a marker. Empty for a clip with no range.
std::string kdenlive_clip_markers(const clip_outcome& c, frame_rate profile);

#endif  // CLIPCULL_EXPORTS_REVIEW_H_
