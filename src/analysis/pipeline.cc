// The scan of a clip spread over the machine: the motion field of pair k
// depends only on the grey images of frames k-1 and k, so fields are
// computed for many pairs at once while one thread decodes in order and the
// calling thread finishes the scores in order.
#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "analysis/scan.h"

namespace {

// Full-size frames held at once, the one being read into included: by
// bytes, seven at 1080p and two at 4K. A reduction takes less time than a
// decode, so the decoder seldom waits for a slot, and a 4K clip adds well
// under 150 MB to the decoder's own memory.
constexpr std::size_t kFrameBudgetBytes = 48u << 20;
constexpr std::size_t kMinSlots = 2;

int usable_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0)
    return std::max(1, CPU_COUNT(&set));
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

// A full-size decoded frame and the full-size grey image made from it, both
// reused from frame to frame: no full-size image is allocated per frame.
struct frame_slot {
  long long index = 0;
  cv::Mat frame;
  cv::Mat full_gray;
};

struct gray_entry {
  cv::Mat gray;
  int uses_left;  // pairs that have yet to take it
};

// Everything the threads of one scan share, under one lock. Frame k goes
// decoder -> `frames` -> a worker, which reduces it into `grays`; once the
// grey images of k-1 and k are both in, pair k is `ready`, a worker
// measures it and leaves the measure in `measures` for the calling thread.
// Each thread waits on a condition of its own, so a change wakes only a
// thread that can act on it.
struct shared_scan {
  std::mutex mu;
  std::condition_variable decoder_wake;  // a slot came free, the finish moved
  std::condition_variable finish_wake;   // the next pair is in, or the end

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
  std::size_t max_slots = kMinSlots;
  long long max_ahead = 2;  // frames decoded past the next pair to finish

  std::deque<frame_slot> frames;  // decoded, not yet taken
  int reducing = 0;               // frames taken, not yet reduced
  std::map<long long, gray_entry> grays;
  std::set<long long> ready;  // pairs whose two grey images are in
  std::map<long long, frame_measure> measures;  // pairs not yet finished
  long long next_pair = 1;  // the pair the calling thread waits for
  long long decoded = 1;    // frames read so far, frame 0 included
  bool decode_done = false;
  bool stop = false;
  std::exception_ptr error;  // the first failure of any thread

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
    finish_wake.notify_all();
    while (!idle.empty()) wake_worker();
  }

  void fail(std::exception_ptr e) {
    std::lock_guard<std::mutex> lock(mu);
    if (!error) error = std::move(e);
    stop = true;
    wake_all();
  }

  // No frame will come to reduce, so no pair beyond those ready.
  bool all_reduced() const {
    return decode_done && reducing == 0 && frames.empty();
  }

  // The grey image of frame j for one of the two pairs that need it;
  // dropped when the second has taken it.
  cv::Mat take_gray(long long j) {
    auto it = grays.find(j);
    cv::Mat g = it->second.gray;
    if (--it->second.uses_left == 0) grays.erase(it);
    return g;
  }
};

void decode_frames(shared_scan& s, cv::VideoCapture& cap) {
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
    // touches the capture. A failed read ends the clip without an error.
    const bool ok = cap.read(slot.frame);
    std::unique_lock<std::mutex> lock(s.mu);
    if (!ok) {
      s.decode_done = true;
      s.wake_all();  // idle workers may leave, the finish may end
      return;
    }
    slot.index = s.decoded++;
    s.frames.push_back(std::move(slot));
    s.wake_worker();
  }
}

