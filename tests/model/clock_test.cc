// The clip's clock from hand-made measures: frame times under the one rule
// for frames without a time, the nominal rate, the grid and its spans.

#include "model/clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

clip_measures with_seconds(const std::vector<double>& pts_sec, double fps,
                           long long decoded) {
  clip_measures m;
  m.fps = fps;
  m.decoded_frames = decoded;
  m.total_frames = decoded;
  m.pts_sec = pts_sec;
  return m;
}

// Timestamps in a time base, with the stream's declared rates.
clip_measures with_pts(const std::vector<long long>& pts, rational time_base,
                       rational r_frame_rate, rational avg = {}) {
  clip_measures m;
  m.fps = 25;  // what the capture said; the stream's rates come first
  m.decoded_frames = static_cast<long long>(pts.size());
  m.total_frames = m.decoded_frames;
  m.pts = pts;
  m.time_base = time_base;
  m.r_frame_rate = r_frame_rate;
  m.avg_frame_rate = avg;
  return m;
}

TEST(Clock, FrameTimesFollowThePresentationTimes) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct {
    const char* name;
    std::vector<double> pts;
    double fps;
    long long decoded;
    std::vector<double> want;  // positions 0 to decoded + 1: the end twice
  } cases[] = {
      {"from the first frame",
       {0.5, 0.54, 0.58},
       25,
       3,
       {0, 0.04, 0.08, 0.12, 0.12}},
      {"variable rate",
       {0, 0.04, 0.5, 0.54},
       25,
       4,
       {0, 0.04, 0.5, 0.54, 0.58, 0.58}},
      {"hole in the times", {0, nan, 0.08}, 25, 3, {0, 0.04, 0.08, 0.12, 0.12}},
      // The capture reports 0 for the frames it flushes at the end.
      {"times going back",
       {0, 0.04, 0, 0},
       25,
       4,
       {0, 0.04, 0.08, 0.12, 0.16, 0.16}},
      // A frame sharing the time of the one before is shown a frame after
      // it, and keeps a time of its own.
      {"a time repeated",
       {0, 0.04, 0.04, 0.12},
       25,
       4,
       {0, 0.04, 0.08, 0.12, 0.16, 0.16}},
      // Frames declared but never decoded take no time.
      {"declared, not decoded", {0, 0.04}, 25, 2, {0, 0.04, 0.08, 0.08}},
      {"no times at all", {}, 10, 2, {0, 0.1, 0.2, 0.2}},
      // The first frames with a time say where the ones before lie.
      {"first times missing",
       {nan, nan, 1.08, 1.12},
       25,
       4,
       {0, 0.04, 0.08, 0.12, 0.16, 0.16}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const clip_clock clock = clock_of(with_seconds(c.pts, c.fps, c.decoded));
    for (std::size_t i = 0; i < c.want.size(); ++i)
      EXPECT_NEAR(time_at(clock, static_cast<long long>(i)), c.want[i], 1e-12)
          << "position " << i;
    EXPECT_NEAR(clock.length_sec, c.want.back(), 1e-12);
  }
}

TEST(Clock, IntegerTimestampsCountFromTheFirstFrame) {
  // A stream starting an hour in, a frame missing its timestamp, frames
  // out of order in presentation: the times count from frame 0 exactly.
  const clip_clock c = clock_of(with_pts(
      {46080000, 46080512, no_pts, 46081536, 46081024}, {1, 12800}, {25, 1}));
  EXPECT_EQ(c.origin_sec, 3600);
  const std::vector<double> want = {0, 0.04, 0.08, 0.12, 0.16};
  for (std::size_t k = 0; k < want.size(); ++k)
    EXPECT_DOUBLE_EQ(c.time_sec[k], want[k]) << k;
  // Missing leading timestamps: counted back from the first one given.
  const clip_clock late = clock_of(
      with_pts({no_pts, no_pts, 2002, 3003}, {1, 24000}, {24000, 1001}));
  EXPECT_DOUBLE_EQ(late.origin_sec, 0);
  EXPECT_DOUBLE_EQ(late.time_sec[2], 2002.0 / 24000);
  EXPECT_DOUBLE_EQ(late.length_sec, 4004.0 / 24000);
}

