#include "exports/source_grid.h"

#include <algorithm>

const clip_outcome* timeline_lead(const std::vector<clip_outcome>& clips,
                                  bool whole) {
  const clip_outcome* first = nullptr;
  for (const clip_outcome& c : clips) {
    if (!c.error.empty()) continue;
    if (whole || !c.verdict.kept.empty()) return &c;
    if (first == nullptr) first = &c;
  }
  return first;
}

std::vector<frame_span> timeline_spans(const clip_outcome& c, bool whole) {
  if (!c.error.empty()) return {};
  if (!whole) return c.verdict.kept;
  return {{0, std::max<long long>(c.measures.decoded_frames, 1)}};
}
