// The decode of a clip spread over the machine: the motion field of pair k
// depends only on the grey images of frames k-1 and k, so many pairs are
// measured at once while one thread decodes in order and the calling thread
// collects the measures in order.
#include "decode/measure.h"

#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <memory>
#include <cstddef>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "decode/analysis.h"
#include "judge/clip_failure.h"
#include "decode/capture.h"
#include "decode/clip_log.h"
#include "decode/frame_source.h"
#include "judge/score.h"
#include "judge/sum.h"
#include "decode/timecode_tag.h"

extern "C" {
#include <libavutil/avutil.h>
}

namespace {

// Full-size frames held at once, the one being read into included: by
// bytes, seven at 1080p and two at 4K. A reduction takes less time than a
// decode, so the decoder seldom waits for a slot, and a 4K clip adds well
// under 150 MB to the decoder's own memory.
constexpr std::size_t frame_budget_bytes = 48u << 20;
// The decoder reads into one slot while a worker reduces the other.
constexpr std::size_t min_frame_slots = 2;
// Frames the decoder may read past the next pair to collect, per worker:
// enough that every worker finds a frame to reduce or a pair to measure
// while an earlier pair is still being measured, and a bound on the grey
// images and measures waiting for that pair.
constexpr long long frames_ahead_per_worker = 4;
// Pairs collected between two progress reports.
constexpr long long progress_every_pairs = 16;

int usable_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0)
    return std::max(1, CPU_COUNT(&set));
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

// The presentation time of frame k, just read, in seconds from the
// stream's start: the direct reader's own reading of the frame where it
// read it. The capture's time is the fallback: OpenCV 4.6 reports 0 for a
// frame without a time of its own, and also for every frame its decoder
// hands out before reading another packet (most of them, with frame
// threads); a true 0 can only be frame 0's, so a 0 later on is a time the
// capture does not know.
double frame_time_sec(const source_frame& f, long long k) {
  if (std::isfinite(f.pts_sec)) return f.pts_sec;
  const double ms = f.pos_msec;
  if (!std::isfinite(ms) || (ms == 0 && k > 0))
    return std::numeric_limits<double>::quiet_NaN();
  return ms / 1000.0;
}

void report_progress(const measure_hooks& hooks, long long pairs_done,
                     const clip_measures& m) {
  if (hooks.on_progress && pairs_done % progress_every_pairs == 0)
    hooks.on_progress(pairs_done + 1, m.total_frames);
}

// A full-size decoded frame and the full-size grey image made from it, both
// reused from frame to frame: no full-size image is allocated per frame.
struct frame_slot {
  long long index = 0;
  source_frame frame;
  cv::Mat full_gray;
};

// One clip from its open to its last frame: the held file, the capture,
// what the clip declares and the reader of its frames, which may have read
// some frames already. Lives on the heap, since the reader refers to the
// capture and the file.
struct opened_clip {
  std::string path;
  std::unique_ptr<clip_file> file;
  cv::VideoCapture cap;
  clip_measures m;  // fps, total_frames and timecode only
  std::unique_ptr<frame_source> source;
  std::deque<source_frame> ahead;  // read and not yet taken, in order
  bool ended = false;              // the reader has no frame after `ahead`
  // A clip opened ahead of its turn keeps its failure for that turn: one
  // of the open comes before on_open, one of a read after it.
  std::exception_ptr open_failure;
  std::exception_ptr read_failure;
  decode_log log;  // what its decode said, from its open on
};

// Opens the clip up to what on_open sees.
void open_clip(opened_clip& c) {
  c.file = std::make_unique<clip_file>(c.path);
  const clip_declared d = open_capture(*c.file, c.cap);
  c.m.fps = d.fps;
  c.m.total_frames = d.total_frames;
}

// What follows on_open: the timecode's probe and the reader of the frames.
void start_reading(opened_clip& c) {
  const clip_file& file = *c.file;
  const clip_open how = file.how_to_open();
  c.m.timecode = start_timecode(how);
  c.source = std::make_unique<frame_source>(
      c.cap, how,
      [&file](cv::VideoCapture& again) { open_capture(file, again); });
}

// The clip's next frame: one read ahead, else one read now.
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