TEST(Clock, NominalRateIsTheStandardRateNearestTheDeclaredOne) {
  struct {
    const char* name;
    rational r_frame_rate;
    rational avg;
    double fps;
    frame_rate want;
  } cases[] = {
      {"phone at 30 with drops", {30, 1}, {2310, 89}, 25.96, {30, 1}},
      {"NTSC film", {24000, 1001}, {24000, 1001}, 23.976, {24000, 1001}},
      {"rounded NTSC", {2997, 100}, {}, 29.97, {30000, 1001}},
      {"a gap lowers the average only", {25, 1}, {150, 7}, 21.43, {25, 1}},
      {"a little off a standard rate", {5009, 100}, {}, 50, {50, 1}},
      {"slow motion", {240, 1}, {}, 240, {240, 1}},
      {"no standard rate near", {7, 1}, {}, 7, {7, 1}},
      {"no r_frame_rate: the average", {}, {50, 1}, 49.9, {50, 1}},
      {"a time base taken for a rate: the average",
       {90000, 1},
       {25, 1},
       25,
       {25, 1}},
      {"no rates at all: the capture's", {}, {}, 59.94, {60000, 1001}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clip_measures m;
    m.fps = c.fps;
    m.r_frame_rate = c.r_frame_rate;
    m.avg_frame_rate = c.avg;
    const frame_rate r = nominal_rate(m);
    EXPECT_EQ(r.num, c.want.num);
    EXPECT_EQ(r.den, c.want.den);
  }
}

TEST(Clock, EveryFrameHasASlotOfItsOwnOnTheNominalGrid) {
  // 30 nominal: frames 3 and 4 dropped, then two frames 10 ms apart (the
  // second would round onto the first's slot), then a one-second gap.
  const clip_clock c =
      clock_of(with_pts({0, 512, 1024, 2560, 3072, 3226, 18432, 18944},
                        {1, 15360}, {30, 1}, {2310, 89}));
  EXPECT_EQ(c.rate.num, 30);
  EXPECT_EQ(c.rate.den, 1);
  const std::vector<long long> want = {0, 1, 2, 5, 6, 7, 36, 37};
  EXPECT_EQ(c.slot, want);
  EXPECT_EQ(grid_length(c), 38);
  // A span ends on the slot after its last frame: the gap after it stays
  // out, the dropped frames inside it are held.
  struct {
    frame_span span;
    grid_range want;
  } ranges[] = {
      {{0, 3}, {0, 3}},   {{2, 5}, {2, 7}},    {{5, 6}, {7, 8}},
      {{6, 8}, {36, 38}}, {{7, 20}, {37, 38}},
  };
  for (const auto& r : ranges) {
    SCOPED_TRACE(r.span.begin);
    const grid_range g = grid_range_of(c, r.span);
    EXPECT_EQ(g.in, r.want.in);
    EXPECT_EQ(g.out, r.want.out);
  }
}

TEST(Clock, SpansEndWhereTheNextFrameBeginsOrAFrameOnAcrossAGap) {
  // 25 fps, frames 0-3, then a 1 s gap, frames at 1.2 and 1.24 s.
  clip_measures m =
      with_pts({0, 512, 1024, 1536, 15360, 15872}, {1, 12800}, {25, 1});
  m.total_frames = 10;  // four more declared, never decoded
  const clip_clock c = clock_of(m);
  struct {
    frame_span span;
    double start, end;
  } cases[] = {
      {{0, 2}, 0, 0.08},
      {{2, 4}, 0.08, 0.16},   // across the gap: one frame after frame 3
      {{3, 5}, 0.12, 1.24},   // the gap inside the span
      {{4, 6}, 1.2, 1.28},    // to the clip's end
      {{6, 10}, 1.28, 1.28},  // never decoded: nothing, at the end
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.span.begin);
    const time_span t = time_of(c, k.span);
    EXPECT_DOUBLE_EQ(t.start_sec, k.start);
    EXPECT_DOUBLE_EQ(t.end_sec, k.end);
  }
  // Two touching spans share their boundary to the bit.
  EXPECT_EQ(time_of(c, {0, 2}).end_sec, time_of(c, {2, 4}).start_sec);
  struct {
    double sec;
    long long frame;
  } at[] = {{-1, 0},  {0, 0},   {0.079, 1}, {0.08, 2},
            {0.5, 3}, {1.2, 4}, {99, 5}};
  for (const auto& a : at) EXPECT_EQ(frame_at(c, a.sec), a.frame) << a.sec;
}

TEST(Clock, KeptSecondsAddSpanBySpanOntoTheTotal) {
  // 29.97 fps: spans of thirds of a tick, whose sums round at every step.
  std::vector<long long> pts;
  for (long long k = 0; k < 40; ++k) pts.push_back(k * 1001);
  const clip_clock c = clock_of(with_pts(pts, {1, 30000}, {30000, 1001}));
  const std::vector<frame_span> spans = {{1, 8}, {8, 19}, {23, 37}};
  const double before = 0.1;  // the clips before this one
  double want = before;
  for (const frame_span& f : spans)
    want += time_of(c, f).end_sec - time_of(c, f).start_sec;
  EXPECT_EQ(kept_seconds(c, spans, 40, before), want);  // exact, never NEAR
  // Nothing outside the clip's positions, and nothing for an empty span.
  const std::vector<frame_span> outside = {{-1, 2}, {38, 41}, {5, 5}, {9, 4}};
  EXPECT_EQ(kept_seconds(c, outside, 40), 0);
}

TEST(Clock, WrittenSecondsPrintAsTheirDecimals) {
  volatile double a = 1.12, b = 1;  // computed at run time
  EXPECT_NE(a - b, 0.12);
  EXPECT_EQ(written_sec(a - b), 0.12);
  EXPECT_EQ(written_sec(3600.04), 3600.04);
  EXPECT_TRUE(std::isnan(written_sec(std::nan(""))));
}

TEST(Clock, TimecodeAtTheNominalRate) {
  clip_measures m = with_pts({0, 1001}, {1, 30000}, {30000, 1001});
  m.timecode = "01:00:00;00";
  clip_clock c = clock_of(m);
  EXPECT_EQ(c.start_frame, 107892);  // an hour of drop-frame numbers
  EXPECT_TRUE(c.drops);
  m.timecode = "01:00:00:00";
  c = clock_of(m);
  EXPECT_EQ(c.start_frame, 108000);
  EXPECT_FALSE(c.drops);
}

}  // namespace
