// Built with -mavx2 alone: no FMA, since OpenCV's loops here multiply and
// add as two roundings (its video module has the SSE2 baseline only), and
// -ffp-contract=off keeps the compiler from fusing what is written apart.
// Each vector loop does, lane by lane, what its scalar twin beside it does
// for one pixel; the scalar twins take the pixels the vectors leave over.

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "flow/flow_kernels.h"
#include "flow/flow_simd.h"

namespace {

inline int clamp_row(int y, int height) {
  return y < 0 ? 0 : (y > height - 1 ? height - 1 : y);
}

// OpenCV's cvFloor(float): a truncation, less one when it went up. The
// truncation of a value out of int's range gives INT_MIN, as the hardware
// does; the subtraction wraps as OpenCV's compiled code does.
inline int floor_like(float v) {
  const int i = _mm_cvttss_si32(_mm_set_ss(v));
  const unsigned below = static_cast<float>(i) > v ? 1u : 0u;
  return static_cast<int>(static_cast<unsigned>(i) - below);
}

inline __m256 floor_like(__m256 v, __m256i& i) {
  const __m256i t = _mm256_cvttps_epi32(v);
  const __m256 tf = _mm256_cvtepi32_ps(t);
  // The mask is -1 where the truncation went up: adding it subtracts one.
  const __m256i up = _mm256_castps_si256(_mm256_cmp_ps(tf, v, _CMP_GT_OQ));
  i = _mm256_add_epi32(t, up);
  return _mm256_cvtepi32_ps(i);
}

inline __m256d low_pd(__m256 v) {
  return _mm256_cvtps_pd(_mm256_castps256_ps128(v));
}
inline __m256d high_pd(__m256 v) {
  return _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1));
}

// One pixel of the horizontal pass of the expansion; rows are the three
// vertical sums, padded by n on each side. Its channel c goes to
// r[c * step], a plane's size apart.
void expand_pixel(const float* row0, const float* row1, const float* row2,
                  int x, const poly_kernel& k, float* r, std::size_t step) {
  const float g0 = k.g[0];
  double b1 = row0[x] * g0, b2 = 0, b3 = row1[x] * g0, b4 = 0,
         b5 = row2[x] * g0, b6 = 0;
  for (int j = 1; j <= k.n; ++j) {
    const double tg = row0[x + j] + row0[x - j];
    const float gj = k.g[j];
    b1 += tg * gj;
    b4 += tg * k.xxg[j];
    b2 += (row0[x + j] - row0[x - j]) * k.xg[j];
    b3 += (row1[x + j] + row1[x - j]) * gj;
    b6 += (row1[x + j] - row1[x - j]) * k.xg[j];
    b5 += (row2[x + j] + row2[x - j]) * gj;
  }
  r[step] = static_cast<float>(b2 * k.ig11);
  r[0] = static_cast<float>(b3 * k.ig11);
  r[3 * step] = static_cast<float>(b1 * k.ig03 + b4 * k.ig33);
  r[2 * step] = static_cast<float>(b1 * k.ig03 + b5 * k.ig33);
  r[4 * step] = static_cast<float>(b6 * k.ig55);
}

// Eight pixels of the same, each half in double.
struct expand_half {
  __m256d b1, b2, b3, b4, b5, b6;
};

// The eight pixels' channels into five planes a plane's size (`step`)
// apart from r.
inline void expand_store(const expand_half& lo, const expand_half& hi,
                         const poly_kernel& k, float* r, std::size_t step) {
  const __m256d ig11 = _mm256_set1_pd(k.ig11), ig03 = _mm256_set1_pd(k.ig03),
                ig33 = _mm256_set1_pd(k.ig33), ig55 = _mm256_set1_pd(k.ig55);
  alignas(32) float out[5][8];
  auto put = [&](float* dst, __m256d a, __m256d b) {
    _mm256_store_ps(dst,
                    _mm256_set_m128(_mm256_cvtpd_ps(b), _mm256_cvtpd_ps(a)));
  };
  put(out[1], _mm256_mul_pd(lo.b2, ig11), _mm256_mul_pd(hi.b2, ig11));
  put(out[0], _mm256_mul_pd(lo.b3, ig11), _mm256_mul_pd(hi.b3, ig11));
  put(out[3],
      _mm256_add_pd(_mm256_mul_pd(lo.b1, ig03), _mm256_mul_pd(lo.b4, ig33)),
      _mm256_add_pd(_mm256_mul_pd(hi.b1, ig03), _mm256_mul_pd(hi.b4, ig33)));
  put(out[2],
      _mm256_add_pd(_mm256_mul_pd(lo.b1, ig03), _mm256_mul_pd(lo.b5, ig33)),
      _mm256_add_pd(_mm256_mul_pd(hi.b1, ig03), _mm256_mul_pd(hi.b5, ig33)));
  put(out[4], _mm256_mul_pd(lo.b6, ig55), _mm256_mul_pd(hi.b6, ig55));
  for (int c = 0; c < 5; ++c)
    _mm256_storeu_ps(r + c * step, _mm256_load_ps(out[c]));
}

