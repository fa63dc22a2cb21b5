#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <string>
#include <vector>

#include "analysis/thumbnails.h"
#include "fixtures.h"

namespace {

// Every frame of a clip as a sequential decode gives it, scaled as the
// thumbnails are, with the capture's time of each.
struct decoded_clip {
  std::vector<cv::Mat> small;
  std::vector<double> pts_sec;
};

decoded_clip decode_all(const std::string& path, int width) {
  decoded_clip d;
  cv::VideoCapture cap(path, cv::CAP_FFMPEG);
  cv::Mat frame;
  while (cap.read(frame)) {
    d.pts_sec.push_back(cap.get(cv::CAP_PROP_POS_MSEC) / 1000);
    cv::Mat small;
    const int height = frame.rows * width / frame.cols;
    cv::resize(frame, small, cv::Size(width, height), 0, 0, cv::INTER_AREA);
    d.small.push_back(small);
  }
  return d;
}

// The frame of `clip` a JPEG shows: the nearest by mean absolute difference.
long long nearest_frame(const decoded_clip& clip, const std::string& jpeg) {
  const cv::Mat picture = cv::imdecode(
      std::vector<unsigned char>(jpeg.begin(), jpeg.end()), cv::IMREAD_COLOR);
  long long best = -1;
  double best_diff = 0;
  for (std::size_t j = 0; j < clip.small.size(); ++j) {
    if (clip.small[j].size() != picture.size()) continue;
    const double diff = cv::norm(clip.small[j], picture, cv::NORM_L1);
    if (best < 0 || diff < best_diff) {
      best = static_cast<long long>(j);
      best_diff = diff;
    }
  }
  return best;
}

}  // namespace

// testsrc changes every frame (its counter and its moving bar), so a
// thumbnail names its frame. The keyframes lie 60 frames apart and the
// positions 3 s or more apart, so the seeks land between keyframes and must
// decode forward; the variable-rate clip holds a 0.6 s gap after every 7th
// frame, so its times are no multiple of any frame duration.
TEST(Thumbnails, ShowExactlyTheFramesAsked) {
  struct {
    const char* name;
    std::string filter;
    bool with_times;  // without them the decode reads from the start
  } cases[] = {
      {"constant rate", "", true},
      {"variable rate", "setpts='(N+floor(N/7)*15)/25/TB'", true},
      {"no times", "", false},
  };
  const std::vector<long long> positions = {150, 0, 3, 57, 150, 240, 199, 310};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name =
        std::string("thumbs-") + (c.filter.empty() ? "cfr" : "vfr") + ".mp4";
    const std::string path = run_ffmpeg(
        {"-f", "lavfi", "-i", "testsrc=size=320x180:rate=25", "-frames:v",
         "250", "-vf", c.filter.empty() ? "null" : c.filter, "-fps_mode",
         "passthrough", "-c:v", "libx264", "-g", "60", "-pix_fmt", "yuv420p"},
        name);
    const decoded_clip clip = decode_all(path, 160);
    ASSERT_EQ(clip.small.size(), 250u);

    const auto jpegs = grab_thumbnails(
        path, positions, c.with_times ? clip.pts_sec : std::vector<double>{},
        160);
    ASSERT_EQ(jpegs.size(), positions.size());
    for (std::size_t i = 0; i < positions.size(); ++i) {
      SCOPED_TRACE(positions[i]);
      if (positions[i] >= 250) {
        EXPECT_TRUE(jpegs[i].empty());  // past the last frame
        continue;
      }
      EXPECT_EQ(nearest_frame(clip, jpegs[i]), positions[i]);
    }
  }
}

TEST(Thumbnails, AClipThatDoesNotOpenThrows) {
  const std::string text = write_scratch_file("not-a-clip.mp4", "text");
  EXPECT_THROW(grab_thumbnails(text, {0}, {}, 160), std::runtime_error);
  EXPECT_THROW(grab_thumbnails(scratch_path("missing.mp4"), {0}, {}, 160),
               std::runtime_error);
}
