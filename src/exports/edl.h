#ifndef CLIPCULL_EXPORTS_EDL_H_
#define CLIPCULL_EXPORTS_EDL_H_

#include <string>
#include <vector>

#include "exports/outcome.h"
#include "exports/review.h"
#include "exports/timecode.h"

// At most this many events fit one CMX 3600 list.
inline constexpr int EDL_MAX_EVENTS = 999;

// One CMX 3600 list and what its file's name adds to the run's name.
struct edl_list {
  std::string suffix;  // "", "-2", "-25fps", "-29.97fps-df-2"
  std::string text;
  frame_rate rate = {25, 1};  // of every timecode of the list
  bool drops = false;         // whether they drop frame numbers
  // What the list did to hold a clip, written all the same, one line each
  // naming the clip by its path: placed on the grid of the list's rate,
  // a kept span split at midnight of its source timecode.
  std::vector<std::string> notes;
  // Kept spans the list could not hold and left out, one line each naming
  // the clip by its path and saying why.
  std::vector<std::string> unwritten;
};

// The rate of the list that holds a clip whose clock runs at `r`: one of
// the rates CMX 3600 lists are read at (23.976, 24, 25, 29.97, 30, 50,
// 59.94, 60), whose frame numbers fit the two digits of a timecode's frame
// field. A rate of those is its own. Another is conformed, its times kept
// and its frames counted again on the grid of: the fastest of those rates
// it is a whole multiple of (120 -> 60, 100 -> 50, 119.88 -> 59.94, 48 ->
// 24), else the slowest that is a whole multiple of it (15 -> 30, 10 -> 30,
// 12.5 -> 25), else the nearest by ratio (26.777 -> 25, 75 -> 60). Rates of
// 1001ths choose among 23.976, 29.97 and 59.94, others among the whole
// ones.
frame_rate edl_rate(frame_rate r);

// CMX 3600 edit decision lists, one rate to a list: the kept segments of the
// clips whose lists run at one rate (edl_rate of the clip's) and drop mode,
// in the order of the clips, make one list whose record side runs at that
// rate from 01:00:00:00 (01:00:00;00 with drop) without a gap, on into a
// next list when it holds more than EDL_MAX_EVENTS events. A record side
// never passes 24:00:00:00: an event that would goes into a next list whose
// record side starts at 01:00:00:00 again, and a kept span longer than the
// 23 hours a record side holds is left out and said in `unwritten`. A run
// of one rate gives lists suffixed "", "-2", ...; a run of several rates
// suffixes each rate's lists by the rate ("-25fps", "-29.97fps-df"), in the
// order the rates first come. Each event is a cut of a reel named after its
// clip (at most 8 characters, unique in the rate's lists) on V, or with the
// clip's sound on B (one channel) or AA/V, its channels 3 and 4 on a line
// "AUD  3    4" ("AUD  3" of three channels; past four, a note says what
// is left out), followed by "* FROM CLIP NAME:" and "* FROM FILE:" (the
// path). Source
// timecodes count from the clip's start timecode and run forward: a kept
// span across midnight of the source's timecode becomes two events, the
// first ending at 24:00:00:00, the second starting at 00:00:00:00, and a
// note says so; hours past a day wrap. Source and record durations are
// equal. Always at least one list.
//
// With `marks`, every analysed clip whole instead, one event each (two
// across midnight), with a locator ("* LOC:") after the event's comments
// at the start of each range on the record side: its colour, then the
// label, what became of it and its length. A range's locator goes with the
// event that holds its start, counted on the list's grid as the event's
// source is; one starting past the clip's last slot stands on it.
std::vector<edl_list> edl_lists(const std::vector<clip_outcome>& clips,
                                const run_info& run,
                                const review_marks& marks = {});

// The review files: edl_lists of every clip whole, marked with its verdict
// (review_ranges), each list titled and suffixed as edl_lists would after
// the run and "-review" ("-review", "-review-2", "-review-29.97fps-df").
std::vector<edl_list> edl_review_lists(const std::vector<clip_outcome>& clips,
                                       const run_info& run);

#endif  // CLIPCULL_EXPORTS_EDL_H_
