#include "read/gray_planes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "read/bgr_convert.h"
#include "measure/pair_measure.h"
#include "fixtures.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

namespace {

bool same_image(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() &&
         cv::countNonZero(a != b) == 0;
}

// A decoded frame of random planes, as a decoder would hand it out.
decoded_frame random_frame(AVPixelFormat format, int width, int height,
                           int coded_width, int coded_height,
                           std::uint64_t seed) {
  av_frame_ptr p(av_frame_alloc());
  p->format = format;
  p->width = coded_width;
  p->height = coded_height;
  EXPECT_EQ(av_frame_get_buffer(p.get(), 32), 0);
  cv::RNG rng(seed);
  for (int plane = 0; plane < 3; ++plane) {
    const int rows = plane == 0 ? coded_height : coded_height / 2;
    cv::Mat m(rows, p->linesize[plane], CV_8UC1, p->data[plane]);
    rng.fill(m, cv::RNG::UNIFORM, 0, 256);
  }
  decoded_frame f;
  f.geometry = {coded_width, coded_height, format, width, height};
  f.frame = std::move(p);
  return f;
}

}  // namespace

// Every luma and chroma triple, in both ranges, comes out grey as the
// process's own swscale and cvtColor make it.
TEST(GrayPlanes, EveryTripleIsTheConvertersGrey) {
  EXPECT_TRUE(gray_row_matches_converter(false));
  EXPECT_TRUE(gray_row_matches_converter(true));
}

// The AVX2 loop and the scalar one agree, the tail of a row past the last
// block of 32 included.
TEST(GrayPlanes, TheVectorLoopIsTheScalarOne) {
  cv::RNG rng(7);
  for (const int n : {32, 33, 64, 95, 1280}) {
    SCOPED_TRACE(n);
    std::vector<std::uint8_t> y(n), u(n), v(n), a(n), b(n);
    for (int i = 0; i < n; ++i) {
      y[i] = static_cast<std::uint8_t>(rng.uniform(0, 256));
      u[i] = static_cast<std::uint8_t>(rng.uniform(0, 256));
      v[i] = static_cast<std::uint8_t>(rng.uniform(0, 256));
    }
    for (const bool full : {false, true}) {
      const yuv_factors k = yuv_factors_for(full);
      gray_row_scalar(y.data(), u.data(), v.data(), n, k, a.data());
      gray_row_avx2(y.data(), u.data(), v.data(), n, k, b.data());
      EXPECT_EQ(a, b) << (full ? "full range" : "limited range");
    }
  }
}

// Straight from the planes, the working image is the one the BGR path
// makes, for every size it takes; sizes it does not take give none.
TEST(GrayPlanes, GivesTheBgrPathsWorkingImage) {
  struct {
    const char* name;
    AVPixelFormat format;
    int width, height, coded_width, coded_height;
    bool made;
  } cases[] = {
      {"720p", AV_PIX_FMT_YUV420P, 1280, 720, 1280, 720, true},
      {"1080p coded 1088", AV_PIX_FMT_YUV420P, 1920, 1080, 1920, 1088, true},
      {"1440p", AV_PIX_FMT_YUV420P, 2560, 1440, 2560, 1440, true},
      {"2160p full range", AV_PIX_FMT_YUVJ420P, 3840, 2160, 3840, 2160, true},
      {"1280x1080, two scales", AV_PIX_FMT_YUV420P, 1280, 1080, 1280, 1088,
       true},
      {"1440x1080, an odd scale", AV_PIX_FMT_YUV420P, 1440, 1080, 1440, 1088,
       false},
      {"640x360, an area average", AV_PIX_FMT_YUV420P, 640, 360, 640, 360,
       false},
      {"960x540, scale 3", AV_PIX_FMT_YUV420P, 960, 540, 960, 544, false},
      {"4:2:2", AV_PIX_FMT_YUV422P, 1280, 720, 1280, 720, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::uint64_t seed = 1; seed <= 2; ++seed) {
      const decoded_frame f = random_frame(c.format, c.width, c.height,
                                           c.coded_width, c.coded_height, seed);
      const cv::Mat got = gray_from_planes(f);
      EXPECT_EQ(!got.empty(), c.made);
      if (got.empty()) continue;
      bgr_converter convert;
      bgr_buffer buffer;
      cv::Mat full_gray;
      EXPECT_TRUE(
          same_image(got, reduce_frame(convert.convert(f, buffer), full_gray)));
    }
  }
}
