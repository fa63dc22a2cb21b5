#ifndef CLIPCULL_EXPORTS_OUTCOME_H_
#define CLIPCULL_EXPORTS_OUTCOME_H_

#include <functional>
#include <string>
#include <vector>

#include "judge/judge.h"
#include "model/clip_measures.h"
#include "model/clock.h"

// What a run of clipcull-select knows of one clip, for the exports and the
// report. Exports read the kept spans and the frame times; nothing here is
// rounded.
struct clip_outcome {
  std::string path;   // absolute path of the file, as found
  std::string error;  // why the clip could not be analysed; empty when it was
  clip_measures measures;  // empty pairs when error is set
  // clock_of(measures), made once the measures are final and before the
  // clip is judged; what the listing, the totals, every export and the
  // report read the clip's times from, so that a run makes each clip's
  // clock once. Empty when error is set.
  clip_clock clock;
  judgement verdict;
  // Stretches of the kept spans whose focus is soft, in frame order: told
  // in the listing and the exports, cut only when asked.
  std::vector<frame_span> soft_focus;
  // What the flags say: soft_focus for stretches softer than the clip's
  // sharp frames, soft_clip when the whole clip is soft.
  cut_reason soft_flag = cut_reason::soft_focus;
  bool from_store = false;  // measures read back, not decoded
};

// Drops what no export reads of a judged clip: the per-frame measures the
// judge read, the stream's own timestamps, the judgement's windows, and
// every kept picture but those the report shows (with a clip's pictures,
// the frames' seconds too: only a clip without them is decoded again for
// the report). What stays (the clock, the frame scores, the spans and the
// clip's facts) is a small part of its measures, so that a run holds each
// clip whole only while it judges it. Every export reads the same bytes
// from what stays; the clip's verdict must be final. Defined with the
// report, which chooses the pictures.
void keep_what_exports_read(clip_outcome& c);

// The timeline a run was asked for: a rate (0/1 where not asked) and a
// size (0 by 0 where not asked); what is not asked is voted by footage
// (timeline_of, source_grid.h).
struct timeline_request {
  frame_rate rate = {0, 1};
  int width = 0;
  int height = 0;
};

// The settings and the name of one run, shared by every export.
struct run_info {
  std::string
      name;  // base name of the exported files ("clipcull-20261221-1030")
  std::string judge = "clipcull";  // whose verdict: "footage" or "clipcull"
  long long agressividade = 7;
  double window_sec = 1.5;  // the clipcull judge's
  double elapsed_sec = 0;  // wall time of the run up to its exports
  timeline_request timeline = {};  // what --timeline asked; by default none
  // Small JPEGs of chosen frames of a clip, as grab_thumbnails gives them;
  // empty for a run that makes no pictures. It decodes, so it comes from
  // the engine.
  std::function<std::vector<std::string>(
      const std::string& path, const std::vector<long long>& frames,
      const std::vector<double>& pts_sec, int width)>
      thumbnails;
};

#endif  // CLIPCULL_EXPORTS_OUTCOME_H_
