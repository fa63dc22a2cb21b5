#include "judge/footage.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>

#include "judge/soft_focus.h"
#include "judge/sum.h"

namespace {

// The scales of the path's parts, in seconds. A local quadratic with a
// Gaussian weight of 0.15 s follows a pan's ease in and out and a whip's
// sweep, and leaves out an oscillation of 1.5 Hz and faster; one of 0.05 s
// gives the velocity a whip's edges are found with; a Gaussian of 0.3 s is
// the slow path a drift is found on, with no trace of a 1.5 Hz shake.
constexpr double follow_sigma_sec = 0.15;
constexpr double velocity_sigma_sec = 0.05;
constexpr double slow_sigma_sec = 0.3;
// The window the oscillation's amplitude is taken over: half a period at
// 1.25 Hz, four at 10 Hz.
constexpr double envelope_half_sec = 0.2;
constexpr double settling_half_sec = 0.1;
// A run of oscillation shorter than this is one bump: a jolt.
constexpr double jolt_longest_sec = 0.5;
// A fast move lasting no longer than this is a whip; a longer one a fast
// pan, kept unless it is this many times over the whip's speed.
constexpr double whip_longest_sec = 1.0;
constexpr double whip_always_factor = 3;
// The least a whip travels, as the time its speed would take to do it.
constexpr double whip_least_sec = 0.15;
// Around a whip its sweep's own acceleration looks like a bump: the bumps
// that near it are the whip's.
constexpr double whip_reach_sec = 0.35;
// An out-and-back larger than this is a deliberate move, not a drift, in
// working pixels (15 % of the width).
constexpr double drift_largest_px = 48;
// A fit that under this share of the frame agrees with is no fit: a
// subject over three quarters of the frame leaves 0.12 to the still
// background, a whip the flow cannot follow 0.02 to 0.07.
constexpr double lost_share = 0.09;
// Edges: an event's frames are those where its own signal is over this
// share of its peak.
constexpr double edge_share = 0.25;
constexpr double whip_edge_share = 0.12;
constexpr double jolt_edge_share = 0.1;
constexpr double drift_edge_share = 0.02;

double clamp01(double x) { return std::clamp(x, 0.0, 1.0); }

// What the camera did between frames k-1 and k, in working pixels: the
// fitted motion, as much of it as the fit's inliers vouch for; the flow's
// medians where the clip was measured without the fit.
struct step {
  double dx;
  double dy;
};

step camera_step(const clip_measures& m, std::size_t pair) {
  if (m.motion.size() == m.pairs.size()) {
    const camera_motion& c = m.motion[pair];
    // A fit most of the frame disagrees with is a subject's, or no fit.
    const double w = clamp01((static_cast<double>(c.inlier_share) - 0.1) / 0.2);
    return {w * c.dx, w * c.dy};
  }
  const pair_measure& p = m.pairs[pair];
  return {p.med_x, p.med_y};
}

// A local quadratic fitted by weighted least squares around each frame's
// time: its value (the followed path) and its slope (per second).
struct fitted {
  std::vector<double> value;
  std::vector<double> slope;
};

fitted local_quadratic(const std::vector<double>& t,
                       const std::vector<double>& v, double sigma) {
  const std::size_t n = t.size();
  fitted f{std::vector<double>(n), std::vector<double>(n)};
  const double reach = 3 * sigma;
  std::size_t lo = 0, hi = 0;
  for (std::size_t i = 0; i < n; ++i) {
    while (t[i] - t[lo] > reach) ++lo;
    while (hi < n && t[hi] - t[i] <= reach) ++hi;
    double s[5] = {0, 0, 0, 0, 0};
    double r[3] = {0, 0, 0};
    for (std::size_t j = lo; j < hi; ++j) {
      const double u = (t[j] - t[i]) / sigma;  // in sigmas, for conditioning
      const double w = std::exp(-0.5 * u * u);
      const double u2 = u * u;
      s[0] += w;
      s[1] += w * u;
      s[2] += w * u2;
      s[3] += w * u2 * u;
      s[4] += w * u2 * u2;
      r[0] += w * v[j];
      r[1] += w * u * v[j];
      r[2] += w * u2 * v[j];
    }
    const double det = s[0] * (s[2] * s[4] - s[3] * s[3]) -
                       s[1] * (s[1] * s[4] - s[3] * s[2]) +
                       s[2] * (s[1] * s[3] - s[2] * s[2]);
    if (hi - lo >= 4 && std::fabs(det) > 1e-6 * s[0] * s[0] * s[0]) {
      const double a = r[0] * (s[2] * s[4] - s[3] * s[3]) -
                       s[1] * (r[1] * s[4] - s[3] * r[2]) +
                       s[2] * (r[1] * s[3] - s[2] * r[2]);
      const double b = s[0] * (r[1] * s[4] - r[2] * s[3]) -
                       r[0] * (s[1] * s[4] - s[3] * s[2]) +
                       s[2] * (s[1] * r[2] - r[1] * s[2]);
      f.value[i] = a / det;
      f.slope[i] = b / det / sigma;
      continue;
    }
    // Too few frames for a curve (a sparse clip): the frame itself, and
    // the slope between its neighbours.
    f.value[i] = v[i];
    const std::size_t a = i > 0 ? i - 1 : i;
    const std::size_t b = i + 1 < n ? i + 1 : i;
    f.slope[i] = t[b] > t[a] ? (v[b] - v[a]) / (t[b] - t[a]) : 0;
  }
  return f;
}

std::vector<double> gaussian(const std::vector<double>& t,
                             const std::vector<double>& v, double sigma) {
  const std::size_t n = t.size();
  std::vector<double> out(n);
  const double reach = 3 * sigma;
  std::size_t lo = 0, hi = 0;
  for (std::size_t i = 0; i < n; ++i) {
    while (t[i] - t[lo] > reach) ++lo;
    while (hi < n && t[hi] - t[i] <= reach) ++hi;
    double sw = 0, sv = 0;
    for (std::size_t j = lo; j < hi; ++j) {
      const double u = (t[j] - t[i]) / sigma;
      const double w = std::exp(-0.5 * u * u);
      sw += w;
      sv += w * v[j];
    }
    out[i] = sv / sw;
  }
  return out;
}

// An event over frames [first, last], both inclusive.
struct event {
  std::size_t first;
  std::size_t last;
  cut_reason reason;
};

// Runs of frames where `on` holds, joined across gaps shorter than
// `join_sec`.
std::vector<std::pair<std::size_t, std::size_t>> runs_of(
    const std::vector<double>& t, const std::vector<bool>& on,
    double join_sec) {
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  for (std::size_t i = 0; i < on.size(); ++i) {
    if (!on[i]) continue;
    if (!runs.empty() && t[i] - t[runs.back().second] <= join_sec) {
      runs.back().second = i;
    } else {
      runs.push_back({i, i});
    }
  }
  return runs;
}

// The amplitude of an oscillation round each frame's time: a sine of
// amplitude A has a mean square of A^2 / 2 over whole periods.
std::vector<double> envelope_of(const std::vector<double>& t,
                                const std::vector<double>& r, double half_sec) {
  const std::size_t n = t.size();
  std::vector<double> out(n);
  std::size_t lo = 0, hi = 0;
  double sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    while (hi < n && t[hi] - t[i] <= half_sec) {
      sum += r[hi] * r[hi];
      ++hi;
    }
    while (t[i] - t[lo] > half_sec) {
      sum -= r[lo] * r[lo];
      ++lo;
    }
    out[i] = std::sqrt(std::max(0.0, 2 * sum / static_cast<double>(hi - lo)));
  }
  return out;
}

