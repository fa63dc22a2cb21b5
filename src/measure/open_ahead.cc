#include "measure/open_ahead.h"

#include <algorithm>
#include <utility>

#include "measure/analysis.h"
#include "read/bgr_convert.h"
#include "base/mutex.h"
#include "read/clip_log.h"
#include "read/engine_context.h"

namespace {

next_clip_state& next_clip() { return the_engine_context().next_clip; }

std::unique_ptr<opened_clip> open_ahead(
    const std::string& path, int cpus,
    const std::function<bool()>& all_measured) {
  auto c = std::make_unique<opened_clip>();
  c->path = path;
  // What FFmpeg says while this clip opens is this clip's: the decode of
  // the clip before is over.
  const clip_log_scope scope(c->log);
  try {
    open_clip(*c);
  } catch (...) {
    c->open_failure = std::current_exception();
    return c;
  }
  try {
    start_reading(*c);
    std::size_t limit = min_frame_slots;
    bgr_converter converter;
    for (;;) {
      source_frame f;
      if (!c->source->read(f)) {
        c->ended = true;
        break;
      }
      if (c->ahead.empty()) {
        // Frame 0 is converted by whoever measures it anyway; its size is
        // what the budget is counted in.
        const cv::Mat bgr = bgr_of(f, converter);
        limit = std::clamp<std::size_t>(
            frame_budget_bytes /
                std::max<std::size_t>(1, bgr.total() * bgr.elemSize()),
            min_frame_slots, static_cast<std::size_t>(cpus) + 2);
      }
      c->ahead.push_back(std::move(f));
      if (c->ahead.size() >= limit || all_measured()) break;
    }
  } catch (...) {
    c->read_failure = std::current_exception();
  }
  return c;
}

}  // namespace

next_clip_turn take_turn(const std::string& file_path) {
  next_clip_turn turn;
  std::unique_ptr<opened_clip> stale;  // let go outside the lock
  next_clip_state& n = next_clip();
  mutex_lock lock(n.mu);
  if (n.opened && n.opened->path == file_path)
    turn.opened = std::move(n.opened);
  else
    stale = std::move(n.opened);
  turn.next_path = std::move(n.expected);
  n.expected.clear();
  return turn;
}

after_last_frame open_next_clip(const std::string& path, int cpus) {
  if (path.empty()) return {};
  return [path, cpus](const std::function<bool()>& all_measured) {
    std::unique_ptr<opened_clip> ahead = open_ahead(path, cpus, all_measured);
    std::unique_ptr<opened_clip> stale;  // let go outside the lock
    next_clip_state& n = next_clip();
    mutex_lock lock(n.mu);
    stale = std::move(n.opened);
    n.opened = std::move(ahead);
  };
}

void expect_next_clip(const std::string& file_path) {
  next_clip_state& n = next_clip();
  mutex_lock lock(n.mu);
  n.expected = file_path;
}
