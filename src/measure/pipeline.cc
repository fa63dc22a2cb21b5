#include "measure/pipeline.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "read/decoder_threads.h"
#include "base/mutex.h"
#include "measure/pair_measure.h"
#include "measure/thumbnails.h"

namespace {

// Frames the decoder may read past the next pair to collect, per worker:
// enough that every worker finds a frame to reduce or a pair to measure
// while an earlier pair is still being measured, and a bound on the grey
// images and measures waiting for that pair.
constexpr long long frames_ahead_per_worker = 4;
// Pairs collected between two progress reports.
constexpr long long progress_every_pairs = 16;

void report_progress(const measure_hooks& hooks, long long pairs_done,
                     const clip_measures& m) {
  if (hooks.on_progress && pairs_done % progress_every_pairs == 0)
    hooks.on_progress(pairs_done + 1, m.total_frames);
}

// What becomes of pair k (frames k-1 and k) between its frames' decode and
// its collection.
enum class pair_state : unsigned char {
  waiting,    // a grey image of its two is not in yet
  ready,      // both are in: a worker may take it
  measuring,  // a worker has it
  measured,   // its measure waits for the calling thread
};

// Frame k and pair k, from the frame's decode to the pair's collection.
struct ring_entry {
  // Frame k's grey image with its levels for the flow, made once, once
  // reduced, until both pairs that need it have taken it (frame 0: one);
  // the two may read it on two threads at once.
  std::shared_ptr<const flow_frame> gray;
  int gray_uses = 0;
  bool reduced = false;
  pair_state pair = pair_state::waiting;
  pair_result measure{};  // once measured
};

// Everything the threads of one decode share. Frame k goes decoder ->
// `frames` -> a worker, which reduces it into ring entry k; once the grey
// images of k-1 and k are both in, pair k is ready, a worker measures it
// into entry k, and the calling thread moves it to the result in pair
// order. Whenever `mu` is free:
// - `decoded` frames have been read; the decoder reads another only while
//   decoded - next_pair < max_ahead, so the frames from next_pair - 1 to
//   decoded - 1 are the only ones anywhere between the capture and the
//   result, and each has entry (index mod ring.size()) to itself: the ring
//   is one longer than the most frames in flight, which also counts the
//   frames read ahead while the clip before was finishing;
// - at most max_slots full-size slots exist, each in `spare`, being read
//   into, in `frames`, or being reduced (`reducing` counts those);
// - every pair from next_pair to decoded - 1 is waiting, ready, measuring
//   or measured in its entry, `ready_pairs` of them ready and
//   `measured_pairs` measured; a ready pair's two grey images are in;
// - `stop` is set only to end the decode early (a failure, or the calling
//   thread leaving) and never cleared.
// Each thread waits on a condition of its own, so a change wakes only a
// thread that can act on it.
struct shared_decode {
  mutex mu;
  std::condition_variable decoder_wake;  // a slot came free, the result grew
  std::condition_variable collect_wake;  // the next pair is in, or the end

  // Idle workers, the last to fall idle on top. A task goes to the top one:
  // while the clip needs fewer workers than there are, the same few do all
  // the work with warm caches, and the others never grow their memory.
  struct idle_worker {
    std::condition_variable wake;
    bool woken = false;
  };
  std::deque<idle_worker> workers GUARDED_BY(mu);  // one each, never moved
  std::vector<int> idle GUARDED_BY(mu);

  std::vector<frame_slot> spare GUARDED_BY(mu);  // to read into again
  std::size_t slots GUARDED_BY(mu) = 0;          // slots made so far
  std::size_t max_slots GUARDED_BY(mu) = min_frame_slots;
  long long max_ahead GUARDED_BY(mu) = frames_ahead_per_worker;
  // Measured pairs in a row at next_pair that wake the collection: a wake
  // costs the measuring worker a system call and the collection a lock, so
  // they come a run at a time, a quarter of what the decoder may read ahead.
  long long collect_run GUARDED_BY(mu) = 1;