// The camera's path and its parts, per decoded frame.
struct path_parts {
  std::vector<double> t;
  std::vector<double> x, y;      // the path
  std::vector<double> fx, fy;    // followed: the path less its shake
  std::vector<double> rx, ry;    // residual: the shake
  std::vector<double> speed;     // px/s
  std::vector<double> sx, sy;    // the slow path
  std::vector<double> envelope;  // amplitude of the residual, px
  std::vector<double> residual;  // |r|, px
  // The amplitude over a fifth of a second: where a bump has settled,
  // whichever frames sample its last swings.
  std::vector<double> settling;
  // Per frame from 1, the pair into it: lost where the fit found no motion
  // the frame agrees with (the flow cannot follow the move), and its own
  // step's speed, px/s, whatever its inliers.
  std::vector<bool> lost;
  std::vector<double> step_speed;
  std::vector<double> step_x, step_y;  // the fit's own step, px
};

path_parts parts_of(const clip_measures& m, const clip_clock& clock,
                    std::size_t n) {
  path_parts p;
  p.t.assign(clock.time_sec.begin(),
             clock.time_sec.begin() + static_cast<std::ptrdiff_t>(n));
  p.x.assign(n, 0);
  p.y.assign(n, 0);
  p.lost.assign(n, false);
  p.step_speed.assign(n, 0);
  p.step_x.assign(n, 0);
  p.step_y.assign(n, 0);
  const bool fitted_motion = m.motion.size() == m.pairs.size();
  for (std::size_t k = 1; k < n; ++k) {
    if (fitted_motion) {
      const camera_motion& c = m.motion[k - 1];
      const double dt = p.t[k] - p.t[k - 1];
      const double d = std::hypot(c.dx, c.dy);
      if (std::isfinite(d)) {
        p.step_x[k] = c.dx;
        p.step_y[k] = c.dy;
        p.step_speed[k] = dt > 0 ? d / dt : 0;
        // A fit near no motion that few samples agree with is a subject's
        // still background, not a move lost.
        p.lost[k] = c.inlier_share < lost_share && d >= 0.5;
      }
    }
    const step s = camera_step(m, k - 1);
    // A pair with no finite measure moves the path by nothing rather than
    // poisoning the rest of it.
    p.x[k] = p.x[k - 1] + (std::isfinite(s.dx) ? s.dx : 0);
    p.y[k] = p.y[k - 1] + (std::isfinite(s.dy) ? s.dy : 0);
  }
  const fitted fx = local_quadratic(p.t, p.x, follow_sigma_sec);
  const fitted fy = local_quadratic(p.t, p.y, follow_sigma_sec);
  p.fx = fx.value;
  p.fy = fy.value;
  p.rx.resize(n);
  p.ry.resize(n);
  p.residual.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    p.rx[i] = p.x[i] - p.fx[i];
    p.ry[i] = p.y[i] - p.fy[i];
    p.residual[i] = std::hypot(p.rx[i], p.ry[i]);
  }
  const fitted vx = local_quadratic(p.t, p.x, velocity_sigma_sec);
  const fitted vy = local_quadratic(p.t, p.y, velocity_sigma_sec);
  p.speed.resize(n);
  for (std::size_t i = 0; i < n; ++i)
    p.speed[i] = std::hypot(vx.slope[i], vy.slope[i]);
  p.sx = gaussian(p.t, p.x, slow_sigma_sec);
  p.sy = gaussian(p.t, p.y, slow_sigma_sec);
  p.envelope = envelope_of(p.t, p.residual, envelope_half_sec);
  p.settling = envelope_of(p.t, p.residual, settling_half_sec);
  return p;
}

