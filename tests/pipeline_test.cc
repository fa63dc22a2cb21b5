// The pipelined scan against the one-frame-at-a-time scan: the same bits
// for every clip, level and window length.
#include <gtest/gtest.h>

#include <string>

#include "analysis/scan.h"
#include "fixtures.h"

namespace {

void expect_same_scan(const std::string& path, int level, double window_sec) {
  const params p = get_params(level);
  const scan_result a = scan_clip(path, p, window_sec);
  const scan_result b = scan_clip_serial(path, p, window_sec);
  EXPECT_EQ(a.frame_good, b.frame_good);
  EXPECT_EQ(a.unfinished, b.unfinished);
  EXPECT_EQ(a.fps, b.fps);
  EXPECT_EQ(a.total_frames, b.total_frames);
  EXPECT_EQ(a.window_frames, b.window_frames);
  EXPECT_EQ(a.margin_frames, b.margin_frames);
  EXPECT_EQ(a.edge_frames, b.edge_frames);
}

TEST(Pipeline, SameVerdictsAsTheSerialScan) {
  // Moving content with bursts of shake: with one-frame windows every
  // frame's own score decides its verdict, smoothness included, so a pair
  // measured against the wrong neighbour or finished out of order shows.
  const std::string busy = make_clip(
      "busy.mp4",
      {.frames = 120,
       .width = 400,
       .height = 240,
       .filter = "crop=320:180:'if(lt(mod(n,17),5),40+30*sin(1.3*n),40)':"
                 "'if(lt(mod(n,13),4),30+25*cos(1.7*n),30)'"});
  const std::string calm = make_clip("calm.mp4", {.frames = 60});
  const std::string cut = cut_clip("cut.mp4", 0.6);
  const std::string one = make_clip("one.mp4", {.frames = 1});
  const std::string big =
      make_clip("big.mp4", {.frames = 30, .width = 1280, .height = 720});
  struct {
    const std::string& path;
    int level;
    double window_sec;
  } cases[] = {
      {busy, 7, 0.0}, {busy, 10, 0.0}, {busy, 1, 0.0},
      {busy, 7, 0.3}, {busy, 7, 1.5},  {calm, 7, 1.5},
      {cut, 7, 0.2},  {one, 7, 1.5},   {big, 4, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " level " + std::to_string(c.level) + " window " +
                 std::to_string(c.window_sec));
    expect_same_scan(c.path, c.level, c.window_sec);
  }
}

TEST(Pipeline, FailsLikeTheSerialScan) {
  const std::string missing = scratch_path("missing.mp4");
  const std::string empty = cut_clip("empty.mp4", 0.0);
  for (const std::string& path : {missing, empty}) {
    SCOPED_TRACE(path);
    std::string serial, pipelined;
    try {
      scan_clip_serial(path, get_params(7), 1.5);
    } catch (const std::exception& e) {
      serial = e.what();
    }
    try {
      scan_clip(path, get_params(7), 1.5);
    } catch (const std::exception& e) {
      pipelined = e.what();
    }
    EXPECT_FALSE(serial.empty());
    EXPECT_EQ(pipelined, serial);
  }
}

}  // namespace
