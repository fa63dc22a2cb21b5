#ifndef CLIPCULL_MEASURE_PIXEL_PASSES_H_
#define CLIPCULL_MEASURE_PIXEL_PASSES_H_

#include <cstddef>
#include <opencv2/core.hpp>

#include "model/clip_measures.h"

// The passes over a pair's pixels besides the flow and the medians, each in
// a form that gives the very bits of the plain one it stands for: the
// consistency counts of measure_field and the Laplacian of
// laplacian_variance (pair_measure.h).

// Adds to counts[i], for each of `n` pixels of interleaved floats (x, y),
// whether its deviation_magnitude from (med_x, med_y) is strictly under
// limits[i]; a NaN deviation is under none. The AVX2 loop, eight pixels a
// step, gives the scalar's counts: a subtraction, a product, a sum and a
// square root are each rounded once alike in either, and no multiply-add
// is fused.
void consistent_counts_scalar(const float* xy, std::size_t n, float med_x,
                              float med_y, const float* limits, int* counts);
void consistent_counts_avx2(const float* xy, std::size_t n, float med_x,
                            float med_y, const float* limits, int* counts);

// The 3x3 Laplacian (cv::Laplacian's aperture of 1, its default border
// reflected about the edge pixel) of an 8-bit one-channel image of at least
// two rows and two columns that is no view into a larger one (cv::Laplacian
// would read the pixels round it), into `out` (rows * cols doubles, row after
// row), and returns the sum of the responses. Each response is an integer that
// cv::Laplacian's CV_64F result holds exactly, and every partial sum of
// them is an integer well inside a double's 53 bits: their sum in any
// order is the double pairwise_sum gives of the CV_64F responses.
long long laplacian_responses(const cv::Mat& gray, double* out);

#endif  // CLIPCULL_MEASURE_PIXEL_PASSES_H_