// The clip the driver said comes next, and the one opened ahead of its
// turn. Never destroyed, like the pool whose threads open clips ahead.
struct next_clip_state {
  std::mutex mu;
  std::string expected;  // taken by the next measure
  std::unique_ptr<opened_clip> opened;
};

next_clip_state& next_clip() {
  static next_clip_state* const state = new next_clip_state;
  return *state;
}

struct gray_entry {
  cv::Mat gray;
  int uses_left;  // pairs that have yet to take it
};

// Everything the threads of one decode share, under `mu`. Frame k goes
// decoder -> `frames` -> a worker, which reduces it into `grays`; once the
// grey images of k-1 and k are both in, pair k is `ready`, a worker measures
// it into `measures`, and the calling thread moves it to the result in pair
// order. Whenever `mu` is free:
// - `decoded` frames have been read; the decoder reads another only while
//   decoded - next_pair < max_ahead, so no more than max_ahead frames lie
//   anywhere between the capture and the result;
// - at most max_slots slots exist, each in `spare`, being read into, in
//   `frames`, or being reduced (`reducing` counts those);
// - a grey image stays in `grays` until every pair that needs it (two, one
//   for frame 0) has taken it; a pair is in `ready` from the moment both its
//   images are in until a worker takes it;
// - every pair below next_pair is in the result, and every pair in
//   `measures` is next_pair or later;
// - `stop` is set only to end the decode early (a failure, or the calling
//   thread leaving) and never cleared.
// Each thread waits on a condition of its own, so a change wakes only a
// thread that can act on it.
struct shared_decode {
  std::mutex mu;
  std::condition_variable decoder_wake;  // a slot came free, the result grew
  std::condition_variable collect_wake;  // the next pair is in, or the end

  // Idle workers, the last to fall idle on top. A task goes to the top one:
  // while the clip needs fewer workers than there are, the same few do all
  // the work with warm caches, and the others never grow their memory.
  struct idle_worker {
    std::condition_variable wake;
    bool woken = false;
  };
  std::deque<idle_worker> workers;  // one per worker, never moved
  std::vector<int> idle;

  std::vector<frame_slot> spare;  // slots the decoder may read into again
  std::size_t slots = 0;          // slots made so far
  std::size_t max_slots = min_frame_slots;
  long long max_ahead = frames_ahead_per_worker;

  std::deque<frame_slot> frames;  // decoded, not yet taken
  int reducing = 0;               // frames taken, not yet reduced
  std::map<long long, gray_entry> grays;
  std::set<long long> ready;  // pairs whose two grey images are in
  std::map<long long, pair_measure> measures;  // pairs not yet collected
  long long next_pair = 1;  // the pair the calling thread waits for
  long long decoded = 1;    // frames read so far, frame 0 included
  bool decode_done = false;
  bool stop = false;
  // The time of every frame read; the decoder's alone until the threads
  // have joined.
  std::vector<double> pts_sec;

  // A frame or a pair is waiting: a busy worker would take it when done,
  // an idle one takes it now.
  void wake_worker() {
    if (idle.empty()) return;
    idle_worker& w = workers[idle.back()];
    idle.pop_back();
    w.woken = true;
    w.wake.notify_one();
  }

  void wake_all() {
    decoder_wake.notify_all();
    collect_wake.notify_all();
    while (!idle.empty()) wake_worker();
  }

  // No frame will come to reduce, so no pair beyond those ready.
  bool all_reduced() const {
    return decode_done && reducing == 0 && frames.empty();
  }

  // The grey image of frame j for one of the pairs that need it; dropped
  // when the last has taken it.
  cv::Mat take_gray(long long j) {
    auto it = grays.find(j);
    cv::Mat g = it->second.gray;
    if (--it->second.uses_left == 0) grays.erase(it);
    return g;
  }
};

// Opens the clip that comes next and reads its first frames, no more than
// the frame budget holds, while the workers measure the last pairs of the
// clip before; it stops reading once those are measured. Called on the
// calling thread, which makes and ends every decoder as it always has.
// Never throws: what fails is kept for the clip's turn.
std::unique_ptr<opened_clip> open_ahead(const std::string& path,
                                        shared_decode& s, int cpus) {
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
            frame_budget_bytes / std::max<std::size_t>(
                                     1, bgr.total() * bgr.elemSize()),
            min_frame_slots, static_cast<std::size_t>(cpus) + 2);
      }
      c->ahead.push_back(std::move(f));
      if (c->ahead.size() >= limit) break;
      std::lock_guard<std::mutex> lock(s.mu);
      if (s.stop || static_cast<long long>(s.measures.size()) >=
                        s.decoded - s.next_pair)
        break;
    }
  } catch (...) {
    c->read_failure = std::current_exception();
  }
  return c;
}