std::vector<event> whips(const path_parts& p, const footage_params& fp) {
  std::vector<event> out;
  const std::size_t n = p.t.size();
  std::vector<bool> fast(n);
  for (std::size_t i = 0; i < n; ++i) fast[i] = p.speed[i] > fp.whip_px_per_sec;
  for (const auto& [a, b] : runs_of(p.t, fast, 0.1)) {
    double peak = 0;
    for (std::size_t i = a; i <= b; ++i) peak = std::max(peak, p.speed[i]);
    // Its moving frames: on out to where it has all but stopped.
    const double edge =
        std::max(0.1 * fp.whip_px_per_sec, whip_edge_share * peak);
    std::size_t first = a, last = b;
    while (first > 0 && p.speed[first - 1] > edge) --first;
    while (last + 1 < n && p.speed[last + 1] > edge) ++last;
    if (p.t[last] - p.t[first] > whip_longest_sec &&
        peak < whip_always_factor * fp.whip_px_per_sec)
      continue;  // a fast pan
    // A whip goes somewhere: most of its way in one direction, and far.
    double travelled = 0;
    for (std::size_t i = first + 1; i <= last; ++i)
      travelled += std::hypot(p.fx[i] - p.fx[i - 1], p.fy[i] - p.fy[i - 1]);
    const double net =
        std::hypot(p.fx[last] - p.fx[first], p.fy[last] - p.fy[first]);
    if (net < 0.5 * travelled || net < whip_least_sec * fp.whip_px_per_sec)
      continue;  // a violent shake, which the oscillation's rule takes
    out.push_back({first, last, cut_reason::whip});
  }
  return out;
}

