#ifndef CLIPCULL_DECODE_MEASURE_H_
#define CLIPCULL_DECODE_MEASURE_H_

#include <cmath>
#include <functional>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>
#include <string>

#include "decode/flow.h"
#include "judge/clip_measures.h"
#include "decode/worker_pool.h"

// Opens the clip, decodes every frame once and measures every pair. Throws
// with "Nao foi possivel ler <path>", "Primeiro frame invalido" or the
// message of whatever failed; the capture never outlives the call.
clip_measures measure_clip(const std::string& file_path,
                           const measure_hooks& hooks = {});

// Where the debug log of the decode paths goes: one line per clip and per
// hand-over ("direct: NAME", "capture: NAME (why)", "capture after N
// frames: NAME (why)", NAME being what the decoder opened). Nothing is
// logged while it is empty, as it is unless clipcull-select's --debug, a
// test or a benchmark sets it; it may be called on any thread.
void set_decode_path_log(std::function<void(const std::string&)> log);

// Names what produced a clip's measures: the measure format and the OpenCV
// build. Measures kept under another version must be made anew.
std::string engine_version();


// The OpenCV side of measure_clip: the frame reduction, the measurement of a
// pair, and the decode that feeds them.

// A decoded BGR frame as the working_width x working_height grey image;
// `full_gray` is scratch for the full-size grey image, reused when its size
// fits.
cv::Mat reduce_frame(const cv::Mat& frame, cv::Mat& full_gray);

// The motion field from prev_gray to gray (CV_32FC2, one field per call):
// OpenCV's Farneback flow with the default farneback_params, from our own
// code where it runs (decode/flow.h), bit for bit the same.
cv::Mat motion_field(const cv::Mat& prev_gray, const cv::Mat& gray);

// The median of one component (0 horizontal, 1 vertical) of a CV_32FC2
// motion field: the two middle values added and halved in single precision.
// The field is left as it was.
float component_median(const cv::Mat& flow, int component);

// Population variance of the 3x3 Laplacian (CV_64F, OpenCV defaults) of an
// 8-bit one-channel image.
double laplacian_variance(const cv::Mat& gray);

// The length of a pixel's deviation (dx, dy) from the median motion vector,
// in single precision with each operation rounded on its own: a library
// magnitude may fuse the multiply and the add and move pixels that sit on a
// limit.
inline float deviation_magnitude(float dx, float dy) {
  const float sq_x = dx * dx;
  const float sq_y = dy * dy;
  const float sum = sq_x + sq_y;
  return std::sqrt(sum);
}

// Pixels of `flow` whose deviation from (med_x, med_y) is strictly under
// `limit`.
long long count_consistent(const cv::Mat& flow, float med_x, float med_y,
                           float limit);

// Everything the judgement needs of a pair, at every level at once, from its
// motion field and its later frame's grey image.
pair_measure measure_field(const cv::Mat& flow, const cv::Mat& gray);

// measure_field of the pair (prev_gray, gray).
pair_measure measure_pair(const cv::Mat& prev_gray, const cv::Mat& gray);

// The same from the two frames made ready for the flow, each made once
// for the two pairs it belongs to.
pair_measure measure_pair(const flow_frame& prev, const flow_frame& next);

// How a decode measures pair k (frames k-1 and k); a seam for tests. It may
// run on any thread, for several pairs at once.
using pair_measurer = std::function<pair_measure(
    long long k, const flow_frame& prev, const flow_frame& next)>;

// measure_clip on the threads of `pool` with `measure` for every pair. When
// fewer than two threads can be leased (a process or memory limit), or the
// process may use one CPU only, the frames are measured one after the other
// on the calling thread instead.
clip_measures measure_clip_on(const std::string& file_path,
                              const measure_hooks& hooks, worker_pool& pool,
                              const pair_measurer& measure);

// Reads frame 0 of an open capture; throws "Primeiro frame invalido" when it
// does not decode.
void read_first_frame(cv::VideoCapture& cap, cv::Mat& frame);

#endif  // CLIPCULL_DECODE_MEASURE_H_
