/*
 * Throws std::logic_error whatever the scan holds, without reading it.
 */
#include "analysis/segments.h"

#include <stdexcept>

clip_result extract_segments(const scan_result&) {
  throw std::logic_error("todo");
}