// Whips the flow could not follow: a run of lost pairs, short as a whip,
// beside a pair moving fast, cut with the moving pairs on either side.
void lost_moves(const path_parts& p, const footage_params& fp,
                std::vector<event>& whips_out, std::vector<event>& shakes_out) {
  const std::size_t n = p.t.size();
  const double edge = 0.1 * fp.whip_px_per_sec;
  auto fast = [&](std::size_t k) {
    return k >= 1 && k < n && p.step_speed[k] > 0.5 * fp.whip_px_per_sec;
  };
  // Lost pairs a fraction of a second apart are one stretch: a violent
  // shake loses the flow on one swing after another.
  for (const auto& [a, b] : runs_of(p.t, p.lost, 0.3)) {
    const bool before = fast(a - 1), after = fast(b + 1);
    // A whip sweeps one way: the pairs either side that the flow still
    // followed move alike.
    const bool one_way =
        !(before && after) ||
        p.step_x[a - 1] * p.step_x[b + 1] + p.step_y[a - 1] * p.step_y[b + 1] >
            0;
    if (p.t[b] - p.t[a] <= whip_longest_sec && (before || after) && one_way) {
      // Pair k moves from frame k - 1: the move starts a frame before the
      // first moving pair.
      std::size_t first = a, last = b;
      while (first > 1 && p.step_speed[first - 1] > edge) --first;
      while (last + 1 < n && p.step_speed[last + 1] > edge) ++last;
      whips_out.push_back({first - 1, last, cut_reason::whip});
      continue;
    }
    // Motion no fit follows, over more than a few pairs: the camera
    // shaking faster than the flow can see.
    std::size_t lost = 0;
    for (std::size_t k = a; k <= b; ++k) lost += p.lost[k] ? 1 : 0;
    if (lost >= 3 && p.t[b] - p.t[a] >= 0.2)
      shakes_out.push_back({a - 1, b, cut_reason::shake});
  }
}

bool near_a_whip(const path_parts& p, const std::vector<event>& whip_events,
                 std::size_t i) {
  for (const event& w : whip_events)
    if (p.t[i] >= p.t[w.first] - whip_reach_sec &&
        p.t[i] <= p.t[w.last] + whip_reach_sec)
      return true;
  return false;
}

