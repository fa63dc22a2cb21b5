#ifndef CLIPCULL_READ_GRAY_PLANES_H_
#define CLIPCULL_READ_GRAY_PLANES_H_

#include <cstdint>
#include <opencv2/core.hpp>

#include "read/direct_decode.h"

// The fixed-point factors of swscale's same-size converter from 8-bit
// 4:2:0 to BGR24, as it sets them for the capture's scaler: BT.601, the
// range the frame's format says, no brightness, contrast or saturation.
struct yuv_factors {
  std::int16_t y_offset, y_coeff, ub_coeff, ug_coeff, vg_coeff, vr_coeff;
};
yuv_factors yuv_factors_for(bool full_range);

// Grey of `n` pixels of one 4:2:0 row, `u` and `v` one sample for every
// two pixels: each pixel as that converter makes it BGR (16-bit fixed
// point, saturating sums) and cv::cvtColor then makes it grey (BT.601 in
// 15-bit fixed point). The scalar loop and the AVX2 one give the same.
void gray_row_scalar(const std::uint8_t* y, const std::uint8_t* u,
                     const std::uint8_t* v, int n, const yuv_factors& k,
                     std::uint8_t* out);
void gray_row_avx2(const std::uint8_t* y, const std::uint8_t* u,
                   const std::uint8_t* v, int n, const yuv_factors& k,
                   std::uint8_t* out);

// The grey of the middle two pixels of each block of four columns of a
// 4:2:0 row four times the working width, in order: two bytes for each
// working column, each pixel with a chroma sample of its own.
void gray_pairs_avx2(const std::uint8_t* y, const std::uint8_t* u,
                     const std::uint8_t* v, const yuv_factors& k,
                     std::uint8_t* out);

// Whether gray_row gives, for every luma and chroma triple, what this
// process's swscale and cvtColor make of it: found once per range by
// converting a picture that holds every triple.
bool gray_row_matches_converter(bool full_range);

// The working-size grey image of a decoded frame, straight from its
// planes: byte for byte reduce_frame_fast of its BGR conversion, made from
// the two rows and two columns the stretch averages of every block
// instead of BGR rows. Empty where the frame is not one it makes: a
// format other than 8-bit 4:2:0, a size other than an even multiple of
// at least 4 of the working size each way, a CPU without AVX2, a converter
// that does not match, or a geometry whose first frame came out otherwise.
cv::Mat gray_from_planes(const decoded_frame& f);

#endif  // CLIPCULL_READ_GRAY_PLANES_H_
