#include "decode/pair_measure.h"

#include <algorithm>
#include <array>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "decode/flow.h"
#include "judge/score.h"
#include "judge/sum.h"

cv::Mat reduce_frame(const cv::Mat& frame, cv::Mat& full_gray) {
  // Grey first, at full size, then stretched to the working size whatever
  // the frame's aspect ratio. The grey conversion is per pixel, so strips of
  // under 2^16 pixels give the same image; OpenCV converts a strip that
  // small on the calling thread, which leaves its own pool to the decoder
  // while several pipeline workers reduce at once.
  full_gray.create(frame.rows, frame.cols, CV_8UC1);
  const int step = std::max(1, ((1 << 16) - 1) / std::max(1, frame.cols));
  for (int y = 0; y < frame.rows; y += step) {
    const cv::Range rows(y, std::min(frame.rows, y + step));
    cv::Mat out = full_gray.rowRange(rows);
    cv::cvtColor(frame.rowRange(rows), out, cv::COLOR_BGR2GRAY);
  }
  cv::Mat small;
  cv::resize(full_gray, small, cv::Size(working_width, working_height), 0, 0,
             cv::INTER_LINEAR);
  return small;
}

cv::Mat motion_field(const cv::Mat& prev_gray, const cv::Mat& gray) {
  return farneback_flow(prev_gray, gray, farneback_params{});
}

float component_median(const cv::Mat& flow, int component) {
  CV_Assert(flow.type() == CV_32FC2 && !flow.empty());
  CV_Assert(component == 0 || component == 1);
  // Selection reorders its input, and the field is read again (deviations,
  // the other component), so it works on a copy.
  std::vector<float> v;
  v.reserve(flow.total());
  for (int y = 0; y < flow.rows; ++y) {
    const cv::Vec2f* row = flow.ptr<cv::Vec2f>(y);
    for (int x = 0; x < flow.cols; ++x) v.push_back(row[x][component]);
  }
  const std::size_t half = v.size() / 2;
  std::nth_element(v.begin(), v.begin() + half, v.end());
  const float upper = v[half];
  if (v.size() % 2 == 1) return upper;
  // Everything before the selected element is no greater than it, so the
  // lower middle value is the largest of that part.
  const float lower = *std::max_element(v.begin(), v.begin() + half);
  const float sum = lower + upper;
  return sum / 2.0f;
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

long long count_consistent(const cv::Mat& flow, float med_x, float med_y,
                           float limit) {
  long long count = 0;
  for (int y = 0; y < flow.rows; ++y) {
    const cv::Vec2f* row = flow.ptr<cv::Vec2f>(y);
    for (int x = 0; x < flow.cols; ++x) {
      const float mag =
          deviation_magnitude(row[x][0] - med_x, row[x][1] - med_y);
      if (mag < limit) ++count;
    }
  }
  return count;
}

pair_measure measure_field(const cv::Mat& flow, const cv::Mat& gray) {
  pair_measure m;
  m.med_x = component_median(flow, 0);
  m.med_y = component_median(flow, 1);
  m.lap_var = laplacian_variance(gray);
  // One pass over the field for all ten limits; a NaN deviation is under
  // none of them.
  const std::array<float, level_count>& limits = level_limits();
  std::array<int, level_count> counts{};
  for (int y = 0; y < flow.rows; ++y) {
    const cv::Vec2f* row = flow.ptr<cv::Vec2f>(y);
    for (int x = 0; x < flow.cols; ++x) {
      const float mag =
          deviation_magnitude(row[x][0] - m.med_x, row[x][1] - m.med_y);
      for (int i = 0; i < level_count; ++i) counts[i] += mag < limits[i];
    }
  }
  for (int i = 0; i < level_count; ++i)
    m.consistent[i] = static_cast<std::uint16_t>(counts[i]);
  return m;
}

pair_measure measure_pair(const cv::Mat& prev_gray, const cv::Mat& gray) {
  return measure_field(motion_field(prev_gray, gray), gray);
}

pair_measure measure_pair(const flow_frame& prev, const flow_frame& next) {
  return measure_field(motion_field(prev, next), next.gray);
}