std::vector<event> oscillations(const path_parts& p, const footage_params& fp,
                                const std::vector<event>& whip_events) {
  std::vector<event> out;
  const std::size_t n = p.t.size();
  std::vector<bool> on(n);
  for (std::size_t i = 0; i < n; ++i)
    on[i] = (p.envelope[i] > fp.shake_px || p.residual[i] > fp.jolt_px) &&
            !near_a_whip(p, whip_events, i);
  // Swings of one oscillation a fraction of a period apart are one run.
  for (const auto& run : runs_of(p.t, on, 0.3)) {
    // Named, not bound: a lambda below reads them.
    const std::size_t a = run.first, b = run.second;
    double peak = 0;
    for (std::size_t i = a; i <= b; ++i)
      peak = std::max({peak, p.envelope[i], p.residual[i]});
    // The window found it; its frames place it: from the first to the last
    // frame whose own displacement is a fair share of the peak, looked for
    // a window's reach either side.
    // The frames from the first to the last whose own displacement is over
    // `level`, looked for a window's reach either side of the run.
    auto placed = [&](double level) {
      std::optional<std::size_t> first, last;
      for (std::size_t i = a; i-- > 0 && p.t[a] - p.t[i] <= envelope_half_sec;)
        if (p.residual[i] >= level && !near_a_whip(p, whip_events, i))
          first = i;
      for (std::size_t i = a; i <= b && !first; ++i)
        if (p.residual[i] >= level) first = i;
      for (std::size_t i = b + 1; i < n && p.t[i] - p.t[b] <= envelope_half_sec;
           ++i)
        if (p.residual[i] >= level && !near_a_whip(p, whip_events, i)) last = i;
      for (std::size_t i = b + 1; i-- > a && !last;)
        if (p.residual[i] >= level) last = i;
      return std::pair{first, last};
    };
    auto [first, last] = placed(std::max(0.5 * fp.shake_px, edge_share * peak));
    if (!first || !last || *last < *first) continue;
    const double lasted = p.t[*last] - p.t[*first];
    // A bump under the jolt's size that only the window saw is no fault.
    if (lasted < jolt_longest_sec && peak <= fp.jolt_px &&
        peak <= 2 * fp.shake_px)
      continue;
    if (lasted >= jolt_longest_sec) {
      out.push_back({*first, *last, cut_reason::shake});
      continue;
    }
    // A bump dies away: its span lasts until it has all but settled,
    // further than a shake's steady swings are followed. It starts at
    // once, where the swings' own edge is.
    const double settled = std::max(0.5 * fp.shake_px, jolt_edge_share * peak);
    std::size_t end = *last;
    while (end + 1 < n && p.t[end + 1] - p.t[*last] <= envelope_half_sec &&
           p.settling[end + 1] >= settled)
      ++end;
    out.push_back({*first, end, cut_reason::jolt});
  }
  return out;
}

// Out-and-back wander on one axis of the slow path: swings between the
// path's turns, each at least the drift's size, found by a turn being
// confirmed once the path has come back that far from it.
void drifts_on(const std::vector<double>& slow,
               const std::vector<double>& followed, const footage_params& fp,
               std::vector<event>& out) {
  const std::size_t n = slow.size();
  const double d = fp.drift_px;
  std::vector<std::size_t> turns;
  int dir = 0;
  std::size_t hi = 0, lo = 0, ext = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (dir == 0) {
      if (slow[i] > slow[hi]) hi = i;
      if (slow[i] < slow[lo]) lo = i;
      if (slow[i] - slow[lo] >= d) {
        turns.push_back(lo);
        dir = 1;
        ext = i;
      } else if (slow[hi] - slow[i] >= d) {
        turns.push_back(hi);
        dir = -1;
        ext = i;
      }
    } else if (dir > 0) {
      if (slow[i] > slow[ext]) {
        ext = i;
      } else if (slow[ext] - slow[i] >= d) {
        turns.push_back(ext);
        dir = -1;
        ext = i;
      }
    } else {
      if (slow[i] < slow[ext]) {
        ext = i;
      } else if (slow[i] - slow[ext] >= d) {
        turns.push_back(ext);
        dir = 1;
        ext = i;
      }
    }
  }
  if (dir != 0) turns.push_back(ext);
  for (std::size_t j = 1; j + 1 < turns.size(); ++j) {
    const std::size_t a = turns[j - 1], b = turns[j], c = turns[j + 1];
    const double out_px = std::fabs(slow[b] - slow[a]);
    const double back_px = std::fabs(slow[c] - slow[b]);
    if (out_px > drift_largest_px || back_px > drift_largest_px) continue;
    // From where it set out to where it came to rest, on the followed
    // path, which lags the moves less than the slow one.
    std::size_t first = a;
    while (first < b &&
           std::fabs(followed[first] - followed[a]) < drift_edge_share * out_px)
      ++first;
    std::size_t last = c;
    while (last > b &&
           std::fabs(followed[last] - followed[c]) < drift_edge_share * back_px)
      --last;
    out.push_back({first, last, cut_reason::drift});
  }
}

