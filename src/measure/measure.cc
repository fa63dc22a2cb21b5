#include "measure/measure.h"

#include <memory>

#include "read/clip_log.h"
#include "measure/open_ahead.h"
#include "read/opened_clip.h"
#include "measure/pipeline.h"
#include "read/stream_times.h"
#include "measure/thumbnails.h"
#include "base/usable_cpus.h"
#include "model/clip_failure.h"

extern "C" {
#include <libavutil/avutil.h>
}

namespace {

// The measure of a clip opened ahead (whose open may have failed) or just
// made, up to its last pair.
clip_measures measure_opened(opened_clip* c, bool opened_ahead, int held_fd,
                             const std::string& next_path,
                             const measure_hooks& hooks, worker_pool& pool,
                             const pair_measurer& measure) {
  if (opened_ahead) {
    if (c->open_failure) std::rethrow_exception(c->open_failure);
  } else {
    open_clip(*c, held_fd);
  }
  clip_measures m;
  m.fps = c->m.fps;
  m.total_frames = c->m.total_frames;
  if (hooks.on_open) hooks.on_open(m);
  if (c->read_failure) std::rethrow_exception(c->read_failure);
  if (!c->source) start_reading(*c);
  m.timecode = c->m.timecode;
  m.audio = c->m.audio;

  frame_slot first;
  if (!next_frame(*c, first.frame))
    throw clip_failure(failure_kind::no_first_frame, "Primeiro frame invalido");
  bgr_converter converter;  // the calling thread's own
  const cv::Mat first_bgr = bgr_of(first.frame, converter);
  m.width = first_bgr.cols;
  m.height = first_bgr.rows;
  if (hooks.picture_width > 0)
    m.pictures.push_back({0, encode_thumbnail(first_bgr, hooks.picture_width)});
  m.pts_sec.push_back(frame_time_sec(first.frame, 0));
  m.pts.push_back(first.frame.pts);

  const int cpus = usable_cpus();
  if (cpus < 2 || !measure_pipelined(*c, first, cpus, pool, measure, hooks, m,
                                     open_next_clip(next_path, cpus)))
    measure_serially(*c, first, converter, measure, hooks, m);
  m.decoded_frames = 1 + static_cast<long long>(m.pairs.size());
  add_stream_clock(c->file->how_to_open(), m,
                   c->declared_clock ? &*c->declared_clock : nullptr);
  return m;
}

}  // namespace

void read_first_frame(video_capture& cap, cv::Mat& frame) {
  if (!cap.read(frame))
    throw clip_failure(failure_kind::no_first_frame, "Primeiro frame invalido");
}

clip_measures measure_clip_on(const std::string& file_path,
                              const measure_hooks& hooks, worker_pool& pool,
                              const pair_measurer& measure, int held_fd) {
  // The clip this call measures, opened ahead of its turn or now, and the
  // one the driver said comes after it. One opened ahead by its path is
  // used only when it is the very file of the descriptor given.
  next_clip_turn turn = take_turn(file_path);
  std::unique_ptr<opened_clip>& c = turn.opened;
  if (held_fd >= 0 && c && !(c->file && c->file->holds(held_fd))) c.reset();
  // c's destructor releases the capture on every way out, errors included,
  // and only after every thread that reads it has returned; the frame
  // source lives as long. The file is checked and held once; the capture,
  // the timecode's probe and the direct reader all open the same
  // descriptor with the same options, whatever is renamed over the path
  // meanwhile.
  const bool opened_ahead = c != nullptr;
  if (!opened_ahead) {
    c = std::make_unique<opened_clip>();
    c->path = file_path;
  }
  // The log goes to the caller once the call is over, however it ends; a
  // failure goes on unchanged.
  clip_measures m;
  try {
    const clip_log_scope scope(c->log);
    m = measure_opened(c.get(), opened_ahead, held_fd, turn.next_path, hooks,
                       pool, measure);
  } catch (...) {
    if (hooks.on_decode_log) hooks.on_decode_log(c->log);
    throw;
  }
  if (hooks.on_decode_log) hooks.on_decode_log(c->log);
  return m;
}

clip_measures measure_clip(const std::string& file_path,
                           const measure_hooks& hooks) {
  return measure_held_clip(-1, file_path, hooks);
}

clip_measures measure_held_clip(int fd, const std::string& file_path,
                                const measure_hooks& hooks) {
  // clipcull never asks for the camera: its pairs cost what they did.
  if (hooks.camera)
    return measure_clip_on(
        file_path, hooks, worker_pool::shared(),
        [](long long, const flow_frame& prev, const flow_frame& next) {
          return measure_pair_and_camera(prev, next);
        },
        fd);
  return measure_clip_on(
      file_path, hooks, worker_pool::shared(),
      [](long long, const flow_frame& prev, const flow_frame& next) {
        return pair_result(measure_pair(prev, next));
      },
      fd);
}

std::string engine_version() {
  // Bump the first number whenever the meaning or precision of a measure
  // changes.
  return std::string("measures 2, OpenCV ") + cv::getVersionString() +
         ", FFmpeg " + av_version_info();
}
