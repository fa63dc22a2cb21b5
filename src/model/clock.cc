#include "model/clock.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace {

// The rates cameras record and editors offer, as exact fractions.
constexpr frame_rate standard_rates[] = {
    {10, 1},  {12, 1},  {25, 2},       {15, 1},        {24000, 1001},
    {24, 1},  {25, 1},  {30000, 1001}, {30, 1},        {48000, 1001},
    {48, 1},  {50, 1},  {60000, 1001}, {60, 1},        {72, 1},
    {90, 1},  {96, 1},  {100, 1},      {120000, 1001}, {120, 1},
    {144, 1}, {240, 1},
};

// A declared rate worth reading: positive, and no faster than any camera.
std::optional<double> usable(rational r) {
  if (r.num <= 0 || r.den <= 0) return std::nullopt;
  const double x = static_cast<double>(r.num) / static_cast<double>(r.den);
  if (!(x > 0) || x > 1000) return std::nullopt;
  return x;
}

// A broken timestamp stays within a range every export can count in (slots
// times a denominator, in 64 bits); 1e12 slots are years.
constexpr double max_slot = 1e12;

// Frame k's own time in seconds of the stream, where it has one, less
// `since` (a timestamp of the stream in its time base, or seconds where the
// measures have no integer timestamps): a difference of integers is exact.
struct own_times {
  const clip_measures& m;
  bool integer = !m.pts.empty() && m.time_base.num > 0 && m.time_base.den > 0;

  bool known(std::size_t k) const {
    if (integer) return k < m.pts.size() && m.pts[k] != no_pts;
    return k < m.pts_sec.size() && std::isfinite(m.pts_sec[k]);
  }
  // Seconds from frame j's time to frame k's; both known.
  double between(std::size_t j, std::size_t k) const {
    if (!integer) return m.pts_sec[k] - m.pts_sec[j];
    const __int128 ticks =
        (static_cast<__int128>(m.pts[k]) - m.pts[j]) * m.time_base.num;
    return static_cast<double>(ticks) / static_cast<double>(m.time_base.den);
  }
  double stream_sec(std::size_t k) const {
    if (!integer) return m.pts_sec[k];
    const __int128 ticks = static_cast<__int128>(m.pts[k]) * m.time_base.num;
    return static_cast<double>(ticks) / static_cast<double>(m.time_base.den);
  }
};

}  // namespace

frame_rate nominal_rate(const clip_measures& m) {
  std::optional<double> declared = usable(m.r_frame_rate);
  if (!declared) declared = usable(m.avg_frame_rate);
  const double x = declared ? *declared : m.fps;
  if (!(x > 0)) return rate_of(x);
  const frame_rate* best = nullptr;
  double best_off = 0;
  for (const frame_rate& s : standard_rates) {
    const double off = std::fabs(std::log(x / value_of(s)));
    if (!best || off < best_off) best = &s, best_off = off;
  }
  if (best_off <= std::log(1.01)) return *best;
  return rate_of(x);
}

clip_clock clock_of(const clip_measures& m) {
  clip_clock c;
  c.rate = nominal_rate(m);
  const double frame = 1 / value_of(c.rate);
  const std::size_t n =
      static_cast<std::size_t>(std::max<long long>(m.decoded_frames, 1));

  // Times count from the first frame with a time of its own, put one frame
  // after each frame before it.
  const own_times own{m};
  std::size_t first = 0;
  while (first < n && !own.known(first)) ++first;
  const double first_sec = static_cast<double>(first) * frame;
  c.origin_sec = first < n ? own.stream_sec(first) - first_sec : 0;

  c.time_sec.resize(n);
  c.slot.resize(n);
  for (std::size_t k = 0; k < n; ++k) {
    double t = k == 0 ? 0 : c.time_sec[k - 1] + frame;
    if (k == first) {
      t = first_sec;
    } else if (k > first && own.known(k)) {
      const double t_own = first_sec + own.between(first, k);
      if (t_own > c.time_sec[k - 1]) t = t_own;
    }
    c.time_sec[k] = t;
    const double rounded =
        std::clamp(std::round(t * value_of(c.rate)), 0.0, max_slot);
    long long s = static_cast<long long>(rounded);
    if (k > 0) s = std::max(s, c.slot[k - 1] + 1);
    c.slot[k] = s;
  }
  c.length_sec = c.time_sec.back() + frame;
  c.start_frame = timecode_frames(m.timecode, c.rate).value_or(0);
  c.drops = drop_frame(c.rate) && (!timecode_frames(m.timecode, c.rate) ||
                                   drop_frame_text(m.timecode));
  return c;
}

