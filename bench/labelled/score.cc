/*
 * Tallies verdicts against truth, frame by frame and event by event. score_sheet::add takes one
 * clip at a time and only raises counters or appends to lists, so precision, recall and F1 are
 * worked out on demand from the running totals. It calls edge_errors for how far a cut's ends miss
 * an event, while rate_agreement and quantile keep no state and work on what they are passed.
 * Verdict vectors are indexed by the truth's frame numbers, so they must be at least as long as
 * the clip's frame list.
 */
#include "score.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

bool reason_agrees(const std::string& truth, const std::string& judged) {
  if (truth == judged) return true;
  return truth == "jolt" && judged == "jerky";
}

namespace {

double frame_end(const clip_truth& t, std::size_t i) {
  return i + 1 < t.frames.size() ? t.frames[i + 1].time_sec : t.duration_sec;
}

// The frame showing time s: the last that starts at or before it.
std::size_t frame_at(const clip_truth& t, double s) {
  auto it = std::upper_bound(
      t.frames.begin(), t.frames.end(), s,
      [](double x, const truth_frame& f) { return x < f.time_sec; });
  // A time before the first frame maps to frame 0, so the subtraction can't wrap below zero.
  return it == t.frames.begin() ? 0 : (it - t.frames.begin()) - 1;
}

// NaN marks a figure with nothing to measure, which keeps it apart from a true zero.
double ratio(long a, long b) {
  return b == 0 ? std::numeric_limits<double>::quiet_NaN()
                : static_cast<double>(a) / b;
}

}  // namespace

std::vector<double> edge_errors(const clip_truth& t, const clip_verdict& v,
                                const truth_event& e) {
  const std::size_t n = t.frames.size();
  std::size_t first = n, last = n;
  for (std::size_t i = 0; i < n; ++i) {
    if (!v.cut[i]) continue;
    const double a = t.frames[i].time_sec, b = frame_end(t, i);
    // Both spans are half-open, so touching is not overlapping: a frame lasting [0.96, 1.00)
    // misses an event that starts at 1.00.
    if (b > e.start_sec && a < e.end_sec) {
      if (first == n) first = i;
      last = i;
    }
  }
  if (first == n) return {};
  // Grow to the whole runs the overlapping frames belong to.
  while (first > 0 && v.cut[first - 1]) --first;
  while (last + 1 < n && v.cut[last + 1]) ++last;
  return {std::fabs(t.frames[first].time_sec - e.start_sec),
          std::fabs(frame_end(t, last) - e.end_sec)};
}

double rate_agreement(const std::vector<const clip_truth*>& truths,
                      const std::vector<const clip_verdict*>& verdicts,
                      double step_sec) {
  double shortest = std::numeric_limits<double>::infinity();
  for (const clip_truth* t : truths)
    shortest = std::min(shortest, t->duration_sec);
  long points = 0, agreed = 0;
  for (long k = 0;; ++k) {
    // Multiplied afresh rather than summed, so rounding errors don't build up along the grid.
    const double s = k * step_sec;
    if (s >= shortest) break;
    ++points;
    bool same = true;
    const char first = verdicts[0]->cut[frame_at(*truths[0], s)];
    for (std::size_t j = 1; j < truths.size(); ++j)
      same = same && verdicts[j]->cut[frame_at(*truths[j], s)] == first;
    agreed += same;
  }
  return ratio(agreed, points);
}

double quantile(std::vector<double> v, double q) {
  if (v.empty()) return std::numeric_limits<double>::quiet_NaN();
  std::sort(v.begin(), v.end());
  // Four samples at q = 0.5 give pos 1.5, halfway between v[1] and v[2]; hi is capped so that q =
  // 1 stays inside the vector.
  const double pos = q * (v.size() - 1);
  const std::size_t lo = static_cast<std::size_t>(std::floor(pos));
  const std::size_t hi = std::min(lo + 1, v.size() - 1);
  return v[lo] + (v[hi] - v[lo]) * (pos - lo);
}

