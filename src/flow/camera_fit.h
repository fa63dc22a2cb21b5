#ifndef CLIPCULL_FLOW_CAMERA_FIT_H_
#define CLIPCULL_FLOW_CAMERA_FIT_H_

#include <cstddef>

// The camera's motion between two frames, told from a dense motion field,
// and what a frame's exposure does to its grey image: pure maths on plain
// arrays, the same numbers on every thread and every run.

// A similarity about the image's centre, c = ((width - 1) / 2,
// (height - 1) / 2): a point p of the earlier frame is found at
// c + scale * R(rotation) * (p - c) + (dx, dy) in the later one, so
// (dx, dy) is the picture's motion at the centre as the field measures it
// (content moving right: dx > 0; the camera turned the other way).
struct similarity_fit {
  double dx = 0;        // px
  double dy = 0;        // px, down
  double rotation = 0;  // radians, counter-clockwise as seen on screen
  double scale = 1;     // > 1: the picture grows (zoom in)
  // Share of the field's textured samples within the inlier tolerance of
  // the fit, 0..1; 0 where no sample was usable.
  double inlier_share = 0;
  double residual = 0;  // RMS px of those inliers' distance from the fit
};

// Fits the camera's motion to `field`, interleaved (x, y) floats of
// `width` x `height` pixels, `row_floats` floats from one row to the next,
// the motion from `gray` (8-bit, `gray_stride` bytes a row, the same size)
// to the next frame. The field is sampled on a sparse grid that reaches
// close to the edges, where the picture is textured enough for the motion
// to be seen (flat sky has no motion to give, and the flow leaves it near
// 0). The samples' modes are fitted robustly (least squares reweighted by
// each sample's distance, a few rounds, so that a fit climbs to one mode
// and does not settle between two): the majority's, the still one, and the
// largest of the rest. One of them is the camera's, not simply the
// largest, since a subject may be the majority:
// - a still mode (moving under half a pixel anywhere in the frame) with a
//   tenth of the samples close to it wins: a camera that holds still under
//   a subject that covers most of the frame is still, however big the
//   subject;
// - else, of the modes holding a tenth of the samples, the one whose close
//   samples weigh most in the frame's outer band, the more the nearer the
//   edge: the background surrounds a subject, which seldom fills the
//   frame's edges.
// Its inlier share says how much of the frame moves with the camera: low
// where a subject moves on its own (so a judge can tell), or where the
// motion is beyond what the flow follows.
similarity_fit fit_camera_motion(const float* field, int width, int height,
                                 std::size_t row_floats,
                                 const unsigned char* gray,
                                 std::size_t gray_stride);

// A grey image's exposure, in grey levels of 0..255.
struct grey_tone {
  double mean = 0;
  double contrast = 0;  // population standard deviation of the levels
  // The standard deviation of the fine grain: the median of the absolute
  // response to the separable second-difference mask
  // [1 -2 1]' * [1 -2 1] (zero on ramps and straight edges along either
  // axis), on every other pixel of every other row, scaled to the
  // standard deviation of Gaussian noise that gives it.
  double noise = 0;
};

// The tone of an 8-bit grey image of `width` x `height` (both >= 1),
// `stride` bytes a row. Exact integer sums: the same on every run.
grey_tone tone_of(const unsigned char* gray, int width, int height,
                  std::size_t stride);

#endif  // CLIPCULL_FLOW_CAMERA_FIT_H_