void expand_eight(const float* row0, const float* row1, const float* row2,
                  int x, const poly_kernel& k, float* r, std::size_t step) {
  const __m256 g0 = _mm256_set1_ps(k.g[0]);
  const __m256 c1 = _mm256_mul_ps(_mm256_loadu_ps(row0 + x), g0);
  const __m256 c3 = _mm256_mul_ps(_mm256_loadu_ps(row1 + x), g0);
  const __m256 c5 = _mm256_mul_ps(_mm256_loadu_ps(row2 + x), g0);
  const __m256d zero = _mm256_setzero_pd();
  expand_half lo{low_pd(c1), zero, low_pd(c3), zero, low_pd(c5), zero};
  expand_half hi{high_pd(c1), zero, high_pd(c3), zero, high_pd(c5), zero};
  for (int j = 1; j <= k.n; ++j) {
    const __m256 gj = _mm256_set1_ps(k.g[j]);
    const __m256 xgj = _mm256_set1_ps(k.xg[j]);
    const __m256d gjd = _mm256_set1_pd(k.g[j]);
    const __m256d xxgjd = _mm256_set1_pd(k.xxg[j]);
    const __m256 p0 = _mm256_loadu_ps(row0 + x + j);
    const __m256 m0 = _mm256_loadu_ps(row0 + x - j);
    const __m256 p1 = _mm256_loadu_ps(row1 + x + j);
    const __m256 m1 = _mm256_loadu_ps(row1 + x - j);
    const __m256 p2 = _mm256_loadu_ps(row2 + x + j);
    const __m256 m2 = _mm256_loadu_ps(row2 + x - j);
    const __m256 tg = _mm256_add_ps(p0, m0);
    const __m256 d2 = _mm256_mul_ps(_mm256_sub_ps(p0, m0), xgj);
    const __m256 d3 = _mm256_mul_ps(_mm256_add_ps(p1, m1), gj);
    const __m256 d6 = _mm256_mul_ps(_mm256_sub_ps(p1, m1), xgj);
    const __m256 d5 = _mm256_mul_ps(_mm256_add_ps(p2, m2), gj);
    auto step = [&](expand_half& h, __m256d (*half)(__m256)) {
      const __m256d tgd = half(tg);
      h.b1 = _mm256_add_pd(h.b1, _mm256_mul_pd(tgd, gjd));
      h.b4 = _mm256_add_pd(h.b4, _mm256_mul_pd(tgd, xxgjd));
      h.b2 = _mm256_add_pd(h.b2, half(d2));
      h.b3 = _mm256_add_pd(h.b3, half(d3));
      h.b6 = _mm256_add_pd(h.b6, half(d6));
      h.b5 = _mm256_add_pd(h.b5, half(d5));
    };
    step(lo, low_pd);
    step(hi, high_pd);
  }
  expand_store(lo, hi, k, r, step);
}

// The same for eight pixels from (x, y): the weights, and a mask of the
// lanes they apply to.
inline void border_scales(int x, int y, int width, int height, __m256& scale,
                          __m256& applies) {
  alignas(32) float s[8];
  alignas(32) int a[8];
  for (int j = 0; j < 8; ++j) {
    bool on;
    s[j] = border_scale(x + j, y, width, height, on);
    a[j] = on ? -1 : 0;
  }
  scale = _mm256_load_ps(s);
  applies = _mm256_castsi256_ps(
      _mm256_load_si256(reinterpret_cast<const __m256i*>(a)));
}

// One pixel of the matrices M: (x, y) moved by the field, the later frame's
// expansion sampled there bilinearly, averaged with the earlier frame's;
// m holds the row's five channels.
void update_pixel(const float* r0_all, const float* r1, float dx, float dy,
                  int width, int height, int x, int y, float* const m[5]) {
  const std::size_t at = static_cast<std::size_t>(y) * width + x;
  const float* r0 = r0_all + 5 * at;
  float fx = x + dx, fy = y + dy;
  const int x1 = floor_like(fx), y1 = floor_like(fy);
  fx -= x1;
  fy -= y1;
  float r2, r3, r4, r5, r6;
  if (static_cast<unsigned>(x1) < static_cast<unsigned>(width - 1) &&
      static_cast<unsigned>(y1) < static_cast<unsigned>(height - 1)) {
    const float a00 = (1.f - fx) * (1.f - fy), a01 = fx * (1.f - fy),
                a10 = (1.f - fx) * fy, a11 = fx * fy;
    const float* p = r1 + 5 * (static_cast<std::size_t>(y1) * width + x1);
    const std::size_t step = 5 * static_cast<std::size_t>(width);
    auto sample = [&](int c) {
      return a00 * p[c] + a01 * p[c + 5] + a10 * p[step + c] +
             a11 * p[step + c + 5];
    };
    r2 = sample(0);
    r3 = sample(1);
    r4 = sample(2);
    r5 = sample(3);
    r6 = sample(4);
    r4 = (r0[2] + r4) * 0.5f;
    r5 = (r0[3] + r5) * 0.5f;
    r6 = (r0[4] + r6) * 0.25f;
  } else {
    r2 = r3 = 0.f;
    r4 = r0[2];
    r5 = r0[3];
    r6 = r0[4] * 0.5f;
  }
  r2 = (r0[0] - r2) * 0.5f;
  r3 = (r0[1] - r3) * 0.5f;
  r2 += r4 * dy + r6 * dx;
  r3 += r6 * dy + r5 * dx;
  bool applies;
  const float scale = border_scale(x, y, width, height, applies);
  if (applies) {
    r2 *= scale;
    r3 *= scale;
    r4 *= scale;
    r5 *= scale;
    r6 *= scale;
  }
  m[0][x] = r4 * r4 + r6 * r6;
  m[1][x] = (r4 + r5) * r6;
  m[2][x] = r5 * r5 + r6 * r6;
  m[3][x] = r4 * r2 + r6 * r3;
  m[4][x] = r6 * r2 + r5 * r3;
}

