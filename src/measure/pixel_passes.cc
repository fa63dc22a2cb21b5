/*
 * Tallies float pairs by their distance from a given centre, and writes an image's Laplacian with
 * its sum. The tally also takes the up to seven pixels the AVX2 loop leaves over, so it adds to
 * counts already begun. The Laplacian needs no padded copy: reflected_row supplies the rows beyond
 * the border.
 */
#include "measure/pixel_passes.h"

#include "measure/pair_measure.h"

void consistent_counts_scalar(const float* xy, std::size_t n, float med_x,
                              float med_y, const float* limits, int* counts) {
  for (std::size_t p = 0; p < n; ++p) {
    const float mag =
        deviation_magnitude(xy[2 * p] - med_x, xy[2 * p + 1] - med_y);
    for (int i = 0; i < level_count; ++i) counts[i] += mag < limits[i];
  }
}

namespace {

// Row `y` of `gray` reflected about its edge rows, as cv::Laplacian's
// default border reads it (at least two rows).
const unsigned char* reflected_row(const cv::Mat& gray, int y) {
  // In a two-row image both cases pick the other row: -1 becomes 1, and 2 becomes 0.
  if (y < 0) y = 1;
  if (y >= gray.rows) y = gray.rows - 2;
  return gray.ptr<unsigned char>(y);
}

}  // namespace

long long laplacian_responses(const cv::Mat& gray, double* out) {
  CV_Assert(gray.type() == CV_8UC1 && gray.rows >= 2 && gray.cols >= 2);
  const int cols = gray.cols;
  const int last = cols - 1;
  long long sum = 0;
  for (int y = 0; y < gray.rows; ++y) {
    const unsigned char* up = reflected_row(gray, y - 1);
    const unsigned char* row = gray.ptr<unsigned char>(y);
    const unsigned char* down = reflected_row(gray, y + 1);
    double* o = out + static_cast<std::size_t>(y) * cols;
    // The edge columns reflect about themselves: column -1 is column 1.
    const int first = up[0] + down[0] + 2 * row[1] - 4 * row[0];
    const int end = up[last] + down[last] + 2 * row[last - 1] - 4 * row[last];
    long long row_sum = first + end;
    o[0] = first;
    // With two columns last is 1, so this loop is skipped and the edge values fill the row.
    for (int x = 1; x < last; ++x) {
      // Four neighbours of 12 round a 10 give 48 - 40 = 8; 8-bit input keeps r within -1020 to
      // 1020.
      const int r = up[x] + down[x] + row[x - 1] + row[x + 1] - 4 * row[x];
      o[x] = r;
      row_sum += r;
    }
    o[last] = end;
    sum += row_sum;
  }
  return sum;
}
