// Built with -mavx2.
#include <immintrin.h>

#include <array>

#include "flow/median_window.h"

namespace {

// For each mask of eight lanes, the lanes it keeps packed to the front,
// and how many.
struct pack_table {
  // Mask 0x05 gives lanes {0, 2, 0, 0, 0, 0, 0, 0} and count 2. A row is 32 bytes, so aligning the
  // first aligns them all for the aligned load.
  alignas(32) std::int32_t lanes[256][8];
  std::uint8_t count[256];
};

constexpr pack_table make_pack_table() {
  pack_table t{};
  for (int m = 0; m < 256; ++m) {
    int k = 0;
    for (int j = 0; j < 8; ++j)
      if (m & (1 << j)) t.lanes[m][k++] = j;
    for (int j = k; j < 8; ++j) t.lanes[m][j] = 0;
    t.count[m] = static_cast<std::uint8_t>(k);
  }
  return t;
}

constexpr pack_table packing = make_pack_table();

// Adds the lanes as std::size_t, so the total may pass 32 bits though each lane counts in 32.
inline std::size_t lane_sum(__m256i v) {
  alignas(32) std::uint32_t s[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(s), v);
  std::size_t t = 0;
  for (std::uint32_t x : s) t += x;
  return t;
}

}  // namespace

void window_keys_avx2(const float* xy, std::size_t n, const key_window& w,
                      std::uint32_t* const kept[2], window_count& count) {
  // Unsigned comparisons as signed ones on keys with the top bit flipped.
  const __m256i sign = _mm256_set1_epi32(static_cast<int>(0x80000000u));
  const __m256i nan_above = _mm256_set1_epi32(0x7f800000);  // 0xff800000
  const __m256i nan_below =
      _mm256_set1_epi32(static_cast<int>(0x807fffffu));  // 0x007fffff
  const __m256i minus_zero =
      _mm256_set1_epi32(static_cast<int>(negative_zero_key));
  __m256i lo[2], lo_flipped[2], span_flipped[2], below[2];
  for (int c = 0; c < 2; ++c) {
    lo[c] = _mm256_set1_epi32(static_cast<int>(w.lo[c]));
    lo_flipped[c] = _mm256_xor_si256(lo[c], sign);
    span_flipped[c] =
        _mm256_xor_si256(_mm256_set1_epi32(static_cast<int>(w.span[c])), sign);
    below[c] = _mm256_setzero_si256();
  }
  __m256i nan = _mm256_setzero_si256(), zero = _mm256_setzero_si256();
  // Starts from the counts passed in, so a further pass appends to the keys already kept.
  std::size_t at[2] = {count.kept[0], count.kept[1]};
  std::size_t i = 0;
  // Eight pixels a step; the order the keys are kept in does not matter.
  for (; i + 8 <= n; i += 8) {
    const __m256 a = _mm256_loadu_ps(xy + 2 * i);
    const __m256 b = _mm256_loadu_ps(xy + 2 * i + 8);
    // The shuffle works within 128-bit halves, so x comes out as pixels 0, 1, 4, 5, 2, 3, 6, 7,
    // and y likewise.
    const __m256 component[2] = {_mm256_shuffle_ps(a, b, 0x88),
                                 _mm256_shuffle_ps(a, b, 0xdd)};
    for (int c = 0; c < 2; ++c) {
      const __m256i bits = _mm256_castps_si256(component[c]);
      // The arithmetic shift spreads the sign: a negative float has all its bits flipped, a
      // positive one only the top bit. So -0 becomes 0x7fffffff and +0 becomes 0x80000000.
      const __m256i key = _mm256_xor_si256(
          bits, _mm256_or_si256(_mm256_srai_epi32(bits, 31), sign));
      const __m256i flipped = _mm256_xor_si256(key, sign);
      // A true comparison is -1 in its lane, so subtracting it adds one.
      below[c] = _mm256_sub_epi32(below[c],
                                  _mm256_cmpgt_epi32(lo_flipped[c], flipped));
      // One comparison tests both ends, as a key under lo wraps round to a large difference. With
      // lo 10 and span 5, key 15 gives 5 and is kept, 16 gives 6 and is past, 9 gives 0xffffffff
      // and is past.
      const __m256i past = _mm256_cmpgt_epi32(
          _mm256_xor_si256(_mm256_sub_epi32(key, lo[c]), sign),
          span_flipped[c]);
      const int in = ~_mm256_movemask_ps(_mm256_castsi256_ps(past)) & 0xff;
      const __m256i order = _mm256_load_si256(
          reinterpret_cast<const __m256i*>(packing.lanes[in]));
      // Writes eight keys however few are kept, hence the extra room in the output; the next store
      // starts at the first unwanted one.
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(kept[c] + at[c]),
                          _mm256_permutevar8x32_epi32(key, order));
      at[c] += packing.count[in];
      nan = _mm256_or_si256(
          nan, _mm256_or_si256(_mm256_cmpgt_epi32(flipped, nan_above),
                               _mm256_cmpgt_epi32(nan_below, flipped)));
      zero = _mm256_or_si256(zero, _mm256_cmpeq_epi32(key, minus_zero));
    }
  }
  // Must come before the scalar call, which appends the last one to seven pixels' keys at
  // count.kept.
  count.kept[0] = at[0];
  count.kept[1] = at[1];
  for (int c = 0; c < 2; ++c) count.below[c] += lane_sum(below[c]);
  count.nan = count.nan || !_mm256_testz_si256(nan, nan);
  count.negative_zero = count.negative_zero || !_mm256_testz_si256(zero, zero);
  if (i < n) window_keys_scalar(xy + 2 * i, n - i, w, kept, count);
}
