#include "judge/footage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "model/clock.h"
#include "model/reasons.h"

namespace {

constexpr double pi = std::numbers::pi;

// A point of the camera's path, in working pixels.
struct point {
  double x = 0;
  double y = 0;
};

// A clip made from a camera path sampled at a rate: every pair's fitted
// motion is the path's step, the flow's medians what a subject makes them
// where there is one.
struct synthetic {
  rational rate{25, 1};
  double seconds = 8;
  std::function<point(double)> camera = [](double) { return point{}; };
  // The flow's medians follow this path where it is set (a subject over
  // most of the frame), the camera's elsewhere.
  std::function<point(double)> subject;
  float inlier_share = 0.95f;
  // Laplacian variance and tone of the frame at a time.
  std::function<double(double)> lap_var = [](double) { return 400.0; };
  std::function<frame_tone(double)> tone = [](double) {
    return frame_tone{110, 40, 1.5};
  };
};

clip_measures measures_of(const synthetic& s) {
  clip_measures m;
  m.fps = value_of(s.rate);
  const long long n = static_cast<long long>(std::floor(s.seconds * m.fps));
  m.total_frames = n;
  m.decoded_frames = n;
  m.width = 1280;
  m.height = 720;
  m.r_frame_rate = s.rate;
  m.avg_frame_rate = s.rate;
  for (long long k = 0; k < n; ++k) {
    const double t = static_cast<double>(k) / m.fps;
    m.pts_sec.push_back(t);
    m.tone.push_back(s.tone(t));
    if (k == 0) continue;
    const double before = static_cast<double>(k - 1) / m.fps;
    const point a = s.camera(before), b = s.camera(t);
    camera_motion c;
    c.dx = static_cast<float>(b.x - a.x);
    c.dy = static_cast<float>(b.y - a.y);
    c.inlier_share = s.inlier_share;
    m.motion.push_back(c);
    pair_measure p{};
    p.med_x = c.dx;
    p.med_y = c.dy;
    if (s.subject) {
      const point sa = s.subject(before), sb = s.subject(t);
      p.med_x = static_cast<float>(sb.x - sa.x);
      p.med_y = static_cast<float>(sb.y - sa.y);
    }
    p.lap_var = s.lap_var(t);
    m.pairs.push_back(p);
  }
  return m;
}

struct judged {
  clip_measures measures;
  clip_clock clock;
  judgement verdict;
};

judged judge(const synthetic& s, long long level = 7,
             const footage_options& o = {}) {
  judged j;
  j.measures = measures_of(s);
  j.clock = clock_of(j.measures);
  j.verdict = judge_footage(j.measures, j.clock, level, o);
  return j;
}

// The reason a frame at `sec` was cut for, or nothing when kept.
std::optional<cut_reason> cut_at(const judged& j, double sec) {
  const long long f = frame_at(j.clock, sec);
  for (const frame_span& k : j.verdict.kept)
    if (f >= k.begin && f < k.end) return std::nullopt;
  for (const rejected_span& r : j.verdict.rejected)
    if (f >= r.frames.begin && f < r.frames.end) return r.reason;
  return cut_reason::not_decoded;
}

// The seconds cut inside [from, to).
double cut_sec(const judged& j, double from, double to) {
  double cut = 0;
  for (double t = from; t < to; t += 0.005)
    if (cut_at(j, t)) cut += 0.005;
  return cut;
}

// The times where the verdict turns from kept to cut or back.
std::vector<double> edges(const judged& j) {
  std::vector<double> out;
  for (const frame_span& k : j.verdict.kept) {
    const time_span t = time_of(j.clock, k);
    out.push_back(t.start_sec);
    out.push_back(t.end_sec);
  }
  return out;
}

// The cut stretches inside [from, to) for `reason`, as [start, end) times.
std::vector<time_span> cuts_for(const judged& j, cut_reason reason) {
  std::vector<time_span> out;
  for (const rejected_span& r : j.verdict.rejected)
    if (r.reason == reason) out.push_back(time_of(j.clock, r.frames));
  return out;
}

std::string described(const judged& j) {
  std::string out;
  for (const rejected_span& r : j.verdict.rejected) {
    const time_span t = time_of(j.clock, r.frames);
    out += std::string(reason_name(r.reason)) + " " +
           std::to_string(t.start_sec) + "-" + std::to_string(t.end_sec) + "\n";
  }
  return out;
}

// Moves that ease in and out: 0 before `start`, `distance` after `start +
// length`, a raised cosine between.
double eased(double t, double start, double length, double distance) {
  if (t <= start) return 0;
  if (t >= start + length) return distance;
  return distance * 0.5 * (1 - std::cos(pi * (t - start) / length));
}

// A shake of `amplitude` px at `hz` over [from, to), fading in and out over
// a tenth of a second so that it starts where it says.
double shake(double t, double from, double to, double amplitude, double hz) {
  if (t < from || t >= to) return 0;
  return amplitude * std::sin(2 * pi * hz * (t - from));
}

// A bump: the camera knocked aside by `px` and swinging back, dying away
// over a few tenths of a second.
double bump(double t, double at, double px) {
  if (t < at) return 0;
  const double u = t - at;
  return px * std::exp(-u / 0.08) * std::sin(2 * pi * 6 * u);
}

const rational rates[] = {{25, 1}, {30000, 1001}, {50, 1}, {60000, 1001}};

// A scene with one of each fault between steady stretches.
synthetic eventful_scene(rational rate) {
  synthetic s;
  s.rate = rate;
  s.seconds = 14;
  s.camera = [](double t) {
    return point{shake(t, 2, 3.5, 3, 4) + eased(t, 5.5, 0.3, 120) +
                     bump(t, 8, 6) + eased(t, 10, 4, 60),
                 shake(t, 2, 3.5, 2, 5.5)};
  };
  return s;
}

}  // namespace

