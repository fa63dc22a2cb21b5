/*
 * Each call throws std::logic_error, so no params value ever comes back.
 */
#include <stdexcept>

#include "analysis/analysis.h"

params get_params(long long) { throw std::logic_error("todo"); }
