#ifndef CLIPCULL_MEASURE_PAIR_MEASURE_H_
#define CLIPCULL_MEASURE_PAIR_MEASURE_H_

#include <array>
#include <cmath>
#include <opencv2/core.hpp>

#include "flow/flow.h"
#include "read/reduce_frame.h"
#include "model/clip_measures.h"

// What one frame pair yields, whoever decodes the frames: from the
// working-size grey images (read/reduce_frame.h), their motion field, and the medians, sharpness and
// consistency counts the judgement reads. Pure functions of their inputs;
// any thread may call them.

// The motion field from prev_gray to gray (CV_32FC2, one field per call):
// OpenCV's Farneback flow with the default farneback_params, from our own
// code where it runs (decode/flow.h), bit for bit the same.
cv::Mat motion_field(const cv::Mat& prev_gray, const cv::Mat& gray);

// The median of one component (0 horizontal, 1 vertical) of a CV_32FC2
// motion field: the two middle values added and halved in single precision.
// The field is left as it was.
float component_median(const cv::Mat& flow, int component);

// Both components' medians at once, each exactly component_median's.
std::array<float, 2> field_medians(const cv::Mat& flow);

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

// What a decode keeps of pair k: the judgement's measure and, where the
// hooks ask for the camera, the camera's motion over the pair and the tone
// of frame k. A measurer that measures no camera gives the pair alone.
struct pair_result {
  pair_result() = default;
  pair_result(const pair_measure& p) : pair(p) {}  // NOLINT: implicit
  pair_measure pair{};
  camera_motion motion;
  frame_tone tone;
};

// The camera's motion fitted to a pair's field (CV_32FC2) from its earlier
// frame's grey image (CV_8UC1, the field's size): flow/camera_fit.h.
camera_motion camera_motion_of(const cv::Mat& flow, const cv::Mat& prev_gray);

// The tone of a grey image (CV_8UC1).
frame_tone frame_tone_of(const cv::Mat& gray);

// measure_pair with the camera's motion over the pair and the later
// frame's tone, from the one field.
pair_result measure_pair_and_camera(const flow_frame& prev,
                                    const flow_frame& next);

#endif  // CLIPCULL_MEASURE_PAIR_MEASURE_H_
