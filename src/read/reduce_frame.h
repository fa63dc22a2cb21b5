#ifndef CLIPCULL_READ_REDUCE_FRAME_H_
#define CLIPCULL_READ_REDUCE_FRAME_H_

#include <opencv2/core.hpp>

// A decoded BGR frame as the working_width x working_height grey image;
// `full_gray` is scratch for the full-size grey image, reused when its size
// fits.
cv::Mat reduce_frame(const cv::Mat& frame, cv::Mat& full_gray);

// The same image, bit for bit, converting to grey only the rows the
// stretch reads where the frame's height allows it (1080 and 720 rows do);
// `full_gray` is scratch as there. reduce_frame stays the serial scan's
// reference.
cv::Mat reduce_frame_fast(const cv::Mat& frame, cv::Mat& full_gray);

// The rows of a frame that reduce_frame_fast reads: `count` rows from
// `first`, and again every `every` rows after; count 0 where it reads
// every row.
struct frame_rows {
  int first = 0;
  int count = 0;
  int every = 0;
};
frame_rows rows_reduced(int rows, int cols, int type);

#endif  // CLIPCULL_READ_REDUCE_FRAME_H_
