#include "exports/source_grid.h"

#include <algorithm>
#include <cmath>

namespace {

bool has_time(const clip_measures& m, long long n) {
  return n >= 0 && n < static_cast<long long>(m.pts_sec.size()) &&
         std::isfinite(m.pts_sec[n]);
}

long long last_frame(const clip_measures& m) {
  return std::max<long long>(m.decoded_frames, 1) - 1;
}

}  // namespace

const clip_outcome* timeline_lead(const std::vector<clip_outcome>& clips) {
  const clip_outcome* first = nullptr;
  for (const clip_outcome& c : clips) {
    if (!c.error.empty()) continue;
    if (!c.verdict.kept.empty()) return &c;
    if (first == nullptr) first = &c;
  }
  return first;
}

frame_rate clip_rate(const clip_measures& m) { return rate_of(m.fps); }

long long grid_slot(const clip_measures& m, frame_rate r, long long n) {
  if (!has_time(m, n)) return n;
  const double slot = std::round(m.pts_sec[n] * static_cast<double>(r.num) /
                                 static_cast<double>(r.den));
  // A broken timestamp stays within a range every export can count in
  // (slots times a denominator, in 64 bits); 1e12 slots are years.
  return static_cast<long long>(std::clamp(slot, 0.0, 1e12));
}

grid_range grid_range_of(const clip_measures& m, frame_rate r,
                         frame_span span) {
  const long long last = last_frame(m);
  const long long first = std::clamp(span.begin, 0LL, last);
  const long long end = std::clamp(span.end - 1, first, last);
  const long long in = grid_slot(m, r, first);
  return {in, std::max(in, grid_slot(m, r, end)) + 1};
}

long long grid_length(const clip_measures& m, frame_rate r) {
  return grid_range_of(m, r, {0, last_frame(m) + 1}).out;
}

long long start_frames(const clip_measures& m, frame_rate r) {
  return timecode_frames(m.timecode, r).value_or(0);
}

bool clip_drops(const clip_measures& m, frame_rate r) {
  if (!drop_frame(r)) return false;
  return !timecode_frames(m.timecode, r) || drop_frame_text(m.timecode);
}

double position_sec(const clip_measures& m, long long n) {
  const frame_rate r = clip_rate(m);
  const double frame_sec =
      static_cast<double>(r.den) / static_cast<double>(r.num);
  if (has_time(m, n)) return m.pts_sec[n];
  const long long last = std::min(n, last_frame(m));
  if (n > last && has_time(m, last))
    return m.pts_sec[last] + static_cast<double>(n - last) * frame_sec;
  return static_cast<double>(n) * frame_sec;
}
