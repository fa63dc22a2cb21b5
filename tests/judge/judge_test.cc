/*
 * Builds clips pair by pair out of windows made to pass or fail in a known way, runs judge_clip
 * over them and checks the account it gives. The verdicts come back as spans, so the checks spread
 * them out to one letter a position and compare that with a second list worked out by simple rules
 * from the same judgement. Hand-worked numbers pin one mixed clip and one with a huge declared
 * length, and random clips cover the combinations between. The tests at the end hold the table of
 * reasons to one distinct row for each.
 */
#include "judge/judge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdexcept>
#include <string>
#include <set>
#include <vector>

#include "judge/score.h"

namespace {

// At 25 fps, level 7 and 0.4 s windows: 10 frames a window, 8 of them good
// to approve it, a margin of 3, 20 frames cut at each end, runs of 5 kept.
constexpr double fps = 25.0;
constexpr double window_sec = 0.4;
// This is window_sec times fps, 0.4 * 25, and has to change with them: the helpers place windows
// by it and never ask the judgement.
constexpr long long W = 10;

// Windows made to be judged one way: every frame still and sharp; shaking
// by +-2 px from pair to pair (score 0.35); or gliding 1.2 px a frame, each
// frame good but 12 px of drift over the window, past level 7's 10.67.
enum class kind { steady, shaking, drifting };

pair_measure still_pair() {
  pair_measure m{0.0f, 0.0f, 1e4, {}};
  m.consistent.fill(57600);
  return m;
}

// Declared and decoded counts are set apart on purpose, so a clip can promise more or fewer frames
// than it holds.
clip_measures clip_of(const std::vector<kind>& windows, long long unfinished,
                      long long total_frames) {
  clip_measures m;
  m.fps = fps;
  m.total_frames = total_frames;
  for (const kind k : windows) {
    for (long long i = 0; i < W; ++i) {
      pair_measure p = still_pair();
      // Five pairs of +2 and five of -2 sum to zero, so a shaking window fails without any drift;
      // that needs W to be even.
      if (k == kind::shaking) p.med_x = i % 2 == 0 ? 2.0f : -2.0f;
      if (k == kind::drifting) p.med_x = 1.2f;
      m.pairs.push_back(p);
    }
  }
  // Fewer than W of these leave a remainder that fills no window.
  for (long long i = 0; i < unfinished; ++i) m.pairs.push_back(still_pair());
  // A pair joins two neighbouring frames, so there is one frame more than there are pairs.
  m.decoded_frames = 1 + static_cast<long long>(m.pairs.size());
  m.pts_sec.assign(static_cast<std::size_t>(m.decoded_frames), 0.0);
  return m;
}

// The reason of every position from full lists, each rule as plainly as it
// reads: the yardstick for the spans, which are never built position by
// position. 'k' marks a kept position.
std::vector<char> reasons_by_position(const clip_measures& m,
                                      const judgement& j) {
  // Edges, margin, shortest run and window verdicts are read from the judgement itself, so this
  // list tests how the spans are laid out and not those values.
  const long long n = j.positions;
  const long long decoded = m.decoded_frames;
  // The first position past the last whole window: frame 0 ends no pair and window w covers frames
  // 1 + 10w to 10 + 10w. With five windows this is 51, and frame 50 looks up window 49 / 10 = 4.
  // Testing against it first keeps the lookup below inside the list.
  const long long verdicts = 1 + W * static_cast<long long>(j.windows.size());
  const long long edge = j.edge_frames, margin = j.margin_frames;
  const long long tail = std::max(edge, j.window_frames);
  std::vector<char> why(static_cast<std::size_t>(n), 0);
  std::vector<bool> good(static_cast<std::size_t>(n), false);
  for (long long p = 0; p < n; ++p) {
    // The first rule that fits wins. With 30 positions and 20 cut at each end, 10 to 19 fit both
    // trims and count as head.
    char& r = why[p];
    if (p < edge) {
      r = 'h';
    } else if (p >= n - tail) {
      r = 't';
    } else if (p >= decoded) {
      r = 'n';
    } else if (p >= verdicts) {
      r = 'u';
    } else if (p > 0 && !j.windows[(p - 1) / W].approved) {
      r = static_cast<char>('A' +
                            static_cast<int>(j.windows[(p - 1) / W].reason));
    } else {
      good[p] = true;
    }
  }
  // A copy, because the margins must grow from the original bad positions alone; clearing flags in
  // the list being read would let each margin breed another.
  std::vector<bool> with_margin = good;
  for (long long i = 0; i < n; ++i) {
    if (good[i]) continue;
    for (long long q = std::max(0LL, i - margin);
         q <= std::min(n - 1, i + margin); ++q)
      with_margin[q] = false;
  }
  // Only a position good in itself becomes margin; a bad one near another bad one keeps its own
  // reason.
  for (long long p = 0; p < n; ++p)
    if (good[p] && !with_margin[p]) why[p] = 'm';
  // Length is measured after the margins are taken off, and a run is kept or dropped whole.
  for (long long a = 0; a < n;) {
    if (!with_margin[a]) {
      ++a;
      continue;
    }
    long long b = a;
    while (b < n && with_margin[b]) ++b;
    for (long long p = a; p < b; ++p)
      why[p] = b - a >= j.min_frames ? 'k' : 's';
    a = b;
  }
  return why;
}

char letter(cut_reason r) {
  switch (r) {
    case cut_reason::head_trim:
      return 'h';
    case cut_reason::tail_trim:
      return 't';
    case cut_reason::not_decoded:
      return 'n';
    case cut_reason::unfinished_window:
      return 'u';
    case cut_reason::margin:
      return 'm';
    case cut_reason::too_short:
      return 's';
    default:
      // Capitals for the windows' reasons, as the yardstick writes them, so they cannot meet the
      // small letters above.
      return static_cast<char>('A' + static_cast<int>(r));
  }
}

// The spans of a judgement, position by position.
std::vector<char> reasons_of_spans(const judgement& j) {
  // A position no span covers stays 0, which the yardstick never gives, so a gap fails the
  // comparison.
  std::vector<char> why(static_cast<std::size_t>(j.positions), 0);
  for (const frame_span& k : j.kept)
    for (long long p = k.begin; p < k.end; ++p) why[p] = 'k';
  for (const rejected_span& r : j.rejected) {
    for (long long p = r.frames.begin; p < r.frames.end; ++p) {
      EXPECT_EQ(why[p], 0) << "position " << p << " twice";
      why[p] = letter(r.reason);
    }
  }
  return why;
}

void expect_spans_in_order(const judgement& j) {
  long long at = 0;
  for (std::size_t i = 0; i < j.rejected.size(); ++i) {
    const rejected_span& r = j.rejected[i];
    EXPECT_LT(r.frames.begin, r.frames.end);
    EXPECT_GE(r.frames.begin, at);
    if (i > 0 && j.rejected[i - 1].frames.end == r.frames.begin) {
      // Touching spans must differ in reason, or they should have been one span.
      EXPECT_NE(j.rejected[i - 1].reason, r.reason)
          << "unmerged at " << r.frames.begin;
    }
    at = r.frames.end;
  }
  // Ends this helper alone on a mismatch, before the loop indexes both lists together.
  ASSERT_EQ(j.kept.size(), j.result.segments.size());
  for (std::size_t i = 0; i < j.kept.size(); ++i) {
    EXPECT_EQ(j.result.segments[i].start_sec,
              static_cast<double>(j.kept[i].begin) / fps);
    EXPECT_EQ(j.result.segments[i].end_sec,
              static_cast<double>(j.kept[i].end) / fps);
  }
}

TEST(JudgeClip, WindowsAreJudgedAndExplained) {
  const clip_measures m = clip_of(
      {kind::steady, kind::steady, kind::shaking, kind::drifting, kind::steady},
      4, 55);
  const judgement j = judge_clip(m, get_params(7), window_sec);
  ASSERT_EQ(j.windows.size(), 5u);
  // The reason in an approved row is filler: it is compared only for windows that were refused.
  // Window 3 has 9 good frames where 8 suffice, so only its drift of 12 px refuses it.
  const struct {
    bool approved;
    cut_reason reason;
    long long good_frames;
  } want[] = {
      {true, cut_reason::drift, 10}, {true, cut_reason::drift, 10},
      {false, cut_reason::shake, 0},  // steadiness costs 0.35, smoothness 0.3
      {false, cut_reason::drift, 9},  // its first pair jerks off the shake
      {true, cut_reason::drift, 10},  // its first pair jerks, but stands still
  };
  for (std::size_t w = 0; w < 5; ++w) {
    SCOPED_TRACE(testing::Message() << "window " << w);
    const window_account& a = j.windows[w];
    EXPECT_EQ(a.frames.begin, 1 + W * static_cast<long long>(w));
    EXPECT_EQ(a.frames.end, a.frames.begin + W);
    EXPECT_EQ(a.approved, want[w].approved);
    if (!a.approved) {
      EXPECT_EQ(a.reason, want[w].reason);
    }
    EXPECT_EQ(a.good_frames, want[w].good_frames);
    EXPECT_EQ(a.ratio, static_cast<double>(a.good_frames) / 10.0);
    // The shares add up to the window's mean score.
    double mean = 0;
    // Frame f is scored by pair f - 1, so window 0, frames 1 to 10, takes scores 0 to 9.
    for (long long f = a.frames.begin; f < a.frames.end; ++f)
      mean += j.scores[f - 1];
    EXPECT_NEAR(
        a.motion_share + a.jerk_share + a.blur_share + a.consistency_share,
        mean / 10.0, 1e-6);
  }
  // The float is widened before multiplying, since 10 * 1.2 in double is a slightly different
  // number and the comparison is exact.
  EXPECT_EQ(j.windows[3].drift, 10 * static_cast<double>(1.2f));
  EXPECT_EQ(j.windows[2].drift, 0.0);  // +-2 cancels

  // 55 positions: the head to 20, the shaking and gliding windows with their
  // margins, the unfinished window, and the tail trims over the last 20.
  EXPECT_EQ(j.positions, 55);
  // Nothing is kept here: head 0 to 20, margin at 20, shake 21 to 31, drift 31 to 35, tail 35 to
  // 55.
  expect_spans_in_order(j);
  EXPECT_EQ(reasons_of_spans(j), reasons_by_position(m, j));
}

TEST(JudgeClip, SpansMatchFullListsOnRandomClips) {
  // A fixed seed, so a failing round can be run again.
  std::mt19937 gen(11);
  for (int round = 0; round < 300; ++round) {
    std::vector<kind> windows(std::uniform_int_distribution<int>(0, 12)(gen));
    for (kind& k : windows)
      k = static_cast<kind>(std::uniform_int_distribution<int>(0, 2)(gen));
    const long long unfinished = std::uniform_int_distribution<int>(0, 9)(gen);
    const long long decoded =
        1 + W * static_cast<long long>(windows.size()) + unfinished;
    // The exact count, a surplus the tail trim hides, a shortfall, a negative count, and a surplus
    // reaching past level 7's tail of 20. The shortfall is 0 when 5 frames are decoded, and is
    // then passed as 1.
    const long long declared_choices[] = {decoded, decoded + 7, decoded - 5, -1,
                                          decoded + 40};
    const long long total =
        declared_choices[std::uniform_int_distribution<int>(0, 4)(gen)];
    SCOPED_TRACE(testing::Message() << "round " << round);
    const clip_measures m =
        clip_of(windows, unfinished, total == 0 ? 1 : total);
    for (const int level : {1, 7}) {
      const judgement j = judge_clip(m, get_params(level), window_sec);
      expect_spans_in_order(j);
      ASSERT_EQ(reasons_of_spans(j), reasons_by_position(m, j))
          << "level " << level;
    }
  }
}

TEST(JudgeClip, AHugeDeclaredCountCostsWhatTheDecodedFramesCost) {
  const clip_measures m =
      clip_of({kind::steady, kind::steady, kind::steady, kind::steady}, 0,
              1'000'000'000'000LL);
  // Checked on the spans directly, as the letter lists would need a byte for each of the declared
  // positions.
  const judgement j = judge_clip(m, get_params(7), window_sec);
  EXPECT_EQ(j.positions, 1'000'000'000'000LL);
  ASSERT_GE(j.rejected.size(), 2u);
  const rejected_span& undecoded = j.rejected[j.rejected.size() - 2];
  EXPECT_EQ(undecoded.reason, cut_reason::not_decoded);
  // Four windows of 10 pairs decode 41 frames, 0 to 40.
  EXPECT_EQ(undecoded.frames.begin, 41);
  EXPECT_EQ(undecoded.frames.end, 1'000'000'000'000LL - 20);
  EXPECT_EQ(j.rejected.back().reason, cut_reason::tail_trim);
  EXPECT_EQ(j.scores.size(), 40u);
  ASSERT_EQ(j.kept.size(), 1u);  // 23 to 38: the decoded frames' one run
  // The head ends at 20 and the undecoded part starts at 41; a margin of 3 inside each leaves 23
  // to 38.
  EXPECT_EQ(j.kept[0].begin, 23);
  EXPECT_EQ(j.kept[0].end, 38);
}

TEST(JudgeClip, RefusesAThresholdSetOfNoLevel) {
  params p = get_params(7);
  // The clip itself is consistent, 4 frames declared and 4 decoded, which leaves this threshold as
  // the cause of the throw.
  p.motion_threshold = 0.65;
  EXPECT_THROW(judge_clip(clip_of({}, 3, 4), p, window_sec),
               std::invalid_argument);
}

TEST(ReasonName, EveryReasonHasItsOwnName) {
  std::vector<std::string> names;
  for (int r = 0; r <= static_cast<int>(cut_reason::too_short); ++r)
    names.emplace_back(reason_name(static_cast<cut_reason>(r)));
  EXPECT_EQ(names, (std::vector<std::string>{
                       "shake", "jerky", "soft_focus", "independent_motion",
                       "drift", "head_trim", "tail_trim", "unfinished_window",
                       "not_decoded", "margin", "too_short"}));
}

}  // namespace

TEST(Reasons, EveryReasonHasOneRowOfItsOwn) {
  // Sets drop duplicates, so a name, label or colour used twice leaves its set smaller than
  // reason_count.
  std::set<std::string_view> names, labels, colours;
  for (int i = 0; i < reason_count; ++i) {
    const auto r = static_cast<cut_reason>(i);
    SCOPED_TRACE(i);
    // Each row must sit at the place its reason's value gives.
    EXPECT_EQ(about(r).reason, r);
    names.insert(about(r).name);
    labels.insert(about(r).label);
    colours.insert(about(r).colour);
  }
  EXPECT_EQ(names.size(), std::size_t{reason_count});
  EXPECT_EQ(labels.size(), std::size_t{reason_count});
  EXPECT_EQ(colours.size(), std::size_t{reason_count});
  EXPECT_EQ(reason_name(cut_reason::soft_focus), "soft_focus");
}
