#include "flow/flow.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <opencv2/imgproc.hpp>

#include "flow/flow_kernels.h"
#include "flow/kernel_choice.h"
#include "flow/opencv_parts.h"

namespace {

constexpr farneback_params ours{};

// OpenCV stops adding levels when one would fall under this many pixels on
// either side.
constexpr int min_level_px = 32;

// OpenCV's FarnebackPrepareGaussian, the same arithmetic in the same order.
poly_kernel make_poly_kernel(int n, double sigma) {
  poly_kernel k;
  k.n = n;
  float g_full[2 * poly_kernel::max_n + 1];
  float* g = g_full + n;
  if (sigma < FLT_EPSILON) sigma = n * 0.3;
  double s = 0.;
  for (int x = -n; x <= n; x++) {
    g[x] = static_cast<float>(std::exp(-x * x / (2 * sigma * sigma)));
    s += g[x];
  }
  s = 1. / s;
  for (int x = -n; x <= n; x++) g[x] = static_cast<float>(g[x] * s);
  cv::Mat_<double> gram(6, 6);
  gram.setTo(0);
  for (int y = -n; y <= n; y++) {
    for (int x = -n; x <= n; x++) {
      gram(0, 0) += g[y] * g[x];
      gram(1, 1) += g[y] * g[x] * x * x;
      gram(3, 3) += g[y] * g[x] * x * x * x * x;
      gram(5, 5) += g[y] * g[x] * x * x * y * y;
    }
  }
  gram(2, 2) = gram(0, 3) = gram(0, 4) = gram(3, 0) = gram(4, 0) = gram(1, 1);
  gram(4, 4) = gram(3, 3);
  gram(3, 4) = gram(4, 3) = gram(5, 5);
  const cv::Mat_<double> inv = gram.inv(cv::DECOMP_CHOLESKY);
  k.ig11 = inv(1, 1);
  k.ig03 = inv(0, 3);
  k.ig33 = inv(3, 3);
  k.ig55 = inv(5, 5);
  for (int x = 0; x <= n; x++) {
    k.g[x] = g[x];
    k.xg[x] = static_cast<float>(x * g[x]);
    k.xxg[x] = static_cast<float>(x * x * g[x]);
  }
  return k;
}

const poly_kernel& our_poly_kernel() {
  static const poly_kernel k = make_poly_kernel(ours.poly_n, ours.poly_sigma);
  return k;
}

// The levels above the finest that OpenCV's loop uses for `size`.
int top_level(cv::Size size) {
  int k = 0;
  double scale = 1;
  for (; k < ours.levels; k++) {
    scale *= ours.pyr_scale;
    if (size.width * scale < min_level_px || size.height * scale < min_level_px)
      break;
  }
  return k;
}

double level_scale(int k) {
  double scale = 1;
  for (int i = 0; i < k; i++) scale *= ours.pyr_scale;
  return scale;
}

cv::Size level_size(cv::Size size, int k) {
  const double scale = level_scale(k);
  return cv::Size(cvRound(size.width * scale), cvRound(size.height * scale));
}

// Makes `v` hold at least n elements, keeping its memory when it does.
template <typename T>
void grow(std::vector<T>& v, std::size_t n) {
  if (v.size() < n) v.resize(n);
}

// Our own flow's frames: the same size, levels on both sides, made by the
// same loops.
bool own_pair(const flow_frame& prev, const flow_frame& next) {
  return !prev.levels.empty() && prev.levels.size() == next.levels.size() &&
         prev.gray.size() == next.gray.size() && prev.kernels != nullptr &&
         prev.kernels == next.kernels;
}

// A level's planes laid out as five floats a pixel in `pixels`.
const float* as_pixels(const flow_level& l, std::vector<float>& pixels) {
  const std::size_t n = static_cast<std::size_t>(l.width) * l.height;
  grow(pixels, 5 * n + 8);
  interleave_planes_avx2(l.r.data() + l.first, n, pixels.data());
  return pixels.data();
}

// The rows of M that a solve is reading, made as it reaches them from the
// field it is about to replace and kept in a ring of slots: the solve
// reads from block_size / 2 + 1 rows above its own to block_size / 2
// below, and each row it makes is made from the field's same row, which
// the solve has not reached yet.
constexpr int ring_slots = 2 * (ours.winsize / 2) + 2;

struct matrix_rows {
  const flow_kernels* run;
  bool narrow;  // the AVX2 loops, on r0 and r1 as five floats a pixel
  const float* r0;
  const float* r1;
  const float* r1_pixels;
  const float* flow_x;
  const float* flow_y;
  int width, height;
  float* ring;   // ring_slots slots of five channels' rows
  int made = 0;  // the rows made so far, from the top
};

void ring_rows(const m_rows& self, int y, const float* channels[5]) {
  const auto& r = *static_cast<const matrix_rows*>(self.context);
  float* slot = r.ring + static_cast<std::size_t>(y % ring_slots) * 5 * r.width;
  for (int c = 0; c < 5; ++c) channels[c] = slot + c * r.width;
}

void make_rows(const m_rows& self, int y) {
  auto& r = *static_cast<matrix_rows*>(self.context);
  for (; r.made <= y; ++r.made) {
    float* slot =
        r.ring + static_cast<std::size_t>(r.made % ring_slots) * 5 * r.width;
    float* const out[5] = {slot, slot + r.width, slot + 2 * r.width,
                           slot + 3 * r.width, slot + 4 * r.width};
    if (r.narrow) {
      update_matrices_avx2(r.r0, r.r1, r.flow_x, r.flow_y, r.width, r.height,
                           r.made, r.made + 1, out);
    } else {
      r.run->update_matrices(r.r0, r.r1, r.r1_pixels, r.flow_x, r.flow_y,
                             r.width, r.height, r.made, r.made + 1, out);
    }
  }
}

}  // namespace

