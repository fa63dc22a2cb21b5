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
#include <thread>
#include <utility>
#include <vector>

#include "analysis/scan.h"

namespace {

// Decoded frames held at once, full size, by bytes: enough to keep the
// workers fed, few enough that a 4K clip adds about 100 MB to the decoder's
// own memory.
constexpr std::size_t kFrameBudgetBytes = 100u << 20;

int usable_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0)
    return std::max(1, CPU_COUNT(&set));
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

// Everything the threads of one scan share, under one lock. Frame k (k >= 1)
// goes decoder -> `frames` -> a worker, which reduces it into `grays`,
// waits for gray k-1, and leaves the measure of pair k in `measures` for the
// calling thread.
struct shared_scan {
  std::mutex mu;
  std::condition_variable changed;  // any change below; every waiter rechecks

  std::deque<std::pair<long long, cv::Mat>> frames;  // decoded, not yet taken
  std::vector<cv::Mat> spare;  // buffers the decoder may read into again
  std::size_t buffers = 0;     // buffers made so far
  std::size_t max_buffers = 2;
  long long max_ahead = 2;  // frames decoded past the next pair to finish

  std::map<long long, cv::Mat> grays;           // reduced frames still needed
  std::map<long long, frame_measure> measures;  // pairs not yet finished
  long long next_pair = 1;  // the pair the calling thread waits for
  long long decoded = 1;    // frames read so far, frame 0 included
  bool decode_done = false;
  bool stop = false;
  std::exception_ptr error;  // the first failure of any thread

  void fail(std::exception_ptr e) {
    std::lock_guard<std::mutex> lock(mu);
    if (!error) error = std::move(e);
    stop = true;
    changed.notify_all();
  }
};

void decode_frames(shared_scan& s, cv::VideoCapture& cap) {
  for (;;) {
    cv::Mat buf;
    {
      std::unique_lock<std::mutex> lock(s.mu);
      s.changed.wait(lock, [&] {
        return s.stop || (s.decoded - s.next_pair < s.max_ahead &&
                          (!s.spare.empty() || s.buffers < s.max_buffers));
      });
      if (s.stop) return;
      if (!s.spare.empty()) {
        buf = std::move(s.spare.back());
        s.spare.pop_back();
      } else {
        ++s.buffers;
      }
    }
    // Read outside the lock: it is the slow part, and only this thread
    // touches the capture. A failed read ends the clip without an error.
    const bool ok = cap.read(buf);
    std::lock_guard<std::mutex> lock(s.mu);
    if (!ok) {
      s.decode_done = true;
    } else {
      s.frames.emplace_back(s.decoded, std::move(buf));
      ++s.decoded;
    }
    s.changed.notify_all();
    if (!ok) return;
  }
}

void measure_pairs(shared_scan& s, const params& p) {
  for (;;) {
    long long k;
    cv::Mat frame;
    {
      std::unique_lock<std::mutex> lock(s.mu);
      s.changed.wait(
          lock, [&] { return s.stop || !s.frames.empty() || s.decode_done; });
      if (s.stop || s.frames.empty()) return;
      k = s.frames.front().first;
      frame = std::move(s.frames.front().second);
      s.frames.pop_front();
    }
    cv::Mat gray = reduce_frame(frame);
    cv::Mat prev_gray;
    {
      std::unique_lock<std::mutex> lock(s.mu);
      s.spare.push_back(std::move(frame));
      s.grays.emplace(k, gray);
      s.changed.notify_all();
      // Frame k-1 was taken before frame k, so its reduction is under way
      // and never waits on this one.
      s.changed.wait(lock, [&] { return s.stop || s.grays.count(k - 1) > 0; });
      if (s.stop) return;
      prev_gray = s.grays.at(k - 1);
    }
    const frame_measure m = measure_pair(prev_gray, gray, p);
    std::lock_guard<std::mutex> lock(s.mu);
    s.measures.emplace(k, m);
    s.grays.erase(k - 1);  // pair k was the last to need it
    s.changed.notify_all();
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
    s_.changed.notify_all();
    s_.changed.wait(lock, [&] { return running_ == 0; });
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
            s_.changed.notify_all();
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
  int running_ = 0;  // jobs started and not yet finished; under s_.mu
};

}  // namespace

scan_result scan_clip(const std::string& file_path, const params& p,
                      double window_sec) {
  const int workers = usable_cpus();
  if (workers < 2) return scan_clip_serial(file_path, p, window_sec);

  cv::VideoCapture cap;  // released after every job of the scan is done
  scan_result r = open_clip(file_path, p, window_sec, cap);
  cv::Mat first;
  read_first_frame(cap, first);

  shared_scan s;
  const std::size_t frame_bytes =
      std::max<std::size_t>(1, first.total() * first.elemSize());
  s.max_buffers =
      std::clamp<std::size_t>(kFrameBudgetBytes / frame_bytes, 2,
                              static_cast<std::size_t>(workers) + 2);
  s.max_ahead = 4LL * workers;
  s.grays.emplace(0, reduce_frame(first));
  s.spare.push_back(std::move(first));
  s.buffers = 1;

  scan_tail t;
  t.windows.window_frames = r.window_frames;
  {
    thread_group threads(s);
    threads.start([&] { decode_frames(s, cap); });
    for (int i = 0; i < workers; ++i)
      threads.start([&] { measure_pairs(s, p); });

    for (;;) {
      frame_measure m;
      {
        std::unique_lock<std::mutex> lock(s.mu);
        const long long k = s.next_pair;
        s.changed.wait(lock, [&] {
          return s.error || s.measures.count(k) > 0 ||
                 (s.decode_done && k >= s.decoded);
        });
        if (s.error) std::rethrow_exception(s.error);
        if (s.measures.count(k) == 0) break;  // every decoded pair is in
        m = s.measures.at(k);
        s.measures.erase(k);
        ++s.next_pair;
        s.changed.notify_all();  // the decoder may read further ahead
      }
      add_pair(t, m, p);
    }
  }
  return finish_scan(std::move(r), t);
}
