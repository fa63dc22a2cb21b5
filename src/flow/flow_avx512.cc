// Built with AVX-512 (F, DQ) and, as flow_avx2.cc, without fusing a
// multiply and an add: -ffp-contract=off keeps the compiler from it, and
// every sum here is written as OpenCV's two roundings. Sixteen pixels a
// vector where the AVX2 loops do eight, lane by lane the same operations,
// on expansions kept as planes; images too narrow for sixteen are the
// AVX2 loops' (the flow picks them).

// GCC 12's AVX-512 header reads a variable of its own uninitialised on
// purpose, to make an undefined vector, and warns of it where it inlines.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "flow/flow_kernels.h"
#include "flow/flow_simd.h"

namespace {

// OpenCV's cvFloor of sixteen floats, as floor_like in flow_avx2.cc: a
// truncation, less one where it went up; out of int's range, INT_MIN.
inline __m512 floor_like(__m512 v, __m512i& i) {
  const __m512i t = _mm512_cvttps_epi32(v);
  const __mmask16 up = _mm512_cmp_ps_mask(_mm512_cvtepi32_ps(t), v, _CMP_GT_OQ);
  i = _mm512_mask_sub_epi32(t, up, t, _mm512_set1_epi32(1));
  return _mm512_cvtepi32_ps(i);
}

// OpenCV's border weights of sixteen pixels from (x, y), and a mask of the
// lanes they apply to.
inline void border_scales(int x, int y, int width, int height, __m512& scale,
                          __mmask16& applies) {
  alignas(64) float s[16];
  unsigned mask = 0;
  for (int j = 0; j < 16; ++j) {
    bool on;
    s[j] = border_scale(x + j, y, width, height, on);
    if (on) mask |= 1u << j;
  }
  scale = _mm512_load_ps(s);
  applies = static_cast<__mmask16>(mask);
}

// Eight floats from `lo` in the low half, eight from `hi` in the high one.
inline __m512 two_loads(const float* lo, const float* hi) {
  return _mm512_castpd_ps(_mm512_insertf64x4(
      _mm512_castps_pd(_mm512_castps256_ps512(_mm256_loadu_ps(lo))),
      _mm256_castps_pd(_mm256_loadu_ps(hi)), 1));
}

// The bilinear weights of sixteen sample points.
struct sample_weights {
  __m512 a00, a01, a10, a11;
};

// Lanes J and J + 8 at once: each one's four neighbours in the later
// frame's expansion, all five channels in one load apiece, weighed in its
// own half of the vector. `lo` holds the indices of lanes J & ~3 onwards,
// `hi` those eight lanes on.
template <int J>
inline __m512 sample_pair(const float* r1, std::size_t row, __m128i lo,
                          __m128i hi, const sample_weights& w) {
  const float* p =
      r1 + static_cast<std::size_t>(_mm_extract_epi32(lo, J & 3)) * 5;
  const float* q =
      r1 + static_cast<std::size_t>(_mm_extract_epi32(hi, J & 3)) * 5;
  const __m512i pick = _mm512_setr_epi32(J, J, J, J, J, J, J, J, J + 8, J + 8,
                                         J + 8, J + 8, J + 8, J + 8, J + 8,
                                         J + 8);
  const __m512 t = _mm512_add_ps(
      _mm512_mul_ps(_mm512_permutexvar_ps(pick, w.a00), two_loads(p, q)),
      _mm512_mul_ps(_mm512_permutexvar_ps(pick, w.a01),
                    two_loads(p + 5, q + 5)));
  const __m512 u = _mm512_add_ps(
      t, _mm512_mul_ps(_mm512_permutexvar_ps(pick, w.a10),
                       two_loads(p + row, q + row)));
  return _mm512_add_ps(u, _mm512_mul_ps(_mm512_permutexvar_ps(pick, w.a11),
                                        two_loads(p + row + 5, q + row + 5)));
}

// Channels 0..4 of sixteen pixels, one vector per channel, from eight
// vectors each holding pixel j's eight floats low and pixel j + 8's high.
// The unpacks and shuffles are flow_avx2.cc's transpose, done in each
// 256-bit half at once; the last step gathers the halves' 128-bit quarters
// in pixel order.
inline void transpose_five(const __m512 (&px)[8], __m512 (&out)[5]) {
  const __m512 t0 = _mm512_unpacklo_ps(px[0], px[1]);
  const __m512 t1 = _mm512_unpackhi_ps(px[0], px[1]);
  const __m512 t2 = _mm512_unpacklo_ps(px[2], px[3]);
  const __m512 t3 = _mm512_unpackhi_ps(px[2], px[3]);
  const __m512 t4 = _mm512_unpacklo_ps(px[4], px[5]);
  const __m512 t5 = _mm512_unpackhi_ps(px[4], px[5]);
  const __m512 t6 = _mm512_unpacklo_ps(px[6], px[7]);
  const __m512 t7 = _mm512_unpackhi_ps(px[6], px[7]);
  const __m512 u0 = _mm512_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
  const __m512 u1 = _mm512_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
  const __m512 u2 = _mm512_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
  const __m512 u3 = _mm512_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
  const __m512 u4 = _mm512_shuffle_ps(t4, t6, _MM_SHUFFLE(1, 0, 1, 0));
  const __m512 u5 = _mm512_shuffle_ps(t4, t6, _MM_SHUFFLE(3, 2, 3, 2));
  const __m512 u6 = _mm512_shuffle_ps(t5, t7, _MM_SHUFFLE(1, 0, 1, 0));
  const __m512 u7 = _mm512_shuffle_ps(t5, t7, _MM_SHUFFLE(3, 2, 3, 2));
  // u0's quarters hold channel 0 of pixels 0-3, channel 4 of pixels 0-3,
  // channel 0 of pixels 8-11 and channel 4 of 8-11; u4's the same for
  // pixels 4-7 and 12-15.
  const __m512i low = _mm512_setr_epi32(0, 1, 2, 3, 16, 17, 18, 19, 8, 9, 10,
                                        11, 24, 25, 26, 27);
  const __m512i high = _mm512_setr_epi32(4, 5, 6, 7, 20, 21, 22, 23, 12, 13,
                                         14, 15, 28, 29, 30, 31);
  out[0] = _mm512_permutex2var_ps(u0, low, u4);
  out[1] = _mm512_permutex2var_ps(u1, low, u5);
  out[2] = _mm512_permutex2var_ps(u2, low, u6);
  out[3] = _mm512_permutex2var_ps(u3, low, u7);
  out[4] = _mm512_permutex2var_ps(u0, high, u4);
}

// Whether every lane of v in `lanes` (not none) is one of two neighbouring
// values, the first such lane's and the one above or below it: the lower
// one then in `low`, and the lanes holding the upper one in `upper`. The
// other lanes count for nothing.
inline bool two_neighbours(__m512i v, __mmask16 lanes, int& low,
                           __mmask16& upper) {
  const __m512i b = _mm512_permutexvar_epi32(
      _mm512_set1_epi32(__builtin_ctz(lanes)), v);
  const int v0 = _mm_cvtsi128_si32(_mm512_castsi512_si128(b));
  const __m512i one = _mm512_set1_epi32(1);
  const __mmask16 same = _mm512_mask_cmpeq_epi32_mask(lanes, v, b);
  const __mmask16 above =
      _mm512_mask_cmpeq_epi32_mask(lanes, v, _mm512_add_epi32(b, one));
  if ((same | above) == lanes) {
    low = v0;
    upper = above;
    return true;
  }
  const __mmask16 below =
      _mm512_mask_cmpeq_epi32_mask(lanes, v, _mm512_sub_epi32(b, one));
  if ((same | below) == lanes) {
    low = v0 - 1;
    upper = same;
    return true;
  }
  return false;
}

// Channel by channel, the samples of sixteen lanes from a plane at `p`,
// the lanes' top-left neighbours in its rows 0 or 1 (lanes in `down` the
// latter) and its columns 0 or 1 (lanes in `right`) past each lane's own.
// Without Rows, no lane is down; without Cols, none is right: those
// neighbours need no third row or column.
template <bool Rows, bool Cols>
inline void sample_nine(const float* p, std::size_t plane, std::size_t step,
                        __mmask16 down, __mmask16 right,
                        const sample_weights& w, __m512 (&s)[5]) {
  for (int c = 0; c < 5; ++c, p += plane) {
    __m512 top[3], bottom[3];
    for (int i = 0; i < (Cols ? 3 : 2); ++i) {
      const __m512 a = _mm512_loadu_ps(p + i);
      const __m512 b = _mm512_loadu_ps(p + step + i);
      if (Rows) {
        top[i] = _mm512_mask_blend_ps(down, a, b);
        bottom[i] = _mm512_mask_blend_ps(
            down, b, _mm512_loadu_ps(p + 2 * step + i));
      } else {
        top[i] = a;
        bottom[i] = b;
      }
    }
    __m512 p00 = top[0], p01 = top[1], p10 = bottom[0], p11 = bottom[1];
    if (Cols) {
      p00 = _mm512_mask_blend_ps(right, top[0], top[1]);
      p01 = _mm512_mask_blend_ps(right, top[1], top[2]);
      p10 = _mm512_mask_blend_ps(right, bottom[0], bottom[1]);
      p11 = _mm512_mask_blend_ps(right, bottom[1], bottom[2]);
    }
    const __m512 t =
        _mm512_add_ps(_mm512_mul_ps(w.a00, p00), _mm512_mul_ps(w.a01, p01));
    const __m512 u = _mm512_add_ps(t, _mm512_mul_ps(w.a10, p10));
    s[c] = _mm512_add_ps(u, _mm512_mul_ps(w.a11, p11));
  }
}

// The samples of the lanes inside (`in`, not none) straight from the
// planes of the later frame's expansion, when their sample points lie at
// one offset from their pixels or at two neighbouring ones in each
// direction, as a smooth field has them: every channel's neighbours are
// then among nine vectors of the plane, three rows by three columns, picked
// lane by lane. `col` is each lane's offset in x from its pixel, `row` its
// sample row. False where the points are spread wider. The lanes outside
// read neighbouring floats, within the planes' room, and are thrown away.
inline bool sample_planes(const float* r1, std::size_t plane, int width,
                          int x, __mmask16 in, __m512i col, __m512i row,
                          const sample_weights& w, __m512 (&s)[5]) {
  int k, m;
  __mmask16 right, down;
  if (!two_neighbours(col, in, k, right) || !two_neighbours(row, in, m, down))
    return false;
  const std::size_t step = static_cast<std::size_t>(width);
  const float* p = r1 + static_cast<std::size_t>(m) * step + x + k;
  if (down == 0 && right == 0) {
    sample_nine<false, false>(p, plane, step, down, right, w, s);
  } else if (down == 0) {
    sample_nine<false, true>(p, plane, step, down, right, w, s);
  } else if (right == 0) {
    sample_nine<true, false>(p, plane, step, down, right, w, s);
  } else {
    sample_nine<true, true>(p, plane, step, down, right, w, s);
  }
  return true;
}

// Sixteen pixels of a row of the matrices M from (x, y), as update_eight
// in flow_avx2.cc does eight, from expansions kept as planes (r0, r1) and
// r1 as five floats a pixel (r1_pixels), into the row's channels m;
// `scale` is the border's weight of each, `applies` the lanes it applies
// to.
void update_sixteen(const float* r0, const float* r1, const float* r1_pixels,
                    const float* flow_x, const float* flow_y, int width,
                    int height, int x, int y, __m512 scale,
                    __mmask16 applies, float* const m[5]) {
  const std::size_t at = static_cast<std::size_t>(y) * width + x;
  const std::size_t plane = static_cast<std::size_t>(width) * height;
  const __m512 dx = _mm512_loadu_ps(flow_x + at);
  const __m512 dy = _mm512_loadu_ps(flow_y + at);
  const __m512i lanes =
      _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m512i xi = _mm512_add_epi32(_mm512_set1_epi32(x), lanes);
  __m512 fx = _mm512_add_ps(_mm512_cvtepi32_ps(xi), dx);
  __m512 fy = _mm512_add_ps(_mm512_set1_ps(static_cast<float>(y)), dy);
  __m512i x1, y1;
  fx = _mm512_sub_ps(fx, floor_like(fx, x1));
  fy = _mm512_sub_ps(fy, floor_like(fy, y1));
  // Unsigned comparisons, as OpenCV's: a negative index is out too.
  const __mmask16 in =
      _mm512_cmplt_epu32_mask(x1, _mm512_set1_epi32(width - 1)) &
      _mm512_cmplt_epu32_mask(y1, _mm512_set1_epi32(height - 1));
  const __m512 one = _mm512_set1_ps(1.f);
  const sample_weights w{
      _mm512_mul_ps(_mm512_sub_ps(one, fx), _mm512_sub_ps(one, fy)),
      _mm512_mul_ps(fx, _mm512_sub_ps(one, fy)),
      _mm512_mul_ps(_mm512_sub_ps(one, fx), fy), _mm512_mul_ps(fx, fy)};
  __m512 sampled[5];
  if (in == 0 || !sample_planes(r1, plane, width, x, in,
                                _mm512_sub_epi32(x1, xi), y1, w, sampled)) {
    // Lane by lane. The pixel above-left of each lane's sample point;
    // lanes outside read pixel 0 and are thrown away. The indices reach
    // the loads straight from the vector: through memory, each block's
    // loads would wait for its store to retire.
    const __m512i index = _mm512_maskz_add_epi32(
        in, _mm512_mullo_epi32(y1, _mm512_set1_epi32(width)), x1);
    const __m128i i0 = _mm512_castsi512_si128(index);
    const __m128i i1 = _mm512_extracti32x4_epi32(index, 1);
    const __m128i i2 = _mm512_extracti32x4_epi32(index, 2);
    const __m128i i3 = _mm512_extracti32x4_epi32(index, 3);
    const std::size_t row = static_cast<std::size_t>(width) * 5;
    const float* p = r1_pixels;
    __m512 px[8];
    px[0] = sample_pair<0>(p, row, i0, i2, w);
    px[1] = sample_pair<1>(p, row, i0, i2, w);
    px[2] = sample_pair<2>(p, row, i0, i2, w);
    px[3] = sample_pair<3>(p, row, i0, i2, w);
    px[4] = sample_pair<4>(p, row, i1, i3, w);
    px[5] = sample_pair<5>(p, row, i1, i3, w);
    px[6] = sample_pair<6>(p, row, i1, i3, w);
    px[7] = sample_pair<7>(p, row, i1, i3, w);
    transpose_five(px, sampled);
  }
  __m512 q[5];
  for (int c = 0; c < 5; ++c) q[c] = _mm512_loadu_ps(r0 + c * plane + at);
  const __m512 half = _mm512_set1_ps(0.5f);
  const __m512 quarter = _mm512_set1_ps(0.25f);
  __m512 r2 = _mm512_maskz_mov_ps(in, sampled[0]);
  __m512 r3 = _mm512_maskz_mov_ps(in, sampled[1]);
  __m512 r4 = _mm512_mask_mov_ps(
      q[2], in, _mm512_mul_ps(_mm512_add_ps(q[2], sampled[2]), half));
  __m512 r5 = _mm512_mask_mov_ps(
      q[3], in, _mm512_mul_ps(_mm512_add_ps(q[3], sampled[3]), half));
  __m512 r6 = _mm512_mask_mov_ps(
      _mm512_mul_ps(q[4], half), in,
      _mm512_mul_ps(_mm512_add_ps(q[4], sampled[4]), quarter));
  r2 = _mm512_mul_ps(_mm512_sub_ps(q[0], r2), half);
  r3 = _mm512_mul_ps(_mm512_sub_ps(q[1], r3), half);
  r2 = _mm512_add_ps(
      r2, _mm512_add_ps(_mm512_mul_ps(r4, dy), _mm512_mul_ps(r6, dx)));
  r3 = _mm512_add_ps(
      r3, _mm512_add_ps(_mm512_mul_ps(r6, dy), _mm512_mul_ps(r5, dx)));
  if (applies) {
    r2 = _mm512_mask_mul_ps(r2, applies, r2, scale);
    r3 = _mm512_mask_mul_ps(r3, applies, r3, scale);
    r4 = _mm512_mask_mul_ps(r4, applies, r4, scale);
    r5 = _mm512_mask_mul_ps(r5, applies, r5, scale);
    r6 = _mm512_mask_mul_ps(r6, applies, r6, scale);
  }
  _mm512_storeu_ps(m[0] + x, _mm512_add_ps(_mm512_mul_ps(r4, r4),
                                            _mm512_mul_ps(r6, r6)));
  _mm512_storeu_ps(m[1] + x, _mm512_mul_ps(_mm512_add_ps(r4, r5), r6));
  _mm512_storeu_ps(m[2] + x, _mm512_add_ps(_mm512_mul_ps(r5, r5),
                                            _mm512_mul_ps(r6, r6)));
  _mm512_storeu_ps(m[3] + x, _mm512_add_ps(_mm512_mul_ps(r4, r2),
                                            _mm512_mul_ps(r6, r3)));
  _mm512_storeu_ps(m[4] + x, _mm512_add_ps(_mm512_mul_ps(r6, r2),
                                            _mm512_mul_ps(r5, r3)));
}

}  // namespace