// Channels 0..4 of eight pixels' vectors, one vector per channel.
inline void transpose_five(const __m256 (&px)[8], __m256 (&out)[5]) {
  const __m256 t0 = _mm256_unpacklo_ps(px[0], px[1]);
  const __m256 t1 = _mm256_unpackhi_ps(px[0], px[1]);
  const __m256 t2 = _mm256_unpacklo_ps(px[2], px[3]);
  const __m256 t3 = _mm256_unpackhi_ps(px[2], px[3]);
  const __m256 t4 = _mm256_unpacklo_ps(px[4], px[5]);
  const __m256 t5 = _mm256_unpackhi_ps(px[4], px[5]);
  const __m256 t6 = _mm256_unpacklo_ps(px[6], px[7]);
  const __m256 t7 = _mm256_unpackhi_ps(px[6], px[7]);
  // Pixels' channels c0 c1 | c4 c5 in each 128-bit half, as pairs.
  const __m256 u0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 u1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
  const __m256 u2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 u3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
  const __m256 u4 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 u5 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(3, 2, 3, 2));
  const __m256 u6 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 u7 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(3, 2, 3, 2));
  out[0] = _mm256_permute2f128_ps(u0, u4, 0x20);
  out[1] = _mm256_permute2f128_ps(u1, u5, 0x20);
  out[2] = _mm256_permute2f128_ps(u2, u6, 0x20);
  out[3] = _mm256_permute2f128_ps(u3, u7, 0x20);
  out[4] = _mm256_permute2f128_ps(u0, u4, 0x31);
}

// Whether every lane of v in `lanes` (a lane mask, not none) is one of two
// neighbouring values, the first such lane's and the one above or below
// it: the lower one then in `low`, and the lanes holding the upper one in
// `upper`. The other lanes count for nothing.
inline bool two_neighbours(__m256i v, int lanes, int& low, __m256& upper) {
  const __m256i b = _mm256_permutevar8x32_epi32(
      v, _mm256_set1_epi32(__builtin_ctz(static_cast<unsigned>(lanes))));
  const int v0 = _mm256_cvtsi256_si32(b);
  const __m256i one = _mm256_set1_epi32(1);
  const __m256i same = _mm256_cmpeq_epi32(v, b);
  const __m256i above = _mm256_cmpeq_epi32(v, _mm256_add_epi32(b, one));
  auto bits = [](__m256i m) {
    return _mm256_movemask_ps(_mm256_castsi256_ps(m));
  };
  if (((bits(same) | bits(above)) & lanes) == lanes) {
    low = v0;
    upper = _mm256_castsi256_ps(above);
    return true;
  }
  const __m256i below = _mm256_cmpeq_epi32(v, _mm256_sub_epi32(b, one));
  if (((bits(same) | bits(below)) & lanes) == lanes) {
    low = v0 - 1;
    upper = _mm256_castsi256_ps(same);
    return true;
  }
  return false;
}

// The bilinear weights of eight sample points.
struct sample_weights {
  __m256 a00, a01, a10, a11;
};

