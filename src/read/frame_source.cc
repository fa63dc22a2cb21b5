#include "read/frame_source.h"

#include <limits>
#include <utility>

#include "base/mutex.h"
#include "read/clip_log.h"
#include "read/decoder_threads.h"
#include "read/engine_context.h"
#include "read/gray_planes.h"
#include "read/reduce_frame.h"
#include "model/clip_measures.h"

namespace {

void log_path(const std::string& line) {
  note_decode_path(line);
  path_log_state& s = the_engine_context().path_log;
  mutex_lock lock(s.mu);
  if (s.log) s.log(line);
}

}  // namespace

std::unique_ptr<direct_reader> open_direct_reader(const clip_open& how) {
  // Where the decoder needs fewer threads than the capture's to keep the
  // workers fed, the rest of the CPUs are the workers'.
  return std::make_unique<direct_reader>(how, measure_decoder_threads);
}

void set_decode_path_log(std::function<void(const std::string&)> log) {
  path_log_state& s = the_engine_context().path_log;
  mutex_lock lock(s.mu);
  s.log = std::move(log);
}

cv::Mat bgr_of(source_frame& f, bgr_converter& converter) {
  if (f.decoded.frame) {
    f.captured = converter.convert(f.decoded, f.buffer);
    f.decoded.frame.reset();
  }
  return f.captured;
}

cv::Mat bgr_for_reduction(source_frame& f, bgr_converter& converter) {
  if (!f.decoded.frame) return f.captured;
  const bgr_geometry& g = f.decoded.geometry;
  const frame_rows read = rows_reduced(g.height, g.width, CV_8UC3);
  if (read.count == 0 || read.count >= read.every) return bgr_of(f, converter);
  cv::Mat bgr = converter.convert_rows(f.decoded, f.buffer, read.first,
                                       read.count, read.every);
  if (bgr.empty()) return bgr_of(f, converter);
  f.decoded.frame.reset();
  f.captured.release();
  return bgr;
}

cv::Mat reduced_for_flow(source_frame& f, bgr_converter& converter,
                         cv::Mat& full_gray) {
  if (f.decoded.frame) {
    cv::Mat small = gray_from_planes(f.decoded);
    if (!small.empty()) {
      f.decoded.frame.reset();
      f.captured.release();
      return small;
    }
  }
  return reduce_frame_fast(bgr_for_reduction(f, converter), full_gray);
}

frame_source::frame_source(video_capture& cap, const clip_open& how,
                           std::function<void(video_capture&)> reopen,
                           std::unique_ptr<direct_reader> reader)
    : cap_(cap),
      name_(how.name),
      reopen_(std::move(reopen)),
      reader_(reader ? std::move(reader) : open_direct_reader(how)) {
  if (!reader_->unsupported().empty()) {
    log_path("capture: " + name_ + " (" + reader_->unsupported() + ")");
    reader_.reset();
    return;
  }
  log_path("direct: " + name_);
  // Two decoders with their threads for one clip would only cost memory.
  cap_.release();
}

frame_source::~frame_source() = default;

int frame_source::decoder_threads() const {
  return reader_ ? reader_->frame_threads() : capture_thread_count();
}

bool frame_source::read(source_frame& f) {
  if (reader_) {
    switch (reader_->read(f.decoded)) {
      case read_status::frame:
        f.pos_msec = f.decoded.pos_msec;
        f.pts_sec = f.decoded.pts_sec;
        f.pts = f.decoded.pts;
        return true;
      case read_status::end:
        return false;
      case read_status::unsupported:
        return hand_over(f);
    }
  }
  f.decoded.frame.reset();
  // A view of the conversion buffer is let go rather than read into.
  if (!f.captured.u) f.captured = cv::Mat();
  if (!cap_.read(f.captured)) return false;
  f.pos_msec = cap_.get(cv::CAP_PROP_POS_MSEC);
  f.pts_sec = std::numeric_limits<double>::quiet_NaN();
  f.pts = no_pts;  // the packets' own are read after the decode
  return true;
}

// The capture starts again from the clip's start and skips the frames the
// reader gave. It reads them, converting each: the capture fixes its
// conversion at the first frame it converts, and where a conversion fails
// its read returns the last frame converted.
bool frame_source::hand_over(source_frame& f) {
  const long long given = reader_->frames_read();
  log_path("capture after " + std::to_string(given) + " frames: " + name_ +
           " (" + reader_->unsupported() + ")");
  reader_.reset();
  reopen_(cap_);
  f.decoded.frame.reset();
  if (!f.captured.u) f.captured = cv::Mat();
  for (long long i = 0; i < given; ++i) {
    if (!cap_.read(f.captured)) return false;
  }
  return read(f);
}
