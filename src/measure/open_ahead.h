#ifndef CLIPCULL_MEASURE_OPEN_AHEAD_H_
#define CLIPCULL_MEASURE_OPEN_AHEAD_H_

#include <memory>
#include <string>

#include "read/opened_clip.h"
#include "measure/pipeline.h"

// The overlap of one clip's end with the next clip's start: while the
// workers measure a clip's last pairs, the calling thread opens the clip
// the driver said comes next (expect_next_clip) and decodes its first
// frames. At most that one clip is ahead, its frames within the frame
// budget of a decode, so a batch's memory stays flat.

// For the measure of `file_path`: the clip opened ahead for it, if the
// clip opened ahead is that one (a clip opened ahead and then not measured
// next is let go here), and the path the driver said comes after it,
// empty for none. Each expected path is handed out once.
struct next_clip_turn {
  std::unique_ptr<opened_clip> opened;  // null: open it now
  std::string next_path;
};
next_clip_turn take_turn(const std::string& file_path);

// What the pipeline does once `path`'s predecessor has read its last
// frame: opens `path` and reads its first frames, no more than the frame
// budget holds and only until every pair left is measured, and keeps it for
// its turn. Never throws: what fails is kept for that clip's turn.
after_last_frame open_next_clip(const std::string& path, int cpus);

#endif  // CLIPCULL_MEASURE_OPEN_AHEAD_H_