// Channel by channel, the samples of eight lanes from a plane at `p`, the
// lanes' top-left neighbours in its rows 0 or 1 (lanes in `down` the
// latter) and its columns 0 or 1 (lanes in `right`) past each lane's own.
// Without Rows, no lane is down; without Cols, none is right: those
// neighbours need no third row or column.
template <bool Rows, bool Cols>
inline void sample_nine(const float* p, std::size_t plane, std::size_t step,
                        __m256 down, __m256 right, const sample_weights& w,
                        __m256 (&s)[5]) {
  for (int c = 0; c < 5; ++c, p += plane) {
    __m256 top[3], bottom[3];
    for (int i = 0; i < (Cols ? 3 : 2); ++i) {
      const __m256 a = _mm256_loadu_ps(p + i);
      const __m256 b = _mm256_loadu_ps(p + step + i);
      if (Rows) {
        top[i] = _mm256_blendv_ps(a, b, down);
        bottom[i] =
            _mm256_blendv_ps(b, _mm256_loadu_ps(p + 2 * step + i), down);
      } else {
        top[i] = a;
        bottom[i] = b;
      }
    }
    __m256 p00 = top[0], p01 = top[1], p10 = bottom[0], p11 = bottom[1];
    if (Cols) {
      p00 = _mm256_blendv_ps(top[0], top[1], right);
      p01 = _mm256_blendv_ps(top[1], top[2], right);
      p10 = _mm256_blendv_ps(bottom[0], bottom[1], right);
      p11 = _mm256_blendv_ps(bottom[1], bottom[2], right);
    }
    const __m256 t =
        _mm256_add_ps(_mm256_mul_ps(w.a00, p00), _mm256_mul_ps(w.a01, p01));
    const __m256 u = _mm256_add_ps(t, _mm256_mul_ps(w.a10, p10));
    s[c] = _mm256_add_ps(u, _mm256_mul_ps(w.a11, p11));
  }
}

// The samples of the lanes inside (`in`, a lane mask, not none) straight
// from the planes of the later frame's expansion, when their sample points
// lie at one offset from their pixels or at two neighbouring ones in each
// direction: every channel's neighbours are then among nine vectors of the
// plane, picked lane by lane. `col` is each lane's offset in x from its
// pixel, `row` its sample row. False where the points are spread wider.
// The lanes outside read neighbouring floats, within the planes' room, and
// are thrown away.
inline bool sample_planes(const float* r1, std::size_t plane, int width, int x,
                          int in, __m256i col, __m256i row,
                          const sample_weights& w, __m256 (&s)[5]) {
  int k, m;
  __m256 right, down;
  if (!two_neighbours(col, in, k, right) || !two_neighbours(row, in, m, down))
    return false;
  const std::size_t step = static_cast<std::size_t>(width);
  const float* p = r1 + static_cast<std::size_t>(m) * step + x + k;
  const bool any_down = _mm256_movemask_ps(down) != 0;
  const bool any_right = _mm256_movemask_ps(right) != 0;
  if (!any_down && !any_right) {
    sample_nine<false, false>(p, plane, step, down, right, w, s);
  } else if (!any_down) {
    sample_nine<false, true>(p, plane, step, down, right, w, s);
  } else if (!any_right) {
    sample_nine<true, false>(p, plane, step, down, right, w, s);
  } else {
    sample_nine<true, true>(p, plane, step, down, right, w, s);
  }
  return true;
}

