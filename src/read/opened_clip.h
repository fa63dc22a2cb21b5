#ifndef CLIPCULL_READ_OPENED_CLIP_H_
#define CLIPCULL_READ_OPENED_CLIP_H_

#include <deque>
#include <exception>
#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <string>

#include "read/capture.h"
#include "read/frame_source.h"
#include "read/stream_times.h"
#include "model/clip_measures.h"

// One clip from its open to its last frame: the held file, the capture,
// what the clip declares and the reader of its frames, which may have read
// some frames already. Lives on the heap, since the reader refers to the
// capture and the file; its destructor releases the capture.
struct opened_clip {
  // What its decode said, from its open on. First, so that it is destroyed
  // last: the reader's contexts file their words here until they are freed.
  decode_log log;
  std::string path;
  std::unique_ptr<clip_file> file;
  video_capture cap;
  // Opened with the clip, until the frame source takes it.
  std::unique_ptr<direct_reader> reader;
  clip_measures m;  // fps, total_frames, timecode and audio only
  // The stream's rates from the direct reader's open, where it reads the
  // clip: no second open for them once the frames are in.
  std::optional<stream_times> declared_clock;
  std::unique_ptr<frame_source> source;
  std::deque<source_frame> ahead;  // read and not yet taken, in order
  bool ended = false;              // the reader has no frame after `ahead`
  // A clip opened ahead of its turn keeps its failure for that turn: one
  // of the open comes before on_open, one of a read after it.
  std::exception_ptr open_failure;
  std::exception_ptr read_failure;
};

// Opens the clip up to what on_open sees: the checked file (the open file
// `held_fd` when not -1, else c.path's), the direct reader, and the rate
// and count the capture declares. Where the reader reads the clip, it
// opened it as the capture does and tells them itself: the capture, whose
// libraries clipcull loads on first need, is not opened. Else the capture
// opens.
void open_clip(opened_clip& c, int held_fd = -1);

// What follows on_open: the header's probe and the reader of the frames.
void start_reading(opened_clip& c);

// The clip's next frame: one read ahead, else one read now; false once the
// stream ends or a read fails.
bool next_frame(opened_clip& c, source_frame& f);

// Lets go of the clip's decoders once its last frame is read: the reader's
// and the capture's threads are joined here, on the thread that read the
// frames, so that whatever they still say is filed under this clip's log
// before the next clip's open takes the log over. The frames read stay
// valid: each holds its own reference to its pictures.
void stop_reading(opened_clip& c);

// A full-size decoded frame and the full-size grey image made from it, both
// reused from frame to frame: no full-size image is allocated per frame.
struct frame_slot {
  long long index = 0;
  source_frame frame;
  cv::Mat full_gray;
};

// The presentation time of frame k, just read, in seconds from the
// stream's start; NaN where neither the direct reader nor the capture
// knows it.
double frame_time_sec(const source_frame& f, long long k);

#endif  // CLIPCULL_READ_OPENED_CLIP_H_