void update_matrices_planes_avx512(const float* r0, const float* r1,
                                   const float* r1_pixels,
                                   const float* flow_x, const float* flow_y,
                                   int width, int height, int y0, int y1,
                                   float* const m[5]) {
  // Sixteen pixels at each end of a row, blocks of sixteen off the border's
  // columns between, the last of them overlapping the one before.
  for (int y = y0; y < y1; ++y) {
    const std::size_t off = static_cast<std::size_t>(y - y0) * width;
    float* const out[5] = {m[0] + off, m[1] + off, m[2] + off, m[3] + off,
                           m[4] + off};
    __m512 scale;
    __mmask16 applies;
    border_scales(0, y, width, height, scale, applies);
    update_sixteen(r0, r1, r1_pixels, flow_x, flow_y, width, height, 0, y,
                   scale, applies, out);
    // Off the border's columns, one weight for the row: 1 * 1 * top *
    // bottom, where the row is a border row.
    bool row_on;
    const __m512 row_scale =
        _mm512_set1_ps(border_scale(border_px, y, width, height, row_on));
    const __mmask16 row_applies = row_on ? 0xffff : 0;
    int x = 16;
    for (; x + 16 <= width - border_px; x += 16)
      update_sixteen(r0, r1, r1_pixels, flow_x, flow_y, width, height, x, y,
                     row_scale, row_applies, out);
    // The pixels done twice come out the same again.
    if (x < width - 16)
      update_sixteen(r0, r1, r1_pixels, flow_x, flow_y, width, height,
                     width - border_px - 16, y, row_scale, row_applies, out);
    border_scales(width - 16, y, width, height, scale, applies);
    update_sixteen(r0, r1, r1_pixels, flow_x, flow_y, width, height,
                   width - 16, y, scale, applies, out);
  }
}

