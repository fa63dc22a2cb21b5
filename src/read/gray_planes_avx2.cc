// Built with AVX2: gray_row_scalar's arithmetic on sixteen 16-bit lanes,
// which is the converter's own (pmulhw, paddsw, packuswb).
#include <immintrin.h>

#include "read/gray_planes.h"
#include "model/clip_measures.h"

namespace {

// Each of the sixteen 16-bit lanes of v twice, lanes 0-7 into the first
// result and 8-15 into the second, in order.
inline void doubled(__m256i v, __m256i& lo, __m256i& hi) {
  const __m256i q = _mm256_permute4x64_epi64(v, 0xD8);
  lo = _mm256_unpacklo_epi16(q, q);
  hi = _mm256_unpackhi_epi16(q, q);
}

// Grey of sixteen pixels from their B, G and R in 16-bit lanes, each
// already 0..255: (B*3735 + G*19235 + R*9798 + 16384) >> 15, in 16-bit lanes.
inline __m256i gray16(__m256i b, __m256i g, __m256i r) {
  const __m256i bg_w = _mm256_set1_epi32((19235 << 16) | 3735);
  const __m256i r1_w = _mm256_set1_epi32((16384 << 16) | 9798);
  const __m256i one = _mm256_set1_epi16(1);
  const __m256i bg_lo = _mm256_unpacklo_epi16(b, g);
  const __m256i bg_hi = _mm256_unpackhi_epi16(b, g);
  const __m256i r_lo = _mm256_unpacklo_epi16(r, one);
  const __m256i r_hi = _mm256_unpackhi_epi16(r, one);
  const __m256i lo =
      _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(bg_lo, bg_w),
                                         _mm256_madd_epi16(r_lo, r1_w)),
                        15);
  const __m256i hi =
      _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(bg_hi, bg_w),
                                         _mm256_madd_epi16(r_hi, r1_w)),
                        15);
  return _mm256_packs_epi32(lo, hi);  // the unpacks' order undone
}

}  // namespace

namespace {

// The converter's factors, in every lane.
struct factors16 {
  explicit factors16(const yuv_factors& k)
      : y_offset(_mm256_set1_epi16(k.y_offset)),
        y_coeff(_mm256_set1_epi16(k.y_coeff)),
        ub(_mm256_set1_epi16(k.ub_coeff)),
        ug(_mm256_set1_epi16(k.ug_coeff)),
        vg(_mm256_set1_epi16(k.vg_coeff)),
        vr(_mm256_set1_epi16(k.vr_coeff)) {}
  __m256i y_offset, y_coeff, ub, ug, vg, vr;
};

// Sixteen chroma samples less 128, scaled by 8 (saturating, as psubsw).
inline __m256i chroma16(const std::uint8_t* p) {
  return _mm256_subs_epi16(
      _mm256_slli_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(
                            reinterpret_cast<const __m128i*>(p))),
                        3),
      _mm256_set1_epi16(1024));
}

// Sixteen lumas' part of every channel.
inline __m256i luma16(__m128i bytes, const factors16& f) {
  return _mm256_mulhi_epi16(
      _mm256_sub_epi16(_mm256_slli_epi16(_mm256_cvtepu8_epi16(bytes), 3),
                       f.y_offset),
      f.y_coeff);
}

// Grey of sixteen pixels from their lumas' part and their chroma's parts
// of B, G and R: each channel saturated to a byte, as packuswb does.
inline __m256i gray_of(__m256i l, __m256i b, __m256i g, __m256i r) {
  const auto to8 = [](__m256i x) {
    return _mm256_min_epi16(_mm256_max_epi16(x, _mm256_setzero_si256()),
                            _mm256_set1_epi16(255));
  };
  return gray16(to8(_mm256_adds_epi16(l, b)), to8(_mm256_adds_epi16(l, g)),
                to8(_mm256_adds_epi16(l, r)));
}

}  // namespace

void gray_row_avx2(const std::uint8_t* y, const std::uint8_t* u,
                   const std::uint8_t* v, int n, const yuv_factors& k,
                   std::uint8_t* out) {
  const factors16 f(k);
  int x = 0;
  for (; x + 32 <= n; x += 32) {
    // Sixteen chroma pairs for thirty-two pixels.
    const __m256i cu = chroma16(u + x / 2);
    const __m256i cv = chroma16(v + x / 2);
    __m256i b[2], g[2], r[2];
    doubled(_mm256_mulhi_epi16(cu, f.ub), b[0], b[1]);
    doubled(_mm256_adds_epi16(_mm256_mulhi_epi16(cu, f.ug),
                              _mm256_mulhi_epi16(cv, f.vg)),
            g[0], g[1]);
    doubled(_mm256_mulhi_epi16(cv, f.vr), r[0], r[1]);
    __m256i gray[2];
    for (int half = 0; half < 2; ++half) {
      const __m256i l = luma16(
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x + 16 * half)),
          f);
      gray[half] = gray_of(l, b[half], g[half], r[half]);
    }
    _mm256_storeu_si256(
        reinterpret_cast<__m256i*>(out + x),
        _mm256_permute4x64_epi64(_mm256_packus_epi16(gray[0], gray[1]), 0xD8));
  }
  if (x < n) gray_row_scalar(y + x, u + x / 2, v + x / 2, n - x, k, out + x);
}

void gray_pairs_avx2(const std::uint8_t* y, const std::uint8_t* u,
                     const std::uint8_t* v, const yuv_factors& k,
                     std::uint8_t* out) {
  const factors16 f(k);
  // Bytes 1, 2, 5, 6, ... of each 128-bit half, first in it.
  const __m256i pick = _mm256_setr_epi8(1, 2, 5, 6, 9, 10, 13, 14, -1, -1, -1,
                                        -1, -1, -1, -1, -1, 1, 2, 5, 6, 9, 10,
                                        13, 14, -1, -1, -1, -1, -1, -1, -1, -1);
  for (int i = 0; i < working_width / 8; ++i) {
    // Eight blocks of four columns: their middle two pixels, whose chroma
    // samples are the sixteen from 16 * i, one each.
    const __m256i picked = _mm256_permute4x64_epi64(
        _mm256_shuffle_epi8(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y + 32 * i)),
            pick),
        0x08);
    const __m256i l = luma16(_mm256_castsi256_si128(picked), f);
    const __m256i cu = chroma16(u + 16 * i);
    const __m256i cv = chroma16(v + 16 * i);
    const __m256i gray =
        gray_of(l, _mm256_mulhi_epi16(cu, f.ub),
                _mm256_adds_epi16(_mm256_mulhi_epi16(cu, f.ug),
                                  _mm256_mulhi_epi16(cv, f.vg)),
                _mm256_mulhi_epi16(cv, f.vr));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * i),
                     _mm256_castsi256_si128(_mm256_permute4x64_epi64(
                         _mm256_packus_epi16(gray, gray), 0x08)));
  }
}
