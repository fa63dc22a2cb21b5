#include "judge/judge.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <stdexcept>

#include "judge/score.h"
#include "judge/sum.h"

namespace {

// 2^63: the first double above the range of long long.
constexpr double count_limit = 9223372036854775808.0;

// fps times a duration, truncated toward zero. A finite product beyond the
// range saturates: such a window never closes, which is what its length
// means for any clip.
long long count_frames(double fps, double sec, const char* what) {
  const double product = fps * sec;
  if (!std::isfinite(product)) {
    char buf[128];
    std::snprintf(buf, sizeof buf,
                  "Contagem de frames nao finita: fps %g x %s %g", fps, what,
                  sec);
    throw std::runtime_error(buf);
  }
  if (product >= count_limit) return LLONG_MAX;
  if (product < -count_limit) return LLONG_MIN;
  return static_cast<long long>(product);
}

// What each component cost the bad frames of a window: its weight times
// what it fell short of 1, summed over the frames that scored under the
// good mark.
struct component_costs {
  double motion = 0;
  double jerk = 0;
  double blur = 0;
  double consistency = 0;

  // The component that cost the most; the earlier one of a tie.
  cut_reason worst() const {
    cut_reason r = cut_reason::shake;
    double most = motion;
    if (jerk > most) {
      r = cut_reason::jerky;
      most = jerk;
    }
    if (blur > most) {
      r = cut_reason::soft_focus;
      most = blur;
    }
    if (consistency > most) r = cut_reason::independent_motion;
    return r;
  }
};

// Rejected spans in position order, adjacent ones of equal reason merged.
class span_list {
 public:
  explicit span_list(std::vector<rejected_span>& out) : out_(out) {}
  void add(long long begin, long long end, cut_reason reason) {
    if (begin >= end) return;
    if (!out_.empty() && out_.back().reason == reason &&
        out_.back().frames.end == begin) {
      out_.back().frames.end = end;
      return;
    }
    out_.push_back({{begin, end}, reason});
  }

 private:
  std::vector<rejected_span>& out_;
};

// Positions of [from, to) outside every approved run and inside the trims:
// a rejected window's, the unfinished window's or undecoded frames.
void add_unapproved(span_list& spans, long long from, long long to,
                    long long verdicts, long long decoded,
                    const std::vector<window_account>& windows,
                    long long window_frames) {
  // Position 0 has no window, but it is approved, so it is never here
  // unless a trim took it.
  long long p = std::max(from, 1LL);
  const long long windowed_end = std::min(to, verdicts);
  while (p < windowed_end) {
    const auto w = static_cast<std::size_t>((p - 1) / window_frames);
    const long long end = std::min(windowed_end, windows[w].frames.end);
    spans.add(p, end, windows[w].reason);
    p = end;
  }
  spans.add(std::max(from, verdicts), std::min(to, decoded),
            cut_reason::unfinished_window);
  spans.add(std::max(from, decoded), to, cut_reason::not_decoded);
}

}  // namespace

frame_counts derive_counts(double fps, double window_sec, const params& p) {
  frame_counts c;
  c.window_frames = std::max(1LL, count_frames(fps, window_sec, "window_sec"));
  c.margin_frames = count_frames(fps, p.margin_sec, "margin_sec");
  c.edge_frames = count_frames(fps, p.edge_ignore_sec, "edge_ignore_sec");
  return c;
}

judgement judge_clip(const clip_measures& m, const params& p,
                     double window_sec) {
  return judge_clip(m, m.fps, p, window_sec);
}