  std::deque<frame_slot> frames GUARDED_BY(mu);  // decoded, not yet taken
  int reducing GUARDED_BY(mu) = 0;               // taken, not yet reduced
  std::vector<ring_entry> ring GUARDED_BY(mu);
  long long ready_pairs GUARDED_BY(mu) = 0;
  long long measured_pairs GUARDED_BY(mu) = 0;
  long long next_pair GUARDED_BY(mu) = 1;  // the pair to collect next
  long long decoded GUARDED_BY(mu) = 1;    // frames read, frame 0 included
  bool decode_done GUARDED_BY(mu) = false;
  bool stop GUARDED_BY(mu) = false;
  // The time of every frame read: the decoder's alone until the threads
  // have joined, so it needs no lock.
  std::vector<double> pts_sec;
  std::vector<long long> pts;
  // Set before the threads start: the frames pictured (every
  // picture_every-th) and the pictures' width; 0 for none.
  long long picture_every = 0;
  int picture_width = 0;
  std::vector<picture> pictures GUARDED_BY(mu);  // in no order

  ring_entry& at(long long k) REQUIRES(mu) {
    return ring[static_cast<std::size_t>(k) % ring.size()];
  }

  // A frame or a pair came in. Each busy worker takes more work as soon as
  // it is done, so an idle one is woken only where the work waiting
  // outnumbers the busy workers, none is busy, or the decoder is out of
  // slots until a frame is reduced. A wake costs the waking thread a system
  // call, which on the decoder's thread would hold up every later frame.
  void offer_work() REQUIRES(mu) {
    const std::size_t busy = workers.size() - idle.size();
    const std::size_t waiting =
        frames.size() + static_cast<std::size_t>(ready_pairs);
    const bool decoder_blocked = spare.empty() && slots >= max_slots;
    if (busy == 0 || waiting > busy || (decoder_blocked && !frames.empty()))
      wake_worker();
  }

  // Wakes the idle worker that fell idle last.
  void wake_worker() REQUIRES(mu) {
    if (idle.empty()) return;
    idle_worker& w = workers[idle.back()];
    idle.pop_back();
    w.woken = true;
    w.wake.notify_one();
  }

  void wake_all() REQUIRES(mu) {
    decoder_wake.notify_all();
    collect_wake.notify_all();
    while (!idle.empty()) wake_worker();
  }

  // No frame will come to reduce, so no pair beyond those ready.
  bool all_reduced() const REQUIRES(mu) {
    return decode_done && reducing == 0 && frames.empty();
  }

  // Pair k's grey images are both in: a worker may take it.
  void pair_in(long long k) REQUIRES(mu) {
    at(k).pair = pair_state::ready;
    ++ready_pairs;
    offer_work();
  }

  // The grey image of frame j for one of the pairs that need it; let go
  // when the last has taken it.
  std::shared_ptr<const flow_frame> take_gray(long long j) REQUIRES(mu) {
    ring_entry& e = at(j);
    std::shared_ptr<const flow_frame> g = e.gray;
    if (--e.gray_uses == 0) e.gray.reset();
    return g;
  }

  // Whether the collection has a run of measured pairs to take, or the
  // last of the clip's.
  bool collect_due() REQUIRES(mu) {
    const long long end = std::min(decoded, next_pair + collect_run);
    long long k = next_pair;
    while (k < end && at(k).pair == pair_state::measured) ++k;
    return k == next_pair + collect_run || (decode_done && k == decoded);
  }