void decode_frames(shared_decode& s, opened_clip& c) {
  for (;;) {
    frame_slot slot;
    {
      std::unique_lock<std::mutex> lock(s.mu);
      s.decoder_wake.wait(lock, [&] {
        return s.stop || (s.decoded - s.next_pair < s.max_ahead &&
                          (!s.spare.empty() || s.slots < s.max_slots));
      });
      if (s.stop) return;
      if (!s.spare.empty()) {
        slot = std::move(s.spare.back());
        s.spare.pop_back();
      } else {
        ++s.slots;
      }
    }
    // Read outside the lock: it is the slow part, and only this thread
    // touches the capture. A failed read ends the clip like the end of the
    // stream: the frames that did not decode are settled against the
    // declared count by the judgement.
    const bool ok = next_frame(c, slot.frame);
    if (ok) {
      s.pts_sec.push_back(frame_time_sec(
          slot.frame, static_cast<long long>(s.pts_sec.size()) + 1));
    }
    std::unique_lock<std::mutex> lock(s.mu);
    if (!ok) {
      s.decode_done = true;
      s.wake_all();  // idle workers may leave, the collection may end
      // No frame will be read into a slot again: their memory goes to the
      // clip opened next.
      std::vector<frame_slot> unused = std::move(s.spare);
      s.spare.clear();
      lock.unlock();
      return;
    }
    slot.index = s.decoded++;
    s.frames.push_back(std::move(slot));
    s.wake_worker();
  }
}

// Reduces one taken frame and files its grey image; called and returning
// with the lock held.
void reduce_taken(shared_decode& s, std::unique_lock<std::mutex>& lock,
                  bgr_converter& converter) {
  frame_slot slot = std::move(s.frames.front());
  s.frames.pop_front();
  ++s.reducing;
  lock.unlock();
  cv::Mat gray = reduce_frame(bgr_of(slot.frame, converter), slot.full_gray);
  lock.lock();
  --s.reducing;
  const long long k = slot.index;
  if (!s.decode_done) {
    s.spare.push_back(std::move(slot));
    s.decoder_wake.notify_one();
  }
  // Frame 0 is needed by pair 1 alone.
  s.grays.emplace(k, gray_entry{std::move(gray), k == 0 ? 1 : 2});
  if (s.grays.count(k - 1) > 0) {
    s.ready.insert(k);
    s.wake_worker();
  }
  if (s.grays.count(k + 1) > 0) {
    s.ready.insert(k + 1);
    s.wake_worker();
  }
  if (s.all_reduced()) s.wake_all();  // idle workers may leave
}

// Measures the earliest ready pair; called and returning with the lock held.
void measure_ready(shared_decode& s, std::unique_lock<std::mutex>& lock,
                   const pair_measurer& measure) {
  const long long k = *s.ready.begin();
  s.ready.erase(s.ready.begin());
  const cv::Mat prev_gray = s.take_gray(k - 1);
  const cv::Mat gray = s.take_gray(k);
  lock.unlock();
  const pair_measure m = measure(k, prev_gray, gray);
  lock.lock();
  s.measures.emplace(k, m);
  if (k == s.next_pair) s.collect_wake.notify_one();
}

void work(shared_decode& s, int id, const pair_measurer& measure) {
  bgr_converter converter;  // this worker's own
  shared_decode::idle_worker& me = s.workers[id];
  std::unique_lock<std::mutex> lock(s.mu);
  while (!s.stop) {
    // Frames first: a reduction frees a full-size slot for the decoder,
    // which every later pair waits on.
    if (!s.frames.empty()) {
      reduce_taken(s, lock, converter);
    } else if (!s.ready.empty()) {
      measure_ready(s, lock, measure);
    } else if (s.all_reduced()) {
      return;  // every frame is reduced and every pair taken
    } else {
      me.woken = false;
      s.idle.push_back(id);
      me.wake.wait(lock, [&] { return me.woken; });
    }
  }
}

