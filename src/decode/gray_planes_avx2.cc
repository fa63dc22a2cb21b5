// Built with AVX2: gray_row_scalar's arithmetic on sixteen 16-bit lanes,
// which is the converter's own (pmulhw, paddsw, packuswb).
#include <immintrin.h>

#include "decode/gray_planes.h"

namespace {

// Each of the sixteen 16-bit lanes of v twice, lanes 0-7 into the first
// result and 8-15 into the second, in order.
inline void doubled(__m256i v, __m256i& lo, __m256i& hi) {
  // Unpacks work inside each 128-bit half, so the middle quarters are swapped first (0,1,2,3
  // becomes 0,2,1,3). Without that, lo would hold lanes 0-3 and 8-11.
  const __m256i q = _mm256_permute4x64_epi64(v, 0xD8);
  lo = _mm256_unpacklo_epi16(q, q);
  hi = _mm256_unpackhi_epi16(q, q);
}

// Grey of sixteen pixels from their B, G and R in 16-bit lanes, each
// already 0..255: (B*3735 + G*19235 + R*9798 + 16384) >> 15, in 16-bit lanes.
inline __m256i gray16(__m256i b, __m256i g, __m256i r) {
  // madd multiplies adjacent signed 16-bit lanes and adds each pair, so the low half of each
  // weight must match the first operand of the unpack. The weights sum to 32768, so white gives
  // (255*32768 + 16384) >> 15 = 255 and the pack below never saturates.
  const __m256i bg_w = _mm256_set1_epi32((19235 << 16) | 3735);
  // Pairing R with a constant 1 brings the rounding term 16384 in through the same madd.
  const __m256i r1_w = _mm256_set1_epi32((16384 << 16) | 9798);
  const __m256i one = _mm256_set1_epi16(1);
  const __m256i bg_lo = _mm256_unpacklo_epi16(b, g);
  const __m256i bg_hi = _mm256_unpackhi_epi16(b, g);
  const __m256i r_lo = _mm256_unpacklo_epi16(r, one);
  const __m256i r_hi = _mm256_unpackhi_epi16(r, one);
  const __m256i lo = _mm256_srai_epi32(
      _mm256_add_epi32(_mm256_madd_epi16(bg_lo, bg_w),
                       _mm256_madd_epi16(r_lo, r1_w)),
      15);
  const __m256i hi = _mm256_srai_epi32(
      _mm256_add_epi32(_mm256_madd_epi16(bg_hi, bg_w),
                       _mm256_madd_epi16(r_hi, r1_w)),
      15);
  return _mm256_packs_epi32(lo, hi);  // the unpacks' order undone
}

}  // namespace

void gray_row_avx2(const std::uint8_t* y, const std::uint8_t* u,
                   const std::uint8_t* v, int n, const yuv_factors& k,
                   std::uint8_t* out) {
  const __m256i y_offset = _mm256_set1_epi16(k.y_offset);
  const __m256i y_coeff = _mm256_set1_epi16(k.y_coeff);
  const __m256i ub = _mm256_set1_epi16(k.ub_coeff);
  const __m256i ug = _mm256_set1_epi16(k.ug_coeff);
  const __m256i vg = _mm256_set1_epi16(k.vg_coeff);
  const __m256i vr = _mm256_set1_epi16(k.vr_coeff);
  // This is 128 << 3: neutral chroma 128 becomes 0, and the full range becomes -1024..1016. With
  // the samples scaled by 8, mulhi's >> 16 makes a coefficient of 8192 a factor of one.
  const __m256i c_offset = _mm256_set1_epi16(1024);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i max8 = _mm256_set1_epi16(255);
  int x = 0;
  for (; x + 32 <= n; x += 32) {
    // Sixteen chroma pairs for thirty-two pixels.
    const __m256i cu = _mm256_subs_epi16(
        _mm256_slli_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(
                              reinterpret_cast<const __m128i*>(u + x / 2))),
                          3),
        c_offset);
    const __m256i cv = _mm256_subs_epi16(
        _mm256_slli_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(
                              reinterpret_cast<const __m128i*>(v + x / 2))),
                          3),
        c_offset);
    __m256i b_lo, b_hi, g_lo, g_hi, r_lo, r_hi;
    // Chroma is multiplied once per pair, then doubled so that both pixels of the pair add the
    // same term.
    doubled(_mm256_mulhi_epi16(cu, ub), b_lo, b_hi);
    doubled(_mm256_adds_epi16(_mm256_mulhi_epi16(cu, ug),
                              _mm256_mulhi_epi16(cv, vg)),
            g_lo, g_hi);
    doubled(_mm256_mulhi_epi16(cv, vr), r_lo, r_hi);
    __m256i gray[2];
    for (int half = 0; half < 2; ++half) {
      const __m256i l = _mm256_mulhi_epi16(
          _mm256_sub_epi16(
              _mm256_slli_epi16(
                  _mm256_cvtepu8_epi16(_mm_loadu_si128(
                      reinterpret_cast<const __m128i*>(y + x + 16 * half))),
                  3),
              y_offset),
          y_coeff);
      // Sums can leave 0..255, and gray16 needs them clamped before weighting: a blue of -20 must
      // count as 0, not darken the grey.
      const auto to8 = [&](__m256i s) {
        return _mm256_min_epi16(_mm256_max_epi16(s, zero), max8);
      };
      gray[half] =
          gray16(to8(_mm256_adds_epi16(l, half ? b_hi : b_lo)),
                 to8(_mm256_adds_epi16(l, half ? g_hi : g_lo)),
                 to8(_mm256_adds_epi16(l, half ? r_hi : r_lo)));
    }
    // packus also works per 128-bit half, so the same quarter swap puts the 32 pixels back in
    // order.
    _mm256_storeu_si256(
        reinterpret_cast<__m256i*>(out + x),
        _mm256_permute4x64_epi64(_mm256_packus_epi16(gray[0], gray[1]), 0xD8));
  }
  // x is a multiple of 32 here, so x / 2 is exact and the chroma pairs stay aligned. For n = 70
  // the loop writes 64 pixels and this call the last 6, with chroma from index 32; a row under 32
  // is done entirely here.
  if (x < n) gray_row_scalar(y + x, u + x / 2, v + x / 2, n - x, k, out + x);
}
