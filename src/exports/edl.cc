#include "exports/edl.h"

#include <cstdio>

#include "exports/escape.h"
#include "exports/source_grid.h"

namespace {

std::string header(const std::string& title, bool drop) {
  return "TITLE: " + one_line(title) +
         "\nFCM: " + (drop ? "DROP FRAME" : "NON-DROP FRAME") + "\n\n";
}

}  // namespace

std::vector<std::string> edl_lists(const std::vector<clip_outcome>& clips,
                                   const run_info& run) {
  frame_rate record = {25, 1};
  bool record_drops = false;
  if (const clip_outcome* lead = timeline_lead(clips)) {
    const clip_clock clock = clock_of(lead->measures);
    record = clock.rate;
    record_drops = clock.drops;
  }
  long long at =
      timecode_frames(record_drops ? "01:00:00;00" : "01:00:00:00", record)
          .value_or(0);
  std::vector<std::string> lists = {header(run.name, record_drops)};
  int event = 0;
  for (const clip_outcome& c : clips) {
    if (!c.error.empty()) continue;
    const clip_clock clock = clock_of(c.measures);
    const frame_rate r = clock.rate;
    const long long start = clock.start_frame;
    const bool drops = clock.drops;
    const std::string name = one_line(base_name(c.path));
    const std::string file = one_line(c.path);
    for (const frame_span& s : c.verdict.kept) {
      if (event == EDL_MAX_EVENTS) {
        event = 0;
        lists.push_back(header(
            run.name + "-" + std::to_string(lists.size() + 1), record_drops));
      }
      ++event;
      const grid_range g = grid_range_of(clock, s);
      const long long length = convert_frames(g.out - g.in, r, record);
      char line[128];
      std::snprintf(line, sizeof line,
                    "%03d  %-8s V     C        %s %s %s %s\n", event, "AX",
                    timecode_text(start + g.in, r, drops).c_str(),
                    timecode_text(start + g.out, r, drops).c_str(),
                    timecode_text(at, record, record_drops).c_str(),
                    timecode_text(at + length, record, record_drops).c_str());
      lists.back() += line;
      // The full path as well, for editors that relink by it.
      lists.back() +=
          "* FROM CLIP NAME: " + name + "\n* SOURCE FILE: " + file + "\n\n";
      at += length;
    }
  }
  return lists;
}
