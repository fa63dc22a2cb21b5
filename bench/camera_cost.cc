// What the camera's motion and the frames' tone add to a pair's measure,
// on one core: the pair as clipcull measures it (flow, medians,
// sharpness, consistency counts) against the same with the camera fitted
// to the same field and the later frame's tone, rounds alternating the two
// so that drifting load hits both alike; medians of the rounds.
//
//   camera_cost [ROUNDS] [SECONDS_PER_ROUND]
//
// The whole measure's cost (decode included) is bench/camera_cost.sh's.

#include <malloc.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "flow/flow.h"
#include "measure/pair_measure.h"

namespace {

using clock_type = std::chrono::steady_clock;

// Working-size frames of a texture panning a few pixels a frame, with a
// little grain, and a box over a third of the frame moving its own way.
std::vector<cv::Mat> make_frames(int count) {
  cv::Mat base(540, 960, CV_8UC1);
  cv::randu(base, 0, 256);
  cv::GaussianBlur(base, base, cv::Size(0, 0), 3.0);
  cv::normalize(base, base, 0, 255, cv::NORM_MINMAX);
  std::vector<cv::Mat> frames;
  for (int i = 0; i < count; ++i) {
    cv::Mat f;
    cv::resize(base(cv::Rect(100 + 7 * i, 60 + 3 * i, 640, 360)), f,
               cv::Size(320, 180), 0, 0, cv::INTER_AREA);
    cv::Mat box;
    cv::resize(base(cv::Rect(300 - 5 * i, 200, 320, 200)), box,
               cv::Size(160, 100), 0, 0, cv::INTER_AREA);
    box.copyTo(f(cv::Rect(80, 40, 160, 100)));
    cv::Mat grain(f.size(), CV_8UC1);
    cv::randu(grain, 0, 4);
    f += grain;
    frames.push_back(f);
  }
  return frames;
}

// Seconds a pair of `measure` over the frames, in a loop for `seconds`.
double per_pair(
    const std::vector<flow_frame>& frames,
    const std::function<void(const flow_frame&, const flow_frame&)>& measure,
    double seconds) {
  const auto start = clock_type::now();
  const auto until = start + std::chrono::duration_cast<clock_type::duration>(
                                 std::chrono::duration<double>(seconds));
  long long n = 0;
  for (; clock_type::now() < until; ++n) {
    const std::size_t k = 1 + static_cast<std::size_t>(n) % (frames.size() - 1);
    measure(frames[k - 1], frames[k]);
  }
  return std::chrono::duration<double>(clock_type::now() - start).count() /
         static_cast<double>(n);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t h = v.size() / 2;
  return v.size() % 2 ? v[h] : (v[h - 1] + v[h]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
  const double seconds = argc > 2 ? std::atof(argv[2]) : 1.0;
  cv::setNumThreads(1);  // as inside the measure's workers
  mallopt(M_MMAP_THRESHOLD, 8 << 20);
  mallopt(M_TRIM_THRESHOLD, 16 << 20);
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  sched_getaffinity(0, sizeof allowed, &allowed);
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (!CPU_ISSET(c, &allowed)) continue;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(c, &one);
    sched_setaffinity(0, sizeof one, &one);
    break;
  }
  std::vector<flow_frame> frames;
  for (const cv::Mat& f : make_frames(32)) frames.push_back(make_flow_frame(f));
  volatile float sink = 0;
  const auto plain = [&](const flow_frame& a, const flow_frame& b) {
    sink = measure_pair(a, b).med_x;
  };
  const auto camera = [&](const flow_frame& a, const flow_frame& b) {
    sink = measure_pair_and_camera(a, b).motion.dx;
  };
  // The fit and the tone alone, on fields made once.
  std::vector<cv::Mat> fields(frames.size());
  for (std::size_t k = 1; k < frames.size(); ++k)
    fields[k] = motion_field(frames[k - 1], frames[k]);
  const auto fit = [&](const flow_frame& a, const flow_frame& b) {
    const std::size_t k = static_cast<std::size_t>(&b - frames.data());
    sink = camera_motion_of(fields[k], a.gray).dx;
  };
  const auto tone = [&](const flow_frame&, const flow_frame& b) {
    sink = frame_tone_of(b.gray).noise;
  };
  std::vector<double> p, c, f, t;
  for (int r = 0; r < rounds; ++r) {
    p.push_back(per_pair(frames, plain, seconds));
    c.push_back(per_pair(frames, camera, seconds));
    f.push_back(per_pair(frames, fit, seconds / 4));
    t.push_back(per_pair(frames, tone, seconds / 4));
  }
  const double mp = median(p), mc = median(c);
  std::printf("pair measure: %.3f ms a pair\n", 1e3 * mp);
  std::printf("with the camera and tone: %.3f ms a pair (x%.3f, +%.3f ms)\n",
              1e3 * mc, mc / mp, 1e3 * (mc - mp));
  std::printf("the camera's fit alone: %.3f ms, the tone alone: %.3f ms\n",
              1e3 * median(f), 1e3 * median(t));
  return 0;
}
