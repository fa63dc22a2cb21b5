#include "analysis/score.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "analysis/sum.h"

namespace {

// 1 - value / divisor, floored at 0; the divisor's own floor keeps the
// quotient finite whatever the threshold holds.
double falling_share(double value, double threshold, double floor) {
  const double d = threshold < floor ? floor : threshold;
  const double s = 1.0 - value / d;
  return s > 0.0 ? s : 0.0;
}

// Share of pixels whose deviation from the median motion vector stays
// strictly under twice the motion threshold. Written out by hand in single
// precision, each operation rounded on its own: a library magnitude may fuse
// the multiply and the add and move pixels that sit on the limit.
double consistency(const cv::Mat& flow, double med_x, double med_y,
                   double motion_threshold) {
  const float mx = static_cast<float>(med_x);
  const float my = static_cast<float>(med_y);
  const float limit = static_cast<float>(2.0 * motion_threshold);
  long long count = 0;
  for (int y = 0; y < flow.rows; ++y) {
    const cv::Vec2f* row = flow.ptr<cv::Vec2f>(y);
    for (int x = 0; x < flow.cols; ++x) {
      const float dx = row[x][0] - mx;
      const float dy = row[x][1] - my;
      const float sq_x = dx * dx;
      const float sq_y = dy * dy;
      const float mag = std::sqrt(sq_x + sq_y);
      if (mag < limit) ++count;
    }
  }
  return static_cast<double>(count) / static_cast<double>(flow.total());
}

}  // namespace

double component_median(const cv::Mat& flow, int component) {
  CV_Assert(flow.type() == CV_32FC2 && !flow.empty());
  CV_Assert(component == 0 || component == 1);
  // Selection reorders its input, and the field is read again (deviations,
  // the next frame's jerk), so it works on a copy.
  std::vector<float> v;
  v.reserve(flow.total());
  for (int y = 0; y < flow.rows; ++y) {
    const cv::Vec2f* row = flow.ptr<cv::Vec2f>(y);
    for (int x = 0; x < flow.cols; ++x) v.push_back(row[x][component]);
  }
  const std::size_t half = v.size() / 2;
  std::nth_element(v.begin(), v.begin() + half, v.end());
  const float upper = v[half];
  if (v.size() % 2 == 1) return static_cast<double>(upper);
  // Everything before the selected element is no greater than it, so the
  // lower middle value is the largest of that part.
  const float lower = *std::max_element(v.begin(), v.begin() + half);
  const float sum = lower + upper;
  const float median = sum / 2.0f;
  return static_cast<double>(median);
}

double laplacian_variance(const cv::Mat& gray) {
  cv::Mat lap;
  cv::Laplacian(gray, lap, CV_64F);
  // A freshly allocated result is continuous.
  const double* r = lap.ptr<double>();
  const std::size_t n = lap.total();
  const double count = static_cast<double>(n);
  const double mean = pairwise_sum(r, n) / count;
  std::vector<double> sq(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double d = r[i] - mean;
    sq[i] = d * d;
  }
  return pairwise_sum(sq.data(), n) / count;  // population variance
}

frame_measure measure_frame(const cv::Mat& flow, const cv::Mat& gray,
                            const params& p) {
  frame_measure m;
  m.med_x = component_median(flow, 0);
  m.med_y = component_median(flow, 1);

  const double global_mag = std::sqrt(m.med_x * m.med_x + m.med_y * m.med_y);
  m.s_motion = falling_share(global_mag, p.motion_threshold, 0.01);

  const double d_blur = p.blur_threshold < 1.0 ? 1.0 : p.blur_threshold;
  const double blur = laplacian_variance(gray) / d_blur;
  m.s_blur = blur >= 1.0 ? 1.0 : blur;

  m.s_consistency = consistency(flow, m.med_x, m.med_y, p.motion_threshold);
  return m;
}

double finish_score(const frame_measure& m, const frame_measure* prev,
                    const params& p) {
  // The first pair of a clip has nothing to jerk against.
  double s_jerk = 1.0;
  if (prev != nullptr) {
    const double dx = m.med_x - prev->med_x;
    const double dy = m.med_y - prev->med_y;
    const double jerk = std::sqrt(dx * dx + dy * dy);
    s_jerk = falling_share(jerk, p.jerk_threshold, 0.01);
  }
  const double score = m.s_motion * 0.35 + s_jerk * 0.3 + m.s_blur * 0.15 +
                       m.s_consistency * 0.2;
  return std::clamp(score, 0.0, 1.0);
}

double score_frame(const cv::Mat& flow, const cv::Mat* prev_flow,
                   const cv::Mat& gray, const params& p) {
  const frame_measure m = measure_frame(flow, gray, p);
  if (prev_flow == nullptr) return finish_score(m, nullptr, p);
  // Only the previous field's medians enter the score.
  frame_measure prev{};
  prev.med_x = component_median(*prev_flow, 0);
  prev.med_y = component_median(*prev_flow, 1);
  return finish_score(m, &prev, p);
}
