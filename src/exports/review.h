#ifndef CLIPCULL_EXPORTS_REVIEW_H_
#define CLIPCULL_EXPORTS_REVIEW_H_

#include <functional>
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
  std::string_view label;   // what a marker over it is named
  std::string_view colour;  // "#rrggbb"
};

// The ranges of an analysed clip in frame order, a flag after the kept
// range it lies in, each with its review_label and review_colour. Cut
// ranges past the decoded frames (declared, never decoded) are on no
// source and left out.
std::vector<review_range> review_ranges(const clip_outcome& c);

// What a review file marks on a clip: its ranges in frame order, each
// marked under its label and colour. A writer given one lays every
// analysed clip out whole, each over all its decoded frames, and marks
// what this gives of it; review_ranges gives the verdict's.
using review_marks =
    std::function<std::vector<review_range>(const clip_outcome&)>;

// "Kept", or the reason's label ("Shake", "Soft focus").
std::string_view review_label(const review_range& r);

// The report's colour of the range, "#rrggbb".
std::string_view review_colour(const review_range& r);

// "kept", "cut" or "flag", as a marker's text says what became of a range.
std::string_view review_kind_word(review_range::kind k);

// "Shake (cut, 24 frames)": a point marker's text for a range, its length
// in frames of its clip's grid.
std::string review_range_text(const review_range& r);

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

#endif  // CLIPCULL_EXPORTS_REVIEW_H_
