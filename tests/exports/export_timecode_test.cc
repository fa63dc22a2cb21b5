/*
 * Pins down the conversions between capture rates, frame counts and timecode text. A measured rate
 * is first turned into a fraction; the timecode tests then take such fractions and check text
 * written from a frame count against the count read back from it. The reader gets no drop flag, so
 * the separator in the text has to carry it. Counts are also converted from one rate to another.
 */
#include <gtest/gtest.h>

#include "model/timecode.h"

namespace {

constexpr frame_rate ntsc = {30000, 1001};
constexpr frame_rate ntsc60 = {60000, 1001};

// 29.97 is exactly 2997/100, yet 30000/1001 is expected, so closeness to a broadcast rate wins
// over the exact fraction. Zero, negative and huge rates fall back to 25/1.
TEST(RateOf, CaptureDoublesBecomeTheirFractions) {
  struct {
    double fps;
    long long num, den;
  } cases[] = {
      {30000.0 / 1001, 30000, 1001},
      {29.97, 30000, 1001},  // a container that rounded the rate
      {24000.0 / 1001, 24000, 1001},
      {60000.0 / 1001, 60000, 1001},
      {25, 25, 1},
      {30, 30, 1},
      {50.00001, 50, 1},
      {1250.0 / 57, 1250, 57},  // mean rate of a clip with dropped frames
      {12.5, 25, 2},
      {0, 25, 1},
      {-3, 25, 1},
      {1e300, 25, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fps);
    const frame_rate r = rate_of(c.fps);
    EXPECT_EQ(r.num, c.num);
    EXPECT_EQ(r.den, c.den);
  }
}

TEST(RateOf, FallbackStaysCloseWithABoundedDenominator) {
  for (double fps : {23.456789, 7.123, 59.3, 3.14159265358979}) {
    SCOPED_TRACE(fps);
    const frame_rate r = rate_of(fps);
    EXPECT_LE(r.den, 1001);
    EXPECT_NEAR(static_cast<double>(r.num) / r.den, fps, 1e-5 * fps);
  }
}

// At 29.97, two numbers are skipped each minute except every tenth: ten minutes hold 18000 - 9 * 2
// = 17982 frames. At 59.94, four are skipped.
TEST(Timecode, DropFrameSkipsNumbersNotFrames) {
  struct {
    long long frames;
    frame_rate rate;
    bool drop;
    const char* text;
  } cases[] = {
      {0, ntsc, true, "00:00:00;00"},
      {1799, ntsc, true, "00:00:59;29"},
      {1800, ntsc, true, "00:01:00;02"},
      {1798, ntsc, true, "00:00:59;28"},
      {3598, ntsc, true, "00:02:00;02"},
      {17981, ntsc, true, "00:09:59;29"},
      {17982, ntsc, true, "00:10:00;00"},  // minute ten keeps its numbers
      {17984, ntsc, true, "00:10:00;02"},
      {19782, ntsc, true, "00:11:00;02"},
      {107892, ntsc, true, "01:00:00;00"},
      {3600, ntsc60, true, "00:01:00;04"},
      {3595, ntsc60, true, "00:00:59;55"},
      {35964, ntsc60, true, "00:10:00;00"},
      {1800, ntsc, false, "00:01:00:00"},  // 29.97 counted without drop
      {107892, ntsc, false, "00:59:56:12"},
      {1800, {30, 1}, true, "00:01:00:00"},  // only 29.97 and 59.94 drop
      {90000, {25, 1}, false, "01:00:00:00"},
      {24 * 3600 * 25 + 1, {25, 1}, false, "00:00:00:01"},  // a day wraps
      {1439, {24000, 1001}, true, "00:00:59:23"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(timecode_text(c.frames, c.rate, c.drop), c.text);
    // The modulus is one day at 25 fps, 2160000 frames; it changes only the wrapping row, as the
    // other counts are smaller.
    EXPECT_EQ(timecode_frames(c.text, c.rate), c.frames % (24 * 3600 * 25));
  }
}

TEST(Timecode, ReadsBackEveryFrameItWrites) {
  for (frame_rate r : {ntsc, ntsc60, frame_rate{25, 1}}) {
    for (bool drop : {true, false}) {
      // 36064 frames pass the twenty-minute mark at 29.97 and the ten-minute mark, frame 35964, at
      // 59.94.
      for (long long f = 0; f < 2 * 17982 + 100; ++f) {
        const std::string text = timecode_text(f, r, drop);
        ASSERT_EQ(timecode_frames(text, r), f) << text;
      }
    }
  }
}

TEST(Timecode, RefusesWhatNoFrameIsNumbered) {
  const struct {
    const char* text;
    frame_rate rate;
  } cases[] = {
      {"00:01:00;00", ntsc},  // dropped number
      {"00:01:00;01", ntsc},
      {"00:01:00;03", ntsc60},
      {"00:00:00:25", {25, 1}},
      {"00:60:00:00", {25, 1}},
      {"1:00:00:00", {25, 1}},
      {"01:00:00:00 ", {25, 1}},
      {"", {25, 1}},
      {"01-00-00-00", {25, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_FALSE(timecode_frames(c.text, c.rate).has_value());
  }
  EXPECT_EQ(timecode_frames("00:10:00;00", ntsc), 17982);
  // As non-drop this is 3599 * 30 + 28 = 107998; 54 of the 59 minutes skip two numbers, leaving
  // 107890.
  EXPECT_EQ(timecode_frames("00:59:59;28", ntsc), 107890);
  EXPECT_EQ(timecode_frames("00:59:59:28", ntsc), 107998);  // ':' is NDF
  EXPECT_EQ(timecode_frames("00:01:00.02", ntsc), 1800);
}

// Truncating would fail the first case, where 25 frames become 29.97.
TEST(ConvertFrames, NearestFrameOfTheOtherRate) {
  EXPECT_EQ(convert_frames(25, {25, 1}, ntsc), 30);  // 1 s is 29.97 frames
  EXPECT_EQ(convert_frames(1000, {30, 1}, ntsc), 999);
  EXPECT_EQ(convert_frames(3, {30, 1}, {20, 1}), 2);
  EXPECT_EQ(convert_frames(7, {25, 1}, {25, 1}), 7);
}

}  // namespace
