#ifndef CLIPCULL_READ_BGR_CONVERT_H_
#define CLIPCULL_READ_BGR_CONVERT_H_

#include <opencv2/core.hpp>

#include "read/direct_decode.h"

struct SwsContext;

// A BGR image laid out as the capture's conversion buffer: the whole coded
// picture, rows aligned to 32 bytes. Reused from frame to frame while the
// geometry stays.
class bgr_buffer {
 public:
  bgr_buffer() = default;
  ~bgr_buffer();
  bgr_buffer(const bgr_buffer&) = delete;
  bgr_buffer& operator=(const bgr_buffer&) = delete;
  bgr_buffer(bgr_buffer&& other) noexcept;
  bgr_buffer& operator=(bgr_buffer&& other) noexcept;

 private:
  friend class bgr_converter;
  AVFrame* frame_ = nullptr;
};

// Converts decoded frames to BGR exactly as the capture's read does: the
// whole coded picture through swscale's bicubic converter into a buffer of
// the capture's layout, of which the read returns the declared size. A
// converter is used by one thread at a time; converters on different
// threads share nothing, nor do the buffers they convert into.
class bgr_converter {
 public:
  bgr_converter() = default;
  ~bgr_converter();
  bgr_converter(const bgr_converter&) = delete;
  bgr_converter& operator=(const bgr_converter&) = delete;

  // The frame as an 8-bit, 3-channel BGR image of geometry.width x height.
  // It views `into`: valid while `into` lives and is not converted into
  // again. Throws when the conversion cannot be set up.
  cv::Mat convert(const decoded_frame& f, bgr_buffer& into);

  // The same image with only some rows converted: `count` rows from
  // `first`, and again every `every` rows after, within the image; its
  // other rows hold what `into` held. Empty, converting nothing, where those
  // rows could come out otherwise than `convert` gives them: a format other
  // than 8-bit 4:2:0, an odd `every`, rows the scaler cannot take apart, or
  // a converter whose rows, tried once per geometry against a whole
  // conversion, did not match. The conversion is then the caller's to make
  // whole.
  cv::Mat convert_rows(const decoded_frame& f, bgr_buffer& into, int first,
                       int count, int every);

 private:
  // Sets up the scaler for the frame's geometry where it changed.
  void set_up(const bgr_geometry& g);
  static void make_buffer(const bgr_geometry& g, bgr_buffer& into);
  // The rows convert_rows names into `into`: in whole chroma pairs as
  // slices of the whole conversion, or else as pictures of their own;
  // false where swscale refuses them.
  bool scale_rows(const decoded_frame& f, bgr_buffer& into, int first,
                  int count, int every);
  bool scale_pairs(const decoded_frame& f, bgr_buffer& into, int first,
                   int count, int every);
  bool scale_views(const decoded_frame& f, bgr_buffer& into, int first,
                   int count, int every);

  SwsContext* sws_ = nullptr;
  SwsContext* view_sws_ = nullptr;  // scale_views' 4:2:2 scaler
  bgr_geometry geometry_;
  // Whether rows converted alone match the whole conversion's, for the
  // scaler's geometry: not known until tried.
  enum class rows_alone : unsigned char { untried, exact, differ };
  rows_alone rows_alone_ = rows_alone::untried;
};

#endif  // CLIPCULL_READ_BGR_CONVERT_H_
