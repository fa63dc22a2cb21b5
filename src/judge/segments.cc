#include "judge/segments.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <vector>

#include "judge/sum.h"
#include "model/clock.h"

namespace {

// trunc((fps * window_sec) * 0.5), saturated at the ends of long long: the
// product may be any finite double, and casting one beyond the range is
// undefined. A NaN cannot arrive; it would compare as the largest bound and
// so let no run through.
long long min_frames(double fps, double window_sec) {
  const double product = fps * window_sec;
  const double half = product * 0.5;
  constexpr double two_to_63 = 9223372036854775808.0;
  if (!(half < two_to_63)) return LLONG_MAX;
  if (half < -two_to_63) return LLONG_MIN;
  return static_cast<long long>(half);
}

}  // namespace

extraction extract(const scan_result& s) {
  // The list is never materialised beyond the frames that have a verdict:
  // the unfinished window and the declared frames that did not decode are
  // all rejected, so only the length n they give the list matters, and only
  // because the tail trims count from its end.
  const long long verdicts = static_cast<long long>(s.frame_good.size());
  const long long unfinished = std::max(0LL, s.unfinished);
  const long long decoded =
      unfinished > LLONG_MAX - verdicts ? LLONG_MAX : verdicts + unfinished;
  const long long n = std::max(decoded, s.total_frames);

  // After the head and tail trims only [lo, hi) can still be approved. The
  // two tail trims together reject the last max(edge, window) positions.
  const long long lo = std::min(s.edge_frames, std::max(0LL, n));
  const long long tail = std::max(s.edge_frames, s.window_frames);
  const long long hi = std::min(tail >= n ? 0 : n - tail, verdicts);

  const long long MIN_FRAMES = min_frames(s.fps, s.window_sec);
  const long long margin = s.margin_frames;

  extraction x;
  x.positions = n;
  x.head_end = lo;
  x.tail_begin = tail >= n ? 0 : n - tail;
  x.min_frames = MIN_FRAMES;
  clip_result& r = x.result;
  std::vector<double> durations_sec;
  // Every maximal run [a, b) of approved verdicts inside [lo, hi) is bounded
  // on the right by a rejected position inside the list (hi <= n - 1), and
  // on the left by one unless it starts at position 0, where nothing lies
  // before the list. The margin shrinks it by that many positions on each
  // bounded side. Lengths are compared against the margin rather than
  // positions added to it, so no count near the 64-bit limit can wrap.
  long long a = lo;
  while (a < hi) {
    if (!s.frame_good[static_cast<std::size_t>(a)]) {
      ++a;
      continue;
    }
    long long b = a + 1;
    while (b < hi && s.frame_good[static_cast<std::size_t>(b)]) ++b;

    long long len = b - a;
    const bool bounded_left = a > 0;
    candidate_run run{{a, b}, {a, a}, false};
    if (len > margin && (!bounded_left || len - margin > margin)) {
      len -= margin;
      if (bounded_left) len -= margin;
      const long long end = b - margin;  // the rejected entry that closes it
      const long long ini = end - len;
      const long long dur = end - ini;
      run.margined = {ini, end};
      run.kept = dur >= MIN_FRAMES;
      if (run.kept) {
        // The score is the share of the run's entries that are approved,
        // and a run holds approved entries only: always exactly 1.0.
        segment seg{declared_sec(ini, s.fps), declared_sec(end, s.fps), 1.0};
        r.segments.push_back(seg);
        durations_sec.push_back(seg.end_sec - seg.start_sec);
      }
    }
    x.runs.push_back(run);
    a = b;
  }

  r.total_sec = declared_sec(s.total_frames, s.fps);
  // Compensated sum: a plain one moves the last bit of the rounded total.
  const double approved_sec = compensated_sum(durations_sec);
  r.rejected_sec = r.total_sec - approved_sec;
  return x;
}

clip_result extract_segments(const scan_result& s) { return extract(s).result; }