// Eight pixels of a row of the same, into the row's channels m; `scale` is
// the border's weight of each, `applies` the lanes it applies to. With
// Planes, r0 and r1 are kept as planes and r1_pixels is r1 as five floats a
// pixel, for the sample points that the planes do not serve.
template <bool Planes>
void update_eight(const float* r0, const float* r1, const float* r1_pixels,
                  const float* flow_x, const float* flow_y, int width,
                  int height, int x, int y, __m256 scale, __m256 applies,
                  float* const m[5]) {
  const std::size_t at = static_cast<std::size_t>(y) * width + x;
  const __m256 dx = _mm256_loadu_ps(flow_x + at);
  const __m256 dy = _mm256_loadu_ps(flow_y + at);
  const __m256i xi = _mm256_add_epi32(
      _mm256_set1_epi32(x), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  __m256 fx = _mm256_add_ps(_mm256_cvtepi32_ps(xi), dx);
  __m256 fy = _mm256_add_ps(_mm256_set1_ps(static_cast<float>(y)), dy);
  __m256i x1, y1;
  fx = _mm256_sub_ps(fx, floor_like(fx, x1));
  fy = _mm256_sub_ps(fy, floor_like(fy, y1));
  // Unsigned comparisons, as OpenCV's: a negative index is out too.
  const __m256i flip = _mm256_set1_epi32(INT32_MIN);
  const __m256i in_x = _mm256_cmpgt_epi32(
      _mm256_set1_epi32((width - 1) ^ INT32_MIN), _mm256_xor_si256(x1, flip));
  const __m256i in_y = _mm256_cmpgt_epi32(
      _mm256_set1_epi32((height - 1) ^ INT32_MIN), _mm256_xor_si256(y1, flip));
  const __m256i inside = _mm256_and_si256(in_x, in_y);
  const __m256 in = _mm256_castsi256_ps(inside);
  const __m256 one = _mm256_set1_ps(1.f);
  const sample_weights w{
      _mm256_mul_ps(_mm256_sub_ps(one, fx), _mm256_sub_ps(one, fy)),
      _mm256_mul_ps(fx, _mm256_sub_ps(one, fy)),
      _mm256_mul_ps(_mm256_sub_ps(one, fx), fy), _mm256_mul_ps(fx, fy)};
  __m256 sampled[5];
  const int lanes_in = _mm256_movemask_ps(in);
  if (!Planes || lanes_in == 0 ||
      !sample_planes(r1, static_cast<std::size_t>(width) * height, width, x,
                     lanes_in, _mm256_sub_epi32(x1, xi), y1, w, sampled)) {
    // The pixel above-left of each lane's sample point; lanes outside read
    // pixel 0 and are thrown away.
    alignas(32) int index[8];
    _mm256_store_si256(
        reinterpret_cast<__m256i*>(index),
        _mm256_and_si256(
            inside, _mm256_add_epi32(
                        _mm256_mullo_epi32(y1, _mm256_set1_epi32(width)), x1)));
    alignas(32) float a00[8], a01[8], a10[8], a11[8];
    _mm256_store_ps(a00, w.a00);
    _mm256_store_ps(a01, w.a01);
    _mm256_store_ps(a10, w.a10);
    _mm256_store_ps(a11, w.a11);
    // Each lane's four neighbours, all five channels in one load apiece
    // (three lanes of the next pixel ride along unused), then turned back
    // into one vector per channel.
    const float* pixels = Planes ? r1_pixels : r1;
    __m256 px[8];
    const std::size_t row = static_cast<std::size_t>(width) * 5;
    for (int j = 0; j < 8; ++j) {
      const float* p = pixels + static_cast<std::size_t>(index[j]) * 5;
      __m256 t = _mm256_add_ps(
          _mm256_mul_ps(_mm256_broadcast_ss(a00 + j), _mm256_loadu_ps(p)),
          _mm256_mul_ps(_mm256_broadcast_ss(a01 + j), _mm256_loadu_ps(p + 5)));
      t = _mm256_add_ps(t, _mm256_mul_ps(_mm256_broadcast_ss(a10 + j),
                                         _mm256_loadu_ps(p + row)));
      px[j] = _mm256_add_ps(t, _mm256_mul_ps(_mm256_broadcast_ss(a11 + j),
                                             _mm256_loadu_ps(p + row + 5)));
    }
    transpose_five(px, sampled);
  }
  __m256 q[5];
  if (Planes) {
    const std::size_t plane = static_cast<std::size_t>(width) * height;
    for (int c = 0; c < 5; ++c) q[c] = _mm256_loadu_ps(r0 + c * plane + at);
  } else {
    __m256 px[8];
    for (int j = 0; j < 8; ++j) px[j] = _mm256_loadu_ps(r0 + 5 * (at + j));
    transpose_five(px, q);
  }
  const __m256 q0 = q[0], q1 = q[1], q2 = q[2], q3 = q[3], q4 = q[4];
  const __m256 half = _mm256_set1_ps(0.5f);
  const __m256 quarter = _mm256_set1_ps(0.25f);
  const __m256 zero = _mm256_setzero_ps();
  __m256 r2 = _mm256_blendv_ps(zero, sampled[0], in);
  __m256 r3 = _mm256_blendv_ps(zero, sampled[1], in);
  __m256 r4 = _mm256_blendv_ps(
      q2, _mm256_mul_ps(_mm256_add_ps(q2, sampled[2]), half), in);
  __m256 r5 = _mm256_blendv_ps(
      q3, _mm256_mul_ps(_mm256_add_ps(q3, sampled[3]), half), in);
  __m256 r6 = _mm256_blendv_ps(
      _mm256_mul_ps(q4, half),
      _mm256_mul_ps(_mm256_add_ps(q4, sampled[4]), quarter), in);
  r2 = _mm256_mul_ps(_mm256_sub_ps(q0, r2), half);
  r3 = _mm256_mul_ps(_mm256_sub_ps(q1, r3), half);
  r2 = _mm256_add_ps(
      r2, _mm256_add_ps(_mm256_mul_ps(r4, dy), _mm256_mul_ps(r6, dx)));
  r3 = _mm256_add_ps(
      r3, _mm256_add_ps(_mm256_mul_ps(r6, dy), _mm256_mul_ps(r5, dx)));
  if (!_mm256_testz_ps(applies, applies)) {
    r2 = _mm256_blendv_ps(r2, _mm256_mul_ps(r2, scale), applies);
    r3 = _mm256_blendv_ps(r3, _mm256_mul_ps(r3, scale), applies);
    r4 = _mm256_blendv_ps(r4, _mm256_mul_ps(r4, scale), applies);
    r5 = _mm256_blendv_ps(r5, _mm256_mul_ps(r5, scale), applies);
    r6 = _mm256_blendv_ps(r6, _mm256_mul_ps(r6, scale), applies);
  }
  _mm256_storeu_ps(m[0] + x,
                   _mm256_add_ps(_mm256_mul_ps(r4, r4), _mm256_mul_ps(r6, r6)));
  _mm256_storeu_ps(m[1] + x, _mm256_mul_ps(_mm256_add_ps(r4, r5), r6));
  _mm256_storeu_ps(m[2] + x,
                   _mm256_add_ps(_mm256_mul_ps(r5, r5), _mm256_mul_ps(r6, r6)));
  _mm256_storeu_ps(m[3] + x,
                   _mm256_add_ps(_mm256_mul_ps(r4, r2), _mm256_mul_ps(r6, r3)));
  _mm256_storeu_ps(m[4] + x,
                   _mm256_add_ps(_mm256_mul_ps(r6, r2), _mm256_mul_ps(r5, r3)));
}

// Four vectors of four doubles, rows made columns.
inline void transpose_four(__m256d (&r)[4]) {
  const __m256d t0 = _mm256_unpacklo_pd(r[0], r[1]);
  const __m256d t1 = _mm256_unpackhi_pd(r[0], r[1]);
  const __m256d t2 = _mm256_unpacklo_pd(r[2], r[3]);
  const __m256d t3 = _mm256_unpackhi_pd(r[2], r[3]);
  r[0] = _mm256_permute2f128_pd(t0, t2, 0x20);
  r[1] = _mm256_permute2f128_pd(t1, t3, 0x20);
  r[2] = _mm256_permute2f128_pd(t0, t2, 0x31);
  r[3] = _mm256_permute2f128_pd(t1, t3, 0x31);
}

// vsum[x] += (double)(a[x] - b[x]) for x in [0, n): the difference in
// single precision, the sum in double.
void add_difference(double* vsum, const float* a, const float* b, int n) {
  int x = 0;
  for (; x + 8 <= n; x += 8) {
    const __m256 d =
        _mm256_sub_ps(_mm256_loadu_ps(a + x), _mm256_loadu_ps(b + x));
    _mm256_storeu_pd(vsum + x,
                     _mm256_add_pd(_mm256_loadu_pd(vsum + x), low_pd(d)));
    _mm256_storeu_pd(vsum + x + 4,
                     _mm256_add_pd(_mm256_loadu_pd(vsum + x + 4), high_pd(d)));
  }
  for (; x < n; ++x) vsum[x] += a[x] - b[x];
}

}  // namespace

