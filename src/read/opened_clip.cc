#include "read/opened_clip.h"

#include <cmath>
#include <limits>

#include "read/timecode_tag.h"

void open_clip(opened_clip& c, int held_fd) {
  c.file = held_fd >= 0 ? std::make_unique<clip_file>(held_fd, c.path)
                        : std::make_unique<clip_file>(c.path);
  const clip_file& file = *c.file;
  // A clip opened by its path (a still known by its extension) keeps to
  // the capture, which checks the path again just before its open.
  if (!file.opened_by_path()) {
    c.reader = open_direct_reader(file.how_to_open());
    if (c.reader->unsupported().empty()) {
      c.declared_clock = c.reader->declared_clock();
      c.m.fps = c.reader->capture_fps();
      c.m.total_frames = declared_frames(
          c.m.fps, c.reader->capture_frame_count(), file.path());
      return;
    }
  }
  const clip_declared d = open_capture(file, c.cap);
  c.m.fps = d.fps;
  c.m.total_frames = d.total_frames;
}

void start_reading(opened_clip& c) {
  const clip_file& file = *c.file;
  const clip_open how = file.how_to_open();
  clip_header h = read_clip_header(how);
  c.m.timecode = std::move(h.timecode);
  c.m.audio = h.audio;
  c.source = std::make_unique<frame_source>(
      c.cap, how,
      [&file](video_capture& again) { open_capture(file, again); },
      std::move(c.reader));
}

bool next_frame(opened_clip& c, source_frame& f) {
  if (!c.ahead.empty()) {
    f = std::move(c.ahead.front());
    c.ahead.pop_front();
    return true;
  }
  if (c.ended) return false;
  if (c.source->read(f)) return true;
  c.ended = true;
  return false;
}

void stop_reading(opened_clip& c) {
  c.source.reset();
  c.reader.reset();
  c.cap.release();
}

double frame_time_sec(const source_frame& f, long long k) {
  // The direct reader's own reading of the frame where it read it. The
  // capture's time is the fallback: OpenCV 4.6 reports 0 for a frame
  // without a time of its own, and also for every frame its decoder hands
  // out before reading another packet (most of them, with frame threads); a
  // true 0 can only be frame 0's, so a 0 later on is a time the capture does
  // not know.
  if (std::isfinite(f.pts_sec)) return f.pts_sec;
  const double ms = f.pos_msec;
  if (!std::isfinite(ms) || (ms == 0 && k > 0))
    return std::numeric_limits<double>::quiet_NaN();
  return ms / 1000.0;
}