// Reduces one taken frame and files its grey image; called and returning
// with the lock held.
void reduce_taken(shared_scan& s, std::unique_lock<std::mutex>& lock) {
  frame_slot slot = std::move(s.frames.front());
  s.frames.pop_front();
  ++s.reducing;
  lock.unlock();
  cv::Mat gray = reduce_frame(slot.frame, slot.full_gray);
  lock.lock();
  --s.reducing;
  const long long k = slot.index;
  s.spare.push_back(std::move(slot));
  s.decoder_wake.notify_one();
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
void measure_ready(shared_scan& s, std::unique_lock<std::mutex>& lock,
                   const params& p) {
  const long long k = *s.ready.begin();
  s.ready.erase(s.ready.begin());
  const cv::Mat prev_gray = s.take_gray(k - 1);
  const cv::Mat gray = s.take_gray(k);
  lock.unlock();
  const frame_measure m = measure_pair(prev_gray, gray, p);
  lock.lock();
  s.measures.emplace(k, m);
  if (k == s.next_pair) s.finish_wake.notify_one();
}

void work(shared_scan& s, int id, const params& p) {
  shared_scan::idle_worker& me = s.workers[id];
  std::unique_lock<std::mutex> lock(s.mu);
  while (!s.stop) {
    // Frames first: a reduction frees a full-size slot for the decoder,
    // which every later pair waits on.
    if (!s.frames.empty()) {
      reduce_taken(s, lock);
    } else if (!s.ready.empty()) {
      measure_ready(s, lock, p);
    } else if (s.all_reduced()) {
      return;  // every frame is reduced and every pair taken
    } else {
      me.woken = false;
      s.idle.push_back(id);
      me.wake.wait(lock, [&] { return me.woken; });
    }
  }
}

// Threads made once and reused by every scan of the process. OpenCV keeps
// the per-thread data of every thread that ever called it until the process
// ends, so threads made afresh for every clip would make the heap of a long
// batch grow clip by clip. The pool holds as many threads as one scan ever
// ran at once.
class thread_pool {
 public:
  static thread_pool& instance() {
    // Never destroyed: its idle threads still wait on it while the process
    // exits.
    static thread_pool* const pool = new thread_pool;
    return *pool;
  }

  // Runs `work` on an idle thread, or on a new one when none is idle, then
  // `finished` once that thread counts as idle again. Throws when a thread
  // is needed and cannot be made; nothing runs then.
  void run(std::function<void()> work, std::function<void()> finished) {
    std::lock_guard<std::mutex> lock(mu_);
    if (idle_ < jobs_.size() + 1) {
      std::thread([this] { serve(); }).detach();
      ++idle_;  // idle until it takes a job, like a thread that is done
    }
    jobs_.push_back({std::move(work), std::move(finished)});
    has_job_.notify_one();
  }

 private:
  struct job {
    std::function<void()> work;
    std::function<void()> finished;
  };

  void serve() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      has_job_.wait(lock, [&] { return !jobs_.empty(); });
      --idle_;
      job j = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      j.work();
      lock.lock();
      // Idle before its owner hears of it, so that the next scan reuses
      // this thread instead of making another.
      ++idle_;
      lock.unlock();
      j.finished();
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable has_job_;
  std::deque<job> jobs_;
  std::size_t idle_ = 0;  // threads not running a job: never fewer than jobs_
};

// Waits for every job of a scan on every way out of it, so that none
// outlives the capture or the state they share.
class thread_group {
 public:
  explicit thread_group(shared_scan& s) : s_(s) {}
  thread_group(const thread_group&) = delete;
  thread_group& operator=(const thread_group&) = delete;
  ~thread_group() {
    std::unique_lock<std::mutex> lock(s_.mu);
    s_.stop = true;
    s_.wake_all();
    done_.wait(lock, [&] { return running_ == 0; });
  }

  // Runs f on a thread of the pool; a failure stops the scan and reaches
  // the caller with its own message.
  template <typename F>
  void start(F f) {
    {
      std::lock_guard<std::mutex> lock(s_.mu);
      ++running_;
    }
    try {
      thread_pool::instance().run(
          [this, f] {
            try {
              f();
            } catch (...) {
              s_.fail(std::current_exception());
            }
          },
          [this] {
            // Notified under the lock: the group may be gone once it is free.
            std::lock_guard<std::mutex> lock(s_.mu);
            --running_;
            done_.notify_all();
          });
    } catch (...) {
      // No thread for this job: it never runs, so it is not waited for.
      std::lock_guard<std::mutex> lock(s_.mu);
      --running_;
      throw;
    }
  }

 private:
  shared_scan& s_;
  std::condition_variable done_;  // a job finished
  int running_ = 0;  // jobs started and not yet finished; under s_.mu
};

}  // namespace

scan_result scan_clip(const std::string& file_path, const params& p,
                      double window_sec) {
  const int workers = usable_cpus();
  if (workers < 2) return scan_clip_serial(file_path, p, window_sec);

  cv::VideoCapture cap;  // released after the threads are joined
  scan_result r = open_clip(file_path, p, window_sec, cap);
  frame_slot first;
  read_first_frame(cap, first.frame);

  shared_scan s;
  for (int i = 0; i < workers; ++i) s.workers.emplace_back();
  const std::size_t frame_bytes =
      std::max<std::size_t>(1, first.frame.total() * first.frame.elemSize());
  s.max_slots =
      std::clamp<std::size_t>(kFrameBudgetBytes / frame_bytes, kMinSlots,
                              static_cast<std::size_t>(workers) + 2);
  s.max_ahead = 4LL * workers;
  s.grays.emplace(0, gray_entry{reduce_frame(first.frame, first.full_gray), 1});
  s.spare.push_back(std::move(first));
  s.slots = 1;

  scan_tail t;
  t.windows.window_frames = r.window_frames;
  {
    thread_group threads(s);
    threads.start([&] { decode_frames(s, cap); });
    for (int i = 0; i < workers; ++i)
      threads.start([&s, i, &p] { work(s, i, p); });

    for (;;) {
      frame_measure m;
      {
        std::unique_lock<std::mutex> lock(s.mu);
        const long long k = s.next_pair;
        s.finish_wake.wait(lock, [&] {
          return s.error || s.measures.count(k) > 0 ||
                 (s.decode_done && k >= s.decoded);
        });
        if (s.error) std::rethrow_exception(s.error);
        auto it = s.measures.find(k);
        if (it == s.measures.end()) break;  // every decoded pair is in
        m = it->second;
        s.measures.erase(it);
        ++s.next_pair;
      }
      s.decoder_wake.notify_one();  // the decoder may read further ahead
      add_pair(t, m, p);
    }
  }
  return finish_scan(std::move(r), t);
}