flow_frame make_flow_frame(const cv::Mat& gray) {
  flow_frame f;
  f.gray = gray;
  if (!the_kernel_choice().own_flow || gray.type() != CV_8UC1 || gray.empty())
    return f;
  const poly_kernel& kernel = our_poly_kernel();
  const flow_kernels& run = running_flow_kernels();
  f.kernels = &run;
  const int top = top_level(gray.size());
  f.levels.resize(top + 1);
  // The thread's own images, kept from frame to frame.
  thread_local cv::Mat converted, fimg, image;
  thread_local std::vector<float> scratch;
  gray.convertTo(converted, CV_32F);
  for (int k = 0; k <= top; ++k) {
    // Each level from the full image, blurred for its own scale and
    // resized, as OpenCV does it (there in place, on a copy: the filter
    // reads the rows it needs before it writes, so the blur is the same).
    const double sigma = (1. / level_scale(k) - 1) * 0.5;
    const int smooth_sz = std::max(cvRound(sigma * 5) | 1, 3);
    const cv::Size size = level_size(gray.size(), k);
    cv::GaussianBlur(converted, fimg, cv::Size(smooth_sz, smooth_sz), sigma,
                     sigma);
    // At the image's own size OpenCV's resize is a copy: the blurred image
    // serves as it is.
    const cv::Mat* level_image = &fimg;
    if (size != fimg.size()) {
      cv::resize(fimg, image, size, cv::INTER_LINEAR);
      level_image = &image;
    }
    CV_Assert(level_image->isContinuous() && level_image->type() == CV_32FC1);
    flow_level& l = f.levels[k];
    l.width = size.width;
    l.height = size.height;
    // The expansion writes every pixel's five floats; only the room around
    // them is set here.
    const std::size_t floats = 5 * static_cast<std::size_t>(size.area());
    l.first = planes_lead;
    l.r.resize(l.first + floats + size.width + planes_tail);
    std::fill(l.r.begin(), l.r.begin() + static_cast<std::ptrdiff_t>(l.first),
              0.f);
    std::fill(l.r.begin() + static_cast<std::ptrdiff_t>(l.first + floats),
              l.r.end(), 0.f);
    grow(scratch, 3 * static_cast<std::size_t>(size.width + 2 * kernel.n));
    run.poly_expand(level_image->ptr<float>(), size.width, size.height, kernel,
                    l.r.data() + l.first, scratch.data());
  }
  return f;
}

