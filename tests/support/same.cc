/*
 * Compares two measurements or two results field by field and reports differences as GoogleTest
 * failures of the running test. expect_same_measures runs expect_same_pairs first, then adds the
 * times, the clock, the sound and the pictures. Floating-point values go through same_bits, the
 * rest through EXPECT_EQ. List sizes are asserted before elements are read, and a failed ASSERT
 * leaves only the function it stands in.
 */
#include "same.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Compares object bytes, so 0.0 and -0.0 differ although == calls them equal, and a NaN matches a
// NaN with the same bits although == never does. memcmp would compare padding too, so pass single
// numbers, not whole structs.
template <typename T>
bool same_bits(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

void expect_same_times(const std::vector<double>& got,
                       const std::vector<double>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i)
    EXPECT_TRUE(same_bits(got[i], want[i]))
        << "frame " << i << ": " << got[i] << " vs " << want[i];
}

// Numerator and denominator must each match: 1/25 and 2/50 differ here although their value is
// equal.
void expect_same_rational(const rational& got, const rational& want) {
  EXPECT_EQ(got.num, want.num);
  EXPECT_EQ(got.den, want.den);
}

}  // namespace

void expect_same_pairs(const clip_measures& got, const clip_measures& want) {
  EXPECT_TRUE(same_bits(got.fps, want.fps)) << got.fps << " vs " << want.fps;
  EXPECT_EQ(got.total_frames, want.total_frames);
  EXPECT_EQ(got.decoded_frames, want.decoded_frames);
  EXPECT_EQ(got.width, want.width);
  EXPECT_EQ(got.height, want.height);
  ASSERT_EQ(got.pairs.size(), want.pairs.size());
  for (std::size_t i = 0; i < got.pairs.size(); ++i) {
    // Pairs count from 1, so a failure at i = 4 reads "pair 5". The trace lives for one turn of
    // the loop.
    SCOPED_TRACE(testing::Message() << "pair " << i + 1);
    const pair_measure& g = got.pairs[i];
    const pair_measure& w = want.pairs[i];
    EXPECT_TRUE(same_bits(g.med_x, w.med_x)) << g.med_x << " vs " << w.med_x;
    EXPECT_TRUE(same_bits(g.med_y, w.med_y)) << g.med_y << " vs " << w.med_y;
    EXPECT_TRUE(same_bits(g.lap_var, w.lap_var))
        << g.lap_var << " vs " << w.lap_var;
    EXPECT_EQ(g.consistent, w.consistent);
  }
  ASSERT_EQ(got.motion.size(), want.motion.size());
  for (std::size_t i = 0; i < got.motion.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "camera motion of pair " << i + 1);
    const camera_motion& g = got.motion[i];
    const camera_motion& w = want.motion[i];
    EXPECT_TRUE(same_bits(g.dx, w.dx)) << g.dx << " vs " << w.dx;
    EXPECT_TRUE(same_bits(g.dy, w.dy)) << g.dy << " vs " << w.dy;
    EXPECT_TRUE(same_bits(g.rotation, w.rotation));
    EXPECT_TRUE(same_bits(g.scale, w.scale));
    EXPECT_TRUE(same_bits(g.inlier_share, w.inlier_share));
    EXPECT_TRUE(same_bits(g.residual, w.residual));
  }
  ASSERT_EQ(got.tone.size(), want.tone.size());
  for (std::size_t i = 0; i < got.tone.size(); ++i) {
    // Tone is indexed by frame, not by pair, hence no + 1.
    SCOPED_TRACE(testing::Message() << "tone of frame " << i);
    EXPECT_TRUE(same_bits(got.tone[i].mean, want.tone[i].mean));
    EXPECT_TRUE(same_bits(got.tone[i].contrast, want.tone[i].contrast));
    EXPECT_TRUE(same_bits(got.tone[i].noise, want.tone[i].noise));
  }
}

void expect_same_measures(const clip_measures& got, const clip_measures& want) {
  // A size mismatch in there ends only that call; the checks below still run and report their own
  // differences.
  expect_same_pairs(got, want);
  EXPECT_EQ(got.timecode, want.timecode);
  expect_same_times(got.pts_sec, want.pts_sec);
  expect_same_rational(got.time_base, want.time_base);
  expect_same_rational(got.r_frame_rate, want.r_frame_rate);
  expect_same_rational(got.avg_frame_rate, want.avg_frame_rate);
  EXPECT_EQ(got.pts, want.pts);
  EXPECT_EQ(got.audio.present, want.audio.present);
  EXPECT_EQ(got.audio.channels, want.audio.channels);
  EXPECT_EQ(got.audio.sample_rate, want.audio.sample_rate);
  EXPECT_EQ(got.audio.bits, want.audio.bits);
  ASSERT_EQ(got.pictures.size(), want.pictures.size());
  for (std::size_t i = 0; i < got.pictures.size(); ++i) {
    EXPECT_EQ(got.pictures[i].frame, want.pictures[i].frame);
    EXPECT_EQ(got.pictures[i].jpeg, want.pictures[i].jpeg);
  }
}

void expect_same_result(const clip_result& got, const clip_result& want) {
  // With unequal counts the function returns here, and the two totals at the end are not compared.
  ASSERT_EQ(got.segments.size(), want.segments.size());
  for (std::size_t k = 0; k < want.segments.size(); ++k) {
    SCOPED_TRACE(testing::Message() << "segment " << k);
    const segment& g = got.segments[k];
    const segment& w = want.segments[k];
    EXPECT_TRUE(same_bits(g.start_sec, w.start_sec))
        << g.start_sec << " vs " << w.start_sec;
    EXPECT_TRUE(same_bits(g.end_sec, w.end_sec))
        << g.end_sec << " vs " << w.end_sec;
    EXPECT_TRUE(same_bits(g.score, w.score)) << g.score << " vs " << w.score;
  }
  EXPECT_TRUE(same_bits(got.rejected_sec, want.rejected_sec))
      << got.rejected_sec << " vs " << want.rejected_sec;
  EXPECT_TRUE(same_bits(got.total_sec, want.total_sec))
      << got.total_sec << " vs " << want.total_sec;
}
