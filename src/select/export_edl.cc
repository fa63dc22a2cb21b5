/*
 * Turns the kept spans of the clips without an error into edit decision lists, one string per
 * list. Source times run at each clip's own rate from its start; record times run at the rate of
 * the first such clip and follow on without gaps, across lists too.
 */
#include "select/export_edl.h"

#include <cstdio>

#include "select/escape.h"
#include "select/source_grid.h"

namespace {

std::string header(const std::string& title, frame_rate record) {
  return "TITLE: " + one_line(title) +
         "\nFCM: " + (drop_frame(record) ? "DROP FRAME" : "NON-DROP FRAME") +
         "\n\n";
}

}  // namespace

std::vector<std::string> edl_lists(const std::vector<clip_outcome>& clips,
                                   const run_info& run) {
  // Stands when no clip is usable; the result is then one header without events.
  frame_rate record = {25, 1};
  for (const clip_outcome& c : clips) {
    if (c.error.empty()) {
      record = clip_rate(c.measures);
      break;
    }
  }
  long long at = timecode_frames("01:00:00:00", record).value_or(0);
  std::vector<std::string> lists = {header(run.name, record)};
  int event = 0;
  for (const clip_outcome& c : clips) {
    if (!c.error.empty()) continue;
    const frame_rate r = clip_rate(c.measures);
    const long long start = start_frames(c.measures, r);
    const std::string name = one_line(base_name(c.path));
    for (const frame_span& s : c.verdict.kept) {
      // Tested before the increment, so a new list opens only when another span follows a full
      // one. The second list of a run named day is titled day-2.
      if (event == EDL_MAX_EVENTS) {
        event = 0;
        lists.push_back(
            header(run.name + "-" + std::to_string(lists.size() + 1), record));
      }
      ++event;
      const grid_range g = grid_range_of(c.measures, r, s);
      // Counted in the clip's frames, so it must become record frames before it can move at.
      const long long length = convert_frames(g.out - g.in, r, record);
      char line[128];
      std::snprintf(line, sizeof line,
                    "%03d  %-8s V     C        %s %s %s %s\n", event, "AX",
                    timecode_text(start + g.in, r).c_str(),
                    timecode_text(start + g.out, r).c_str(),
                    timecode_text(at, record).c_str(),
                    timecode_text(at + length, record).c_str());
      lists.back() += line;
      lists.back() += "* FROM CLIP NAME: " + name + "\n\n";
      at += length;
    }
  }
  return lists;
}
