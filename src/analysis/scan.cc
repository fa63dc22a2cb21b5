#include "analysis/scan.h"

#include <stdexcept>

frame_counts derive_counts(double, double, const params&) {
  throw std::logic_error("todo");
}
bool window_verdict(const std::vector<double>&, const std::vector<double>&,
                    const std::vector<double>&, const params&) {
  throw std::logic_error("todo");
}
scan_result scan_clip(const std::string&, const params&, double) {
  throw std::logic_error("todo");
}
