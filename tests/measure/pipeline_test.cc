// The measures of one decode, judged at every level and window length,
// against the reference scan that scores every pair with score_frame on its
// real motion field: the same bits for every clip and setting.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <opencv2/videoio.hpp>
#include <string>
#include <vector>

#include "read/capture.h"
#include "flow/flow.h"
#include "judge/judge.h"
#include "measure/measure.h"
#include "model/clip_measures.h"
#include "scan.h"
#include "judge/segments.h"
#include "fixtures.h"
#include "same.h"

namespace {

// A clip decoded once the reference's way, its fields and grey images kept.
struct kept_fields {
  double fps = 0;
  long long total_frames = 0;
  std::vector<cv::Mat> flows;  // pair k at k - 1
  std::vector<cv::Mat> grays;  // frame k's, pair k at k - 1
};

kept_fields decode_fields(const std::string& path) {
  const captured_clip c = reduce_through_the_capture(path);
  kept_fields f;
  f.fps = c.fps;
  f.total_frames = c.total_frames;
  for (std::size_t k = 1; k < c.grays.size(); ++k) {
    f.flows.push_back(opencv_farneback_flow(c.grays[k - 1], c.grays[k]));
    f.grays.push_back(c.grays[k]);
  }
  return f;
}

// The judgement's frame verdicts in the reference's layout.
std::vector<bool> verdicts_of(const judgement& j) {
  std::vector<bool> good{true};
  for (const window_account& w : j.windows)
    good.insert(good.end(),
                static_cast<std::size_t>(w.frames.end - w.frames.begin),
                w.approved);
  return good;
}

struct fixture_clip {
  const char* name;
  std::string (*make)();
};

const fixture_clip clips[] = {
    // Moving content with bursts of shake: with one-frame windows every
    // frame's own score decides its verdict, smoothness included, so a pair
    // measured against the wrong neighbour or collected out of order shows.
    {"busy",
     [] {
       return make_clip(
           "busy.mp4",
           {.frames = 60,
            .width = 400,
            .height = 240,
            .filter = "crop=320:180:'if(lt(mod(n,17),5),40+30*sin(1.3*n),40)':"
                      "'if(lt(mod(n,13),4),30+25*cos(1.7*n),30)'"});
     }},
    {"calm", [] { return make_clip("calm.mp4", {.frames = 40}); }},
    {"still", [] { return texture_clip("still.mp4", "scale=320:180", 40); }},
    {"pan",
     [] {
       return texture_clip("pan.mp4", "crop=1280:720:x='2*n':y=0,scale=320:180",
                           40);
     }},
    {"shake",
     [] {
       return texture_clip("shake.mp4",
                           "scale=400:225,crop=320:180:"
                           "'if(between(n,15,30),40+30*sin(1.6*n),40)':"
                           "'if(between(n,15,30),22+20*cos(1.5*n),22)'",
                           40);
     }},
    {"truncated", [] { return cut_clip("cut.mp4", 0.6); }},
    {"one frame", [] { return make_clip("one.mp4", {.frames = 1}); }},
    {"720p",
     [] {
       return make_clip("big.mp4",
                        {.frames = 20, .width = 1280, .height = 720});
     }},
    {"portrait",
     [] {
       return make_clip("portrait.mp4",
                        {.frames = 30, .width = 180, .height = 320});
     }},
};

void PrintTo(const fixture_clip& c, std::ostream* os) { *os << c.name; }

class Identity : public testing::TestWithParam<fixture_clip> {};

TEST_P(Identity, JudgedMeasuresMatchTheReferenceScanAtEverySetting) {
  const std::string path = GetParam().make();
  const clip_measures m = measure_clip(path);
  const kept_fields f = decode_fields(path);
  ASSERT_EQ(m.pairs.size(), f.flows.size());
  ASSERT_EQ(m.fps, f.fps);
  ASSERT_EQ(m.total_frames, f.total_frames);

  std::vector<double> med_x, med_y;
  for (const cv::Mat& flow : f.flows) {
    med_x.push_back(component_median(flow, 0));
    med_y.push_back(component_median(flow, 1));
  }
  const double clip_sec = static_cast<double>(f.flows.size() + 1) / f.fps;
  const double windows_sec[] = {0.0, -2.0, 1.5, 0.7, 0.2, clip_sec + 1.0};
  for (int level = 1; level <= 10; ++level) {
    const params p = get_params(level);
    // The reference scores once per level: the window length changes only
    // how the scores are grouped.
    std::vector<double> ref_scores;
    for (std::size_t i = 0; i < f.flows.size(); ++i)
      ref_scores.push_back(score_frame(
          f.flows[i], i == 0 ? nullptr : &f.flows[i - 1], f.grays[i], p));
    const std::vector<float> ref_scores_float(ref_scores.begin(),
                                              ref_scores.end());
    for (const double window_sec : windows_sec) {
      SCOPED_TRACE(testing::Message()
                   << "level " << level << ", window " << window_sec << " s");
      const scan_result ref = scan_scored(f.fps, f.total_frames, ref_scores,
                                          med_x, med_y, p, window_sec);
      const judgement j = judge_clip(m, p, window_sec);
      EXPECT_EQ(j.scores, ref_scores_float);
      EXPECT_EQ(verdicts_of(j), ref.frame_good);
      EXPECT_EQ(j.window_frames, ref.window_frames);
      expect_same_result(j.result, extract_segments(ref));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(FixtureClips, Identity, testing::ValuesIn(clips),
                         [](const testing::TestParamInfo<fixture_clip>& info) {
                           std::string name;
                           for (const char* c = info.param.name; *c; ++c)
                             if (std::isalnum(static_cast<unsigned char>(*c)))
                               name += *c;
                           return name;
                         });

TEST(Identity, AnalisarArquivoIsTheJudgedMeasureAndFailsInTheSameOrder) {
  const std::string path = make_clip("entry.mp4", {.frames = 30});
  const clip_result a = analisar_arquivo(path, get_params(4), 0.5);
  expect_same_result(
      a, extract_segments(scan_clip_serial(path, get_params(4), 0.5)));

  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::string missing = scratch_path("missing.mp4");
  const std::string unreadable_frames = cut_clip("empty.mp4", 0.0);
  struct {
    std::string path;
    double window_sec;
  } cases[] = {
      {missing, 1.5},
      {missing, nan},  // the path is named before the window is looked at
      {unreadable_frames, 1.5},
      {unreadable_frames, nan},  // the counts fail before the first read
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.path << ", window " << c.window_sec);
    std::string serial, entry;
    try {
      scan_clip_serial(c.path, get_params(7), c.window_sec);
    } catch (const std::exception& e) {
      serial = e.what();
    }
    try {
      analisar_arquivo(c.path, get_params(7), c.window_sec);
    } catch (const std::exception& e) {
      entry = e.what();
    }
    EXPECT_FALSE(serial.empty());
    EXPECT_EQ(entry, serial);
  }
}

}  // namespace
