#include <stdexcept>

#include "analysis/segments.h"

clip_result extract_segments(const scan_result&) { throw std::logic_error("todo"); }
