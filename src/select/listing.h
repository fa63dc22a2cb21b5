#ifndef CLIPCULL_SELECT_LISTING_H_
#define CLIPCULL_SELECT_LISTING_H_

#include <string>
#include <string_view>
#include <vector>

#include "exports/outcome.h"
#include "exports/source_grid.h"
#include "model/clip_measures.h"

// `text` with every control character (C0, DEL and, in UTF-8, C1) written
// as \xHH, so that a file name cannot move the cursor, clear the terminal
// or start a line of its own; everything else as it is.
std::string printable_text(std::string_view text);

// What a run did, for its last line.
struct run_totals {
  long long clips = 0;
  long long analysed = 0;
  long long measured = 0;    // decoded in this run
  long long from_store = 0;  // read back, nothing decoded
  long long failed = 0;      // clips, plus folders that could not be read
  long long segments = 0;
  double kept_sec = 0;   // summed lengths of the kept spans
  double total_sec = 0;  // summed lengths of the clips
  double elapsed_sec = 0;
  std::string store;  // path of the store used; empty without one
  // Clips that keep nothing only because the trims and the window leave no
  // room for a run, and how many of them the window short_window_sec keeps
  // something of.
  long long short_clips = 0;
  long long short_kept = 0;
  double short_window_sec = 0;
};

// Text for a person: a head line, then one line per kept or cut range and
// per soft-focus flag in frame order, with frame numbers and presentation
// times. Both read the clip's clock, c.clock.
// A range's frames are slots of the clip's nominal grid, as an editor
// counts them ("29-411"), with the decoded frames after them where those
// differ ("decoded 27-408": frames dropped before or inside it).
std::string clip_text(const clip_outcome& c);
std::string summary_text(const run_totals& t);

// The timeline the exports lay out, said once before them: its size and
// rate, whether asked or voted and by how much footage, then a line for
// each clip conformed onto its rate.
std::string timeline_listing(const std::vector<clip_outcome>& clips,
                             const timeline_format& t);
// The same as one JSON object: type "timeline", rate ("30000/1001"),
// width, height, drop_frame, rate_from and size_from ("asked" or
// "footage"), rate_sec and total_sec (the footage at its rate and in all),
// and conformed: each clip placed on its grid, with path and rate.
std::string timeline_json(const std::vector<clip_outcome>& clips,
                          const timeline_format& t);

// One JSON object per line (JSON Lines). A clip: path, fps (the capture's),
// rate (the nominal one, "30000/1001"), frames, declared_frames,
// duration_sec, from_store, and its segments and rejected ranges with
// frames (decoded, start_frame and end_frame; and as slots of the nominal
// grid, start_slot and end_slot, end exclusive), times in the stream's seconds
// (start_pts, end_pts) and from the clip's first frame (start_sec, end_sec),
// and reasons; a failure: path, error and the engine's own message; an export:
// format, path, error; an export_note after its export's line: format, path,
// note (a line naming the clip) and written (true for what the file did to hold
// the clip, conformed it to the list's rate or split it at midnight; false for
// what it left out, which fails the run); the set: name, manifest; a prune of
// the store (--prune): clips, paths; a file of the earlier set removed or
// kept: format, path, why; the summary last. A
// clip's flags are its soft-focus stretches, each with its frames, times
// and reason. Non-finite numbers and unknown times are null.
std::string clip_json(const clip_outcome& c);
std::string failure_json(const std::string& path, const std::string& error,
                         const std::string& engine_message);
std::string export_json(const std::string& format, const std::string& path,
                        const std::string& error);
// The run's export set: its name and the manifest that lists its files.
std::string set_json(const std::string& name, const std::string& manifest);
// A file of the earlier set that the run removed ("removed") or left in
// place ("kept"), and why.
std::string set_file_json(std::string_view type, const std::string& format,
                          const std::string& path, const std::string& why);
std::string export_note_json(const std::string& format, const std::string& path,
                             const std::string& note, bool written);
std::string summary_json(const run_totals& t);

#endif  // CLIPCULL_SELECT_LISTING_H_
