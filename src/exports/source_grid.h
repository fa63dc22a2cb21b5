#ifndef CLIPCULL_EXPORTS_SOURCE_GRID_H_
#define CLIPCULL_EXPORTS_SOURCE_GRID_H_

#include <string>
#include <vector>

#include "exports/clock.h"
#include "exports/outcome.h"

// Whether a timeline may run at `r`: the rates every format's readers take
// a timeline at (CMX 3600's, which the others all have): 23.976, 24, 25,
// 29.97, 30, 50, 59.94 and 60.
bool timeline_rate(frame_rate r);

// The rates a timeline may run at, slowest first, as a user reads them
// ("23.976, 24, 25, ...").
std::string timeline_rates_text();

// Whether editors hold a clip at `r` as a rate of its own inside a
// timeline of another: the timeline rates and 48 (47.952 too). A clip of
// any other rate (26.777, 10, 15, 120) is placed on the timeline's rate.
bool clip_rate_held(frame_rate r);

// The rate and size every export of a run lays its timeline out at.
struct timeline_format {
  frame_rate rate = {25, 1};
  int width = 1920;
  int height = 1080;
  bool drops = false;  // its timecode drops frame numbers
  bool rate_asked = false;
  bool size_asked = false;
  // Of the analysed clips' footage, in seconds: all of it, and what lies
  // at the timeline's rate (own or conformed to it by edl_rate's rule).
  double total_sec = 0;
  double rate_sec = 0;
};

// The timeline of a run: what `asked` gives, and by default the rate and
// then the size that hold the most footage. A clip's footage (its whole
// length) counts at its nominal rate where a timeline may run at it, else at
// the standard rate it conforms to (edl_rate: 120 to 60, 15 to 30, 26.777
// to 25); the size is voted among the clips counted at the timeline's rate,
// or among all where none is. A tie goes to the rate or size whose first
// clip comes first in the run. It drops frame numbers where its rate does
// and the first clip of that rate does (a clip without a start timecode
// does); 25 fps and 1920x1080 without an analysed clip.
timeline_format timeline_of(const std::vector<clip_outcome>& clips,
                            const timeline_request& asked);

// "1920x1080 at 29.97 fps (drop frame)".
std::string timeline_text(const timeline_format& t);

// The grid a timeline places a clip's frames on: its own nominal rate
// where editors hold it (clip_rate_held), else the timeline's, the clip's
// times kept and its frames counted again on that grid.
struct clip_grid {
  frame_rate rate;
  bool conformed;         // rate is the timeline's, not the clip's
  long long start_frame;  // its start timecode on that grid
  long long length;       // slots of the whole decoded clip, >= 1
};
clip_grid clip_grid_of(const clip_outcome& c, const timeline_format& t);

// `g` (slots at `from`) at `to`: its start and its length each rounded
// once to the nearest, the length at least one; `g` itself at `from`.
grid_range convert_range(grid_range g, frame_rate from, frame_rate to);

// The slots of the frames `span` of `c` on the grid `g`.
grid_range grid_range_on(const clip_outcome& c, const clip_grid& g,
                         frame_span span);

// The clips of a run conformed onto the timeline's rate, one line each for
// the user: "PATH: conformed from 26.777 fps to 29.97 fps: ...".
std::vector<std::string> conformed_notes(const std::vector<clip_outcome>& clips,
                                         const timeline_format& t);

// The spans of `c` a timeline lays out, in frame order: its kept segments,
// or, `whole`, one span over all its decoded frames (at least one); none of
// a clip that was not analysed.
std::vector<frame_span> timeline_spans(const clip_outcome& c, bool whole);

#endif  // CLIPCULL_EXPORTS_SOURCE_GRID_H_
