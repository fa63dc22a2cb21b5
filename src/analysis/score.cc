#include "analysis/score.h"

#include <stdexcept>

double component_median(const cv::Mat&, int) { throw std::logic_error("todo"); }
double laplacian_variance(const cv::Mat&) { throw std::logic_error("todo"); }
frame_measure measure_frame(const cv::Mat&, const cv::Mat&, const params&) {
  throw std::logic_error("todo");
}
double finish_score(const frame_measure&, const frame_measure*, const params&) {
  throw std::logic_error("todo");
}
double score_frame(const cv::Mat&, const cv::Mat*, const cv::Mat&,
                   const params&) {
  throw std::logic_error("todo");
}