// One thread decodes, the others reduce and measure, the calling thread
// collects. Returns false, having read nothing, when the pool cannot lend
// the decoder and one worker. The capture outlives the threads.
bool measure_pipelined(opened_clip& c, frame_slot& first, int cpus,
                       worker_pool& pool, const pair_measurer& measure,
                       const measure_hooks& hooks, clip_measures& m,
                       const std::string& next_path) {
  shared_decode s;
  task_group threads(pool, cpus + 1, [&s] {
    std::lock_guard<std::mutex> lock(s.mu);
    s.stop = true;
    s.wake_all();
  });
  if (threads.size() < 2) return false;
  const int workers = threads.size() - 1;

  for (int i = 0; i < workers; ++i) s.workers.emplace_back();
  const std::size_t frame_bytes = std::max<std::size_t>(
      1, first.frame.captured.total() * first.frame.captured.elemSize());
  s.max_slots =
      std::clamp<std::size_t>(frame_budget_bytes / frame_bytes, min_frame_slots,
                              static_cast<std::size_t>(workers) + 2);
  s.max_ahead = frames_ahead_per_worker * workers;
  s.grays.emplace(
      0, gray_entry{reduce_frame(first.frame.captured, first.full_gray), 1});
  s.spare.push_back(std::move(first));
  s.slots = 1;
  // Frames read while the clip before was finishing wait in slots of
  // their own, as if just decoded.
  for (source_frame& f : c.ahead) {
    frame_slot slot;
    slot.index = s.decoded++;
    s.pts_sec.push_back(frame_time_sec(f, slot.index));
    slot.frame = std::move(f);
    s.frames.push_back(std::move(slot));
    ++s.slots;
  }
  c.ahead.clear();

  threads.start([&s, &c] { decode_frames(s, c); });
  for (int i = 0; i < workers; ++i)
    threads.start([&s, i, &measure] { work(s, i, measure); });

  // Whether the clip after this one is still to be opened.
  bool open_next = !next_path.empty();
  for (;;) {
    pair_measure pm;
    {
      std::unique_lock<std::mutex> lock(s.mu);
      const long long k = s.next_pair;
      s.collect_wake.wait(lock, [&] {
        return s.stop || s.measures.count(k) > 0 ||
               (s.decode_done && (open_next || k >= s.decoded));
      });
      if (s.stop) break;  // a task failed: join() says why
      if (s.decode_done && open_next) {
        open_next = false;
        lock.unlock();
        std::unique_ptr<opened_clip> ahead = open_ahead(next_path, s, cpus);
        std::unique_ptr<opened_clip> stale;
        next_clip_state& n = next_clip();
        std::lock_guard<std::mutex> next_lock(n.mu);
        stale = std::move(n.opened);
        n.opened = std::move(ahead);
        continue;
      }
      auto it = s.measures.find(k);
      if (it == s.measures.end()) break;  // every decoded pair is in
      pm = it->second;
      s.measures.erase(it);
      ++s.next_pair;
    }
    s.decoder_wake.notify_one();  // the decoder may read further ahead
    m.pairs.push_back(pm);
    report_progress(hooks, static_cast<long long>(m.pairs.size()), m);
  }
  threads.join();
  m.pts_sec.insert(m.pts_sec.end(), s.pts_sec.begin(), s.pts_sec.end());
  return true;
}

void measure_serially(opened_clip& c, frame_slot& first,
                      bgr_converter& converter, const pair_measurer& measure,
                      const measure_hooks& hooks, clip_measures& m) {
  source_frame& frame = first.frame;
  cv::Mat& full_gray = first.full_gray;  // reused from frame to frame
  cv::Mat prev_gray = reduce_frame(frame.captured, full_gray);
  for (long long k = 1; next_frame(c, frame); ++k) {
    m.pts_sec.push_back(frame_time_sec(frame, k));
    cv::Mat gray = reduce_frame(bgr_of(frame, converter), full_gray);
    m.pairs.push_back(measure(k, prev_gray, gray));
    prev_gray = gray;
    report_progress(hooks, k, m);
  }
}

}  // namespace

