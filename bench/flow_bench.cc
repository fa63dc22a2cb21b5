// The dense flow alone, OpenCV's call against our own, side by side in one
// run: pairs per second on one core (the process pinned to one CPU) and on
// all of them (one thread per CPU, each doing pairs), medians of several
// rounds that alternate the two so that drifting load hits both alike.
//
//   flow_bench [ROUNDS] [SECONDS_PER_ROUND]
//
// "ours" counts a pair as the pipeline does it: one new frame's levels
// built and the pair's field solved, the earlier frame's levels kept from
// the pair before, once for each set of our loops that the CPU runs (the
// fastest first, the one clipcull picks); "ours, uncached" builds both
// frames' levels every pair, with the fastest set.
// Every field is checked against OpenCV's before the timing starts.

#include <malloc.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <opencv2/imgproc.hpp>
#include <string>
#include <thread>
#include <vector>

#include "flow/flow.h"
#include "flow/kernel_choice.h"

namespace {

using clock_type = std::chrono::steady_clock;

// A sequence of working-size frames of a texture moving a few pixels a
// frame, with a little noise, as handheld footage would.
std::vector<cv::Mat> make_frames(int count) {
  cv::Mat base(540, 960, CV_8UC1);
  cv::randu(base, 0, 256);
  cv::GaussianBlur(base, base, cv::Size(0, 0), 3.0);
  cv::normalize(base, base, 0, 255, cv::NORM_MINMAX);
  std::vector<cv::Mat> frames;
  for (int i = 0; i < count; ++i) {
    const cv::Rect crop(100 + 7 * i, 60 + 3 * i, 640, 360);
    cv::Mat f;
    cv::resize(base(crop), f, cv::Size(320, 180), 0, 0, cv::INTER_AREA);
    cv::Mat grain(f.size(), CV_8UC1);
    cv::randu(grain, 0, 4);
    f += grain;
    frames.push_back(f);
  }
  return frames;
}

// Pairs done in `seconds` by one thread walking the frames in a loop.
using pair_loop = std::function<long long(const std::vector<cv::Mat>&,
                                          clock_type::time_point)>;

// Pair k of the loop over the frames: frames k - 1 and k, k from 1 up to
// the last and again from 1.
std::size_t pair_at(long long n, const std::vector<cv::Mat>& frames) {
  return 1 + static_cast<std::size_t>(n) % (frames.size() - 1);
}

long long opencv_pairs(const std::vector<cv::Mat>& frames,
                       clock_type::time_point until) {
  long long n = 0;
  for (; clock_type::now() < until; ++n) {
    const std::size_t k = pair_at(n, frames);
    const cv::Mat f = opencv_farneback_flow(frames[k - 1], frames[k]);
  }
  return n;
}

long long own_pairs(const std::vector<cv::Mat>& frames,
                    clock_type::time_point until) {
  long long n = 0;
  flow_frame prev;
  for (; clock_type::now() < until; ++n) {
    const std::size_t k = pair_at(n, frames);
    // At the wrap the first frame is built again: one frame in 31 more.
    if (k == 1) prev = make_flow_frame(frames[0]);
    flow_frame next = make_flow_frame(frames[k]);
    const cv::Mat f = motion_field(prev, next);
    prev = std::move(next);
  }
  return n;
}

long long own_uncached_pairs(const std::vector<cv::Mat>& frames,
                             clock_type::time_point until) {
  long long n = 0;
  for (; clock_type::now() < until; ++n) {
    const std::size_t k = pair_at(n, frames);
    const cv::Mat f = farneback_flow(frames[k - 1], frames[k], {});
  }
  return n;
}

// Pairs per second of `loop` on `threads` threads for `seconds`.
double rate(const pair_loop& loop, const std::vector<cv::Mat>& frames,
            int threads, double seconds) {
  std::atomic<long long> total{0};
  const auto start = clock_type::now();
  const auto until =
      start + std::chrono::duration_cast<clock_type::duration>(
                  std::chrono::duration<double>(seconds));
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&] { total += loop(frames, until); });
  for (std::thread& t : pool) t.join();
  const double elapsed =
      std::chrono::duration<double>(clock_type::now() - start).count();
  return static_cast<double>(total.load()) / elapsed;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t h = v.size() / 2;
  return v.size() % 2 ? v[h] : (v[h - 1] + v[h]) / 2;
}

void pin_to_one_cpu() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  sched_getaffinity(0, sizeof allowed, &allowed);
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (CPU_ISSET(c, &allowed)) {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(c, &one);
      sched_setaffinity(0, sizeof one, &one);
      std::printf("one core: CPU %d\n", c);
      return;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  const double seconds = argc > 2 ? std::atof(argv[2]) : 2.0;
  cv::setNumThreads(1);  // as inside clipcull's workers
  // clipcull's measure keeps freed memory the same way: a frame's levels
  // reuse the last one's pages instead of faulting in new ones.
  mallopt(M_MMAP_THRESHOLD, 8 << 20);
  mallopt(M_TRIM_THRESHOLD, 16 << 20);
  const std::vector<cv::Mat> frames = make_frames(32);
  std::printf("own flow on this CPU: %s\n",
              the_kernel_choice().own_flow ? "yes" : "no");
  const std::vector<std::string> sets = flow_kernel_sets();
  for (const std::string& set : sets) {
    use_flow_kernels(set);
    for (std::size_t k = 1; k < frames.size(); ++k) {
      const cv::Mat a = opencv_farneback_flow(frames[k - 1], frames[k]);
      const cv::Mat b = farneback_flow(frames[k - 1], frames[k], {});
      if (std::memcmp(a.data, b.data, a.total() * a.elemSize()) != 0) {
        std::printf("pair %zu differs from OpenCV's with %s\n", k,
                    set.c_str());
        return 1;
      }
    }
  }
  struct way {
    std::string name;
    pair_loop loop;
    std::string set;  // our loops' set, or none
  };
  std::vector<way> ways{{"opencv", opencv_pairs, ""}};
  for (const std::string& set : sets)
    ways.push_back({"ours, " + set, own_pairs, set});
  if (!sets.empty())
    ways.push_back({"ours, uncached", own_uncached_pairs, sets.front()});
  const int cpus = static_cast<int>(std::thread::hardware_concurrency());
  cpu_set_t all;
  sched_getaffinity(0, sizeof all, &all);
  const int allowed = CPU_COUNT(&all);
  for (const bool one_core : {true, false}) {
    if (one_core) {
      pin_to_one_cpu();
    } else {
      sched_setaffinity(0, sizeof all, &all);
    }
    const int threads = one_core ? 1 : allowed;
    std::vector<std::vector<double>> got(ways.size());
    for (int r = 0; r < rounds; ++r) {
      for (std::size_t w = 0; w < ways.size(); ++w) {
        if (!ways[w].set.empty()) use_flow_kernels(ways[w].set);
        got[w].push_back(rate(ways[w].loop, frames, threads, seconds));
      }
    }
    std::printf("\n%s (%d thread%s, %d rounds of %.1f s; %d CPUs online)\n",
                one_core ? "one core" : "all cores", threads,
                threads == 1 ? "" : "s", rounds, seconds, cpus);
    const double base = median(got[0]);
    for (std::size_t w = 0; w < ways.size(); ++w) {
      const double m = median(got[w]);
      std::printf("  %-15s %9.1f pairs/s  %7.3f ms/pair  %5.2fx opencv\n",
                  ways[w].name.c_str(), m, 1000.0 * threads / m, m / base);
    }
  }
  return 0;
}