TEST(FootageJudge, SameMotionGivesTheSameCutsAtEveryRate) {
  const judged base = judge(eventful_scene(rates[0]));
  SCOPED_TRACE(described(base));
  const std::vector<double> want = edges(base);
  ASSERT_GE(want.size(), 6u);
  for (const rational& rate : rates) {
    SCOPED_TRACE(value_of(rate));
    const judged j = judge(eventful_scene(rate));
    const std::vector<double> got = edges(j);
    ASSERT_EQ(got.size(), want.size()) << described(j);
    // Within the coarser clip's frame and 40 ms.
    for (std::size_t i = 0; i < want.size(); ++i)
      EXPECT_NEAR(got[i], want[i], 1 / 25.0 + 0.04) << described(j);
  }
}

TEST(FootageJudge, EachFaultIsCutForItsOwnReason) {
  const judged j = judge(eventful_scene({25, 1}));
  SCOPED_TRACE(described(j));
  EXPECT_EQ(cut_at(j, 2.7), cut_reason::shake);
  EXPECT_EQ(cut_at(j, 5.65), cut_reason::whip);
  EXPECT_EQ(cut_at(j, 8.1), cut_reason::jolt);
  // The pan after them is kept whole, and the steady stretches between.
  EXPECT_EQ(cut_sec(j, 10, 13.4), 0);
  EXPECT_EQ(cut_sec(j, 4, 5.3), 0);
  EXPECT_EQ(cut_sec(j, 6.2, 7.8), 0);
}

TEST(FootageJudge, APanIsKept) {
  struct {
    double px_per_sec;
    double seconds;
    bool vertical;
  } cases[] = {{9, 4, false}, {24, 4, false}, {60, 3, true}, {100, 2, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.px_per_sec);
    for (const rational& rate : rates) {
      SCOPED_TRACE(value_of(rate));
      synthetic s;
      s.rate = rate;
      s.camera = [&](double t) {
        const double d = eased(t, 2, c.seconds, c.px_per_sec * c.seconds);
        return c.vertical ? point{0, d} : point{d, 0};
      };
      const judged j = judge(s);
      EXPECT_EQ(cut_sec(j, 0.6, 7.4), 0) << described(j);
    }
  }
}