namespace {

// Sixteen pixels of the expansion's horizontal part, as expand_eight in
// flow_avx2.cc: the same float products, widened to double, summed in
// the same order, eight doubles a vector.
struct expand_sums {
  __m512d b1, b2, b3, b4, b5, b6;
};

inline __m512d low_pd16(__m512 v) {
  return _mm512_cvtps_pd(_mm512_castps512_ps256(v));
}
inline __m512d high_pd16(__m512 v) {
  return _mm512_cvtps_pd(_mm512_extractf32x8_ps(v, 1));
}

inline __m512 join_ps(__m512d lo, __m512d hi) {
  return _mm512_insertf32x8(_mm512_castps256_ps512(_mm512_cvtpd_ps(lo)),
                            _mm512_cvtpd_ps(hi), 1);
}

void expand_sixteen(const float* row0, const float* row1, const float* row2,
                    int x, const poly_kernel& k, float* r, std::size_t step) {
  const __m512 g0 = _mm512_set1_ps(k.g[0]);
  const __m512 c1 = _mm512_mul_ps(_mm512_loadu_ps(row0 + x), g0);
  const __m512 c3 = _mm512_mul_ps(_mm512_loadu_ps(row1 + x), g0);
  const __m512 c5 = _mm512_mul_ps(_mm512_loadu_ps(row2 + x), g0);
  const __m512d zero = _mm512_setzero_pd();
  expand_sums lo{low_pd16(c1), zero, low_pd16(c3), zero, low_pd16(c5), zero};
  expand_sums hi{high_pd16(c1), zero, high_pd16(c3), zero, high_pd16(c5), zero};
  for (int j = 1; j <= k.n; ++j) {
    const __m512 gj = _mm512_set1_ps(k.g[j]);
    const __m512 xgj = _mm512_set1_ps(k.xg[j]);
    const __m512d gjd = _mm512_set1_pd(k.g[j]);
    const __m512d xxgjd = _mm512_set1_pd(k.xxg[j]);
    const __m512 p0 = _mm512_loadu_ps(row0 + x + j);
    const __m512 m0 = _mm512_loadu_ps(row0 + x - j);
    const __m512 p1 = _mm512_loadu_ps(row1 + x + j);
    const __m512 m1 = _mm512_loadu_ps(row1 + x - j);
    const __m512 p2 = _mm512_loadu_ps(row2 + x + j);
    const __m512 m2 = _mm512_loadu_ps(row2 + x - j);
    const __m512 tg = _mm512_add_ps(p0, m0);
    const __m512 d2 = _mm512_mul_ps(_mm512_sub_ps(p0, m0), xgj);
    const __m512 d3 = _mm512_mul_ps(_mm512_add_ps(p1, m1), gj);
    const __m512 d6 = _mm512_mul_ps(_mm512_sub_ps(p1, m1), xgj);
    const __m512 d5 = _mm512_mul_ps(_mm512_add_ps(p2, m2), gj);
    auto add = [&](expand_sums& h, __m512d (*half)(__m512)) {
      const __m512d tgd = half(tg);
      h.b1 = _mm512_add_pd(h.b1, _mm512_mul_pd(tgd, gjd));
      h.b4 = _mm512_add_pd(h.b4, _mm512_mul_pd(tgd, xxgjd));
      h.b2 = _mm512_add_pd(h.b2, half(d2));
      h.b3 = _mm512_add_pd(h.b3, half(d3));
      h.b6 = _mm512_add_pd(h.b6, half(d6));
      h.b5 = _mm512_add_pd(h.b5, half(d5));
    };
    add(lo, low_pd16);
    add(hi, high_pd16);
  }
  const __m512d ig11 = _mm512_set1_pd(k.ig11), ig03 = _mm512_set1_pd(k.ig03),
                ig33 = _mm512_set1_pd(k.ig33), ig55 = _mm512_set1_pd(k.ig55);
  _mm512_storeu_ps(r + step, join_ps(_mm512_mul_pd(lo.b2, ig11),
                                     _mm512_mul_pd(hi.b2, ig11)));
  _mm512_storeu_ps(
      r, join_ps(_mm512_mul_pd(lo.b3, ig11), _mm512_mul_pd(hi.b3, ig11)));
  _mm512_storeu_ps(r + 3 * step,
                   join_ps(_mm512_add_pd(_mm512_mul_pd(lo.b1, ig03),
                                         _mm512_mul_pd(lo.b4, ig33)),
                           _mm512_add_pd(_mm512_mul_pd(hi.b1, ig03),
                                         _mm512_mul_pd(hi.b4, ig33))));
  _mm512_storeu_ps(r + 2 * step,
                   join_ps(_mm512_add_pd(_mm512_mul_pd(lo.b1, ig03),
                                         _mm512_mul_pd(lo.b5, ig33)),
                           _mm512_add_pd(_mm512_mul_pd(hi.b1, ig03),
                                         _mm512_mul_pd(hi.b5, ig33))));
  _mm512_storeu_ps(r + 4 * step, join_ps(_mm512_mul_pd(lo.b6, ig55),
                                         _mm512_mul_pd(hi.b6, ig55)));
}

int expand_row_sixteen(const float* row0, const float* row1, const float* row2,
                       int width, const poly_kernel& k, float* r,
                       std::size_t step) {
  int x = 0;
  for (; x + 16 <= width; x += 16)
    expand_sixteen(row0, row1, row2, x, k, r + x, step);
  return x;
}

}  // namespace

void poly_expand_planes_avx512(const float* src, int width, int height,
                               const poly_kernel& k, float* r, float* scratch) {
  poly_expand_planes_with(src, width, height, k, r, scratch,
                          expand_row_sixteen);
}
