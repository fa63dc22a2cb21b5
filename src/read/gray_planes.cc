#include "read/gray_planes.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <algorithm>
#include <cstring>
#include <mutex>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "base/mutex.h"
#include "flow/kernel_choice.h"
#include "read/bgr_convert.h"
#include "read/engine_context.h"
#include "read/reduce_frame.h"
#include "model/clip_measures.h"

namespace {

// swscale's rounding of a factor to 16 bits, from 16.16 fixed point.
std::int16_t round_to_int16(std::int64_t f) {
  const int r = static_cast<int>((f + (1 << 15)) >> 16);
  return static_cast<std::int16_t>(std::clamp(r, -0x7FFF, 0x7FFF));
}

// Saturating 16-bit arithmetic as the converter's paddsw and pmulhw do it.
inline int sat16(int x) { return std::clamp(x, -32768, 32767); }
inline int mulhi(int a, int b) { return (a * b) >> 16; }

}  // namespace

yuv_factors yuv_factors_for(bool full_range) {
  // BT.601's inverse matrix, swscale's default.
  std::int64_t crv = 104597, cbu = 132201, cgu = -25675, cgv = -53279;
  std::int64_t cy = 1 << 16, oy = 0;
  if (!full_range) {
    cy = (cy * 255) / 219;
    oy = 16 << 16;
  } else {
    crv = (crv * 224) / 255;
    cbu = (cbu * 224) / 255;
    cgu = (cgu * 224) / 255;
    cgv = (cgv * 224) / 255;
  }
  // Contrast and saturation 1 in 16.16: the products leave them as they are,
  // with the converter's own shifts.
  const std::int64_t one = 1 << 16;
  cy = (cy * one) >> 16;
  crv = (crv * one * one) >> 32;
  cbu = (cbu * one * one) >> 32;
  cgu = (cgu * one * one) >> 32;
  cgv = (cgv * one * one) >> 32;
  return {round_to_int16(oy * (1 << 3)),   round_to_int16(cy * (1 << 13)),
          round_to_int16(cbu * (1 << 13)), round_to_int16(cgu * (1 << 13)),
          round_to_int16(cgv * (1 << 13)), round_to_int16(crv * (1 << 13))};
}

void gray_row_scalar(const std::uint8_t* y, const std::uint8_t* u,
                     const std::uint8_t* v, int n, const yuv_factors& k,
                     std::uint8_t* out) {
  for (int x = 0; x < n; ++x) {
    // U and V less 128, both scaled by 8; Y less its offset, wrapping.
    const int cu = sat16((u[x >> 1] << 3) - 1024);
    const int cv = sat16((v[x >> 1] << 3) - 1024);
    const int cl = static_cast<std::int16_t>((y[x] << 3) - k.y_offset);
    const int l = mulhi(cl, k.y_coeff);
    const int g = sat16(mulhi(cu, k.ug_coeff) + mulhi(cv, k.vg_coeff));
    const int b8 = std::clamp(sat16(l + mulhi(cu, k.ub_coeff)), 0, 255);
    const int g8 = std::clamp(sat16(l + g), 0, 255);
    const int r8 = std::clamp(sat16(l + mulhi(cv, k.vr_coeff)), 0, 255);
    out[x] = static_cast<std::uint8_t>(
        (b8 * 3735 + g8 * 19235 + r8 * 9798 + (1 << 14)) >> 15);
  }
}

