#ifndef CLIPCULL_JUDGE_SUM_H_
#define CLIPCULL_JUDGE_SUM_H_

#include <cstddef>
#include <vector>

// Neumaier's compensated sum, one term at a time in sequence order.
struct compensated_accumulator {
  double sum = 0.0;
  double correction = 0.0;

  void add(double x);
  // The sum with its correction, unless the correction is 0 or not finite.
  double result() const;
};

// Neumaier's compensated sum in sequence order; a plain running sum moves
// the last bit of totals that are rounded for output.
double compensated_sum(const std::vector<double>& xs);

// Pairwise sum in blocks of eight, as array libraries reduce contiguous data.
double pairwise_sum(const double* xs, std::size_t n);

#endif  // CLIPCULL_JUDGE_SUM_H_
