#ifndef CLIPCULL_FLOW_FLOW_SIMD_H_
#define CLIPCULL_FLOW_FLOW_SIMD_H_

// What the flow's AVX2 and AVX-512 files share, for those files alone: in
// an unnamed namespace, so that each file has its own copy, built with its
// own instructions, and the linker never takes one file's for the other's.

#include <immintrin.h>

namespace {

// The weights of the image border in the matrices, five pixels deep.
constexpr int border_px = 5;
constexpr float border_weight[border_px] = {0.14f, 0.14f, 0.4472f, 0.4472f,
                                            0.4472f};

// OpenCV's border weight of pixel (x, y) and whether it applies there.
inline float border_scale(int x, int y, int width, int height, bool& applies) {
  applies = static_cast<unsigned>(x - border_px) >=
                static_cast<unsigned>(width - border_px * 2) ||
            static_cast<unsigned>(y - border_px) >=
                static_cast<unsigned>(height - border_px * 2);
  return (x < border_px ? border_weight[x] : 1.f) *
         (x >= width - border_px ? border_weight[width - x - 1] : 1.f) *
         (y < border_px ? border_weight[y] : 1.f) *
         (y >= height - border_px ? border_weight[height - y - 1] : 1.f);
}

// Eight pixels' five channels, a vector each, into r as five floats a
// pixel.
inline void store_as_pixels(__m256 c0, __m256 c1, __m256 c2, __m256 c3,
                            __m256 c4, float* r) {
  // Back to five floats a pixel: each pixel's channels in the low lanes of
  // a vector of its own, stored in pixel order so that the three lanes a
  // store writes past its pixel fall where the next store (or, past the
  // eighth pixel, a later block, pixel or the room after the expansion)
  // writes again.
  const __m256 zero = _mm256_setzero_ps();
  const __m256 t0 = _mm256_unpacklo_ps(c0, c1), t1 = _mm256_unpackhi_ps(c0, c1);
  const __m256 t2 = _mm256_unpacklo_ps(c2, c3), t3 = _mm256_unpackhi_ps(c2, c3);
  const __m256 t4 = _mm256_unpacklo_ps(c4, zero),
               t5 = _mm256_unpackhi_ps(c4, zero);
  const __m256 u0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 u1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
  const __m256 u2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 u3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
  const __m256 u4 = _mm256_shuffle_ps(t4, zero, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 u5 = _mm256_shuffle_ps(t4, zero, _MM_SHUFFLE(3, 2, 3, 2));
  const __m256 u6 = _mm256_shuffle_ps(t5, zero, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 u7 = _mm256_shuffle_ps(t5, zero, _MM_SHUFFLE(3, 2, 3, 2));
  _mm256_storeu_ps(r, _mm256_permute2f128_ps(u0, u4, 0x20));
  _mm256_storeu_ps(r + 5, _mm256_permute2f128_ps(u1, u5, 0x20));
  _mm256_storeu_ps(r + 10, _mm256_permute2f128_ps(u2, u6, 0x20));
  _mm256_storeu_ps(r + 15, _mm256_permute2f128_ps(u3, u7, 0x20));
  _mm256_storeu_ps(r + 20, _mm256_permute2f128_ps(u0, u4, 0x31));
  _mm256_storeu_ps(r + 25, _mm256_permute2f128_ps(u1, u5, 0x31));
  _mm256_storeu_ps(r + 30, _mm256_permute2f128_ps(u2, u6, 0x31));
  _mm256_storeu_ps(r + 35, _mm256_permute2f128_ps(u3, u7, 0x31));
}

}  // namespace

#endif  // CLIPCULL_FLOW_FLOW_SIMD_H_
