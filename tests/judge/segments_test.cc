#include "judge/segments.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>
#include <string>
#include <vector>

#include "judge/sum.h"
#include "output/records.h"
#include "same.h"

namespace {

// The verdict list as the scan leaves it: frame 0 approved, then one block of
// window_frames equal entries per closed window.
std::vector<bool> from_windows(const std::vector<bool>& windows,
                               long long window_frames) {
  std::vector<bool> frame_good{true};
  for (const bool v : windows)
    frame_good.insert(frame_good.end(), window_frames, v);
  return frame_good;
}

// A clip at 25 fps, window_sec 1.5 and level 7: windows of 37 frames, a
// margin of 3 and 20 frames cut at each end.
// How a clip's windows are cut: 25 fps, 1.5 s windows of 37 frames, a
// margin of 3 and edges of 20 unless a case says otherwise.
struct clip_shape {
  double fps = 25.0;
  long long window_frames = 37;
  long long margin_frames = 3;
  long long edge_frames = 20;
  double window_sec = 1.5;
};

scan_result scan_of(const std::vector<bool>& windows, long long unfinished,
                    long long total_frames, const clip_shape& shape = {}) {
  scan_result s;
  s.frame_good = from_windows(windows, shape.window_frames);
  s.unfinished = unfinished;
  s.fps = shape.fps;
  s.total_frames = total_frames;
  s.window_frames = shape.window_frames;
  s.margin_frames = shape.margin_frames;
  s.edge_frames = shape.edge_frames;
  s.window_sec = shape.window_sec;
  return s;
}

const std::vector<bool> all_six(6, true);

// Every step on full lists, one entry per position, as plainly as it reads:
// the yardstick for the extraction that never builds them.
clip_result reference_extract(const scan_result& s) {
  std::vector<bool> good = s.frame_good;
  good.insert(good.end(), s.unfinished, false);
  while (static_cast<long long>(good.size()) < s.total_frames)
    good.push_back(false);
  const long long n = static_cast<long long>(good.size());
  for (long long p = 0; p < std::min(s.edge_frames, n); ++p) good[p] = false;
  for (long long p = std::max(0LL, n - s.edge_frames); p < n; ++p)
    good[p] = false;
  for (long long p = std::max(0LL, n - s.window_frames); p < n; ++p)
    good[p] = false;

  std::vector<bool> with_margin = good;
  for (long long i = 0; i < n; ++i) {
    if (good[i]) continue;
    const long long from = std::max(0LL, i - s.margin_frames);
    const long long to = std::min(n - 1, i + s.margin_frames);
    for (long long j = from; j <= to; ++j) with_margin[j] = false;
  }

  const long long MIN_FRAMES =
      static_cast<long long>((s.fps * s.window_sec) * 0.5);
  clip_result r;
  std::vector<double> durations;
  long long ini = -1;
  for (long long i = 0; i < n; ++i) {
    if (with_margin[i]) {
      if (ini < 0) ini = i;
      continue;
    }
    if (ini < 0) continue;
    const long long dur = i - ini;
    if (dur >= MIN_FRAMES) {
      double approved = 0.0;
      for (long long j = ini; j < i; ++j)
        approved += with_margin[j] ? 1.0 : 0.0;
      const segment seg{static_cast<double>(ini) / s.fps,
                        static_cast<double>(i) / s.fps,
                        round_decimal(approved / static_cast<double>(dur), 3)};
      r.segments.push_back(seg);
      durations.push_back(seg.end_sec - seg.start_sec);
    }
    ini = -1;
  }
  r.total_sec = static_cast<double>(s.total_frames) / s.fps;
  r.rejected_sec = r.total_sec - compensated_sum(durations);
  return r;
}

struct span {
  double start_sec;
  double end_sec;
};

void expect_result(const clip_result& got, const std::vector<span>& segments,
                   double rejected_sec, double total_sec) {
  ASSERT_EQ(got.segments.size(), segments.size());
  for (std::size_t k = 0; k < segments.size(); ++k) {
    SCOPED_TRACE(testing::Message() << "segment " << k);
    EXPECT_EQ(got.segments[k].start_sec, segments[k].start_sec);
    EXPECT_EQ(got.segments[k].end_sec, segments[k].end_sec);
    EXPECT_EQ(got.segments[k].score, 1.0);
  }
  EXPECT_EQ(got.rejected_sec, rejected_sec);
  EXPECT_EQ(got.total_sec, total_sec);
}

struct extraction_case {
  std::string name;
  scan_result scan;
  std::vector<span> segments;
  double rejected_sec;
  double total_sec;
};

// One position in 41 and one in 49 rejected, the rest approved, in
// one-frame windows.
std::vector<bool> two_rejected_positions() {
  std::vector<bool> windows(99, true);
  windows[40] = false;  // frame 41
  windows[48] = false;  // frame 49
  return windows;
}

std::vector<extraction_case> worked_cases() {
  // 250 frames decoded: six windows close, 27 frames stay unfinished.
  return {
      {"all approved",
       scan_of(all_six, 27, 250),
       {{0.92, 8.4}},
       2.5199999999999996,
       10.0},
      {"fourth window rejected",
       scan_of({true, true, true, false, true, true}, 27, 250),
       {{0.92, 4.36}, {6.08, 8.4}},
       4.239999999999999,
       10.0},
      {"short first run gives nothing",
       scan_of({true, false, true, true, true, true}, 27, 250),
       {{3.12, 8.4}},
       4.72,
       10.0},
      {"one approved window shrinks by both margins",
       scan_of({false, false, true, false, false, false}, 27, 250),
       {{3.12, 4.36}},
       10.0 - (4.36 - 3.12),
       10.0},
      {"shorter than one window", scan_of({}, 29, 30), {}, 1.2, 1.2},
      {"declared frames that did not decode take the tail trims",
       scan_of(all_six, 27, 260),
       {{0.92, 8.8}},
       10.4 - (8.8 - 0.92),
       10.4},
      {"more decoded than declared",
       scan_of(all_six, 27, 100),
       {{0.92, 8.4}},
       -3.4800000000000004,
       4.0},
      {"decoding stopped early",
       scan_of({true, true}, 25, 250),
       {{0.92, 2.88}},
       8.04,
       10.0},
      // 24 fps: the compensated total of three durations; a plain running
      // sum gives 8.25 and rejected 7.25.
      {"compensated approved seconds",
       scan_of({false, true, false, true, false, true, true, true, true, false},
               11, 372, {.fps = 24.0, .window_frames = 36}),
       {{40 / 24.0, 70 / 24.0},
        {112 / 24.0, 142 / 24.0},
        {184 / 24.0, 322 / 24.0}},
       7.250000000000002,
       15.5},
      // 1.5 fps, level 1: windows of 2, no margin, no edge, MIN_FRAMES 1.
      {"no edge: a segment starts at 0",
       scan_of({true, true, true, true}, 1, 10,
               {.fps = 1.5,
                .window_frames = 2,
                .margin_frames = 0,
                .edge_frames = 0}),
       {{0.0, 8 / 1.5}},
       10 / 1.5 - 8 / 1.5,
       10 / 1.5},
      // window_sec 0: one-frame windows and MIN_FRAMES 0, so even a run of
      // one position is a segment.
      {"one-position runs",
       scan_of(two_rejected_positions(), 0, 100,
               {.window_frames = 1, .window_sec = 0.0}),
       {{0.92, 1.52}, {1.8, 1.84}, {2.12, 3.08}},
       4.0 - compensated_sum({1.52 - 0.92, 1.84 - 1.8, 3.08 - 2.12}),
       4.0},
      {"edge covers the whole list",
       scan_of(all_six, 27, 250, {.edge_frames = 250}),
       {},
       10.0,
       10.0},
      {"negative declared count",
       scan_of(all_six, 27, -1),
       {{0.92, 8.4}},
       -7.5200000000000005,
       -0.04},
      {"declared count of 10^18 with 250 decoded",
       scan_of(all_six, 27, 1000000000000000000LL),
       {{0.92, 8.8}},
       4e16 - (8.8 - 0.92),
       4e16},
      {"declared count at the 64-bit limit",
       scan_of(all_six, 27, LLONG_MAX),
       {{0.92, 8.8}},
       static_cast<double>(LLONG_MAX) / 25.0 - (8.8 - 0.92),
       static_cast<double>(LLONG_MAX) / 25.0},
  };
}

TEST(ExtractSegments, WorkedClips) {
  for (const extraction_case& c : worked_cases()) {
    SCOPED_TRACE(c.name);
    expect_result(extract_segments(c.scan), c.segments, c.rejected_sec,
                  c.total_sec);
  }
}

// The spacing these clips were chosen for: the runs lie where the worked
// values put them, so the reference itself is checked on the small ones.
TEST(ExtractSegments, ReferenceAgreesOnTheWorkedClips) {
  for (const extraction_case& c : worked_cases()) {
    if (c.scan.total_frames > 1000) continue;  // the reference builds the list
    SCOPED_TRACE(c.name);
    expect_result(reference_extract(c.scan), c.segments, c.rejected_sec,
                  c.total_sec);
  }
}

// Counts at the ends of long long: nothing may wrap on the way, and every
// position that the trims or the margin reach is rejected.
TEST(ExtractSegments, CountsAtTheLimitsDoNotWrap) {
  std::vector<extraction_case> cases;
  {
    scan_result s = scan_of(all_six, 27, 250);
    s.margin_frames = LLONG_MAX;
    cases.push_back({"margin at the limit", s, {}, 10.0, 10.0});
  }
  {
    scan_result s = scan_of(all_six, 27, LLONG_MAX);
    s.margin_frames = LLONG_MAX;
    s.edge_frames = LLONG_MAX;
    cases.push_back({"margin, edge and declared count at the limit",
                     s,
                     {},
                     static_cast<double>(LLONG_MAX) / 25.0,
                     static_cast<double>(LLONG_MAX) / 25.0});
  }
  {
    scan_result s = scan_of(all_six, 27, 250);
    s.edge_frames = 0;
    s.margin_frames = LLONG_MAX;
    cases.push_back({"margin at the limit with no edge", s, {}, 10.0, 10.0});
  }
  {
    scan_result s = scan_of(all_six, 27, LLONG_MAX);
    s.edge_frames = LLONG_MAX - 100;
    cases.push_back({"edge just below the declared count",
                     s,
                     {},
                     static_cast<double>(LLONG_MAX) / 25.0,
                     static_cast<double>(LLONG_MAX) / 25.0});
  }
  {
    // A window this long never closes: every decoded frame is unfinished.
    scan_result s = scan_of({}, 249, 250);
    s.fps = 1e300;
    s.window_frames = LLONG_MAX;
    s.margin_frames = LLONG_MAX;
    s.edge_frames = LLONG_MAX;
    s.window_sec = 1.5;
    cases.push_back(
        {"frame rate far beyond the counts", s, {}, 250 / 1e300, 250 / 1e300});
  }
  {
    // One-frame windows with a hugely negative length: MIN_FRAMES saturates
    // below zero and every run is a segment, as with a length of 0.
    std::vector<bool> windows(99, true);
    windows[40] = false;
    windows[48] = false;
    scan_result s = scan_of({}, 0, 100);
    s.frame_good = from_windows(windows, 1);
    s.window_frames = 1;
    s.window_sec = -1e300;
    cases.push_back(
        {"hugely negative window length",
         s,
         {{0.92, 1.52}, {1.8, 1.84}, {2.12, 3.08}},
         4.0 - compensated_sum({1.52 - 0.92, 1.84 - 1.8, 3.08 - 2.12}),
         4.0});
  }
  for (const extraction_case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_result(extract_segments(c.scan), c.segments, c.rejected_sec,
                  c.total_sec);
  }
}

TEST(ExtractSegments, MatchesFullListsOnRandomClips) {
  std::mt19937_64 rng(20240611);
  auto pick = [&rng](long long lo, long long hi) {
    return std::uniform_int_distribution<long long>(lo, hi)(rng);
  };
  const double rates[] = {25.0, 24.0, 30.0, 1.5, 29.97, 60.0};
  for (int k = 0; k < 3000; ++k) {
    scan_result s;
    s.fps = rates[pick(0, 5)];
    s.window_frames = pick(1, 12);
    s.margin_frames = pick(0, 6);
    s.edge_frames = pick(0, 2) == 0 ? 0 : pick(0, 40);
    // A length near the window's, or one that gives MIN_FRAMES 0 or below.
    switch (pick(0, 3)) {
      case 0:
        s.window_sec = static_cast<double>(s.window_frames) / s.fps;
        break;
      case 1:
        s.window_sec = 0.0;
        break;
      case 2:
        s.window_sec = -static_cast<double>(pick(1, 5));
        break;
      default:
        s.window_sec = static_cast<double>(pick(0, 40)) / s.fps;
    }
    const double approve = std::uniform_real_distribution<double>(0, 1)(rng);
    std::vector<bool> windows(pick(0, 15));
    for (std::size_t w = 0; w < windows.size(); ++w)
      windows[w] = std::bernoulli_distribution(approve)(rng);
    s.frame_good = from_windows(windows, s.window_frames);
    s.unfinished = pick(0, s.window_frames - 1);
    const long long decoded =
        static_cast<long long>(s.frame_good.size()) + s.unfinished;
    switch (pick(0, 3)) {
      case 0:
        s.total_frames = std::max(1LL, decoded - pick(1, 20));
        break;
      case 1:
        s.total_frames = decoded;
        break;
      case 2:
        s.total_frames = decoded + pick(1, 60);
        break;
      default:
        s.total_frames = -pick(1, 30);
    }
    SCOPED_TRACE(testing::Message()
                 << "case " << k << ": fps " << s.fps << ", window "
                 << s.window_frames << " (" << s.window_sec << " s), margin "
                 << s.margin_frames << ", edge " << s.edge_frames << ", "
                 << windows.size() << " windows, unfinished " << s.unfinished
                 << ", declared " << s.total_frames);
    expect_same_result(extract_segments(s), reference_extract(s));
    if (HasFailure()) break;  // one printed case is enough to chase
  }
}

}  // namespace
