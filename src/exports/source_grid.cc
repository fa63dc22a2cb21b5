/*
 * Picks a timeline's lead clip in one pass, returning a pointer into the caller's vector.
 */
#include "exports/source_grid.h"

const clip_outcome* timeline_lead(const std::vector<clip_outcome>& clips) {
  const clip_outcome* first = nullptr;
  for (const clip_outcome& c : clips) {
    if (!c.error.empty()) continue;
    if (!c.verdict.kept.empty()) return &c;
    if (first == nullptr) first = &c;
  }
  return first;
}
