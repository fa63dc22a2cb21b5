// The labelled benchmark's arithmetic on hand-made truths and verdicts,
// where every figure can be counted by hand.
#include <gtest/gtest.h>

#include <cmath>

#include "score.h"

namespace {

// Ten frames at 10 fps: frames 0-1 neutral (trim), 2-3 keep, 4-6 cut for
// shake (an event over 0.4-0.7 s), 7-9 keep.
clip_truth ten_frames() {
  clip_truth t{.name = "clip",
               .group = "clip",
               .split = "held",
               .duration_sec = 1.0,
               .frames = {},
               .events = {}};
  for (int i = 0; i < 10; ++i) {
    truth_frame f{i / 10.0, keep, "", 0, "steady"};
    if (i < 2) f.label = neutral;
    if (i >= 4 && i <= 6) f.label = cut, f.reason = "shake", f.kind = "shake";
    t.frames.push_back(f);
  }
  t.events.push_back({"shake", 0.4, 0.7});
  return t;
}

clip_verdict cuts(const std::string& mask, const std::string& reason) {
  clip_verdict v;
  for (char c : mask) {
    v.cut.push_back(c == 'x');
    v.reason.push_back(c == 'x' ? reason : "");
    v.flag.push_back(0);
  }
  return v;
}

TEST(LabelledScore, CountsCutFramesAgainstTheTruth) {
  struct {
    const char* mask;  // x: cut
    long tp, fp, fn;
    double precision, recall, f1;
  } cases[] = {
      {"..........", 0, 0, 3, NAN, 0, 0},
      {"....xxx...", 3, 0, 0, 1, 1, 1},
      // Neutral frames cut count for nothing.
      {"xx..xxx...", 3, 0, 0, 1, 1, 1},
      // One frame late, one keep frame lost after the event.
      {".....xxx..", 2, 1, 1, 2.0 / 3, 2.0 / 3, 2.0 / 3},
      {"xxxxxxxxxx", 3, 5, 0, 3.0 / 8, 1, 2 * (3.0 / 8) / (3.0 / 8 + 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mask);
    score_sheet s;
    s.add(ten_frames(), cuts(c.mask, "shake"));
    EXPECT_EQ(s.tp, c.tp);
    EXPECT_EQ(s.fp, c.fp);
    EXPECT_EQ(s.fn, c.fn);
    EXPECT_EQ(s.keep_cut, c.fp);
    if (std::isnan(c.precision))
      EXPECT_TRUE(std::isnan(s.precision()));
    else
      EXPECT_DOUBLE_EQ(s.precision(), c.precision);
    EXPECT_DOUBLE_EQ(s.recall(), c.recall);
    EXPECT_DOUBLE_EQ(s.f1(), c.f1);
  }
}

TEST(LabelledScore, EdgeErrorIsTheWholeCutRunAgainstTheEvent) {
  const clip_truth t = ten_frames();
  struct {
    const char* mask;
    std::vector<double> want;  // start and end error, s; empty: missed
  } cases[] = {
      {"....xxx...", {0, 0}},
      // A run that starts early counts from its own start, even where it
      // reaches into neutral frames.
      {"..xxxxx...", {0.2, 0}},
      // The last frame lasts until the clip's end.
      {".....xxxxx", {0.1, 0.3}},
      // Two runs over the event: from the first's start to the last's end.
      {"....x.x...", {0, 0}},
      {"x.........", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mask);
    const std::vector<double> got =
        edge_errors(t, cuts(c.mask, "shake"), t.events[0]);
    ASSERT_EQ(got.size(), c.want.size());
    for (std::size_t i = 0; i < got.size(); ++i)
      EXPECT_NEAR(got[i], c.want[i], 1e-12);
  }
}

TEST(LabelledScore, EventsNeedHalfTheirFramesCutWithTheirReason) {
  struct {
    const char* mask;
    const char* reason;
    int with_reason, missed;
    long agreed;
  } cases[] = {
      {"....xxx...", "shake", 1, 0, 3}, {"....xxx...", "drift", 0, 0, 0},
      {"....x.....", "shake", 0, 0, 1},  // one of three frames: not cut
      {"....xx....", "shake", 1, 0, 2}, {"..........", "shake", 0, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mask);
    SCOPED_TRACE(c.reason);
    score_sheet s;
    s.add(ten_frames(), cuts(c.mask, c.reason));
    ASSERT_EQ(s.events.size(), 1u);
    EXPECT_EQ(s.events_cut_with_reason[0], c.with_reason);
    EXPECT_EQ(s.events_missed, c.missed);
    EXPECT_EQ(s.reason_agreed, c.agreed);
  }
  EXPECT_TRUE(reason_agrees("jolt", "jerky"));
  EXPECT_FALSE(reason_agrees("whip", "drift"));
}

TEST(LabelledScore, SoftFlagsCountedOnSoftAndOnSharpDarkFrames) {
  clip_truth t = ten_frames();
  for (int i = 0; i < 10; ++i) {
    t.frames[i].soft = i >= 8 ? 1 : i == 7 ? -1 : 0;
    if (i == 2 || i == 3) t.frames[i].kind = "low_light";
  }
  clip_verdict v = cuts("..........", "");
  v.flag = {0, 0, 1, 0, 0, 0, 0, 1, 1, 0};
  score_sheet s;
  s.add(t, v);
  EXPECT_EQ(s.soft_frames, 2);
  EXPECT_EQ(s.soft_flagged, 1);
  EXPECT_EQ(s.sharp_frames, 7);  // frame 7 is neither
  EXPECT_EQ(s.sharp_flagged, 1);
  EXPECT_EQ(s.dark_frames, 2);
  EXPECT_EQ(s.dark_flagged, 1);
  EXPECT_EQ(s.soft_clips, 0);
}

TEST(LabelledScore, ASoftClipIsSaidWhenMostOfItIsFlagged) {
  clip_truth t = ten_frames();
  for (truth_frame& f : t.frames) f.soft = 1;
  struct {
    std::vector<char> flag;
    int said;
  } cases[] = {
      {{0, 0, 1, 1, 1, 1, 1, 1, 0, 0}, 0},  // 6 of 10
      {{0, 1, 1, 1, 1, 1, 1, 1, 1, 0}, 1},  // 8 of 10, the trims left out
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    clip_verdict v = cuts("..........", "");
    v.flag = c.flag;
    score_sheet s;
    s.add(t, v);
    EXPECT_EQ(s.soft_clips, 1);
    EXPECT_EQ(s.soft_clips_said, c.said);
  }
}

TEST(LabelledScore, RatesCompareOnACommonTimeGrid) {
  // One path at 10 and at 20 fps: the same cut from 0.4 s to 0.7 s agrees
  // everywhere; at 20 fps one frame later (0.45 s) disagrees for 0.05 s.
  clip_truth a = ten_frames();
  clip_truth b = a;
  b.frames.clear();
  for (int i = 0; i < 20; ++i)
    b.frames.push_back({i / 20.0, keep, "", 0, "steady"});
  const clip_verdict va = cuts("....xxx...", "shake");
  const clip_verdict same = cuts("........xxxxxx......", "shake");
  const clip_verdict late = cuts(".........xxxxx......", "shake");
  EXPECT_DOUBLE_EQ(rate_agreement({&a, &b}, {&va, &same}, 0.01), 1.0);
  EXPECT_NEAR(rate_agreement({&a, &b}, {&va, &late}, 0.01), 0.95, 1e-12);
}

TEST(LabelledScore, QuantileInterpolates) {
  EXPECT_TRUE(std::isnan(quantile({}, 0.5)));
  EXPECT_DOUBLE_EQ(quantile({3, 1, 2}, 0.5), 2);
  EXPECT_DOUBLE_EQ(quantile({0, 10}, 0.9), 9);
}

}  // namespace
