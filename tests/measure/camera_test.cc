#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "fixtures.h"
#include "measure/measure.h"
#include "model/clip_measures.h"
#include "same.h"

namespace {

measure_hooks camera_hooks() {
  measure_hooks h;
  h.camera = true;
  return h;
}

// The median of one quantity over a clip's pairs: a pair or two at the
// start of a clip may see the encoder's first frames settle.
template <typename F>
double median_over(const std::vector<camera_motion>& motion, F of) {
  std::vector<double> v;
  for (const camera_motion& c : motion) v.push_back(of(c));
  std::sort(v.begin(), v.end());
  return v.empty() ? NAN : v[v.size() / 2];
}

// The texture's centre, 1280x720, through `motion`, at 640x360: the
// working image is a quarter of the crop, so a move of 4 px of the crop is
// one of the working image.
std::string moving_texture(const std::string& name, const std::string& motion,
                           int frames = 20) {
  return texture_clip(name, motion + ",scale=640:360", frames);
}

}  // namespace

TEST(CameraMotion, AKnownMoveOfThePictureIsMeasured) {
  struct {
    const char* name;
    std::string filter;
    double dx, dy, rotation, scale;
  } cases[] = {
      // The crop moves right and down: the picture moves left and up.
      {"pan", "crop=1280:720:x='8*n':y='4*n'", -2, -1, 0, 1},
      {"still", "crop=1280:720:160:90", 0, 0, 0, 1},
      // Each frame a hundredth larger about the centre.
      {"zoom",
       "zoompan=z='pow(1.01\\,on)':x='iw/2-iw/zoom/2':y='ih/2-ih/zoom/2':d=1:"
       "s=1280x720:fps=25",
       0, 0, 0, 1.01},
      // The rotate filter turns clockwise for a positive angle.
      {"rotation", "rotate=a='0.003*n',crop=1280:720", 0, 0, -0.003, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const clip_measures m = measure_clip(
        moving_texture(std::string("camera-") + c.name + ".mp4", c.filter),
        camera_hooks());
    ASSERT_EQ(m.motion.size(), m.pairs.size());
    ASSERT_EQ(m.tone.size(), static_cast<std::size_t>(m.decoded_frames));
    const auto& mo = m.motion;
    EXPECT_NEAR(median_over(mo, [](auto& x) { return x.dx; }), c.dx, 0.15);
    EXPECT_NEAR(median_over(mo, [](auto& x) { return x.dy; }), c.dy, 0.15);
    EXPECT_NEAR(median_over(mo, [](auto& x) { return x.rotation; }), c.rotation,
                0.001);
    EXPECT_NEAR(median_over(mo, [](auto& x) { return x.scale; }), c.scale,
                0.003);
    EXPECT_GT(median_over(mo, [](auto& x) { return x.inlier_share; }), 0.9);
    EXPECT_LT(median_over(mo, [](auto& x) { return x.residual; }), 0.5);
  }
}

TEST(CameraMotion, ASubjectCoveringMostOfTheFrameIsNotTheCamera) {
  // A box of 85 % of each side (72 % of the frame), textured otherwise,
  // moving right 2 px a frame of the working image over the background.
  struct {
    const char* name;
    const char* background_x;
    double dx;
  } cases[] = {
      {"still", "0", 0},
      // The background pans the other way, 1 px a frame.
      {"panning", "4*n", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string clip = moving_texture(
        std::string("camera-subject-") + c.name + ".mp4",
        std::string("split[a][b];[b]crop=1088:612:300:200,hflip[f];"
                    "[a]crop=1280:720:x='") +
            c.background_x + "':y=0[g];[g][f]overlay=x='8+8*n':y=54",
        22);
    const clip_measures m = measure_clip(clip, camera_hooks());
    const auto& mo = m.motion;
    EXPECT_NEAR(median_over(mo, [](auto& x) { return x.dx; }), c.dx, 0.25);
    EXPECT_NEAR(median_over(mo, [](auto& x) { return x.dy; }), 0, 0.25);
    EXPECT_NEAR(median_over(mo, [](auto& x) { return x.scale; }), 1, 0.003);
    // The share says that most of the frame moves otherwise.
    const double share =
        median_over(mo, [](auto& x) { return x.inlier_share; });
    EXPECT_GT(share, 0.1);
    EXPECT_LT(share, 0.5);
  }
}

TEST(FrameTone, ADarkerCopyHasLessContrastAndTheSameGrainForIt) {
  // One stop darker with the same sensor grain, and more grain: the grain
  // is measured apart from the picture's contrast.
  const auto tone = [](const std::string& name, const std::string& filter) {
    const clip_measures m =
        measure_clip(moving_texture("tone-" + name + ".mp4",
                                    "crop=1280:720:160:90," + filter, 4),
                     camera_hooks());
    EXPECT_EQ(m.tone.size(), 4u);
    return m.tone.at(2);
  };
  const frame_tone bright = tone("bright", "noise=alls=12:allf=t");
  const frame_tone dark = tone("dark", "lutyuv=y='val/2',noise=alls=12:allf=t");
  const frame_tone grainy = tone("grainy", "noise=alls=40:allf=t");
  EXPECT_NEAR(dark.mean / bright.mean, 0.5, 0.05);
  EXPECT_NEAR(dark.contrast / bright.contrast, 0.5, 0.05);
  EXPECT_NEAR(dark.noise / bright.noise, 1, 0.2);
  EXPECT_NEAR(grainy.contrast / bright.contrast, 1, 0.05);
  EXPECT_GT(grainy.noise, 2 * bright.noise);
}