void poly_expand_planes_avx2(const float* src, int width, int height,
                             const poly_kernel& k, float* r, float* scratch) {
  poly_expand_planes_with(src, width, height, k, r, scratch, nullptr);
}

void poly_expand_planes_with(const float* src, int width, int height,
                             const poly_kernel& k, float* r, float* scratch,
                             expand_row_fn wide) {
  const std::size_t step = static_cast<std::size_t>(width) * height;
  const int n = k.n;
  const int padded = width + 2 * n;
  float* row0 = scratch + n;
  float* row1 = row0 + padded;
  float* row2 = row1 + padded;
  for (int y = 0; y < height; ++y) {
    const float* s = src + static_cast<std::size_t>(y) * width;
    // Vertical part: three sums over the column, in single precision, each
    // pixel's kept in registers over the n row pairs and stored once.
    const float* above[poly_kernel::max_n + 1];
    const float* below[poly_kernel::max_n + 1];
    for (int j = 1; j <= n; ++j) {
      above[j] =
          src + static_cast<std::size_t>(clamp_row(y - j, height)) * width;
      below[j] =
          src + static_cast<std::size_t>(clamp_row(y + j, height)) * width;
    }
    const __m256 g0v = _mm256_set1_ps(k.g[0]);
    int x = 0;
    for (; x + 8 <= width; x += 8) {
      __m256 v0 = _mm256_mul_ps(_mm256_loadu_ps(s + x), g0v);
      __m256 v1 = _mm256_setzero_ps();
      __m256 v2 = _mm256_setzero_ps();
      for (int j = 1; j <= n; ++j) {
        const __m256 a = _mm256_loadu_ps(above[j] + x);
        const __m256 b = _mm256_loadu_ps(below[j] + x);
        const __m256 p = _mm256_add_ps(a, b);
        v0 = _mm256_add_ps(v0, _mm256_mul_ps(_mm256_set1_ps(k.g[j]), p));
        v1 = _mm256_add_ps(
            v1, _mm256_mul_ps(_mm256_set1_ps(k.xg[j]), _mm256_sub_ps(b, a)));
        v2 = _mm256_add_ps(v2, _mm256_mul_ps(_mm256_set1_ps(k.xxg[j]), p));
      }
      _mm256_storeu_ps(row0 + x, v0);
      _mm256_storeu_ps(row1 + x, v1);
      _mm256_storeu_ps(row2 + x, v2);
    }
    for (; x < width; ++x) {
      float v0 = s[x] * k.g[0], v1 = 0.f, v2 = 0.f;
      for (int j = 1; j <= n; ++j) {
        const float p = above[j][x] + below[j][x];
        v0 = v0 + k.g[j] * p;
        v1 = v1 + k.xg[j] * (below[j][x] - above[j][x]);
        v2 = v2 + k.xxg[j] * p;
      }
      row0[x] = v0;
      row1[x] = v1;
      row2[x] = v2;
    }
    // The row's ends repeat outwards.
    for (int j = 1; j <= n; ++j) {
      row0[-j] = row0[0];
      row1[-j] = row1[0];
      row2[-j] = row2[0];
      row0[width - 1 + j] = row0[width - 1];
      row1[width - 1 + j] = row1[width - 1];
      row2[width - 1 + j] = row2[width - 1];
    }
    // Horizontal part, summed in double.
    float* out = r + static_cast<std::size_t>(y) * width;
    x = wide ? wide(row0, row1, row2, width, k, out, step) : 0;
    for (; x + 8 <= width; x += 8)
      expand_eight(row0, row1, row2, x, k, out + x, step);
    for (; x < width; ++x) expand_pixel(row0, row1, row2, x, k, out + x, step);
  }
}

