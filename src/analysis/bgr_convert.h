#ifndef CLIPCULL_ANALYSIS_BGR_CONVERT_H_
#define CLIPCULL_ANALYSIS_BGR_CONVERT_H_

#include <opencv2/core.hpp>

#include "analysis/direct_decode.h"

struct AVFrame;
struct SwsContext;

// Converts decoded frames to BGR exactly as the capture's read does: the
// whole coded picture through swscale's bicubic converter into a buffer
// laid out as the capture's (rows aligned to 32 bytes), of which the read
// returns the declared size. Each converter has its own scaler and buffer,
// so converters on different threads never share anything; one converter
// is used by one thread at a time.
class bgr_converter {
 public:
  bgr_converter() = default;
  ~bgr_converter();
  bgr_converter(const bgr_converter&) = delete;
  bgr_converter& operator=(const bgr_converter&) = delete;

  // The frame as an 8-bit, 3-channel BGR image of geometry.width x height.
  // It views this converter's buffer: valid until the next call, and to be
  // cloned to keep. Throws when the conversion cannot be set up.
  cv::Mat convert(const decoded_frame& f);

 private:
  SwsContext* sws_ = nullptr;
  AVFrame* buffer_ = nullptr;
  bgr_geometry geometry_;
};

#endif  // CLIPCULL_ANALYSIS_BGR_CONVERT_H_
