#include "read/bgr_convert.h"

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

bgr_buffer::~bgr_buffer() { av_frame_free(&frame_); }

bgr_buffer::bgr_buffer(bgr_buffer&& other) noexcept
    : frame_(std::exchange(other.frame_, nullptr)) {}

bgr_buffer& bgr_buffer::operator=(bgr_buffer&& other) noexcept {
  std::swap(frame_, other.frame_);
  return *this;
}

bgr_converter::~bgr_converter() {
  sws_freeContext(sws_);
  sws_freeContext(view_sws_);
}

void bgr_converter::set_up(const bgr_geometry& g) {
  if (sws_ && same_geometry(g, geometry_)) return;
  // The scaler the capture makes at its first frame: coded size to coded
  // size, the frame's format to BGR24, bicubic, no filters.
  sws_ = sws_getCachedContext(sws_, g.coded_width, g.coded_height,
                              static_cast<AVPixelFormat>(g.format),
                              g.coded_width, g.coded_height, AV_PIX_FMT_BGR24,
                              SWS_BICUBIC, nullptr, nullptr, nullptr);
  if (!sws_) throw std::runtime_error("Nao foi possivel converter o frame");
  geometry_ = g;
  rows_alone_ = rows_alone::untried;
}

void bgr_converter::make_buffer(const bgr_geometry& g, bgr_buffer& into) {
  AVFrame*& out = into.frame_;
  if (out && out->width == g.coded_width && out->height == g.coded_height)
    return;
  av_frame_free(&out);
  out = av_frame_alloc();
  if (!out) throw std::bad_alloc();
  out->format = AV_PIX_FMT_BGR24;
  out->width = g.coded_width;
  out->height = g.coded_height;
  if (av_frame_get_buffer(out, 32) != 0) {
    av_frame_free(&out);
    throw std::bad_alloc();
  }
}

namespace {

cv::Mat declared_part(const bgr_geometry& g, const AVFrame* out) {
  return cv::Mat(g.height, g.width, CV_8UC3, out->data[0],
                 static_cast<std::size_t>(out->linesize[0]));
}

}  // namespace

cv::Mat bgr_converter::convert(const decoded_frame& f, bgr_buffer& into) {
  const bgr_geometry& g = f.geometry;
  set_up(g);
  make_buffer(g, into);
  AVFrame* out = into.frame_;
  sws_scale(sws_, f.frame->data, f.frame->linesize, 0, g.coded_height,
            out->data, out->linesize);
  return declared_part(g, out);
}

namespace {

// The rows of each of `count` views of every `every`-th row of a picture
// `height` rows high, from `first` on: one figure for them all, or 0.
int view_rows(int height, int first, int count, int every) {
  const int rows = (height - first + every - 1) / every;
  for (int i = 1; i < count; ++i)
    if ((height - first - i + every - 1) / every != rows) return 0;
  return rows;
}

}  // namespace

bool bgr_converter::scale_rows(const decoded_frame& f, bgr_buffer& into,
                               int first, int count, int every) {
  if (first % 2 == 0 && count % 2 == 0)
    return scale_pairs(f, into, first, count, every);
  return scale_views(f, into, first, count, every);
}

bool bgr_converter::scale_pairs(const decoded_frame& f, bgr_buffer& into,
                                int first, int count, int every) {
  // The whole picture goes in and the rows come out as slices of the
  // output, each converted as the whole conversion converts it: swscale's
  // same-size converter from 4:2:0 turns each pair of rows into BGR from
  // those rows and their chroma row alone.
  if (sws_frame_start(sws_, into.frame_, f.frame.get()) < 0) return false;
  int ok =
      sws_send_slice(sws_, 0, static_cast<unsigned>(f.geometry.coded_height));
  for (int y = first; ok >= 0 && y < f.geometry.height; y += every) {
    const int h = std::min(count, f.geometry.height - y);
    ok = sws_receive_slice(sws_, static_cast<unsigned>(y),
                           static_cast<unsigned>(h));
  }
  sws_frame_end(sws_);
  return ok >= 0;
}