  bool may_read() const REQUIRES(mu) {
    return decoded - next_pair < max_ahead &&
           (!spare.empty() || slots < max_slots);
  }
};

// The frame's grey image for the flow; where `picture_width` > 0, also
// its picture, from its whole BGR image, into `jpeg`.
cv::Mat reduced(source_frame& f, bgr_converter& converter, cv::Mat& full_gray,
                int picture_width, std::string& jpeg) {
  if (picture_width <= 0) return reduced_for_flow(f, converter, full_gray);
  const cv::Mat bgr = bgr_of(f, converter);
  jpeg = encode_thumbnail(bgr, picture_width);
  return reduce_frame_fast(bgr, full_gray);
}

// Takes a full-size slot to read the next frame into, once the decoder may
// read further; false when the decode is stopped.
bool take_slot(shared_decode& s, frame_slot& slot) REQUIRES(s.mu) {
  while (!s.stop && !s.may_read()) s.mu.wait(s.decoder_wake);
  if (s.stop) return false;
  if (!s.spare.empty()) {
    slot = std::move(s.spare.back());
    s.spare.pop_back();
  } else {
    slot = frame_slot{};
    ++s.slots;
  }
  return true;
}

void decode_frames(shared_decode& s, opened_clip& c) {
  frame_slot slot;
  {
    mutex_lock lock(s.mu);
    if (!take_slot(s, slot)) return;
  }
  for (;;) {
    // Read outside the lock: it is the slow part, and only this thread
    // touches the capture. A failed read ends the clip like the end of the
    // stream: the frames that did not decode are settled against the
    // declared count by the judgement.
    const bool ok = next_frame(c, slot.frame);
    if (ok) {
      s.pts_sec.push_back(frame_time_sec(
          slot.frame, static_cast<long long>(s.pts_sec.size()) + 1));
      s.pts.push_back(slot.frame.pts);
    }
    // The decoders go before the collection may open the next clip where
    // the capture ever ran: a message of its threads is filed under the
    // clip being opened, and from now on it is still this clip's. The
    // direct reader's contexts file their words under this clip whoever
    // opens another (clip_log.h): they go once the collection is told, so
    // that their threads' joining, some milliseconds, overlaps the next
    // clip's open. The task group joins this thread before the clip's log
    // is handed on.
    const bool stop_now = !ok && c.cap.ever_used();
    if (stop_now) stop_reading(c);
    // No frame will be read into a slot again: their memory goes to the
    // clip opened next, outside the lock.
    std::vector<frame_slot> unused;
    {
      // One lock a frame: file this frame and take the next one's slot.
      mutex_lock lock(s.mu);
      if (ok) {
        slot.index = s.decoded++;
        s.at(slot.index) = ring_entry{};
        s.frames.push_back(std::move(slot));
        s.offer_work();
        if (take_slot(s, slot)) continue;
        return;
      }
      s.decode_done = true;
      s.wake_all();  // idle workers may leave, the collection may end
      unused = std::move(s.spare);
      s.spare.clear();
    }
    if (!stop_now) stop_reading(c);
    return;
  }
}

// Reduces the first decoded frame and files its grey image.
void reduce_taken(shared_decode& s, bgr_converter& converter) REQUIRES(s.mu) {
  frame_slot slot = std::move(s.frames.front());
  s.frames.pop_front();
  ++s.reducing;
  const long long k = slot.index;
  std::string jpeg;
  const bool pictured = s.picture_every > 0 && k % s.picture_every == 0;
  std::shared_ptr<const flow_frame> gray = with_unlocked(s.mu, [&] {
    return std::make_shared<const flow_frame>(
        make_flow_frame(reduced(slot.frame, converter, slot.full_gray,
                                pictured ? s.picture_width : 0, jpeg)));
  });
  --s.reducing;
  if (!jpeg.empty()) s.pictures.push_back({k, std::move(jpeg)});
  if (!s.decode_done) {
    s.spare.push_back(std::move(slot));
    s.decoder_wake.notify_one();
  }
  ring_entry& e = s.at(k);
  e.gray = std::move(gray);
  e.gray_uses = 2;
  e.reduced = true;
  // Frame k - 1 is still in flight: pair k is not collected yet.
  if (s.at(k - 1).reduced) s.pair_in(k);
  if (k + 1 < s.decoded && s.at(k + 1).reduced) s.pair_in(k + 1);
  if (s.all_reduced()) s.wake_all();  // idle workers may leave
}

// Measures the earliest ready pair.
void measure_ready(shared_decode& s, const pair_measurer& measure)
    REQUIRES(s.mu) {
  long long k = s.next_pair;
  while (s.at(k).pair != pair_state::ready) ++k;
  s.at(k).pair = pair_state::measuring;
  --s.ready_pairs;
  std::shared_ptr<const flow_frame> prev = s.take_gray(k - 1);
  std::shared_ptr<const flow_frame> next = s.take_gray(k);
  // A frame's levels are let go outside the lock, where this pair held
  // them last.
  pair_result m = with_unlocked(s.mu, [&] {
    pair_result r = measure(k, *prev, *next);
    prev.reset();
    next.reset();
    return r;
  });
  ring_entry& e = s.at(k);
  e.measure = m;
  e.pair = pair_state::measured;
  ++s.measured_pairs;
  if (s.collect_due()) s.collect_wake.notify_one();
}

void work(shared_decode& s, int id, const pair_measurer& measure) {
  bgr_converter converter;  // this worker's own
  mutex_lock lock(s.mu);
  shared_decode::idle_worker& me = s.workers[id];
  while (!s.stop) {
    // Frames first: a reduction frees a full-size slot for the decoder,
    // which every later pair waits on.
    if (!s.frames.empty()) {
      reduce_taken(s, converter);
    } else if (s.ready_pairs > 0) {
      measure_ready(s, measure);
    } else if (s.all_reduced()) {
      return;  // every frame is reduced and every pair taken
    } else {
      me.woken = false;
      s.idle.push_back(id);
      while (!me.woken) s.mu.wait(me.wake);
    }
  }
}

// Files frame 0 and the frames read while the clip before was finishing,
// as if just decoded; sizes the slots and the ring.
void start(shared_decode& s, opened_clip& c, frame_slot& first, int workers)
    REQUIRES(s.mu) {
  for (int i = 0; i < workers; ++i) s.workers.emplace_back();
  const std::size_t frame_bytes = std::max<std::size_t>(
      1, first.frame.captured.total() * first.frame.captured.elemSize());
  s.max_slots =
      std::clamp<std::size_t>(frame_budget_bytes / frame_bytes, min_frame_slots,
                              static_cast<std::size_t>(workers) + 2);
  s.max_ahead = frames_ahead_per_worker * workers;
  s.collect_run = std::max<long long>(1, s.max_ahead / 4);
  const long long in_flight =
      std::max<long long>(s.max_ahead, static_cast<long long>(c.ahead.size()));
  s.ring.resize(static_cast<std::size_t>(in_flight) + 1);
  ring_entry& zero = s.at(0);
  zero.gray = std::make_shared<const flow_frame>(make_flow_frame(
      reduce_frame_fast(first.frame.captured, first.full_gray)));
  zero.gray_uses = 1;  // pair 1 alone
  zero.reduced = true;
  s.spare.push_back(std::move(first));
  s.slots = 1;
  for (source_frame& f : c.ahead) {
    frame_slot slot;
    slot.index = s.decoded++;
    s.pts_sec.push_back(frame_time_sec(f, slot.index));
    s.pts.push_back(f.pts);
    slot.frame = std::move(f);
    s.frames.push_back(std::move(slot));
    ++s.slots;
  }
  c.ahead.clear();
}

}  // namespace