namespace {

// A 4:2:0 picture holding every luma and chroma triple, made a strip of
// calibration_rows at a time: chroma sample b of the whole picture (row by
// row) is the pair b / 64, U its low byte and V its high one, and its 2x2
// luma block holds 4 * (b % 64) and the three values after.
constexpr int calibration_width = 4096;
constexpr int calibration_rows = 64;
constexpr int calibration_strips =
    256 * 256 * 256 / (calibration_width * calibration_rows);

void fill_calibration(AVFrame* f, int strip) {
  const int chroma_width = calibration_width / 2;
  for (int cy = 0; cy < calibration_rows / 2; ++cy) {
    const long long row =
        static_cast<long long>(strip) * (calibration_rows / 2) + cy;
    std::uint8_t* u = f->data[1] + cy * f->linesize[1];
    std::uint8_t* v = f->data[2] + cy * f->linesize[2];
    std::uint8_t* y0 = f->data[0] + 2 * cy * f->linesize[0];
    std::uint8_t* y1 = y0 + f->linesize[0];
    for (int cx = 0; cx < chroma_width; ++cx) {
      const long long b = row * chroma_width + cx;
      const int pair = static_cast<int>(b >> 6);
      const int base = 4 * static_cast<int>(b & 63);
      u[cx] = static_cast<std::uint8_t>(pair & 255);
      v[cx] = static_cast<std::uint8_t>(pair >> 8);
      y0[2 * cx] = static_cast<std::uint8_t>(base);
      y0[2 * cx + 1] = static_cast<std::uint8_t>(base + 1);
      y1[2 * cx] = static_cast<std::uint8_t>(base + 2);
      y1[2 * cx + 1] = static_cast<std::uint8_t>(base + 3);
    }
  }
}

bool check_converter(bool full_range) {
  av_frame_ptr frame(av_frame_alloc());
  if (!frame) return false;
  frame->format = full_range ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P;
  frame->width = calibration_width;
  frame->height = calibration_rows;
  if (av_frame_get_buffer(frame.get(), 32) != 0) return false;
  decoded_frame f;
  f.geometry = {calibration_width, calibration_rows, frame->format,
                calibration_width, calibration_rows};
  f.frame = std::move(frame);
  const yuv_factors k = yuv_factors_for(full_range);
  bgr_converter convert;
  bgr_buffer buffer;
  cv::Mat gray;
  std::vector<std::uint8_t> ours(calibration_width);
  for (int strip = 0; strip < calibration_strips; ++strip) {
    fill_calibration(f.frame.get(), strip);
    cv::cvtColor(convert.convert(f, buffer), gray, cv::COLOR_BGR2GRAY);
    const AVFrame* p = f.frame.get();
    for (int r = 0; r < calibration_rows; ++r) {
      gray_row_avx2(p->data[0] + r * p->linesize[0],
                    p->data[1] + (r >> 1) * p->linesize[1],
                    p->data[2] + (r >> 1) * p->linesize[2], calibration_width,
                    k, ours.data());
      if (std::memcmp(ours.data(), gray.ptr(r), ours.size()) != 0) return false;
    }
  }
  return true;
}

// The image from the planes alone, for a frame whose geometry allows it.
cv::Mat from_planes(const AVFrame* p, const bgr_geometry& g, bool full_range) {
  const int sx = g.width / working_width, sy = g.height / working_height;
  const yuv_factors k = yuv_factors_for(full_range);
  cv::Mat small(working_height, working_width, CV_8UC1);
  // The stretch weighs rows s*k + s/2 - 1 and the one after a half each,
  // and the same columns: each working pixel is the rounded mean of four.
  thread_local std::vector<std::uint8_t> rows;
  rows.resize(2 * static_cast<std::size_t>(g.width));
  std::uint8_t* const two[2] = {rows.data(), rows.data() + g.width};
  // At four times the working width only the pixels read are made, each
  // pair side by side; otherwise whole rows.
  const int first = sx == 4 ? 0 : sx / 2 - 1;
  const int step = sx == 4 ? 2 : sx;
  for (int dy = 0; dy < working_height; ++dy) {
    for (int i = 0; i < 2; ++i) {
      const int r = sy * dy + sy / 2 - 1 + i;
      const std::uint8_t* y = p->data[0] + r * p->linesize[0];
      const std::uint8_t* u = p->data[1] + (r >> 1) * p->linesize[1];
      const std::uint8_t* v = p->data[2] + (r >> 1) * p->linesize[2];
      if (sx == 4)
        gray_pairs_avx2(y, u, v, k, two[i]);
      else
        gray_row_avx2(y, u, v, g.width, k, two[i]);
    }
    const std::uint8_t* top = two[0];
    const std::uint8_t* bottom = two[1];
    std::uint8_t* out = small.ptr(dy);
    for (int dx = 0, c = first; dx < working_width; ++dx, c += step)
      out[dx] = static_cast<std::uint8_t>(
          (top[c] + top[c + 1] + bottom[c] + bottom[c + 1] + 2) >> 2);
  }
  return small;
}

}  // namespace

bool gray_row_matches_converter(bool full_range) {
  static std::once_flag once[2];
  static bool matches[2];
  const int i = full_range ? 1 : 0;
  std::call_once(once[i], [&] {
    matches[i] =
        the_kernel_choice().avx2_gray_rows && check_converter(full_range);
  });
  return matches[i];
}

cv::Mat gray_from_planes(const decoded_frame& f) {
  const AVFrame* p = f.frame.get();
  const bgr_geometry& g = f.geometry;
  if (!p || !the_kernel_choice().avx2_gray_rows || p->format != g.format)
    return {};
  const bool full_range = g.format == AV_PIX_FMT_YUVJ420P;
  if (g.format != AV_PIX_FMT_YUV420P && !full_range) return {};
  const int sx = g.width / working_width, sy = g.height / working_height;
  // The converter works in blocks of eight pixels over the coded size,
  // and only on an even number of rows; a frame twice the working size
  // would be an area average.
  if (g.width != sx * working_width || g.height != sy * working_height ||
      sx < 4 || sy < 4 || sx % 2 != 0 || sy % 2 != 0 ||
      g.coded_width % 8 != 0 || g.coded_height % 2 != 0 ||
      g.width > g.coded_width || g.height > g.coded_height)
    return {};
  if (!gray_row_matches_converter(full_range)) return {};
  geometry_trials& tried = the_engine_context().geometries;
  {
    mutex_lock lock(tried.mu);
    for (const geometry_trial& t : tried.trials)
      if (same_geometry(t.g, g))
        return t.same ? from_planes(p, g, full_range) : cv::Mat();
  }
  // The first frame of a geometry both ways: any byte that differs, and
  // its frames take the BGR path.
  cv::Mat small = from_planes(p, g, full_range);
  bgr_converter convert;
  bgr_buffer buffer;
  cv::Mat full_gray;
  const cv::Mat want = reduce_frame(convert.convert(f, buffer), full_gray);
  const bool same =
      want.size() == small.size() && cv::countNonZero(want != small) == 0;
  mutex_lock lock(tried.mu);
  tried.trials.push_back({g, same});
  return same ? small : cv::Mat();
}