bool bgr_converter::scale_views(const decoded_frame& f, bgr_buffer& into,
                                int first, int count, int every) {
  // Rows that split a chroma pair: each of the `count` rows, with the rows
  // every `every` after it, is seen as a 4:2:2 picture of its own, each
  // luma row beside its chroma row, and converted by the same-size
  // converter that turns 4:2:0 into BGR one row at a time, from the row
  // and its chroma row alone, for 4:2:2 as for 4:2:0.
  const bgr_geometry& g = f.geometry;
  const int rows = view_rows(g.height, first, count, every);
  const AVFrame* in = f.frame.get();
  AVFrame* out = into.frame_;
  // The converter works in blocks of eight pixels: the last may pass the
  // row's end, which must stay within the row.
  if (rows == 0 || rows % 2 != 0 ||
      (g.coded_width + 7) / 8 * 8 * 3 > out->linesize[0])
    return false;
  const AVPixelFormat format = g.format == AV_PIX_FMT_YUVJ420P
                                   ? AV_PIX_FMT_YUVJ422P
                                   : AV_PIX_FMT_YUV422P;
  view_sws_ = sws_getCachedContext(view_sws_, g.coded_width, rows, format,
                                   g.coded_width, rows, AV_PIX_FMT_BGR24,
                                   SWS_BICUBIC, nullptr, nullptr, nullptr);
  if (!view_sws_) return false;
  for (int i = 0; i < count; ++i) {
    const int y = first + i;
    const std::uint8_t* const src[3] = {
        in->data[0] + static_cast<std::ptrdiff_t>(y) * in->linesize[0],
        in->data[1] + static_cast<std::ptrdiff_t>(y / 2) * in->linesize[1],
        in->data[2] + static_cast<std::ptrdiff_t>(y / 2) * in->linesize[2]};
    const int src_stride[3] = {every * in->linesize[0],
                               every / 2 * in->linesize[1],
                               every / 2 * in->linesize[2]};
    std::uint8_t* const dst[1] = {
        out->data[0] + static_cast<std::ptrdiff_t>(y) * out->linesize[0]};
    const int dst_stride[1] = {every * out->linesize[0]};
    if (sws_scale(view_sws_, src, src_stride, 0, rows, dst, dst_stride) !=
        rows)
      return false;
  }
  return true;
}

cv::Mat bgr_converter::convert_rows(const decoded_frame& f, bgr_buffer& into,
                                    int first, int count, int every) {
  const bgr_geometry& g = f.geometry;
  const bool four_two_zero =
      g.format == AV_PIX_FMT_YUV420P || g.format == AV_PIX_FMT_YUVJ420P;
  // Rows of 4:2:0 in whole chroma pairs, or every `every` rows with an
  // even `every`, so that each row's chroma row is as far on as the row.
  if (!four_two_zero || g.coded_height % 2 != 0 || g.height % 2 != 0 ||
      first < 0 || count <= 0 || every < count || every % 2 != 0)
    return {};
  set_up(g);
  if (rows_alone_ == rows_alone::differ) return {};
  make_buffer(g, into);
  if (rows_alone_ == rows_alone::untried) {
    // Tried on this frame: the rows alone into a buffer of their own, the
    // whole frame into `into`, which the caller then has whole. Slices the
    // scaler refuses count as rows that differ.
    bgr_buffer alone;
    make_buffer(g, alone);
    const bool sliced = scale_rows(f, alone, first, count, every);
    const cv::Mat whole = convert(f, into);
    const cv::Mat rows = declared_part(g, alone.frame_);
    rows_alone_ = sliced ? rows_alone::exact : rows_alone::differ;
    for (int y = first; y < g.height && rows_alone_ == rows_alone::exact;
         y += every)
      for (int i = y; i < std::min(g.height, y + count); ++i)
        if (std::memcmp(whole.ptr(i), rows.ptr(i), whole.cols * 3) != 0) {
          rows_alone_ = rows_alone::differ;
          break;
        }
    return whole;
  }
  if (!scale_rows(f, into, first, count, every)) {
    rows_alone_ = rows_alone::differ;
    return {};
  }
  return declared_part(g, into.frame_);
}
