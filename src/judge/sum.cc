/*
 * Adds doubles with less rounding error than a plain loop, in two ways: a running sum that carries
 * a correction, and a recursive split into halves.
 */
#include "judge/sum.h"

#include <cmath>

void compensated_accumulator::add(double x) {
  // Whichever operand is larger survives in t, so the difference recovers what the smaller one
  // lost: 1e16 + 1 leaves t at 1e16 and puts 1 into the correction.
  const double t = sum + x;
  if (std::fabs(sum) >= std::fabs(x)) {
    correction += (sum - t) + x;
  } else {
    correction += (x - t) + sum;
  }
  sum = t;
}

double compensated_accumulator::result() const {
  // An infinite or NaN correction would only poison a sum that overflowed.
  if (correction != 0.0 && std::isfinite(correction)) return sum + correction;
  return sum;
}

double compensated_sum(const std::vector<double>& xs) {
  compensated_accumulator acc;
  for (const double x : xs) acc.add(x);
  return acc.result();
}

double pairwise_sum(const double* xs, std::size_t n) {
  if (n < 8) {
    double res = 0.0;
    for (std::size_t i = 0; i < n; ++i) res += xs[i];
    return res;
  }
  if (n <= 128) {
    double r[8];
    for (int j = 0; j < 8; ++j) r[j] = xs[j];
    std::size_t i = 8;
    for (; i < n - (n % 8); i += 8) {
      for (int j = 0; j < 8; ++j) r[j] += xs[i + j];
    }
    double res =
        ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
    for (; i < n; ++i) res += xs[i];
    return res;
  }
  // Halve, keeping the first half a multiple of the eight-way unroll.
  std::size_t n2 = n / 2;
  n2 -= n2 % 8;
  return pairwise_sum(xs, n2) + pairwise_sum(xs + n2, n - n2);
}