cv::Mat reduce_frame(const cv::Mat& frame, cv::Mat& full_gray) {
  // Grey first, at full size, then stretched to the working size whatever
  // the frame's aspect ratio. The grey conversion is per pixel, so strips of
  // under 2^16 pixels give the same image; OpenCV converts a strip that
  // small on the calling thread, which leaves its own pool to the decoder
  // while several pipeline workers reduce at once.
  full_gray.create(frame.rows, frame.cols, CV_8UC1);
  const int step = std::max(1, ((1 << 16) - 1) / std::max(1, frame.cols));
  for (int y = 0; y < frame.rows; y += step) {
    const cv::Range rows(y, std::min(frame.rows, y + step));
    cv::Mat out = full_gray.rowRange(rows);
    cv::cvtColor(frame.rowRange(rows), out, cv::COLOR_BGR2GRAY);
  }
  cv::Mat small;
  cv::resize(full_gray, small, cv::Size(working_width, working_height), 0, 0,
             cv::INTER_LINEAR);
  return small;
}

cv::Mat motion_field(const cv::Mat& prev_gray, const cv::Mat& gray) {
  // Three pyramid levels, each half the one below, counting the working
  // image itself; a 15 px averaging box; three iterations a level; a 5 px
  // polynomial neighbourhood with a Gaussian of sigma 1.2; no initial field.
  constexpr double pyr_scale = 0.5;
  constexpr int levels = 3;
  constexpr int winsize = 15;
  constexpr int iterations = 3;
  constexpr int poly_n = 5;
  constexpr double poly_sigma = 1.2;
  constexpr int flags = 0;
  cv::Mat flow;  // a field of its own per pair
  cv::calcOpticalFlowFarneback(prev_gray, gray, flow, pyr_scale, levels,
                               winsize, iterations, poly_n, poly_sigma, flags);
  return flow;
}

float component_median(const cv::Mat& flow, int component) {
  CV_Assert(flow.type() == CV_32FC2 && !flow.empty());
  CV_Assert(component == 0 || component == 1);
  // Selection reorders its input, and the field is read again (deviations,
  // the other component), so it works on a copy.
  std::vector<float> v;
  v.reserve(flow.total());
  for (int y = 0; y < flow.rows; ++y) {
    const cv::Vec2f* row = flow.ptr<cv::Vec2f>(y);
    for (int x = 0; x < flow.cols; ++x) v.push_back(row[x][component]);
  }
  const std::size_t half = v.size() / 2;
  std::nth_element(v.begin(), v.begin() + half, v.end());
  const float upper = v[half];
  if (v.size() % 2 == 1) return upper;
  // Everything before the selected element is no greater than it, so the
  // lower middle value is the largest of that part.
  const float lower = *std::max_element(v.begin(), v.begin() + half);
  const float sum = lower + upper;
  return sum / 2.0f;
}

double laplacian_variance(const cv::Mat& gray) {
  cv::Mat lap;
  cv::Laplacian(gray, lap, CV_64F);
  // A freshly allocated result is continuous.
  const double* r = lap.ptr<double>();
  const std::size_t n = lap.total();
  const double count = static_cast<double>(n);
  const double mean = pairwise_sum(r, n) / count;
  std::vector<double> sq(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double d = r[i] - mean;
    sq[i] = d * d;
  }
  return pairwise_sum(sq.data(), n) / count;  // population variance
}

long long count_consistent(const cv::Mat& flow, float med_x, float med_y,
                           float limit) {
  long long count = 0;
  for (int y = 0; y < flow.rows; ++y) {
    const cv::Vec2f* row = flow.ptr<cv::Vec2f>(y);
    for (int x = 0; x < flow.cols; ++x) {
      const float mag =
          deviation_magnitude(row[x][0] - med_x, row[x][1] - med_y);
      if (mag < limit) ++count;
    }
  }
  return count;
}

pair_measure measure_field(const cv::Mat& flow, const cv::Mat& gray) {
  pair_measure m;
  m.med_x = component_median(flow, 0);
  m.med_y = component_median(flow, 1);
  m.lap_var = laplacian_variance(gray);
  // One pass over the field for all ten limits; a NaN deviation is under
  // none of them.
  const std::array<float, level_count>& limits = level_limits();
  std::array<int, level_count> counts{};
  for (int y = 0; y < flow.rows; ++y) {
    const cv::Vec2f* row = flow.ptr<cv::Vec2f>(y);
    for (int x = 0; x < flow.cols; ++x) {
      const float mag =
          deviation_magnitude(row[x][0] - m.med_x, row[x][1] - m.med_y);
      for (int i = 0; i < level_count; ++i) counts[i] += mag < limits[i];
    }
  }
  for (int i = 0; i < level_count; ++i)
    m.consistent[i] = static_cast<std::uint16_t>(counts[i]);
  return m;
}