long long picture_spacing(double fps) {
  const long long every = std::llround(fps);
  return every >= 1 && every <= 1000 ? every : 25;
}

bool measure_pipelined(opened_clip& c, frame_slot& first, int cpus,
                       worker_pool& pool, const pair_measurer& measure,
                       const measure_hooks& hooks, clip_measures& m,
                       const after_last_frame& after) {
  shared_decode s;
  const int wanted =
      c.source ? measure_workers(cpus, c.source->decoder_threads()) : cpus;
  task_group threads(pool, wanted + 1, [&s] {
    mutex_lock lock(s.mu);
    s.stop = true;
    s.wake_all();
  });
  if (threads.size() < 2) return false;
  const int workers = threads.size() - 1;
  if (hooks.picture_width > 0) {
    s.picture_every = picture_spacing(m.fps);
    s.picture_width = hooks.picture_width;
  }
  {
    mutex_lock lock(s.mu);
    start(s, c, first, workers);
    if (hooks.camera) m.tone.push_back(frame_tone_of(s.at(0).gray->gray));
  }
  threads.start([&s, &c] { decode_frames(s, c); });
  for (int i = 0; i < workers; ++i)
    threads.start([&s, i, &measure] { work(s, i, measure); });

  const auto all_measured = [&s] {
    mutex_lock lock(s.mu);
    return s.stop || s.measured_pairs >= s.decoded - s.next_pair;
  };
  // Whether the last frame's moment is still to come.
  bool call_after = static_cast<bool>(after);
  std::vector<pair_result> run;  // the measures taken under one lock
  for (;;) {
    run.clear();
    {
      mutex_lock lock(s.mu);
      for (;;) {
        const long long k = s.next_pair;
        if (s.stop || (k < s.decoded && s.at(k).pair == pair_state::measured))
          break;
        if (s.decode_done && (call_after || k >= s.decoded)) break;
        s.mu.wait(s.collect_wake);
      }
      if (s.stop) break;  // a task failed: join() says why
      if (s.decode_done && call_after) {
        call_after = false;
        with_unlocked(s.mu, [&] { after(all_measured); });
        continue;
      }
      if (s.next_pair >= s.decoded) break;  // every decoded pair is in
      // Every measured pair in a row from the next one.
      while (s.next_pair < s.decoded &&
             s.at(s.next_pair).pair == pair_state::measured) {
        ring_entry& e = s.at(s.next_pair);
        run.push_back(e.measure);
        e.pair = pair_state::waiting;
        --s.measured_pairs;
        ++s.next_pair;
      }
    }
    s.decoder_wake.notify_one();  // the decoder may read further ahead
    for (const pair_result& pm : run) {
      m.pairs.push_back(pm.pair);
      if (hooks.camera) {
        m.motion.push_back(pm.motion);
        m.tone.push_back(pm.tone);
      }
      report_progress(hooks, static_cast<long long>(m.pairs.size()), m);
    }
  }
  threads.join();
  m.pts_sec.insert(m.pts_sec.end(), s.pts_sec.begin(), s.pts_sec.end());
  m.pts.insert(m.pts.end(), s.pts.begin(), s.pts.end());
  {
    mutex_lock lock(s.mu);
    m.pictures.insert(m.pictures.end(),
                      std::make_move_iterator(s.pictures.begin()),
                      std::make_move_iterator(s.pictures.end()));
  }
  std::sort(
      m.pictures.begin(), m.pictures.end(),
      [](const picture& a, const picture& b) { return a.frame < b.frame; });
  return true;
}

