/*
 * Finds runs of frames whose Laplacian variance falls well below the clip's own sharp level, and
 * takes them out of a judgement. Flagging only reads: a percentile of the pair measures sets the
 * limit, and the kept spans are scanned for long enough runs under it. Cutting then splits the
 * kept spans round those flags, moves the lost pieces to the rejected list, and rebuilds segments
 * and rejected seconds from what is left. Flags must be computed before the cut, since both work
 * on the judgement's kept spans.
 */
#include "judge/soft_focus.h"

#include <algorithm>
#include <cmath>

#include "judge/sum.h"
#include "model/clock.h"

namespace {

// The Laplacian variance of decoded frame k.
double frame_sharpness(const clip_measures& m, long long k) {
  // Frames 0 and 1 both read pairs[0], and frame 5 reads pairs[4]; k must not exceed the number of
  // pairs.
  const auto i = static_cast<std::size_t>(std::max(k, 1LL) - 1);
  return m.pairs[i].lap_var;
}

// The least run of soft frames that makes a flag at `fps`.
long long least_run(const soft_focus_rule& rule, double fps) {
  // Less a hair, so that 0.2 s at 25 fps is the 5 frames it means and not
  // one more for the last bit of the product.
  const double frames = std::ceil(rule.least_sec * fps - 1e-9);
  // A product that is not finite or too large to cast becomes 0, so least_frames decides alone.
  // With the defaults, 30 fps gives 6 frames, while 10 fps gives 2, raised to 3.
  const long long n = std::isfinite(frames) && frames < 1e12
                          ? static_cast<long long>(frames)
                          : 0;
  return std::max(rule.least_frames, n);
}

// Spans in position order, adjacent ones of equal reason merged.
std::vector<rejected_span> merged(std::vector<rejected_span> spans) {
  std::stable_sort(spans.begin(), spans.end(),
                   [](const rejected_span& a, const rejected_span& b) {
                     return a.frames.begin < b.frames.begin;
                   });
  std::vector<rejected_span> out;
  for (const rejected_span& s : spans) {
    if (s.frames.begin >= s.frames.end) continue;
    // Only spans that touch exactly merge: [10, 20) and [20, 25) of one reason become [10, 25).
    if (!out.empty() && out.back().reason == s.reason &&
        out.back().frames.end == s.frames.begin) {
      out.back().frames.end = s.frames.end;
      continue;
    }
    out.push_back(s);
  }
  return out;
}

}  // namespace

double sharp_reference(const clip_measures& m, const soft_focus_rule& rule) {
  std::vector<double> v;
  v.reserve(m.pairs.size());
  for (const pair_measure& p : m.pairs) v.push_back(p.lap_var);
  if (v.empty()) return 0;
  // With 25 values at 0.9, 22.5 rounds up to rank 23, which is index 22.
  const double rank =
      std::ceil(rule.percentile * static_cast<double>(v.size()));
  const auto i = static_cast<std::size_t>(
      std::clamp(rank - 1, 0.0, static_cast<double>(v.size() - 1)));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(i),
                   v.end());
  return v[i];
}

std::vector<frame_span> soft_focus_flags(const clip_measures& m,
                                         const judgement& j,
                                         const soft_focus_rule& rule) {
  std::vector<frame_span> flags;
  if (m.pairs.empty()) return flags;
  const double reference = sharp_reference(m, rule);
  // Written as a negation so that a NaN reference also raises no flag.
  if (!(reference >= rule.least_reference)) return flags;
  const double limit = rule.fraction * reference;
  // The rate the judgement counted in: the least run lasts the rule's
  // seconds on the same clock as the windows.
  const long long least = least_run(rule, j.fps > 0 ? j.fps : m.fps);
  // One more than the pairs, as frame 0 has none; this bound keeps the lookup inside pairs.
  const long long frames = static_cast<long long>(m.pairs.size()) + 1;
  for (const frame_span& kept : j.kept) {
    const long long end = std::min(kept.end, frames);
    long long k = std::max(kept.begin, 0LL);
    while (k < end) {
      if (!(frame_sharpness(m, k) < limit)) {
        ++k;
        continue;
      }
      long long run_end = k + 1;
      while (run_end < end && frame_sharpness(m, run_end) < limit) ++run_end;
      if (run_end - k >= least) flags.push_back({k, run_end});
      // The scan resumes after the run, flagged or not.
      k = run_end;
    }
  }
  return flags;
}

std::vector<frame_span> cut_round_flags(
    const std::vector<frame_span>& kept, const std::vector<frame_span>& flags,
    cut_reason reason, const std::function<bool(frame_span)>& keeps,
    std::vector<rejected_span>& rejected) {
  std::vector<frame_span> left;
  auto keep_or_cut = [&](long long begin, long long end) {
    if (begin >= end) return;
    if (keeps({begin, end}))
      left.push_back({begin, end});
    else
      rejected.push_back({{begin, end}, cut_reason::too_short});
  };
  for (const frame_span& span : kept) {
    long long at = span.begin;
    // Flags must come in ascending order, because `at` only moves forward. Kept [0, 100) with
    // flags [20, 30) and [60, 70) leaves [0, 20), [30, 60) and [70, 100) to be tested for length.
    for (const frame_span& f : flags) {
      const long long b = std::max(f.begin, at);
      const long long e = std::min(f.end, span.end);
      if (b >= e) continue;
      keep_or_cut(at, b);
      rejected.push_back({{b, e}, reason});
      at = e;
    }
    keep_or_cut(at, span.end);
  }
  return left;
}

void cut_soft_focus(judgement& j, const std::vector<frame_span>& flags,
                    double fps) {
  if (flags.empty()) return;
  std::vector<rejected_span> rejected = j.rejected;
  j.kept = cut_round_flags(
      j.kept, flags, cut_reason::soft_focus,
      [&](frame_span s) { return s.end - s.begin >= j.min_frames; }, rejected);
  // The new cuts were appended after the older ones, so position order is restored here.
  j.rejected = merged(std::move(rejected));
  j.result.segments.clear();
  std::vector<double> durations_sec;
  for (const frame_span& s : j.kept) {
    const segment seg{declared_sec(s.begin, fps), declared_sec(s.end, fps),
                      1.0};
    j.result.segments.push_back(seg);
    durations_sec.push_back(seg.end_sec - seg.start_sec);
  }
  // Taken from the unchanged total, so pieces cut as too short count as rejected too.
  j.result.rejected_sec = j.result.total_sec - compensated_sum(durations_sec);
}