TEST(FootageJudge, AWhipIsCutOverItsMovingFramesAlone) {
  for (const rational& rate : rates) {
    SCOPED_TRACE(value_of(rate));
    synthetic s;
    s.rate = rate;
    s.camera = [](double t) { return point{eased(t, 3, 0.4, -150), 0}; };
    const judged j = judge(s);
    const std::vector<time_span> w = cuts_for(j, cut_reason::whip);
    ASSERT_EQ(w.size(), 1u) << described(j);
    // The move lasts from 3 to 3.4 s; its slowest tenths on either side
    // may go either way.
    EXPECT_NEAR(w[0].start_sec, 3.0, 0.1);
    EXPECT_NEAR(w[0].end_sec, 3.4, 0.1);
    // Beyond it only the handles are given up.
    EXPECT_NEAR(cut_sec(j, 0.6, 7.4), 0.4 + 2 * footage_options{}.handles_sec,
                0.25)
        << described(j);
  }
}

TEST(FootageJudge, ASubjectIsNotCameraMotion) {
  // A subject over three quarters of the frame moves the flow's medians;
  // the fitted camera stays still.
  struct {
    const char* what;
    std::function<point(double)> subject;
  } cases[] = {
      {"crossing",
       [](double t) {
         return point{40 * t, 0};
       }},
      {"waving",
       [](double t) {
         return point{6 * std::sin(2 * pi * 3 * t), 0};
       }},
      {"darting",
       [](double t) {
         return point{eased(t, 3, 0.3, 100), eased(t, 5, 0.3, -60)};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    synthetic s;
    s.subject = c.subject;
    s.inlier_share = 0.25f;
    const judged j = judge(s);
    EXPECT_EQ(cut_sec(j, 0.6, 7.4), 0) << described(j);
  }
}

TEST(FootageJudge, EveryLevelCutsAtLeastWhatAMoreLenientOneCuts) {
  // Shakes of several sizes and a drift: each level's cut frames hold the
  // level before's.
  synthetic s;
  s.seconds = 20;
  s.camera = [](double t) {
    return point{shake(t, 1, 3, 0.6, 3) + shake(t, 4, 6, 1.2, 7) +
                     shake(t, 7, 9, 2.5, 2) + shake(t, 10, 11, 5, 5) +
                     bump(t, 12.5, 2) + eased(t, 14, 2, 7) - eased(t, 16, 2, 7),
                 0.5 * shake(t, 1, 11, 0.8, 4.5)};
  };
  double before = 0;
  for (long long level = 1; level <= 10; ++level) {
    SCOPED_TRACE(level);
    const double cut = cut_sec(judge(s, level), 0.5, 19.5);
    EXPECT_GE(cut, before);
    before = cut;
  }
  EXPECT_GT(before, cut_sec(judge(s, 1), 0.5, 19.5));
}

TEST(FootageJudge, JoltsAreCutAtEveryLevel) {
  for (long long level : {1, 4, 7, 10}) {
    SCOPED_TRACE(level);
    synthetic s;
    s.camera = [](double t) { return point{0, bump(t, 4, 5)}; };
    const judged j = judge(s, level);
    EXPECT_EQ(cut_at(j, 4.05), cut_reason::jolt) << described(j);
    EXPECT_LE(cut_sec(j, 0.6, 7.4), 0.8) << described(j);
  }
}

TEST(FootageJudge, DriftThatTurnsBackIsCut) {
  synthetic s;
  s.seconds = 10;
  s.camera = [](double t) {
    return point{eased(t, 3, 1.5, 8) - eased(t, 4.5, 1.5, 8), 0};
  };
  const judged j = judge(s);
  EXPECT_EQ(cut_at(j, 4.5), cut_reason::drift) << described(j);
  EXPECT_EQ(cut_sec(j, 0.6, 2.5), 0) << described(j);
  EXPECT_EQ(cut_sec(j, 6.5, 9.4), 0) << described(j);
}

TEST(FootageJudge, TrimsAndShortestKeepAreSeconds) {
  // A 3 s clip keeps its middle at the defaults, at any rate, and a sparse
  // one (a frame every 0.4 s) keeps the same seconds.
  for (const rational& rate :
       {rational{25, 1}, rational{60000, 1001}, rational{5, 2}}) {
    SCOPED_TRACE(value_of(rate));
    synthetic s;
    s.rate = rate;
    s.seconds = 3;
    const judged j = judge(s);
    ASSERT_EQ(j.verdict.kept.size(), 1u) << described(j);
    const time_span t = time_of(j.clock, j.verdict.kept[0]);
    EXPECT_NEAR(t.start_sec, 0.5, 0.4);
    EXPECT_NEAR(t.end_sec, 2.5, 0.4);
  }
  footage_options o;
  o.head_sec = 1;
  o.tail_sec = 0;
  o.min_keep_sec = 2.5;
  synthetic s;
  s.seconds = 3;
  EXPECT_TRUE(judge(s, 7, o).verdict.kept.empty());
  o.min_keep_sec = 1.9;
  const judged j = judge(s, 7, o);
  ASSERT_EQ(j.verdict.kept.size(), 1u);
  EXPECT_NEAR(time_of(j.clock, j.verdict.kept[0]).start_sec, 1.0, 1e-9);
}

TEST(FootageJudge, EveryPositionHasOneVerdict) {
  // A one-frame clip, a clip declaring more frames than decoded, and one
  // whose measure lost a pair: the kept and rejected spans tile the
  // positions in order.
  struct {
    const char* what;
    double seconds;
    long long declared_extra;
    bool lost_pair;
  } cases[] = {{"one frame", 0.04, 0, false},
               {"declared beyond", 6, 30, false},
               {"a pair lost", 6, 0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    synthetic s;
    s.seconds = c.seconds;
    s.camera = [](double t) { return point{shake(t, 2, 3, 3, 4), 0}; };
    clip_measures m = measures_of(s);
    m.total_frames += c.declared_extra;
    if (c.lost_pair) m.motion[60].dx = std::nanf("");
    const clip_clock clock = clock_of(m);
    const judgement j = judge_footage(m, clock, 7, footage_options{});
    EXPECT_EQ(j.positions, std::max(m.total_frames, m.decoded_frames));
    std::vector<frame_span> all = j.kept;
    for (const rejected_span& r : j.rejected) all.push_back(r.frames);
    std::sort(all.begin(), all.end(),
              [](frame_span a, frame_span b) { return a.begin < b.begin; });
    long long at = 0;
    for (const frame_span& f : all) {
      EXPECT_EQ(f.begin, at);
      EXPECT_LT(f.begin, f.end);
      at = f.end;
    }
    EXPECT_EQ(at, j.positions);
    EXPECT_EQ(j.scores.size(), m.pairs.size());
    if (c.declared_extra > 0) {
      EXPECT_EQ(j.rejected.back().reason, cut_reason::not_decoded);
    }
    if (c.lost_pair) {
      EXPECT_EQ(j.kept.size(), 2u) << described({m, clock, j});
    }
  }
}

TEST(FootageFocus, DarkOrFlatSharpFootageIsNotSoft) {
  // Laplacian variance of a picture of contrast c and grain g: about
  // 0.3 c^2 of detail and 20 g^2 of grain; soft frames lose the detail.
  auto picture = [](double contrast, double grain, double detail) {
    return std::pair{
        detail * 0.3 * contrast * contrast + 20 * grain * grain,
        frame_tone{static_cast<float>(contrast * 2.5),
                   static_cast<float>(contrast), static_cast<float>(grain)}};
  };
  struct {
    const char* what;
    std::function<double(double)> detail;  // of a sharp frame's, at a time
    double contrast;
    double grain;
    bool flagged;
    bool soft_throughout;
  } cases[] = {
      {"sharp", [](double) { return 1.0; }, 40, 1.5, false, false},
      {"a stop darker", [](double) { return 1.0; }, 20, 1.5, false, false},
      {"two stops darker, grainier", [](double) { return 1.0; }, 10, 2.5, false,
       false},
      {"flat", [](double) { return 1.0; }, 8, 1, false, false},
      {"a focus pull", [](double t) { return t > 3 && t < 4.5 ? 0.05 : 1.0; },
       40, 1.5, true, false},
      {"soft throughout", [](double) { return 0.02; }, 40, 1.5, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    synthetic s;
    s.lap_var = [&](double t) {
      return picture(c.contrast, c.grain, c.detail(t)).first;
    };
    s.tone = [&](double t) {
      return picture(c.contrast, c.grain, c.detail(t)).second;
    };
    const judged j = judge(s);
    const footage_focus f = footage_soft_focus(j.measures, j.clock, j.verdict);
    EXPECT_EQ(!f.flags.empty(), c.flagged);
    EXPECT_EQ(f.soft_throughout, c.soft_throughout);
  }
}