namespace {

template <bool Planes>
void update_rows(const float* r0, const float* r1, const float* r1_pixels,
                 const float* flow_x, const float* flow_y, int width,
                 int height, int y0, int y1, float* const m[5]) {
  // The samples read a row below the sample point's. Eight pixels at each
  // end of a row, blocks of eight off the border's columns between.
  const bool vectors = height > 1 && width >= 2 * border_px + 8;
  for (int y = y0; y < y1; ++y) {
    const std::size_t at = static_cast<std::size_t>(y) * width;
    const std::size_t off = static_cast<std::size_t>(y - y0) * width;
    float* const out[5] = {m[0] + off, m[1] + off, m[2] + off, m[3] + off,
                           m[4] + off};
    if (!vectors) {
      // Only the loops on pixels take images this narrow.
      if (!Planes) {
        for (int x = 0; x < width; ++x)
          update_pixel(r0, r1, flow_x[at + x], flow_y[at + x], width, height, x,
                       y, out);
      }
      continue;
    }
    __m256 scale, applies;
    border_scales(0, y, width, height, scale, applies);
    update_eight<Planes>(r0, r1, r1_pixels, flow_x, flow_y, width, height, 0, y,
                         scale, applies, out);
    // Between the ends every pixel is off the border's columns: one weight
    // for the row, 1 * 1 * top * bottom, where the row is a border row.
    bool row_on;
    const __m256 row_scale =
        _mm256_set1_ps(border_scale(border_px, y, width, height, row_on));
    const __m256 row_applies = row_on
                                   ? _mm256_castsi256_ps(_mm256_set1_epi32(-1))
                                   : _mm256_setzero_ps();
    int x = 8;
    for (; x + 8 <= width - border_px; x += 8)
      update_eight<Planes>(r0, r1, r1_pixels, flow_x, flow_y, width, height, x,
                           y, row_scale, row_applies, out);
    // What is left reaches the last eight by a block that overlaps the one
    // before, off the border's columns still; the pixels done twice come
    // out the same again.
    if (x < width - 8)
      update_eight<Planes>(r0, r1, r1_pixels, flow_x, flow_y, width, height,
                           width - border_px - 8, y, row_scale, row_applies,
                           out);
    border_scales(width - 8, y, width, height, scale, applies);
    update_eight<Planes>(r0, r1, r1_pixels, flow_x, flow_y, width, height,
                         width - 8, y, scale, applies, out);
  }
}

}  // namespace

void update_matrices_avx2(const float* r0, const float* r1, const float* flow_x,
                          const float* flow_y, int width, int height, int y0,
                          int y1, float* const m[5]) {
  update_rows<false>(r0, r1, nullptr, flow_x, flow_y, width, height, y0, y1, m);
}

void update_matrices_planes_avx2(const float* r0, const float* r1,
                                 const float* r1_pixels, const float* flow_x,
                                 const float* flow_y, int width, int height,
                                 int y0, int y1, float* const m[5]) {
  update_rows<true>(r0, r1, r1_pixels, flow_x, flow_y, width, height, y0, y1,
                    m);
}

