// Our dense flow against OpenCV's calcOpticalFlowFarneback, bit for bit:
// on every pair of the fixture clips, on made-up images of the working size
// and of other sizes, and through a frame's levels kept for two pairs; with
// every set of our loops that this CPU runs.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <opencv2/imgproc.hpp>
#include <opencv2/video.hpp>
#include <opencv2/videoio.hpp>
#include <random>
#include <string>
#include <vector>

#include "read/capture.h"
#include "flow/flow.h"
#include "flow/kernel_choice.h"
#include "measure/measure.h"
#include "fixtures.h"

namespace {

// The first differing float of two fields, or "" when they are the same
// bytes: NaNs and -0.0 count, as they would in the records.
std::string field_difference(const cv::Mat& got, const cv::Mat& want) {
  if (got.type() != CV_32FC2 || want.type() != CV_32FC2)
    return "not CV_32FC2";
  if (got.size() != want.size()) return "sizes differ";
  for (int y = 0; y < want.rows; ++y) {
    const float* g = got.ptr<float>(y);
    const float* w = want.ptr<float>(y);
    for (int i = 0; i < 2 * want.cols; ++i) {
      if (std::memcmp(&g[i], &w[i], sizeof(float)) != 0) {
        return "at x=" + std::to_string(i / 2) + " y=" + std::to_string(y) +
               " component " + std::to_string(i % 2) + ": " +
               std::to_string(g[i]) + " vs " + std::to_string(w[i]);
      }
    }
  }
  return "";
}

// The sets of our loops this CPU runs; a test that runs them in turn leaves
// the fastest chosen, as a process starts.
struct kernel_sets {
  std::vector<std::string> names = flow_kernel_sets();
  ~kernel_sets() {
    if (!names.empty()) use_flow_kernels(names.front());
  }
};

void expect_opencv_field(const cv::Mat& prev, const cv::Mat& next) {
  const cv::Mat want = opencv_farneback_flow(prev, next);
  const kernel_sets sets;
  for (const std::string& set : sets.names) {
    SCOPED_TRACE(set);
    ASSERT_TRUE(use_flow_kernels(set));
    EXPECT_EQ(field_difference(motion_field(prev, next), want), "");
    EXPECT_EQ(field_difference(
                  motion_field(make_flow_frame(prev), make_flow_frame(next)),
                  want),
              "");
  }
}

cv::Mat noise(cv::Size size, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  cv::Mat m(size, CV_8UC1);
  for (int y = 0; y < m.rows; ++y)
    for (int x = 0; x < m.cols; ++x)
      m.at<unsigned char>(y, x) = static_cast<unsigned char>(byte(rng));
  return m;
}

// Detail at every scale: noise blurred, so that the flow has something to
// follow at each pyramid level.
cv::Mat texture(cv::Size size, std::uint32_t seed) {
  cv::Mat m = noise(size, seed);
  cv::GaussianBlur(m, m, cv::Size(0, 0), 2.0);
  cv::normalize(m, m, 0, 255, cv::NORM_MINMAX);
  return m;
}

// `src` moved by (dx, dy) px with a bilinear sample, edges repeated.
cv::Mat shifted(const cv::Mat& src, double dx, double dy) {
  const cv::Mat t = (cv::Mat_<double>(2, 3) << 1, 0, dx, 0, 1, dy);
  cv::Mat out;
  cv::warpAffine(src, out, t, src.size(), cv::INTER_LINEAR,
                 cv::BORDER_REPLICATE);
  return out;
}

cv::Mat gradient(cv::Size size, bool vertical) {
  cv::Mat m(size, CV_8UC1);
  for (int y = 0; y < m.rows; ++y)
    for (int x = 0; x < m.cols; ++x)
      m.at<unsigned char>(y, x) = static_cast<unsigned char>(
          vertical ? y * 255 / std::max(1, m.rows - 1)
                   : x * 255 / std::max(1, m.cols - 1));
  return m;
}

// Black and white only, in blocks: the expansion's largest values.
cv::Mat saturated(cv::Size size, std::uint32_t seed) {
  cv::Mat small = noise(cv::Size(std::max(1, size.width / 8),
                                 std::max(1, size.height / 8)),
                        seed);
  cv::threshold(small, small, 127, 255, cv::THRESH_BINARY);
  cv::Mat m;
  cv::resize(small, m, size, 0, 0, cv::INTER_NEAREST);
  return m;
}

struct image_pair {
  const char* name;
  cv::Mat (*prev)(cv::Size);
  cv::Mat (*next)(cv::Size);
};

const image_pair pairs[] = {
    {"noise against noise", [](cv::Size s) { return noise(s, 1); },
     [](cv::Size s) { return noise(s, 2); }},
    {"noise against itself", [](cv::Size s) { return noise(s, 3); },
     [](cv::Size s) { return noise(s, 3); }},
    {"flat", [](cv::Size s) { return cv::Mat(s, CV_8UC1, cv::Scalar(117)); },
     [](cv::Size s) { return cv::Mat(s, CV_8UC1, cv::Scalar(117)); }},
    {"flat to another level",
     [](cv::Size s) { return cv::Mat(s, CV_8UC1, cv::Scalar(0)); },
     [](cv::Size s) { return cv::Mat(s, CV_8UC1, cv::Scalar(255)); }},
    {"gradients crossed", [](cv::Size s) { return gradient(s, false); },
     [](cv::Size s) { return gradient(s, true); }},
    {"gradient moved", [](cv::Size s) { return gradient(s, false); },
     [](cv::Size s) { return shifted(gradient(s, false), 3.5, 0); }},
    {"saturated blocks", [](cv::Size s) { return saturated(s, 4); },
     [](cv::Size s) { return saturated(s, 5); }},
    {"saturated blocks moved", [](cv::Size s) { return saturated(s, 6); },
     [](cv::Size s) { return shifted(saturated(s, 6), -2, 1); }},
    {"tiny motion", [](cv::Size s) { return texture(s, 7); },
     [](cv::Size s) { return shifted(texture(s, 7), 0.03, -0.02); }},
    {"moderate motion", [](cv::Size s) { return texture(s, 8); },
     [](cv::Size s) { return shifted(texture(s, 8), 2.6, -1.7); }},
    {"huge motion", [](cv::Size s) { return texture(s, 9); },
     [](cv::Size s) { return shifted(texture(s, 9), 47, 31); }},
    {"huge motion the other way", [](cv::Size s) { return texture(s, 10); },
     [](cv::Size s) { return shifted(texture(s, 10), -120, -60); }},
    {"texture against noise", [](cv::Size s) { return texture(s, 11); },
     [](cv::Size s) { return noise(s, 12); }},
};

TEST(Flow, MatchesOpenCVOnMadeUpImagesOfEverySize) {
  // The working size, its pyramid's levels, sizes whose levels round,
  // sizes too small for any level above the image itself, and wide images
  // under ten rows high, whose border rows OpenCV picks out oddly.
  const cv::Size sizes[] = {{320, 180}, {160, 90}, {80, 45},  {321, 181},
                            {319, 179}, {202, 114}, {180, 320}, {64, 64},
                            {63, 65},   {33, 17},  {17, 9},   {8, 8},
                            {3, 2},     {1, 1},    {242, 9},  {320, 6},
                            {40, 2},    {27, 1}};
  for (const cv::Size size : sizes) {
    for (const image_pair& p : pairs) {
      SCOPED_TRACE(testing::Message() << size << " " << p.name);
      expect_opencv_field(p.prev(size), p.next(size));
    }
  }
}

TEST(Flow, MatchesOpenCVOnEveryPairOfTheFixtureClips) {
  struct clip {
    const char* name;
    std::string (*make)();
  };
  const clip clips[] = {
      {"calm", [] { return make_clip("flow_calm.mp4", {.frames = 40}); }},
      {"mandelbrot",
       [] {
         return make_clip("flow_mandel.mp4",
                          {.frames = 30, .source = "mandelbrot"});
       }},
      {"busy",
       [] {
         return make_clip(
             "flow_busy.mp4",
             {.frames = 60,
              .width = 400,
              .height = 240,
              .filter = "crop=320:180:'if(lt(mod(n,17),5),40+30*sin(1.3*n),"
                        "40)':'if(lt(mod(n,13),4),30+25*cos(1.7*n),30)'"});
       }},
      {"pan",
       [] {
         return texture_clip("flow_pan.mp4",
                             "crop=1280:720:x='9*n':y='2*n',scale=320:180", 40);
       }},
      {"shake",
       [] {
         return texture_clip("flow_shake.mp4",
                             "scale=400:225,crop=320:180:"
                             "'40+30*sin(1.6*n)':'22+20*cos(1.5*n)'",
                             40);
       }},
      {"zoom",
       [] {
         return texture_clip("flow_zoom.mp4",
                             "scale=w='640-6*n':h='360-3*n':eval=frame,"
                             "crop=320:180",
                             40);
       }},
      {"odd size",
       [] {
         return make_clip("flow_odd.mp4",
                          {.frames = 20, .width = 202, .height = 114});
       }},
      {"720p",
       [] { return make_clip("flow_720p.mp4", {.frames = 20, .width = 1280, .height = 720}); }},
  };
  const kernel_sets sets;
  long long compared = 0;
  for (const clip& c : clips) {
    SCOPED_TRACE(c.name);
    video_capture cap;
    open_capture(c.make(), cap);
    cv::Mat frame, full_gray;
    read_first_frame(cap, frame);
    cv::Mat prev_gray = reduce_frame(frame, full_gray);
    // Each set's own levels of the earlier frame.
    std::vector<flow_frame> prev;
    for (const std::string& set : sets.names) {
      ASSERT_TRUE(use_flow_kernels(set));
      prev.push_back(make_flow_frame(prev_gray));
    }
    for (int k = 1; cap.read(frame); ++k) {
      SCOPED_TRACE(testing::Message() << "pair " << k);
      const cv::Mat gray = reduce_frame(frame, full_gray);
      const cv::Mat want = opencv_farneback_flow(prev_gray, gray);
      for (std::size_t i = 0; i < sets.names.size(); ++i) {
        SCOPED_TRACE(sets.names[i]);
        ASSERT_TRUE(use_flow_kernels(sets.names[i]));
        // The frame's levels serve this pair as its later frame and the
        // next pair as its earlier one.
        flow_frame next = make_flow_frame(gray);
        ASSERT_EQ(field_difference(motion_field(prev[i], next), want), "");
        prev[i] = std::move(next);
        ++compared;
      }
      prev_gray = gray;
    }
  }
  EXPECT_GT(compared, 200);
}

TEST(Flow, OtherParametersAreOpenCVs) {
  const cv::Mat a = texture(cv::Size(320, 180), 20);
  const cv::Mat b = shifted(a, 1.5, -0.5);
  struct {
    const char* name;
    farneback_params p;
  } cases[] = {
      {"more levels", {.levels = 5}},
      {"smaller window", {.winsize = 13}},
      {"Gaussian window", {.flags = cv::OPTFLOW_FARNEBACK_GAUSSIAN}},
      {"poly_n 7", {.poly_n = 7, .poly_sigma = 1.5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cv::Mat want;
    cv::calcOpticalFlowFarneback(a, b, want, c.p.pyr_scale, c.p.levels,
                                 c.p.winsize, c.p.iterations, c.p.poly_n,
                                 c.p.poly_sigma, c.p.flags);
    EXPECT_EQ(field_difference(farneback_flow(a, b, c.p), want), "");
  }
}

TEST(Flow, FramesOfDifferentSizesOrKindsAreOpenCVs) {
  // Levels of one size and a frame without levels (a colour image has
  // none): the pair falls back to OpenCV, which compares the images.
  const cv::Mat grey = texture(cv::Size(320, 180), 21);
  const flow_frame a = make_flow_frame(grey);
  flow_frame bare;
  bare.gray = shifted(grey, 1, 1);
  EXPECT_EQ(field_difference(motion_field(a, bare),
                             opencv_farneback_flow(grey, bare.gray)),
            "");
  cv::Mat colour;
  cv::cvtColor(grey, colour, cv::COLOR_GRAY2BGR);
  EXPECT_TRUE(make_flow_frame(colour).levels.empty());
}

TEST(Flow, OnlyTheSetsThisCpuRunsCanBeChosen) {
  const kernel_sets sets;
  EXPECT_EQ(sets.names.empty(), !the_kernel_choice().own_flow);
  EXPECT_FALSE(use_flow_kernels("sse2"));
  // AVX2 is what our flow needs at all; every CPU that runs it runs that.
  if (the_kernel_choice().own_flow) {
    EXPECT_EQ(sets.names.back(), "avx2");
  }
}

}  // namespace