cv::Mat motion_field(const flow_frame& prev, const flow_frame& next) {
  if (!own_pair(prev, next)) return opencv_farneback_flow(prev.gray, next.gray);
  const int top = static_cast<int>(prev.levels.size()) - 1;
  const std::size_t most = static_cast<std::size_t>(prev.gray.total());
  // The thread's own planes, kept from pair to pair: every one is written
  // whole at each level before it is read.
  thread_local std::vector<float> flow_x, flow_y, ring, pixels0, pixels1;
  thread_local std::vector<double> scratch;
  grow(flow_x, most);
  grow(flow_y, most);
  grow(ring, 5 * static_cast<std::size_t>(ring_slots) * prev.gray.cols);
  grow(scratch,
       10 * static_cast<std::size_t>(prev.gray.cols + ours.winsize + 2));
  cv::Mat field;  // the level above's, interleaved as OpenCV keeps it
  for (int k = top; k >= 0; --k) {
    const flow_level& l0 = prev.levels[k];
    const flow_level& l1 = next.levels[k];
    const int w = l0.width, h = l0.height;
    const std::size_t n = static_cast<std::size_t>(w) * h;
    if (field.empty()) {
      std::fill(flow_x.begin(), flow_x.begin() + n, 0.f);
      std::fill(flow_y.begin(), flow_y.begin() + n, 0.f);
    } else {
      cv::Mat up;
      cv::resize(field, up, cv::Size(w, h), 0, 0, cv::INTER_LINEAR);
      up *= 1. / ours.pyr_scale;
      for (int y = 0; y < h; ++y) {
        const float* row = up.ptr<float>(y);
        for (int x = 0; x < w; ++x) {
          flow_x[static_cast<std::size_t>(y) * w + x] = row[2 * x];
          flow_y[static_cast<std::size_t>(y) * w + x] = row[2 * x + 1];
        }
      }
    }
    const flow_kernels& run = *prev.kernels;
    const float* r1_pixels = as_pixels(l1, pixels1);
    // Too narrow for the planes' loops: the AVX2 ones, on pixels.
    const bool narrow = w < planes_min_width || h < 2;
    matrix_rows rows;
    rows.run = &run;
    rows.narrow = narrow;
    rows.r0 = narrow ? as_pixels(l0, pixels0) : l0.r.data() + l0.first;
    rows.r1 = narrow ? r1_pixels : l1.r.data() + l1.first;
    rows.r1_pixels = r1_pixels;
    rows.flow_x = flow_x.data();
    rows.flow_y = flow_y.data();
    rows.width = w;
    rows.height = h;
    rows.ring = ring.data();
    const m_rows source{make_rows, ring_rows, &rows};
    for (int i = 0; i < ours.iterations; ++i) {
      // Each pass makes M anew from the field that it then solves.
      rows.made = 0;
      run.solve_flow(source, w, h, ours.winsize, scratch.data(), flow_x.data(),
                     flow_y.data());
    }
    field.create(h, w, CV_32FC2);
    for (int y = 0; y < h; ++y) {
      float* row = field.ptr<float>(y);
      for (int x = 0; x < w; ++x) {
        row[2 * x] = flow_x[static_cast<std::size_t>(y) * w + x];
        row[2 * x + 1] = flow_y[static_cast<std::size_t>(y) * w + x];
      }
    }
  }
  return field;
}

cv::Mat farneback_flow(const cv::Mat& prev_gray, const cv::Mat& gray,
                       const farneback_params& p) {
  if (p != ours) return opencv_farneback_flow(prev_gray, gray, p);
  return motion_field(make_flow_frame(prev_gray), make_flow_frame(gray));
}

cv::Mat opencv_farneback_flow(const cv::Mat& prev_gray, const cv::Mat& gray,
                              const farneback_params& p) {
  // A field of its own per pair.
  return opencv().farneback(prev_gray, gray, p.pyr_scale, p.levels, p.winsize,
                            p.iterations, p.poly_n, p.poly_sigma, p.flags);
}