pair_measure measure_pair(const cv::Mat& prev_gray, const cv::Mat& gray) {
  return measure_field(motion_field(prev_gray, gray), gray);
}

void read_first_frame(cv::VideoCapture& cap, cv::Mat& frame) {
  if (!cap.read(frame)) throw clip_failure(failure_kind::no_first_frame, "Primeiro frame invalido");
}

namespace {

clip_measures measure_opened(opened_clip& c, bool opened_ahead,
                             const measure_hooks& hooks, worker_pool& pool,
                             const pair_measurer& measure,
                             const std::string& next_path);

}  // namespace

clip_measures measure_clip_on(const std::string& file_path,
                              const measure_hooks& hooks, worker_pool& pool,
                              const pair_measurer& measure) {
  // The clip this call measures, opened ahead of its turn or now, and the
  // one the driver said comes after it.
  std::unique_ptr<opened_clip> c;
  std::unique_ptr<opened_clip> stale;
  std::string next_path;
  {
    next_clip_state& n = next_clip();
    std::lock_guard<std::mutex> lock(n.mu);
    if (n.opened && n.opened->path == file_path)
      c = std::move(n.opened);
    else
      stale = std::move(n.opened);
    next_path = std::move(n.expected);
    n.expected.clear();
  }
  stale.reset();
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
    m = measure_opened(*c, opened_ahead, hooks, pool, measure, next_path);
  } catch (...) {
    if (hooks.on_decode_log) hooks.on_decode_log(c->log);
    throw;
  }
  if (hooks.on_decode_log) hooks.on_decode_log(c->log);
  return m;
}

namespace {

clip_measures measure_opened(opened_clip& oc, bool opened_ahead,
                             const measure_hooks& hooks, worker_pool& pool,
                             const pair_measurer& measure,
                             const std::string& next_path) {
  opened_clip* const c = &oc;
  if (opened_ahead) {
    if (c->open_failure) std::rethrow_exception(c->open_failure);
  } else {
    open_clip(*c);
  }
  clip_measures m;
  m.fps = c->m.fps;
  m.total_frames = c->m.total_frames;
  if (hooks.on_open) hooks.on_open(m);
  if (c->read_failure) std::rethrow_exception(c->read_failure);
  if (!c->source) start_reading(*c);
  m.timecode = c->m.timecode;

  frame_slot first;
  if (!next_frame(*c, first.frame))
    throw clip_failure(failure_kind::no_first_frame, "Primeiro frame invalido");
  bgr_converter converter;  // the calling thread's own
  const cv::Mat first_bgr = bgr_of(first.frame, converter);
  m.width = first_bgr.cols;
  m.height = first_bgr.rows;
  m.pts_sec.push_back(frame_time_sec(first.frame, 0));

  const int cpus = usable_cpus();
  if (cpus < 2 || !measure_pipelined(*c, first, cpus, pool, measure, hooks, m,
                                     next_path))
    measure_serially(*c, first, converter, measure, hooks, m);
  m.decoded_frames = 1 + static_cast<long long>(m.pairs.size());
  return m;
}

}  // namespace

void expect_next_clip(const std::string& file_path) {
  next_clip_state& n = next_clip();
  std::lock_guard<std::mutex> lock(n.mu);
  n.expected = file_path;
}

clip_measures measure_clip(const std::string& file_path,
                           const measure_hooks& hooks) {
  return measure_clip_on(
      file_path, hooks, worker_pool::shared(),
      [](long long, const cv::Mat& prev_gray, const cv::Mat& gray) {
        return measure_pair(prev_gray, gray);
      });
}

std::string engine_version() {
  // Bump the first number whenever the meaning or precision of a measure
  // changes.
  return std::string("measures 2, OpenCV ") + cv::getVersionString() +
         ", FFmpeg " + av_version_info();
}