std::vector<event> drifts(const path_parts& p, const footage_params& fp) {
  std::vector<event> out;
  drifts_on(p.sx, p.fx, fp, out);
  drifts_on(p.sy, p.fy, fp, out);
  return out;
}

// Where frame i's time ends: the next frame's time, or the clip's end.
double end_of(const clip_clock& clock, std::size_t i) {
  return i + 1 < clock.time_sec.size() ? clock.time_sec[i + 1]
                                       : clock.length_sec;
}

// Spans in frame order, adjacent ones of equal reason merged.
void add_span(std::vector<rejected_span>& out, long long begin, long long end,
              cut_reason reason) {
  if (begin >= end) return;
  if (!out.empty() && out.back().reason == reason &&
      out.back().frames.end == begin) {
    out.back().frames.end = end;
    return;
  }
  out.push_back({{begin, end}, reason});
}

// The segments and totals of a judgement's kept spans, on the clock.
void form_segments(judgement& j, const clip_clock& clock) {
  j.result.segments.clear();
  std::vector<double> durations_sec;
  for (const frame_span& s : j.kept) {
    const time_span ts = time_of(clock, s);
    std::vector<double> scores;
    for (long long k = std::max(s.begin, 1LL); k < s.end; ++k)
      if (static_cast<std::size_t>(k - 1) < j.scores.size())
        scores.push_back(j.scores[static_cast<std::size_t>(k - 1)]);
    const double score =
        scores.empty()
            ? 1.0
            : compensated_sum(scores) / static_cast<double>(scores.size());
    j.result.segments.push_back({ts.start_sec, ts.end_sec, score});
    durations_sec.push_back(ts.end_sec - ts.start_sec);
  }
  j.result.total_sec = clock.length_sec;
  j.result.rejected_sec = clock.length_sec - compensated_sum(durations_sec);
}

// Whether a run of frames [begin, end) lasts long enough to keep.
bool long_enough(const clip_clock& clock, frame_span s,
                 const footage_options& o) {
  const time_span t = time_of(clock, s);
  return t.end_sec - t.start_sec >= o.min_keep_sec - 1e-9;
}

// The percentile `q` of `v` (the nearest rank); 0 for none.
double percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  const double rank = std::ceil(q * static_cast<double>(v.size()));
  const auto i = static_cast<std::size_t>(
      std::clamp(rank - 1, 0.0, static_cast<double>(v.size() - 1)));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(i),
                   v.end());
  return v[i];
}

}  // namespace

footage_params footage_params_of(long long level) {
  const long long l = std::clamp(level, 1LL, 10LL);
  const double t = static_cast<double>(l - 1) / 9.0;
  // Geometric between the ends: each step tightens by the same factor.
  auto between = [t](double lenient, double strict) {
    return lenient * std::pow(strict / lenient, t);
  };
  return footage_params{
      between(2.0, 0.45),    // shake_px
      between(1.5, 0.6),     // jolt_px
      between(260.0, 90.0),  // whip_px_per_sec
      between(8.0, 2.5),     // drift_px
  };
}

