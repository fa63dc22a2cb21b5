// Built with -mavx2.
#include <immintrin.h>

#include "measure/pixel_passes.h"

void consistent_counts_avx2(const float* xy, std::size_t n, float med_x,
                            float med_y, const float* limits, int* counts) {
  const __m256 mx = _mm256_set1_ps(med_x);
  const __m256 my = _mm256_set1_ps(med_y);
  __m256 limit[level_count];
  __m256i under[level_count];
  for (int i = 0; i < level_count; ++i) {
    limit[i] = _mm256_set1_ps(limits[i]);
    under[i] = _mm256_setzero_si256();
  }
  std::size_t p = 0;
  // Eight pixels a step, in whatever lane order the deinterleave leaves
  // them: a count does not depend on it. Each lane counts at most n / 8.
  for (; p + 8 <= n; p += 8) {
    const __m256 a = _mm256_loadu_ps(xy + 2 * p);
    const __m256 b = _mm256_loadu_ps(xy + 2 * p + 8);
    const __m256 dx = _mm256_sub_ps(_mm256_shuffle_ps(a, b, 0x88), mx);
    const __m256 dy = _mm256_sub_ps(_mm256_shuffle_ps(a, b, 0xdd), my);
    const __m256 mag = _mm256_sqrt_ps(
        _mm256_add_ps(_mm256_mul_ps(dx, dx), _mm256_mul_ps(dy, dy)));
    for (int i = 0; i < level_count; ++i) {
      // Ordered and quiet: false for a NaN, as the scalar comparison is.
      const __m256 in = _mm256_cmp_ps(mag, limit[i], _CMP_LT_OQ);
      under[i] = _mm256_sub_epi32(under[i], _mm256_castps_si256(in));
    }
  }
  for (int i = 0; i < level_count; ++i) {
    alignas(32) int lanes[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), under[i]);
    for (int lane : lanes) counts[i] += lane;
  }
  if (p < n)
    consistent_counts_scalar(xy + 2 * p, n - p, med_x, med_y, limits, counts);
}