double time_at(const clip_clock& c, long long k) {
  if (k <= 0) return 0;
  if (k >= static_cast<long long>(c.time_sec.size())) return c.length_sec;
  return c.time_sec[static_cast<std::size_t>(k)];
}

time_span time_of(const clip_clock& c, frame_span span) {
  const auto n = static_cast<long long>(c.time_sec.size());
  const double start = time_at(c, span.begin);
  const long long last = std::min(span.end, n) - 1;
  if (last < std::max(span.begin, 0LL)) return {start, start};
  const double frame = 1 / value_of(c.rate);
  const double t = c.time_sec[static_cast<std::size_t>(last)];
  double end = t + frame;
  if (last + 1 < n) {
    // The next frame's own time where it follows within a frame, so that
    // two touching spans share their boundary to the bit.
    const double next = c.time_sec[static_cast<std::size_t>(last + 1)];
    if (next - t <= frame * (1 + 1e-9)) end = next;
  }
  return {start, std::max(start, end)};
}

long long frame_at(const clip_clock& c, double sec) {
  const auto it =
      std::upper_bound(c.time_sec.begin(), c.time_sec.end(), sec + 1e-9);
  if (it == c.time_sec.begin()) return 0;
  return static_cast<long long>(it - c.time_sec.begin()) - 1;
}

grid_range grid_range_of(const clip_clock& c, frame_span span) {
  const long long last = static_cast<long long>(c.slot.size()) - 1;
  const long long first = std::clamp(span.begin, 0LL, last);
  const long long end = std::clamp(span.end - 1, first, last);
  return {c.slot[static_cast<std::size_t>(first)],
          c.slot[static_cast<std::size_t>(end)] + 1};
}

long long grid_length(const clip_clock& c) { return c.slot.back() + 1; }

double kept_seconds(const clip_clock& c, const std::vector<frame_span>& spans,
                    long long positions, double sum) {
  for (const frame_span& f : spans)
    if (f.begin >= 0 && f.begin < f.end && f.end <= positions) {
      const time_span t = time_of(c, f);
      sum += t.end_sec - t.start_sec;
    }
  return sum;
}

double seconds_of(long long frames, frame_rate rate) {
  return static_cast<double>(frames) * static_cast<double>(rate.den) /
         static_cast<double>(rate.num);
}

long long millis_of(long long frames, frame_rate rate) {
  const __int128 nearest =
      (static_cast<__int128>(frames) * rate.den * 1000 * 2 + rate.num) /
      (2 * static_cast<__int128>(rate.num));
  return static_cast<long long>(
      std::clamp<__int128>(nearest, std::numeric_limits<long long>::min(),
                           std::numeric_limits<long long>::max()));
}

double declared_sec(long long k, double fps) {
  return static_cast<double>(k) / fps;
}

double stream_sec(long long timestamp, long long start, rational time_base) {
  const double tick = time_base.num == 0 || time_base.den == 0
                          ? 0.
                          : static_cast<double>(time_base.num) /
                                static_cast<double>(time_base.den);
  return (static_cast<double>(timestamp) - static_cast<double>(start)) * tick;
}

double written_sec(double sec) {
  if (!std::isfinite(sec)) return sec;
  return std::round(sec * 1e6) / 1e6;
}