judgement judge_footage(const clip_measures& m, const clip_clock& clock,
                        long long level, const footage_options& o) {
  const footage_params fp = footage_params_of(level);
  judgement j;
  j.fps = value_of(clock.rate);
  const std::size_t n = std::min(clock.time_sec.size(), m.pairs.size() + 1);
  const long long decoded = static_cast<long long>(n);
  j.positions = std::max(decoded, m.total_frames);
  j.window_frames = 1;
  j.min_frames = 1;

  // The path is the level's no more than the measures are: only the
  // rules read the thresholds. A level cuts what every more lenient one
  // cuts, and more: an event one level sees is not lost at the next where
  // another rule claims its neighbourhood (a bump beside a move that has
  // just become a whip).
  const path_parts p = parts_of(m, clock, n);
  std::vector<event> events;
  //
  // A fast move in one direction shakes the path's residual round its
  // sweep at every level, whether or not the level cuts it as a whip: the
  // moves the strictest level calls whips keep their neighbourhood from
  // being called shake at any level.
  std::vector<event> sweeps = whips(p, footage_params_of(10));
  std::vector<event> unfollowed;
  lost_moves(p, footage_params_of(10), sweeps, unfollowed);
  unfollowed.clear();
  for (long long l = 1; l <= std::clamp(level, 1LL, 10LL); ++l) {
    const footage_params at = footage_params_of(l);
    std::vector<event> whip_events = whips(p, at);
    lost_moves(p, at, whip_events, unfollowed);
    events.insert(events.end(), whip_events.begin(), whip_events.end());
    for (const event& e : oscillations(p, at, sweeps)) events.push_back(e);
    for (const event& e : drifts(p, at)) events.push_back(e);
  }
  // Where the flow lost a violent shake, what looked like a sweep between
  // its swings is the shake too.
  for (event& e : events)
    for (const event& u : unfollowed)
      if (e.reason == cut_reason::whip && e.first <= u.last &&
          u.first <= e.last)
        e.reason = cut_reason::shake;
  events.insert(events.end(), unfollowed.begin(), unfollowed.end());

  // Each frame's reason, the strongest that claims it: a whip, shake (a
  // lenient level may see a shake's highest swings as bumps of their own),
  // a jolt, drift; then the handles round them.
  auto rank = [](cut_reason r) {
    switch (r) {
      case cut_reason::whip:
        return 4;
      case cut_reason::shake:
        return 3;
      case cut_reason::jolt:
        return 2;
      case cut_reason::drift:
        return 1;
      default:
        return 0;
    }
  };
  std::vector<std::optional<cut_reason>> why(n);
  for (const event& e : events)
    for (std::size_t i = e.first; i <= e.last && i < n; ++i)
      if (!why[i] || rank(*why[i]) < rank(e.reason)) why[i] = e.reason;
  std::vector<std::optional<cut_reason>> with_handles = why;
  for (const event& e : events) {
    const double from = p.t[e.first] - o.handles_sec;
    const double to = end_of(clock, e.last) + o.handles_sec;
    for (std::size_t i = e.first; i-- > 0 && p.t[i] >= from - 1e-9;)
      if (!with_handles[i]) with_handles[i] = cut_reason::margin;
    for (std::size_t i = e.last + 1; i < n && p.t[i] < to - 1e-9; ++i)
      if (!with_handles[i]) with_handles[i] = cut_reason::margin;
  }
  // The trims, by the frames' own times: a frame whose middle lies in
  // one, so that the trim is its seconds to the nearest frame.
  for (std::size_t i = 0; i < n; ++i) {
    const double middle = 0.5 * (p.t[i] + end_of(clock, i));
    if (middle < o.head_sec) with_handles[i] = cut_reason::head_trim;
    if (middle > clock.length_sec - o.tail_sec)
      with_handles[i] = cut_reason::tail_trim;
  }

  // Scores: how far under every limit the frame is, 1 far under, 0.5 at
  // the nearest one.
  j.scores.reserve(n > 0 ? n - 1 : 0);
  for (std::size_t i = 1; i < n; ++i) {
    const double worst =
        std::max({p.envelope[i] / fp.shake_px, p.residual[i] / fp.jolt_px,
                  p.speed[i] / fp.whip_px_per_sec});
    j.scores.push_back(static_cast<float>(clamp01(1 - 0.5 * worst)));
  }

  // The runs left between the cuts, kept where long enough.
  std::vector<rejected_span> spans;
  std::size_t i = 0;
  while (i < n) {
    if (with_handles[i]) {
      add_span(spans, static_cast<long long>(i), static_cast<long long>(i + 1),
               *with_handles[i]);
      ++i;
      continue;
    }
    std::size_t e = i + 1;
    while (e < n && !with_handles[e]) ++e;
    const frame_span run{static_cast<long long>(i), static_cast<long long>(e)};
    if (long_enough(clock, run, o)) {
      j.kept.push_back(run);
    } else {
      add_span(spans, run.begin, run.end, cut_reason::too_short);
    }
    i = e;
  }
  add_span(spans, decoded, j.positions, cut_reason::not_decoded);
  j.rejected = std::move(spans);
  form_segments(j, clock);
  return j;
}

