/*
 * Turns decoded frames into BGR pictures, keeping one scaler and one output buffer from call to
 * call and setting them up again when a frame's geometry differs from the stored one.
 */
#include "analysis/bgr_convert.h"

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <stdexcept>

namespace {

bool same_geometry(const bgr_geometry& a, const bgr_geometry& b) {
  return a.coded_width == b.coded_width && a.coded_height == b.coded_height &&
         a.format == b.format && a.width == b.width && a.height == b.height;
}

}  // namespace

bgr_converter::~bgr_converter() {
  // Both calls accept null, so a converter that never converted anything is destroyed the same
  // way.
  sws_freeContext(sws_);
  av_frame_free(&buffer_);
}

cv::Mat bgr_converter::convert(const decoded_frame& f) {
  const bgr_geometry& g = f.geometry;
  if (!sws_ || !same_geometry(g, geometry_)) {
    // The same scaler the capture makes from its first frame: coded size to
    // coded size, the frame's format to BGR24, bicubic, no filters.
    sws_ = sws_getCachedContext(sws_, g.coded_width, g.coded_height,
                                static_cast<AVPixelFormat>(g.format),
                                g.coded_width, g.coded_height, AV_PIX_FMT_BGR24,
                                SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!sws_) throw std::runtime_error("Nao foi possivel converter o frame");
    av_frame_free(&buffer_);
    buffer_ = av_frame_alloc();
    if (!buffer_) throw std::bad_alloc();
    buffer_->format = AV_PIX_FMT_BGR24;
    buffer_->width = g.coded_width;
    buffer_->height = g.coded_height;
    if (av_frame_get_buffer(buffer_, 32) != 0) {
      av_frame_free(&buffer_);
      throw std::bad_alloc();
    }
    geometry_ = g;
  }
  sws_scale(sws_, f.frame->data, f.frame->linesize, 0, g.coded_height,
            buffer_->data, buffer_->linesize);
  // No pixels are copied: the view starts at the top-left of the coded picture, so 1920x1088 coded
  // with 1920x1080 declared leaves out the bottom 8 rows. The buffer's own row stride is passed
  // because rows can be longer than g.width * 3 bytes.
  return cv::Mat(g.height, g.width, CV_8UC3, buffer_->data[0],
                 static_cast<std::size_t>(buffer_->linesize[0]));
}
