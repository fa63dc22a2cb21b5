/*
 * Flattens each clip's kept, rejected and flagged spans into one row list, orders it by start
 * frame and prints it, skipping clips that carry an error; with no clip left the header stands
 * alone.
 */
#include "exports/csv.h"

#include <algorithm>

#include "exports/escape.h"
#include "exports/source_grid.h"
#include "output/records.h"

namespace {

struct row {
  frame_span frames;
  const char* kind;  // "kept", "rejected" or "flag"
  // Set on kept rows too, but printed only for the other kinds.
  cut_reason reason;
};

}  // namespace

std::string csv_text(const std::vector<clip_outcome>& clips) {
  std::string out =
      "path,kind,reason,start_frame,end_frame,start_sec,end_sec,"
      "duration_sec\r\n";
  for (const clip_outcome& c : clips) {
    if (!c.error.empty()) continue;
    std::vector<row> rows;
    for (const frame_span& s : c.verdict.kept)
      rows.push_back({s, "kept", cut_reason::shake});
    for (const rejected_span& s : c.verdict.rejected)
      rows.push_back({s.frames, "rejected", s.reason});
    // A flag lies inside a kept row and follows it.
    for (const frame_span& s : c.soft_focus)
      rows.push_back({s, "flag", c.soft_flag});
    // Stable, so rows with equal starts stay in the order pushed: a flag on frames 100 to 130
    // follows a kept row that begins at 100.
    std::stable_sort(rows.begin(), rows.end(), [](const row& a, const row& b) {
      return a.frames.begin < b.frames.begin;
    });
    const std::string path = csv_field(c.path);
    const clip_clock& clock = c.clock;
    for (const row& r : rows) {
      const time_span t = time_of(clock, r.frames);
      const double start = written_sec(t.start_sec);
      const double end = written_sec(t.end_sec);
      // string_view compares the characters; == on two char pointers would compare addresses.
      const bool kept = r.kind == std::string_view("kept");
      out += path + "," + r.kind + "," +
             (kept ? std::string() : std::string(reason_name(r.reason))) + "," +
             std::to_string(r.frames.begin) + "," +
             std::to_string(r.frames.end) + "," + format_double(start) + "," +
             format_double(end) + "," +
             format_double(written_sec(t.end_sec - t.start_sec)) + "\r\n";
    }
  }
  return out;
}