// kinds and by_kind run in parallel and grow together. The returned reference holds only until a
// new kind is added, which may move the vector.
kind_count& score_sheet::of_kind(const std::string& k) {
  for (std::size_t i = 0; i < kinds.size(); ++i)
    if (kinds[i] == k) return by_kind[i];
  kinds.push_back(k);
  by_kind.emplace_back();
  return by_kind.back();
}

void score_sheet::add(const clip_truth& t, const clip_verdict& v) {
  long clip_soft = 0, clip_flagged = 0;
  for (std::size_t i = 0; i < t.frames.size(); ++i) {
    clip_soft += t.frames[i].soft == 1;
    clip_flagged += t.frames[i].soft == 1 && v.flag[i];
  }
  if (!t.frames.empty() && clip_soft == static_cast<long>(t.frames.size())) {
    ++soft_clips;
    // The 80 % test in whole numbers: 4 of 5 frames flagged gives 20 >= 20 and passes.
    soft_clips_said += 5 * clip_flagged >= 4 * clip_soft;
  }
  for (std::size_t i = 0; i < t.frames.size(); ++i) {
    const truth_frame& f = t.frames[i];
    const bool c = v.cut[i];
    // Neutral frames are left out of the kind counts, but their softness is still scored below.
    if (f.label != neutral) {
      kind_count& k = of_kind(f.kind);
      ++k.frames;
      k.cut += c;
    }
    if (f.label == cut) {
      (c ? tp : fn)++;
      if (c) {
        ++reason_frames;
        reason_agreed += reason_agrees(f.reason, v.reason[i]);
      }
    } else if (f.label == keep) {
      (c ? fp : tn)++;
      ++keep_frames;
      keep_cut += c;
    }
    if (f.soft == 1) {
      ++soft_frames;
      soft_flagged += v.flag[i];
    } else if (f.soft == 0) {
      ++sharp_frames;
      sharp_flagged += v.flag[i];
      // Dark frames are a subset of the sharp ones, counted in both pairs.
      if (f.kind == "low_light") {
        ++dark_frames;
        dark_flagged += v.flag[i];
      }
    }
  }
  for (const truth_event& e : t.events) {
    std::size_t r = 0;
    while (r < event_reasons.size() && event_reasons[r] != e.reason) ++r;
    if (r == event_reasons.size()) {
      event_reasons.push_back(e.reason);
      events.push_back(0);
      events_cut_with_reason.push_back(0);
    }
    ++events[r];
    const std::vector<double> err = edge_errors(t, v, e);
    if (err.empty()) {
      ++events_missed;
    } else {
      edge_sec.insert(edge_sec.end(), err.begin(), err.end());
    }
    long frames = 0, cut_frames = 0;
    std::map<std::string, long> reasons;
    for (std::size_t i = 0; i < t.frames.size(); ++i) {
      if (t.frames[i].label != cut || t.frames[i].time_sec < e.start_sec ||
          t.frames[i].time_sec >= e.end_sec)
        continue;
      ++frames;
      if (v.cut[i]) {
        ++cut_frames;
        ++reasons[v.reason[i]];
      }
    }
    std::string most;
    long most_n = 0;
    // The map runs in name order and the test is strict, so a tie goes to the alphabetically first
    // reason.
    for (const auto& [name, n] : reasons)
      if (n > most_n) most = name, most_n = n;
    if (frames > 0 && 2 * cut_frames >= frames && reason_agrees(e.reason, most))
      ++events_cut_with_reason[r];
  }
}

double score_sheet::precision() const { return ratio(tp, tp + fp); }
double score_sheet::recall() const { return ratio(tp, tp + fn); }
double score_sheet::f1() const {
  const double p = precision(), r = recall();
  // With nothing cut, precision is NaN; the comparison is then false and F1 comes out as 0, not
  // NaN.
  return p + r > 0 ? 2 * p * r / (p + r) : 0;
}
