#ifndef CLIPCULL_ANALYSIS_SUM_H_
#define CLIPCULL_ANALYSIS_SUM_H_

#include <cstddef>
#include <vector>

// Neumaier's compensated sum in sequence order; a plain running sum moves
// the last bit of totals that are rounded for output.
double compensated_sum(const std::vector<double>& xs);

// Pairwise sum in blocks of eight, as array libraries reduce contiguous data.
double pairwise_sum(const double* xs, std::size_t n);

#endif  // CLIPCULL_ANALYSIS_SUM_H_