footage_focus footage_soft_focus(const clip_measures& m,
                                 const clip_clock& clock, const judgement& j) {
  footage_focus f;
  const std::size_t n = std::min(clock.time_sec.size(), m.pairs.size() + 1);
  if (n < 2) return f;
  const bool toned = m.tone.size() >= n;
  // Frame k's sharpness from pair k (frame 0, which has no pair, as frame
  // 1's).
  std::vector<double> sharp(n);
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t pair = std::max<std::size_t>(k, 1) - 1;
    const double lap = m.pairs[pair].lap_var;
    if (!toned) {
      sharp[k] = lap;
      continue;
    }
    const frame_tone& tone = m.tone[std::max<std::size_t>(k, 1)];
    // The Laplacian of grain of standard deviation s has a variance of
    // about 20 s^2 for the 3x3 kernel; what is left is the picture's, in
    // units of its contrast.
    const double grain = 20.0 * tone.noise * tone.noise;
    const double contrast = std::max<double>(tone.contrast, 2.0);
    sharp[k] = std::max(0.0, lap - grain) / (contrast * contrast);
  }
  const double reference = percentile(sharp, 0.9);
  // A clip whose sharpest frames are this soft is soft throughout; only
  // with the tone, as the measure is the picture's own contrast. Sharp
  // street footage measures 0.85 to 0.95 (a stop darker, or at 40 % of
  // its contrast, the same), sharp animation and a test chart 0.08 to
  // 0.3; the chart blurred by 1.5 working pixels 0.017, the street by 1.25
  // px 0.08. A picture without fine detail (smooth gradients) cannot be
  // told from a soft one and measures about 0.02.
  constexpr double soft_clip_limit = 0.04;
  if (toned && reference < soft_clip_limit) {
    f.soft_throughout = true;
    f.flags = j.kept;
    return f;
  }
  if (!toned && !(reference >= 10)) return f;
  // A stretch under this share of the clip's sharp frames is soft: a blur
  // of 1.25 working pixels takes street footage to a tenth, while
  // exposure and contrast, taken out, move it by a tenth at most.
  const double limit = 0.3 * reference;
  constexpr double least_sec = 0.2;
  for (const frame_span& kept : j.kept) {
    const long long end =
        std::min<long long>(kept.end, static_cast<long long>(n));
    long long k = std::max(kept.begin, 0LL);
    while (k < end) {
      if (!(sharp[static_cast<std::size_t>(k)] < limit)) {
        ++k;
        continue;
      }
      long long e = k + 1;
      while (e < end && sharp[static_cast<std::size_t>(e)] < limit) ++e;
      const time_span t = time_of(clock, {k, e});
      if (t.end_sec - t.start_sec >= least_sec - 1e-9)
        f.flags.push_back({k, e});
      k = e;
    }
  }
  return f;
}

void cut_footage_flags(judgement& j, const std::vector<frame_span>& flags,
                       cut_reason reason, const clip_clock& clock,
                       const footage_options& o) {
  if (flags.empty()) return;
  std::vector<rejected_span> rejected = j.rejected;
  std::vector<frame_span> kept = cut_round_flags(
      j.kept, flags, reason,
      [&](frame_span s) { return long_enough(clock, s, o); }, rejected);
  std::stable_sort(rejected.begin(), rejected.end(),
                   [](const rejected_span& a, const rejected_span& b) {
                     return a.frames.begin < b.frames.begin;
                   });
  j.rejected.clear();
  for (const rejected_span& r : rejected)
    add_span(j.rejected, r.frames.begin, r.frames.end, r.reason);
  j.kept = std::move(kept);
  form_segments(j, clock);
}
