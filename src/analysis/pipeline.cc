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

// Joins every thread of a scan on every way out of it, so that none
// outlives the capture or the state they share.
class thread_group {
 public:
  explicit thread_group(shared_scan& s) : s_(s) {}
  thread_group(const thread_group&) = delete;
  thread_group& operator=(const thread_group&) = delete;
  ~thread_group() {
    {
      std::lock_guard<std::mutex> lock(s_.mu);
      s_.stop = true;
      s_.changed.notify_all();
    }
    for (std::thread& t : threads_) t.join();
  }

  // Runs f on a thread of its own; a failure stops the scan and reaches the
  // caller with its own message.
  template <typename F>
  void start(F f) {
    threads_.emplace_back([this, f] {
      try {
        f();
      } catch (...) {
        s_.fail(std::current_exception());
      }
    });
  }

 private:
  shared_scan& s_;
  std::vector<std::thread> threads_;
};

}  // namespace

scan_result scan_clip(const std::string& file_path, const params& p,
                      double window_sec) {
  const int workers = usable_cpus();
  if (workers < 2) return scan_clip_serial(file_path, p, window_sec);

  cv::VideoCapture cap;  // released after the threads are joined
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