judgement judge_clip(const clip_measures& m, double fps, const params& p,
                     double window_sec) {
  const int level = level_index(p);
  const frame_counts counts = derive_counts(fps, window_sec, p);
  const long long W = counts.window_frames;
  const long long pairs = static_cast<long long>(m.pairs.size());

  judgement j;
  j.window_frames = W;
  j.margin_frames = counts.margin_frames;
  j.edge_frames = counts.edge_frames;
  j.fps = fps;
  j.scores.reserve(m.pairs.size());

  scan_result s;
  s.frame_good.reserve(m.pairs.size() + 1);
  s.frame_good.push_back(true);  // frame 0 belongs to no window

  // Windows tile the pairs from pair 1 on; pair k scores frame k.
  long long in_window = 0;
  long long good = 0;
  compensated_accumulator drift_x, drift_y;
  frame_components sums{0, 0, 0, 0};
  component_costs costs;
  for (long long k = 1; k <= pairs; ++k) {
    const pair_measure& pm = m.pairs[static_cast<std::size_t>(k - 1)];
    const double med_x = pm.med_x;
    const double med_y = pm.med_y;
    frame_components c;
    c.s_motion = steadiness(med_x, med_y, p);
    // The first pair of a clip has nothing to jerk against; the first pair
    // of every later window jerks against the last pair of the one before.
    c.s_jerk = 1.0;
    if (k > 1) {
      const pair_measure& prev = m.pairs[static_cast<std::size_t>(k - 2)];
      c.s_jerk = smoothness(med_x, med_y, prev.med_x, prev.med_y, p);
    }
    c.s_blur = sharpness(pm.lap_var, p);
    c.s_consistency = consistency(pm.consistent[level], working_pixels);
    const double score = weighted_score(c);
    j.scores.push_back(static_cast<float>(score));

    ++in_window;
    if (score >= good_score) {
      ++good;
    } else {
      costs.motion += motion_weight * (1.0 - c.s_motion);
      costs.jerk += jerk_weight * (1.0 - c.s_jerk);
      costs.blur += blur_weight * (1.0 - c.s_blur);
      costs.consistency += consistency_weight * (1.0 - c.s_consistency);
    }
    drift_x.add(med_x);
    drift_y.add(med_y);
    sums.s_motion += motion_weight * c.s_motion;
    sums.s_jerk += jerk_weight * c.s_jerk;
    sums.s_blur += blur_weight * c.s_blur;
    sums.s_consistency += consistency_weight * c.s_consistency;
    if (in_window < W) continue;

    window_account a;
    a.frames = {k - W + 1, k + 1};
    a.good_frames = good;
    a.ratio = static_cast<double>(good) / static_cast<double>(W);
    // Net drift over the window: medians of opposite sign cancel.
    const double cum_x = drift_x.result();
    const double cum_y = drift_y.result();
    a.drift = std::sqrt(cum_x * cum_x + cum_y * cum_y);
    const bool ratio_passes = a.ratio >= p.approval_ratio;
    a.approved = ratio_passes && !(a.drift > p.cumulative_threshold);
    const double frames = static_cast<double>(W);
    a.motion_share = sums.s_motion / frames;
    a.jerk_share = sums.s_jerk / frames;
    a.blur_share = sums.s_blur / frames;
    a.consistency_share = sums.s_consistency / frames;
    a.reason = ratio_passes ? cut_reason::drift : costs.worst();
    j.windows.push_back(a);
    s.frame_good.insert(s.frame_good.end(), static_cast<std::size_t>(W),
                        a.approved);

    in_window = 0;
    good = 0;
    drift_x = {};
    drift_y = {};
    sums = {0, 0, 0, 0};
    costs = {};
  }

  s.unfinished = in_window;
  s.fps = fps;
  s.total_frames = m.total_frames;
  s.window_frames = W;
  s.margin_frames = counts.margin_frames;
  s.edge_frames = counts.edge_frames;
  s.window_sec = window_sec;
  const extraction x = extract(s);
  j.result = x.result;
  j.positions = x.positions;
  j.min_frames = x.min_frames;

  // Every position outside the kept spans gets one reason, the first that
  // applies of: the trims, the frames with no verdict of their own (not
  // decoded, then the unfinished window), the window's own verdict, the
  // margin, a run too short.
  const long long n = x.positions;
  const long long verdicts = static_cast<long long>(s.frame_good.size());
  const long long decoded = verdicts + s.unfinished;
  const long long mid_end = std::max(x.head_end, x.tail_begin);
  span_list spans(j.rejected);
  spans.add(0, x.head_end, cut_reason::head_trim);
  long long at = x.head_end;
  for (const candidate_run& r : x.runs) {
    add_unapproved(spans, at, r.approved.begin, verdicts, decoded, j.windows,
                   W);
    spans.add(r.approved.begin, r.margined.begin, cut_reason::margin);
    if (r.kept)
      j.kept.push_back(r.margined);
    else
      spans.add(r.margined.begin, r.margined.end, cut_reason::too_short);
    spans.add(std::max(r.margined.end, r.approved.begin), r.approved.end,
              cut_reason::margin);
    at = r.approved.end;
  }
  add_unapproved(spans, at, mid_end, verdicts, decoded, j.windows, W);
  spans.add(mid_end, n, cut_reason::tail_trim);
  return j;
}