void measure_serially(opened_clip& c, frame_slot& first,
                      bgr_converter& converter, const pair_measurer& measure,
                      const measure_hooks& hooks, clip_measures& m) {
  source_frame& frame = first.frame;
  cv::Mat& full_gray = first.full_gray;  // reused from frame to frame
  flow_frame prev =
      make_flow_frame(reduce_frame_fast(frame.captured, full_gray));
  if (hooks.camera) m.tone.push_back(frame_tone_of(prev.gray));
  const long long picture_every =
      hooks.picture_width > 0 ? picture_spacing(m.fps) : 0;
  for (long long k = 1; next_frame(c, frame); ++k) {
    m.pts_sec.push_back(frame_time_sec(frame, k));
    m.pts.push_back(frame.pts);
    const bool pictured = picture_every > 0 && k % picture_every == 0;
    std::string jpeg;
    flow_frame next = make_flow_frame(reduced(
        frame, converter, full_gray, pictured ? hooks.picture_width : 0, jpeg));
    if (pictured) m.pictures.push_back({k, std::move(jpeg)});
    const pair_result r = measure(k, prev, next);
    m.pairs.push_back(r.pair);
    if (hooks.camera) {
      m.motion.push_back(r.motion);
      m.tone.push_back(r.tone);
    }
    prev = std::move(next);
    report_progress(hooks, k, m);
  }
}