void solve_flow_avx2(const m_rows& m, int width, int height, int block_size,
                     double* scratch, float* flow_x, float* flow_y) {
  const int half = block_size / 2;
  const int padded = width + 2 * half + 2;
  const double scale = 1. / (block_size * block_size);
  // The running sums of channels 0..3 side by side, a pixel's four in one
  // vector, so that the horizontal pass adds four channels at a time;
  // channel 4 on its own. Each column reaches half + 1 pixels out both ways.
  double* v4 = scratch + 4 * (half + 1);
  double* v1 = scratch + 4 * padded + (half + 1);
  double* h4 = scratch + 5 * padded;
  double* h1 = h4 + 4 * static_cast<std::size_t>(width);
  // The vertical sums start with row 0 counted half + 2 times, rows
  // 1..half-1 once; each row then adds the row half below and takes off the
  // row half + 1 above, repeating the edge rows.
  const float* t[5];
  m.make(m, clamp_row(half - 1, height));
  m.rows(m, 0, t);
  for (int x = 0; x < width; ++x) {
    for (int c = 0; c < 4; ++c) v4[4 * x + c] = t[c][x] * (half + 2);
    v1[x] = t[4][x] * (half + 2);
  }
  for (int y = 1; y < half; ++y) {
    m.rows(m, clamp_row(y, height), t);
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < 4; ++c) v4[4 * x + c] += t[c][x];
      v1[x] += t[4][x];
    }
  }
  const __m256d sc = _mm256_set1_pd(scale);
  const __m256d eps = _mm256_set1_pd(1e-3);
  const __m256d one = _mm256_set1_pd(1.);
  const __m256d edge = _mm256_set1_pd(half + 2);
  for (int y = 0; y < height; ++y) {
    const int below_row = clamp_row(y + half, height);
    m.make(m, below_row);
    const float* above[5];
    const float* below[5];
    m.rows(m, clamp_row(y - half - 1, height), above);
    m.rows(m, below_row, below);
    int x = 0;
    for (; x + 4 <= width; x += 4) {
      __m256d d[4];
      for (int c = 0; c < 4; ++c)
        d[c] = _mm256_cvtps_pd(
            _mm_sub_ps(_mm_loadu_ps(below[c] + x), _mm_loadu_ps(above[c] + x)));
      transpose_four(d);
      for (int j = 0; j < 4; ++j) {
        double* at = v4 + 4 * (x + j);
        _mm256_storeu_pd(at, _mm256_add_pd(_mm256_loadu_pd(at), d[j]));
      }
    }
    for (; x < width; ++x)
      for (int c = 0; c < 4; ++c) v4[4 * x + c] += below[c][x] - above[c][x];
    add_difference(v1, below[4], above[4], width);
    for (int j = 1; j <= half + 1; ++j) {
      _mm256_storeu_pd(v4 - 4 * j, _mm256_loadu_pd(v4));
      _mm256_storeu_pd(v4 + 4 * (width - 1 + j),
                       _mm256_loadu_pd(v4 + 4 * (width - 1)));
      v1[-j] = v1[0];
      v1[width - 1 + j] = v1[width - 1];
    }
    // The horizontal running sums: one chain for channels 0..3, one for 4.
    __m256d g = _mm256_mul_pd(_mm256_loadu_pd(v4), edge);
    double g4 = v1[0] * (half + 2);
    for (int i = 1; i < half; ++i) {
      g = _mm256_add_pd(g, _mm256_loadu_pd(v4 + 4 * i));
      g4 += v1[i];
    }
    for (int i = 0; i < width; ++i) {
      g = _mm256_add_pd(
          g, _mm256_sub_pd(_mm256_loadu_pd(v4 + 4 * (i + half)),
                           _mm256_loadu_pd(v4 + 4 * (i - half - 1))));
      _mm256_storeu_pd(h4 + 4 * i, g);
      g4 += v1[i + half] - v1[i - half - 1];
      h1[i] = g4;
    }
    const std::size_t at = static_cast<std::size_t>(y) * width;
    x = 0;
    for (; x + 4 <= width; x += 4) {
      __m256d t[4];
      for (int j = 0; j < 4; ++j) t[j] = _mm256_loadu_pd(h4 + 4 * (x + j));
      transpose_four(t);
      const __m256d g11 = _mm256_mul_pd(t[0], sc);
      const __m256d g12 = _mm256_mul_pd(t[1], sc);
      const __m256d g22 = _mm256_mul_pd(t[2], sc);
      const __m256d hh1 = _mm256_mul_pd(t[3], sc);
      const __m256d hh2 = _mm256_mul_pd(_mm256_loadu_pd(h1 + x), sc);
      const __m256d idet = _mm256_div_pd(
          one, _mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(g11, g22),
                                           _mm256_mul_pd(g12, g12)),
                             eps));
      const __m256d u = _mm256_mul_pd(
          _mm256_sub_pd(_mm256_mul_pd(g11, hh2), _mm256_mul_pd(g12, hh1)),
          idet);
      const __m256d v = _mm256_mul_pd(
          _mm256_sub_pd(_mm256_mul_pd(g22, hh1), _mm256_mul_pd(g12, hh2)),
          idet);
      _mm_storeu_ps(flow_x + at + x, _mm256_cvtpd_ps(u));
      _mm_storeu_ps(flow_y + at + x, _mm256_cvtpd_ps(v));
    }
    for (; x < width; ++x) {
      const double g11 = h4[4 * x] * scale, g12 = h4[4 * x + 1] * scale,
                   g22 = h4[4 * x + 2] * scale, hh1 = h4[4 * x + 3] * scale,
                   hh2 = h1[x] * scale;
      const double idet = 1. / (g11 * g22 - g12 * g12 + 1e-3);
      flow_x[at + x] = static_cast<float>((g11 * hh2 - g12 * hh1) * idet);
      flow_y[at + x] = static_cast<float>((g22 * hh1 - g12 * hh2) * idet);
    }
  }
}

void interleave_planes_avx2(const float* planes, std::size_t n,
                              float* pixels) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8)
    store_as_pixels(_mm256_loadu_ps(planes + i),
                    _mm256_loadu_ps(planes + n + i),
                    _mm256_loadu_ps(planes + 2 * n + i),
                    _mm256_loadu_ps(planes + 3 * n + i),
                    _mm256_loadu_ps(planes + 4 * n + i), pixels + 5 * i);
  for (; i < n; ++i)
    for (std::size_t c = 0; c < 5; ++c) pixels[5 * i + c] = planes[c * n + i];
}
