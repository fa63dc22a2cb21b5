#ifndef CLIPCULL_ANALYSIS_SCORE_H_
#define CLIPCULL_ANALYSIS_SCORE_H_

#include <opencv2/core.hpp>

#include "analysis/analysis.h"

// The median of one component (0 horizontal, 1 vertical) of a CV_32FC2
// motion field: the two middle values added and halved in single precision,
// then widened. The field is left as it was.
double component_median(const cv::Mat& flow, int component);

// Population variance of the 3x3 Laplacian (CV_64F, OpenCV defaults) of an
// 8-bit one-channel image.
double laplacian_variance(const cv::Mat& gray);

// The parts of a frame's score that need only its own field and grey image;
// the medians also serve the next frame and the window sums.
struct frame_measure {
  double med_x;
  double med_y;
  double s_motion;
  double s_blur;
  double s_consistency;
};

frame_measure measure_frame(const cv::Mat& flow, const cv::Mat& gray,
                            const params& p);

// The score in [0, 1] from a frame's measure and the measure of the pair
// before it (nullptr for the first pair of a clip).
double finish_score(const frame_measure& m, const frame_measure* prev,
                    const params& p);

// A frame's score from its field, the previous field (nullptr when there is
// none) and its 320x180 grey image.
double score_frame(const cv::Mat& flow, const cv::Mat* prev_flow,
                   const cv::Mat& gray, const params& p);

#endif  // CLIPCULL_ANALYSIS_SCORE_H_
