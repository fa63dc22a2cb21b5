#include "read/reduce_frame.h"

#include <algorithm>
#include <opencv2/imgproc.hpp>

#include "model/clip_measures.h"

namespace {

// `from` (BGR) into `into` (grey, the same size). The grey conversion is
// per pixel, so strips of under 2^16 pixels give the same image; OpenCV
// converts a strip that small on the calling thread, which leaves its own
// pool to the decoder while several pipeline workers reduce at once.
void gray_in_strips(const cv::Mat& from, cv::Mat& into) {
  const int step = std::max(1, ((1 << 16) - 1) / std::max(1, from.cols));
  for (int y = 0; y < from.rows; y += step) {
    const cv::Range rows(y, std::min(from.rows, y + step));
    cv::Mat out = into.rowRange(rows);
    cv::cvtColor(from.rowRange(rows), out, cv::COLOR_BGR2GRAY);
  }
}

cv::Mat to_working_size(const cv::Mat& gray) {
  cv::Mat small;
  cv::resize(gray, small, cv::Size(working_width, working_height), 0, 0,
             cv::INTER_LINEAR);
  return small;
}

}  // namespace

cv::Mat reduce_frame(const cv::Mat& frame, cv::Mat& full_gray) {
  // Grey first, at full size, then stretched to the working size whatever
  // the frame's aspect ratio.
  full_gray.create(frame.rows, frame.cols, CV_8UC1);
  gray_in_strips(frame, full_gray);
  return to_working_size(full_gray);
}

frame_rows rows_reduced(int rows, int cols, int type) {
  // The stretch reads two source rows per working row. Where the height is
  // an even multiple s >= 4 of the working height, those are rows s*k +
  // s/2 - 1 and s*k + s/2, weighed a half each, and the stretch of just
  // those rows, 2*k and 2*k + 1 of an image twice the working height,
  // weighs the same rows alike: the other rows need no grey conversion. A
  // frame twice the working width would make that stretch an area
  // average, which OpenCV picks for halving both ways.
  const int s = rows / working_height;
  if (type != CV_8UC3 || rows != s * working_height || s < 4 || s % 2 != 0 ||
      cols == 2 * working_width || cols < working_width)
    return {};
  return {s / 2 - 1, 2, s};
}

cv::Mat reduce_frame_fast(const cv::Mat& frame, cv::Mat& full_gray) {
  const frame_rows read = rows_reduced(frame.rows, frame.cols, frame.type());
  if (read.count == 0) return reduce_frame(frame, full_gray);
  full_gray.create(2 * working_height, frame.cols, CV_8UC1);
  for (int half = 0; half < 2; ++half) {
    // Every s-th row from s/2 - 1 + half, into every other row from half.
    const cv::Mat from(working_height, frame.cols, CV_8UC3,
                       const_cast<uchar*>(frame.ptr(read.first + half)),
                       frame.step[0] * static_cast<std::size_t>(read.every));
    cv::Mat into(working_height, frame.cols, CV_8UC1, full_gray.ptr(half),
                 full_gray.step[0] * 2);
    gray_in_strips(from, into);
  }
  return to_working_size(full_gray);
}

