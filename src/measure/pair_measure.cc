#include "measure/pair_measure.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "flow/camera_fit.h"
#include "flow/flow.h"
#include "flow/kernel_choice.h"
#include "flow/median_window.h"
#include "judge/score.h"
#include "judge/sum.h"
#include "measure/pixel_passes.h"

cv::Mat motion_field(const cv::Mat& prev_gray, const cv::Mat& gray) {
  return farneback_flow(prev_gray, gray, farneback_params{});
}

namespace {

// The median of one component by selection on a copy of its values: exact
// whatever the values, NaNs and zeros of both signs included.
float median_by_selection(const cv::Mat& flow, int component) {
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

// A key back to its float.
inline float key_value(std::uint32_t k) {
  const std::uint32_t b =
      k ^ (static_cast<std::uint32_t>(static_cast<std::int32_t>(~k) >> 31) |
           0x80000000u);
  float f;
  std::memcpy(&f, &b, sizeof f);
  return f;
}

// The digits a selection narrows by, most significant first: 11, 11 and 10
// bits of the key; the first counts the whole field.
constexpr int first_shift = 21;
constexpr int digit_bits = 11;
constexpr int first_bins = 1 << (32 - first_shift);

// Where ranks lo and hi (lo <= hi <= lo + 1) fall in a histogram: their
// bins, and how many values lie in the bins before lo's.
struct rank_bins {
  int lo_bin = 0;
  int hi_bin = 0;
  std::size_t below = 0;
};

rank_bins find_bins(const std::uint32_t* counts, int bins, std::size_t lo,
                    std::size_t hi) {
  rank_bins r;
  std::size_t seen = 0;
  int b = 0;
  for (; b < bins; ++b) {
    if (seen + counts[b] > lo) break;
    seen += counts[b];
  }
  r.lo_bin = b;
  r.below = seen;
  for (; b < bins; ++b) {
    if (seen + counts[b] > hi) break;
    seen += counts[b];
  }
  r.hi_bin = b;
  return r;
}

// Ranks lo and hi in two bins of a digit: the last key of lo's bin and the
// first of hi's, by a pass over `keys` with `digit` giving each key's bin.
template <typename digit_of>
void split_keys(const std::vector<std::uint32_t>& keys, const rank_bins& r,
                digit_of digit, std::uint32_t& lo_key, std::uint32_t& hi_key) {
  lo_key = 0;
  hi_key = ~0u;
  for (std::uint32_t k : keys) {
    const int b = digit(k);
    if (b == r.lo_bin) lo_key = std::max(lo_key, k);
    if (b == r.hi_bin) hi_key = std::min(hi_key, k);
  }
}

// The keys of ranks lo and hi (lo <= hi <= lo + 1) among `keys`, which
// share every bit from `shift` up; the keys are reordered.
void select_keys(std::vector<std::uint32_t>& keys, std::size_t lo,
                 std::size_t hi, int shift, std::uint32_t& lo_key,
                 std::uint32_t& hi_key) {
  for (;;) {
    if (shift == 0) {  // every key left is the same
      lo_key = hi_key = keys[lo];
      return;
    }
    if (keys.size() <= 64) {
      std::sort(keys.begin(), keys.end());
      lo_key = keys[lo];
      hi_key = keys[hi];
      return;
    }
    const int next = shift > digit_bits ? shift - digit_bits : 0;
    const int bins = 1 << (shift - next);
    const std::uint32_t mask = static_cast<std::uint32_t>(bins - 1);
    const auto digit = [next, mask](std::uint32_t k) {
      return static_cast<int>((k >> next) & mask);
    };
    std::uint32_t counts[1 << digit_bits] = {};
    for (std::uint32_t k : keys) ++counts[digit(k)];
    const rank_bins r = find_bins(counts, bins, lo, hi);
    if (r.lo_bin != r.hi_bin) {
      split_keys(keys, r, digit, lo_key, hi_key);
      return;
    }
    std::size_t kept = 0;
    for (std::uint32_t k : keys) {
      keys[kept] = k;  // kept only where it is in the bin: no branch
      kept += digit(k) == r.lo_bin;
    }
    keys.resize(kept);
    lo -= r.below;
    hi -= r.below;
    shift = next;
  }
}

// The middle of ranks lo and hi (lo <= hi <= lo + 1) from their keys, as
// a selection on a copy gives it.
float middle_value(std::uint32_t lo_key, std::uint32_t hi_key, bool same) {
  const float upper = key_value(hi_key);
  if (same) return upper;
  const float sum = key_value(lo_key) + upper;
  return sum / 2.0f;
}

bool is_zero_key(std::uint32_t k) {
  return k == negative_zero_key || k == positive_zero_key;
}

// The medians by a radix selection over the whole field.
std::array<float, 2> medians_by_digits(const cv::Mat& flow, std::size_t lo,
                                       std::size_t hi) {
  // A radix selection on the keys: one pass counts both components by
  // their first digit, a second keeps the values of the bins that hold the
  // middle ranks, and the few left are narrowed by the later digits.
  // Two counts of each component, of even and of odd values, merged
  // after: neighbours mostly fall in one bin, and one count would wait on
  // each increment before the next.
  std::vector<std::uint32_t> counts(4 * first_bins, 0);
  std::uint32_t* count_x = counts.data();
  std::uint32_t* count_y = count_x + first_bins;
  std::uint32_t* odd_x = count_y + first_bins;
  std::uint32_t* odd_y = odd_x + first_bins;
  // Values that compare equal with different bits (NaNs aside, which
  // compare with nothing) are the two zeros: selection may give either.
  bool nan = false, negative_zero = false;
  const auto count = [&](float fx, float fy, std::uint32_t* cx,
                         std::uint32_t* cy) {
    const std::uint32_t kx = ordered_key(fx);
    const std::uint32_t ky = ordered_key(fy);
    ++cx[kx >> first_shift];
    ++cy[ky >> first_shift];
    // Without a branch: both sides are always looked at.
    nan |= static_cast<int>(std::isnan(fx)) | static_cast<int>(std::isnan(fy));
    negative_zero |= static_cast<int>(kx == negative_zero_key) |
                     static_cast<int>(ky == negative_zero_key);
  };
  for (int y = 0; y < flow.rows; ++y) {
    const float* row = flow.ptr<float>(y);
    const int end = 2 * flow.cols;
    int x = 0;
    for (; x + 4 <= end; x += 4) {
      count(row[x], row[x + 1], count_x, count_y);
      count(row[x + 2], row[x + 3], odd_x, odd_y);
    }
    if (x < end) count(row[x], row[x + 1], count_x, count_y);
  }
  for (int b = 0; b < 2 * first_bins; ++b) count_x[b] += odd_x[b];
  if (nan) return {median_by_selection(flow, 0), median_by_selection(flow, 1)};
  const rank_bins r[2] = {find_bins(count_x, first_bins, lo, hi),
                          find_bins(count_y, first_bins, lo, hi)};
  std::vector<std::uint32_t> keys[2];
  for (int c = 0; c < 2; ++c) {
    std::size_t kept = 0;
    for (int b = r[c].lo_bin; b <= r[c].hi_bin; ++b)
      kept += counts[c * first_bins + b];
    keys[c].resize(kept + 1);  // room for the one written past the last
  }
  const std::uint32_t lo_x = static_cast<std::uint32_t>(r[0].lo_bin),
                      span_x = static_cast<std::uint32_t>(r[0].hi_bin) - lo_x;
  const std::uint32_t lo_y = static_cast<std::uint32_t>(r[1].lo_bin),
                      span_y = static_cast<std::uint32_t>(r[1].hi_bin) - lo_y;
  // Every key is written and kept only where it is in the bins: the test
  // is as likely to fail as to pass, and a branch on it would mispredict.
  std::uint32_t* into_x = keys[0].data();
  std::uint32_t* into_y = keys[1].data();
  for (int y = 0; y < flow.rows; ++y) {
    const float* row = flow.ptr<float>(y);
    for (int x = 0; x < 2 * flow.cols; x += 2) {
      const std::uint32_t kx = ordered_key(row[x]);
      const std::uint32_t ky = ordered_key(row[x + 1]);
      *into_x = kx;
      into_x += (kx >> first_shift) - lo_x <= span_x;
      *into_y = ky;
      into_y += (ky >> first_shift) - lo_y <= span_y;
    }
  }
  keys[0].resize(static_cast<std::size_t>(into_x - keys[0].data()));
  keys[1].resize(static_cast<std::size_t>(into_y - keys[1].data()));
  std::array<float, 2> medians;
  for (int c = 0; c < 2; ++c) {
    std::uint32_t lo_key, hi_key;
    if (r[c].lo_bin != r[c].hi_bin) {
      split_keys(
          keys[c], r[c],
          [](std::uint32_t k) { return static_cast<int>(k >> first_shift); },
          lo_key, hi_key);
    } else {
      select_keys(keys[c], lo - r[c].below, hi - r[c].below, first_shift,
                  lo_key, hi_key);
    }
    if (negative_zero && (is_zero_key(lo_key) || is_zero_key(hi_key))) {
      medians[c] = median_by_selection(flow, c);
      continue;
    }
    medians[c] = middle_value(lo_key, hi_key, lo == hi);
  }
  return medians;
}

// A window round the middle ranks is drawn from the keys of every
// (n / window_sample)-th pixel, about window_sample of them: the sample's
// middle rank lies within sqrt(window_sample) / 2 of where the field's middle
// falls, and the window reaches window_margin sample ranks either side of
// it, three times that.
constexpr std::size_t window_sample = 1024;
constexpr std::size_t window_margin = 48;

// The medians from the keys in a window round the middle ranks, taken in
// one pass; false where the middle ranks fell outside it or a value is a
// NaN (the radix selection then runs).
bool medians_in_window(const cv::Mat& flow, std::size_t lo, std::size_t hi,
                       std::array<float, 2>& medians) {
  const std::size_t n = flow.total();
  const std::size_t step = n / window_sample;
  const int cols = flow.cols;
  thread_local std::vector<std::uint32_t> sample[2], kept[2];
  for (int c = 0; c < 2; ++c) sample[c].clear();
  for (std::size_t i = 0; i < n; i += step) {
    const float* px =
        flow.ptr<float>(static_cast<int>(i / cols)) + 2 * (i % cols);
    sample[0].push_back(ordered_key(px[0]));
    sample[1].push_back(ordered_key(px[1]));
  }
  const std::size_t m = sample[0].size();
  const std::size_t middle = lo * m / n;
  key_window w;
  for (int c = 0; c < 2; ++c) {
    std::vector<std::uint32_t>& s = sample[c];
    std::uint32_t first = 0, last = ~0u;
    if (middle > window_margin) {
      const auto at =
          s.begin() + static_cast<std::ptrdiff_t>(middle - window_margin);
      std::nth_element(s.begin(), at, s.end());
      first = *at;
    }
    if (middle + 1 + window_margin < m) {
      const auto at =
          s.begin() + static_cast<std::ptrdiff_t>(middle + 1 + window_margin);
      std::nth_element(s.begin(), at, s.end());
      last = *at;
    }
    w.lo[c] = first;
    w.span[c] = last - first;
    if (kept[c].size() < n + 8) kept[c].resize(n + 8);
  }
  std::uint32_t* const into[2] = {kept[0].data(), kept[1].data()};
  window_count count;
  const auto pass = the_kernel_choice().avx2_median_window ? window_keys_avx2
                                                           : window_keys_scalar;
  for (int y = 0; y < flow.rows; ++y)
    pass(flow.ptr<float>(y), static_cast<std::size_t>(cols), w, into, count);
  if (count.nan) return false;
  for (int c = 0; c < 2; ++c) {
    if (count.below[c] > lo || count.below[c] + count.kept[c] <= hi)
      return false;
  }
  for (int c = 0; c < 2; ++c) {
    std::uint32_t* const k = into[c];
    const std::size_t r = lo - count.below[c];
    std::nth_element(k, k + r, k + count.kept[c]);
    const std::uint32_t lo_key = k[r];
    const std::uint32_t hi_key =
        hi == lo ? lo_key : *std::min_element(k + r + 1, k + count.kept[c]);
    if (count.negative_zero && (is_zero_key(lo_key) || is_zero_key(hi_key))) {
      medians[c] = median_by_selection(flow, c);
      continue;
    }
    medians[c] = middle_value(lo_key, hi_key, lo == hi);
  }
  return true;
}

}  // namespace

void window_keys_scalar(const float* xy, std::size_t n, const key_window& w,
                        std::uint32_t* const kept[2], window_count& count) {
  for (std::size_t i = 0; i < n; ++i) {
    for (int c = 0; c < 2; ++c) {
      const std::uint32_t k = ordered_key(xy[2 * i + c]);
      count.below[c] += k < w.lo[c];
      kept[c][count.kept[c]] = k;  // kept only where it is in the window
      count.kept[c] += k - w.lo[c] <= w.span[c];
      count.nan = count.nan || nan_key(k);
      count.negative_zero = count.negative_zero || k == negative_zero_key;
    }
  }
}

std::array<float, 2> field_medians(const cv::Mat& flow) {
  CV_Assert(flow.type() == CV_32FC2 && !flow.empty());
  const std::size_t n = flow.total();
  const std::size_t hi = n / 2;
  const std::size_t lo = n % 2 == 1 ? hi : hi - 1;
  std::array<float, 2> medians;
  if (n >= 4 * window_sample && medians_in_window(flow, lo, hi, medians))
    return medians;
  return medians_by_digits(flow, lo, hi);
}

float component_median(const cv::Mat& flow, int component) {
  CV_Assert(flow.type() == CV_32FC2 && !flow.empty());
  CV_Assert(component == 0 || component == 1);
  return field_medians(flow)[static_cast<std::size_t>(component)];
}

double laplacian_variance(const cv::Mat& gray) {
  const std::size_t n = gray.total();
  const double count = static_cast<double>(n);
  // A view into a larger image is left to cv::Laplacian, which reads the
  // pixels round it instead of reflecting at its edges.
  if (gray.type() == CV_8UC1 && gray.rows >= 2 && gray.cols >= 2 &&
      !gray.isSubmatrix()) {
    // The responses (integers, exact in doubles), their mean from their
    // exact sum, and the squared deviations summed as those of
    // cv::Laplacian's doubles are (pixel_passes.h): the same bits, without
    // its general filter.
    thread_local std::vector<double> responses;
    responses.resize(n);
    double* r = responses.data();
    const double mean =
        static_cast<double>(laplacian_responses(gray, r)) / count;
    for (std::size_t i = 0; i < n; ++i) {
      const double d = r[i] - mean;
      r[i] = d * d;
    }
    return pairwise_sum(r, n) / count;  // population variance
  }
  // The thread's own result, kept from frame to frame; one the Laplacian
  // allocates is continuous.
  thread_local cv::Mat lap;
  cv::Laplacian(gray, lap, CV_64F);
  double* r = lap.ptr<double>();
  const double mean = pairwise_sum(r, n) / count;
  // The squared deviations over the responses, which are read no more.
  for (std::size_t i = 0; i < n; ++i) {
    const double d = r[i] - mean;
    r[i] = d * d;
  }
  return pairwise_sum(r, n) / count;  // population variance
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
  const std::array<float, 2> medians = field_medians(flow);
  m.med_x = medians[0];
  m.med_y = medians[1];
  m.lap_var = laplacian_variance(gray);
  // One pass over the field for all ten limits; a NaN deviation is under
  // none of them.
  const std::array<float, level_count>& limits = level_limits();
  std::array<int, level_count> counts{};
  const auto pass = the_kernel_choice().avx2_pixel_passes
                        ? consistent_counts_avx2
                        : consistent_counts_scalar;
  for (int y = 0; y < flow.rows; ++y)
    pass(flow.ptr<float>(y), static_cast<std::size_t>(flow.cols), m.med_x,
         m.med_y, limits.data(), counts.data());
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

camera_motion camera_motion_of(const cv::Mat& flow, const cv::Mat& prev_gray) {
  CV_Assert(flow.type() == CV_32FC2 && prev_gray.type() == CV_8UC1 &&
            flow.size() == prev_gray.size());
  const similarity_fit f =
      fit_camera_motion(flow.ptr<float>(), flow.cols, flow.rows, flow.step1(),
                        prev_gray.ptr<unsigned char>(), prev_gray.step[0]);
  camera_motion c;
  c.dx = static_cast<float>(f.dx);
  c.dy = static_cast<float>(f.dy);
  c.rotation = static_cast<float>(f.rotation);
  c.scale = static_cast<float>(f.scale);
  c.inlier_share = static_cast<float>(f.inlier_share);
  c.residual = static_cast<float>(f.residual);
  return c;
}

frame_tone frame_tone_of(const cv::Mat& gray) {
  CV_Assert(gray.type() == CV_8UC1);
  const grey_tone g =
      tone_of(gray.ptr<unsigned char>(), gray.cols, gray.rows, gray.step[0]);
  frame_tone t;
  t.mean = static_cast<float>(g.mean);
  t.contrast = static_cast<float>(g.contrast);
  t.noise = static_cast<float>(g.noise);
  return t;
}

pair_result measure_pair_and_camera(const flow_frame& prev,
                                    const flow_frame& next) {
  const cv::Mat flow = motion_field(prev, next);
  pair_result r(measure_field(flow, next.gray));
  r.motion = camera_motion_of(flow, prev.gray);
  r.tone = frame_tone_of(next.gray);
  return r;
}
