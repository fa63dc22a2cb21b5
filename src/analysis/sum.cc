/*
 * Both sums throw std::logic_error before touching their input, empty or not.
 */
#include <stdexcept>

#include "analysis/sum.h"

double compensated_sum(const std::vector<double>&) { throw std::logic_error("todo"); }
double pairwise_sum(const double*, std::size_t) { throw std::logic_error("todo"); }
