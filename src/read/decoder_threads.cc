#include "read/decoder_threads.h"

#include <algorithm>
#include <cmath>

#include "read/direct_decode.h"
#include "flow/kernel_choice.h"
#include "base/usable_cpus.h"

namespace {

// One core's milliseconds to decode an 8-bit H.264 frame: a part for its
// samples and a part for its bits (the entropy decode), fitted to x264's
// clips at 720p60 and 8.6 Mb/s, 1080p30 at 13 and at 223 Mb/s, 2160p30 at
// 50 Mb/s (FFmpeg 5.1, one thread).
constexpr double ms_per_mega_sample = 0.81;
constexpr double ms_per_megabit = 7.0;

// One core's milliseconds to measure a pair besides the decode: the BGR
// rows, the grey image, its levels and the scores, and the flow; ours, or
// OpenCV's where ours does not run (about five times its cost).
constexpr double own_flow_pair_ms = 2.3;
constexpr double opencv_flow_pair_ms = 9.1;

}  // namespace

int decoder_threads(const stream_load& load, int cpus, double pair_ms,
                    int otherwise) {
  if (!load.h264_8bit || !(load.samples > 0) || !(load.bits_per_frame > 0) ||
      !std::isfinite(load.samples + load.bits_per_frame) || cpus < 1)
    return otherwise;
  const double decode_ms = load.samples * 1e-6 * ms_per_mega_sample +
                           load.bits_per_frame * 1e-6 * ms_per_megabit;
  const double share = decode_ms / (decode_ms + pair_ms);
  // Rounded up: a decoder a thread short holds up every worker, one a
  // thread over costs a little CPU.
  const double threads = std::ceil(static_cast<double>(cpus) * share);
  return static_cast<int>(std::clamp(threads, 1.0, static_cast<double>(cpus)));
}

int measure_workers(int cpus, int frame_threads) {
  if (frame_threads >= cpus) return cpus;
  return std::max(std::min(2, cpus), cpus - frame_threads);
}

int measure_decoder_threads(const stream_load& load) {
  return decoder_threads(
      load, usable_cpus(),
      the_kernel_choice().own_flow ? own_flow_pair_ms : opencv_flow_pair_ms,
      capture_thread_count());
}
