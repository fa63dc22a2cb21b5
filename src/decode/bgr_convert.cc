/*
 * Converts decoded frames to BGR24 and hands them out as cv::Mat headers over the converted
 * pixels, without a copy. The converter keeps its scaler from call to call, while the caller's
 * bgr_buffer owns the pixels and is reused as long as the coded size stays the same. A returned
 * Mat is therefore valid only until its buffer is converted into again or destroyed.
 */
#include "decode/bgr_convert.h"

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <new>
#include <stdexcept>
#include <utility>

namespace {

bool same_geometry(const bgr_geometry& a, const bgr_geometry& b) {
  return a.coded_width == b.coded_width && a.coded_height == b.coded_height &&
         a.format == b.format && a.width == b.width && a.height == b.height;
}

}  // namespace

bgr_buffer::~bgr_buffer() { av_frame_free(&frame_); }

bgr_buffer::bgr_buffer(bgr_buffer&& other) noexcept
    : frame_(std::exchange(other.frame_, nullptr)) {}

bgr_buffer& bgr_buffer::operator=(bgr_buffer&& other) noexcept {
  // The old frame passes to `other` and is freed with it.
  std::swap(frame_, other.frame_);
  return *this;
}

bgr_converter::~bgr_converter() { sws_freeContext(sws_); }

cv::Mat bgr_converter::convert(const decoded_frame& f, bgr_buffer& into) {
  const bgr_geometry& g = f.geometry;
  if (!sws_ || !same_geometry(g, geometry_)) {
    // The scaler the capture makes at its first frame: coded size to coded
    // size, the frame's format to BGR24, bicubic, no filters.
    sws_ = sws_getCachedContext(sws_, g.coded_width, g.coded_height,
                                static_cast<AVPixelFormat>(g.format),
                                g.coded_width, g.coded_height, AV_PIX_FMT_BGR24,
                                SWS_BICUBIC, nullptr, nullptr, nullptr);
    // The old context is already gone here; the null sws_ makes the next call try again.
    if (!sws_) throw std::runtime_error("Nao foi possivel converter o frame");
    geometry_ = g;
  }
  AVFrame*& out = into.frame_;
  if (!out || out->width != g.coded_width || out->height != g.coded_height) {
    av_frame_free(&out);
    out = av_frame_alloc();
    if (!out) throw std::bad_alloc();
    out->format = AV_PIX_FMT_BGR24;
    out->width = g.coded_width;
    out->height = g.coded_height;
    if (av_frame_get_buffer(out, 32) != 0) {
      // Resets the pointer to null, so a later call cannot reuse a frame without pixels.
      av_frame_free(&out);
      throw std::bad_alloc();
    }
  }
  sws_scale(sws_, f.frame->data, f.frame->linesize, 0, g.coded_height,
            out->data, out->linesize);
  // Crops to the visible size from the top left: of 1088 coded rows with height 1080, the last 8
  // are left out. Rows may be padded, so the step is linesize, not width * 3.
  return cv::Mat(g.height, g.width, CV_8UC3, out->data[0],
                 static_cast<std::size_t>(out->linesize[0]));
}
