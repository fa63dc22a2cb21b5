// Soft focus measured on made clips, and the review exports of a card read
// back by the programs editors use: Apple's DTD, OpenTimelineIO's own
// library, melt.

#include "exports/review.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "edl_reader.h"
#include "exports/exports.h"
#include "exports/fcpxml.h"
#include "exports/kdenlive.h"
#include "exports/report_timeline.h"
#include "fixtures.h"
#include "judge/judge.h"
#include "judge/params.h"
#include "judge/soft_focus.h"
#include "measure/measure.h"
#include "model/clock.h"
#include "model/reasons.h"
#include "outcomes.h"
#include "shared_tools.h"

namespace {

// A sendcmd file that sets gblur's sigma at every frame of a 25 fps clip
// from sigma(frame).
template <typename F>
std::string blur_commands(const std::string& name, int frames, F sigma) {
  std::string text;
  for (int f = 0; f < frames; ++f) {
    char line[80];
    std::snprintf(line, sizeof line, "%.2f gblur sigma %.2f;\n", f / 25.0,
                  sigma(f));
    text += line;
  }
  return write_scratch_file(name, text);
}

// Sharp for a second, blurring over the next (to sigma 3 at the working
// size, a focus pull's far end), soft for a second, sharp again.
double pull_sigma(int f) {
  if (f < 25) return 0.01;
  if (f < 50) return 0.01 + (f - 25) * 0.12;
  if (f < 75) return 3;
  return 0.01 + (100 - f) * 0.12;
}

std::vector<std::string> lavfi_clip(const std::string& source,
                                    const std::string& filter) {
  std::vector<std::string> args = {"-f", "lavfi", "-i", source};
  if (!filter.empty()) args.insert(args.end(), {"-vf", filter});
  args.insert(args.end(),
              {"-frames:v", "100", "-c:v", "libx264", "-pix_fmt", "yuv420p"});
  return args;
}

const std::string testsrc = "testsrc2=size=320x180:rate=25";
const std::string grey = "color=c=gray:size=320x180:rate=25";

std::string pull_filter(const std::string& after = "") {
  const std::string cmds = blur_commands("pull.cmd", 100, pull_sigma);
  return "sendcmd=f=" + cmds + ",gblur=sigma=0.01" + after;
}

// The same pull with a box blur, whose radius grows from 1 to 7 pixels and
// back: another kernel than the lens's Gaussian.
std::string box_filter() {
  std::string text;
  for (int f = 0; f < 100; ++f) {
    const int r = f < 25   ? 1
                  : f < 50 ? 1 + (f - 25) / 4
                  : f < 75 ? 7
                           : 1 + (100 - f) / 4;
    char line[96];
    std::snprintf(line, sizeof line,
                  "%.2f avgblur sizeX %d;\n%.2f avgblur sizeY %d;\n", f / 25.0,
                  r, f / 25.0, r);
    text += line;
  }
  return "sendcmd=f=" + write_scratch_file("box.cmd", text) +
         ",avgblur=sizeX=1:sizeY=1";
}

std::string blink_filter() {
  // Two frames (40 and 41) as soft as the pull's far end.
  const std::string cmds = blur_commands(
      "blink.cmd", 100, [](int f) { return f == 40 || f == 41 ? 3.0 : 0.01; });
  return "sendcmd=f=" + cmds + ",gblur=sigma=0.01";
}

clip_measures measured(const std::string& name,
                       const std::vector<std::string>& args) {
  return measure_clip(run_ffmpeg(args, name));
}

TEST(SoftFocus, FlagsTheSoftStretchesOfKeptSegmentsAndNothingSharp) {
  // Every clip keeps frames 23-59 at level 7 and a 1.5 s window.
  struct {
    const char* name;
    std::vector<std::string> args;
    bool flagged;  // one flag, starting within [first_lo, first_hi], to 60
    long long first_lo, first_hi;
  } cases[] = {
      // The blur crosses a quarter of the sharp frames' detail at a sigma of
      // about 1.7 working pixels (frame 39).
      {"ramp.mp4", lavfi_clip(testsrc, pull_filter()), true, 34, 42},
      // Grain after the lens, as a sensor adds it, keeps a floor of detail.
      {"pull_grain.mp4",
       lavfi_clip(testsrc, pull_filter(",noise=alls=4:allf=t")), true, 34, 42},
      {"box_ramp.mp4", lavfi_clip(testsrc, box_filter()), true, 29, 37},
      {"steady.mp4", lavfi_clip(testsrc, ""), false, 0, 0},
      {"wall_grain.mp4", lavfi_clip(grey, "noise=alls=6:allf=t"), false, 0, 0},
      {"wall.mp4", lavfi_clip(grey, ""), false, 0, 0},
      {"soft_throughout.mp4", lavfi_clip(testsrc, "gblur=sigma=3"), false, 0,
       0},
      {"blink.mp4", lavfi_clip(testsrc, blink_filter()), false, 0, 0},
  };
  const params p = get_params(7);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const clip_measures m = measured(c.name, c.args);
    const judgement j = judge_clip(m, p, 1.5);
    ASSERT_EQ(j.kept.size(), 1u);
    EXPECT_EQ(j.kept[0].begin, 23);
    EXPECT_EQ(j.kept[0].end, 60);
    const std::vector<frame_span> flags = soft_focus_flags(m, j);
    if (!c.flagged) {
      EXPECT_TRUE(flags.empty()) << flags[0].begin << "-" << flags[0].end;
      continue;
    }
    ASSERT_EQ(flags.size(), 1u);
    EXPECT_GE(flags[0].begin, c.first_lo);
    EXPECT_LE(flags[0].begin, c.first_hi);
    EXPECT_EQ(flags[0].end, 60);
  }
  // Still detail of another kind, and the same at a fifth of the contrast.
  for (const char* filter :
       {"scale=320:180", "scale=320:180,eq=contrast=0.2"}) {
    SCOPED_TRACE(filter);
    const clip_measures m =
        measure_clip(texture_clip("texture.mp4", filter, 100));
    EXPECT_TRUE(soft_focus_flags(m, judge_clip(m, p, 1.5)).empty());
  }
}

// Measures of `frames` frames whose Laplacian variance is `lap[k]` at frame
// k (frame 0 takes frame 1's), judged as kept from 10 to frames - 10.
struct made_clip {
  clip_measures m;
  judgement j;
};
made_clip made(const std::vector<double>& lap) {
  made_clip c;
  c.m.fps = 25;
  c.m.decoded_frames = static_cast<long long>(lap.size());
  c.m.total_frames = c.m.decoded_frames;
  for (std::size_t k = 1; k < lap.size(); ++k)
    c.m.pairs.push_back({0, 0, lap[k], {}});
  c.j.kept = {{10, c.m.decoded_frames - 10}};
  c.j.min_frames = 8;
  c.j.positions = c.m.decoded_frames;
  c.j.rejected = {
      {{0, 10}, cut_reason::head_trim},
      {{c.m.decoded_frames - 10, c.m.decoded_frames}, cut_reason::tail_trim}};
  c.j.result.total_sec = c.m.decoded_frames / 25.0;
  c.j.result.segments = {{10 / 25.0, (c.m.decoded_frames - 10) / 25.0, 1}};
  return c;
}

TEST(SoftFocus, TheRuleAtItsEdges) {
  auto lap = [](long long n, long long soft_from, long long soft_to,
                double sharp, double soft) {
    std::vector<double> v(static_cast<std::size_t>(n), sharp);
    for (long long k = soft_from; k < soft_to; ++k) v[k] = soft;
    return v;
  };
  struct {
    const char* what;
    std::vector<double> lap;
    std::vector<frame_span> want;
  } cases[] = {
      {"five frames under a quarter: 0.2 s at 25 fps",
       lap(60, 20, 25, 400, 99),
       {{20, 25}}},
      {"four frames are too few", lap(60, 20, 24, 400, 99), {}},
      {"exactly a quarter is not under it", lap(60, 20, 30, 400, 100), {}},
      {"a flat clip has no detail to lose", lap(60, 20, 30, 9, 1), {}},
      {"a flag stops at the kept span", lap(60, 45, 60, 400, 20), {{45, 50}}},
      {"a run wholly outside it flags nothing", lap(60, 0, 10, 400, 20), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const made_clip x = made(c.lap);
    const std::vector<frame_span> flags = soft_focus_flags(x.m, x.j);
    ASSERT_EQ(flags.size(), c.want.size());
    for (std::size_t i = 0; i < flags.size(); ++i) {
      EXPECT_EQ(flags[i].begin, c.want[i].begin);
      EXPECT_EQ(flags[i].end, c.want[i].end);
    }
  }
}

TEST(SoftFocus, CuttingLeavesRunsTooShortAsSuchAndTheTotalsRight) {
  // Kept 10-50; soft 14-30: 10-14 is under the least run of 8, 30-50 stays.
  made_clip x = made(std::vector<double>(60, 400));
  cut_soft_focus(x.j, {{14, 30}}, 25);
  ASSERT_EQ(x.j.kept.size(), 1u);
  EXPECT_EQ(x.j.kept[0].begin, 30);
  EXPECT_EQ(x.j.kept[0].end, 50);
  ASSERT_EQ(x.j.result.segments.size(), 1u);
  EXPECT_EQ(x.j.result.segments[0].start_sec, 30 / 25.0);
  EXPECT_EQ(x.j.result.rejected_sec, 60 / 25.0 - 20 / 25.0);
  const std::vector<std::pair<frame_span, cut_reason>> want = {
      {{0, 10}, cut_reason::head_trim},
      {{10, 14}, cut_reason::too_short},
      {{14, 30}, cut_reason::soft_focus},
      {{50, 60}, cut_reason::tail_trim}};
  ASSERT_EQ(x.j.rejected.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(x.j.rejected[i].frames.begin, want[i].first.begin);
    EXPECT_EQ(x.j.rejected[i].frames.end, want[i].first.end);
    EXPECT_EQ(x.j.rejected[i].reason, want[i].second);
  }
}

// A constant-rate clip of `frames` frames kept over `kept`, cut for shake
// between and by the trims at the ends.
clip_outcome trimmed(const std::string& path, double fps, long long frames,
                     const std::vector<frame_span>& kept,
                     const std::string& timecode = "") {
  return hand_made(path, fps, frames,
                   kept_over(kept, frames, cut_reason::head_trim),
                   {.timecode = timecode});
}

TEST(SoftFocusReport, AHatchedBandLiesOverTheFlagAndNoFurther) {
  // 100 frames at 25 fps, kept 23-59, soft 34-59.
  clip_outcome c = trimmed("/f/pull.mp4", 25, 100, {{23, 60}});
  c.verdict.scores.assign(99, 1.0f);
  c.soft_focus = {{34, 60}};
  const std::string svg = timeline_svg(c);
  const std::regex band(
      R"re(<g class="flag" data-kind="flag" data-reason="soft_focus" data-begin="34" data-end="60" data-start-sec="1.360" data-end-sec="2.400"><title>[^<]*</title><rect x="([\d.]+)" y="[\d.]+" width="([\d.]+)"[^>]*stroke="#9467bd"[^>]*/><path stroke="#9467bd"[^>]* d="([^"]+)"/></g>)re");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(svg, m, band)) << svg;
  const double x0 = timeline_left + timeline_width * 1.36 / 4;
  const double x1 = timeline_left + timeline_width * 2.4 / 4;
  EXPECT_NEAR(std::stod(m[1]), x0, 0.005);
  EXPECT_NEAR(std::stod(m[2]), x1 - x0, 0.01);
  // Every hatching line begins and ends inside the band.
  const std::string d = m[3];
  const std::regex point(R"re([ML]([\d.]+) [\d.]+)re");
  int points = 0;
  for (std::sregex_iterator it(d.begin(), d.end(), point), end; it != end;
       ++it, ++points) {
    const double x = std::stod((*it)[1]);
    EXPECT_GE(x, x0 - 0.005);
    EXPECT_LE(x, x1 + 0.005);
  }
  EXPECT_GT(points, 40);  // a line every 5 units over 244
}

// The times the review writers print, near the start and far out on a
// timeline of another rate, where a clip with a wild timestamp lands: the
// products past 64 bits were undefined.
TEST(ReviewTimes, ExactNearTheStartAndFarOut) {
  const struct {
    long long frames;
    frame_rate rate;
    const char* fcpxml;
    const char* shotcut;
  } rows[] = {
      {0, {25, 1}, "0s", "00:00:00.000"},
      {37, {25, 1}, "37/25s", "00:00:01.480"},
      {1, {30000, 1001}, "1001/30000s", "00:00:00.033"},
      {10'000'000'000'000'000,
       {60000, 1001},
       "500500000000000/3s",
       "46342592592:35:33.333"},
      // Past any clock's text: it stays at its end.
      {9'000'000'000'000'000'000,
       {60000, 1001},
       "150150000000000000s",
       "2562047788015:12:55.807"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.frames);
    EXPECT_EQ(fcpxml_time(r.frames, r.rate), r.fcpxml);
    EXPECT_EQ(shotcut_clock_time(r.frames, r.rate), r.shotcut);
  }
}

TEST(FcpxmlReview, RatingsTileEveryWholeClipOnItsOwnGrid) {
  // A 29.97 clip whose drop-frame timecode starts just before the hour, a
  // 25 fps one with a flag, a 23.976 one, and one that failed.
  std::vector<clip_outcome> run = {
      trimmed("/f/ntsc.mov", 30000.0 / 1001, 200, {{20, 90}, {120, 170}},
              "00:59:59;28"),
      trimmed("/f/pal.mp4", 25, 100, {{23, 60}}),
      trimmed("/f/film.mov", 24000.0 / 1001, 90, {{15, 60}}, "10:00:00:00"),
  };
  run[1].soft_focus = {{34, 60}};
  run.insert(run.begin() + 1, failed_outcome("/f/broken.mp4"));
  run_info info;
  info.name = "tiles";
  const std::string text = fcpxml_text(run, info);
  const std::size_t review = text.find("<event name=\"tiles review\">");
  ASSERT_NE(review, std::string::npos);
  // Each review clip: its start and duration, then its ratings in order.
  struct expected_clip {
    const char* name;
    const char* frame;  // its format's frameDuration
    long long start;    // timecode in frames
    long long frames;
    std::size_t ratings;
  } want[] = {
      {"ntsc.mov", "1001/30000s", 107890, 200, 5},
      {"pal.mp4", "1/25s", 0, 100, 3},
      {"film.mov", "1001/24000s", 864000, 90, 3},
  };
  // Frames of `t` on the grid of `frame`: exact, or the test fails.
  auto on_grid = [](const std::string& t, const std::string& frame) {
    auto parse = [](const std::string& x) {
      const std::size_t slash = x.find('/');
      if (slash == std::string::npos)
        return std::pair<long long, long long>{std::stoll(x), 1};
      return std::pair<long long, long long>{std::stoll(x.substr(0, slash)),
                                             std::stoll(x.substr(slash + 1))};
    };
    const auto [a, b] = parse(t);
    const auto [f, g] = parse(frame);
    EXPECT_EQ((a * g) % (b * f), 0) << t << " off the grid of " << frame;
    return a * g / (b * f);
  };
  const std::regex clip_re(
      R"re(<asset-clip ref="(r\d+)" offset="0s" name="([^"]*)" start="([^"]*)" duration="([^"]*)" format="(r\d+)" tcFormat="(\w+)">([\s\S]*?)</asset-clip>)re");
  const std::regex rating_re(
      R"re(<rating name="[^"]*" value="(\w+)" start="([^"]*)" duration="([^"]*)")re");
  std::size_t k = 0;
  const std::string tail = text.substr(review);
  for (std::sregex_iterator it(tail.begin(), tail.end(), clip_re), end;
       it != end; ++it, ++k) {
    ASSERT_LT(k, std::size(want));
    const expected_clip& w = want[k];
    SCOPED_TRACE(w.name);
    EXPECT_EQ((*it)[2], w.name);
    EXPECT_NE(text.find("<format id=\"" + std::string((*it)[5]) +
                        "\" frameDuration=\"" + w.frame + "\""),
              std::string::npos);
    EXPECT_EQ(on_grid((*it)[3], w.frame), w.start);
    EXPECT_EQ(on_grid((*it)[4], w.frame), w.frames);
    const std::string body = (*it)[7];
    long long at = w.start;
    std::size_t ratings = 0;
    for (std::sregex_iterator r(body.begin(), body.end(), rating_re); r != end;
         ++r, ++ratings) {
      EXPECT_EQ(on_grid((*r)[2], w.frame), at);
      at += on_grid((*r)[3], w.frame);
    }
    EXPECT_EQ(at, w.start + w.frames);
    EXPECT_EQ(ratings, w.ratings);
  }
  EXPECT_EQ(k, std::size(want));
  EXPECT_NE(tail.find("<marker start=\"34/25s\" duration=\"26/25s\" "
                      "value=\"Soft focus\""),
            std::string::npos);
}

TEST(FcpxmlReview, KeywordsForWhatThePictureShowsAndShakeAnalysedWhole) {
  // A 59.94 clip: its shake between margins, trims at its ends, a soft
  // stretch flagged in a kept segment.
  clip_outcome c = hand_made("/f/sixty.mov", 60000.0 / 1001, 360,
                             {{40, false, cut_reason::head_trim},
                              {100, true},
                              {106, false, cut_reason::margin},
                              {200, false, cut_reason::shake},
                              {206, false, cut_reason::margin},
                              {300, true},
                              {360, false, cut_reason::tail_trim}});
  c.soft_focus = {{220, 260}};
  run_info info;
  info.name = "sixty";
  const std::string text = fcpxml_text({c}, info);
  const std::string review =
      text.substr(text.find("<event name=\"sixty review\">"));
  // The whole shake, frames 106 to 200, on the clip's grid of 1001/60000 s.
  EXPECT_NE(review.find("<analysis-marker start=\"53053/30000s\" "
                        "duration=\"47047/30000s\"><stabilization-type "
                        "value=\"excessiveShake\"/></analysis-marker>"),
            std::string::npos)
      << review;
  EXPECT_EQ(review.find("<analysis-marker"), review.rfind("<analysis-marker"));
  // Keywords and their collections for shake and soft focus alone; every
  // range rated.
  std::vector<std::string> keywords, collections;
  const std::regex keyword(R"re(<keyword [^>]*value="([^"]*)")re");
  const std::regex collection(R"re(<keyword-collection name="([^"]*)"/>)re");
  for (std::sregex_iterator it(review.begin(), review.end(), keyword), end;
       it != end; ++it)
    keywords.push_back((*it)[1]);
  for (std::sregex_iterator it(review.begin(), review.end(), collection), end;
       it != end; ++it)
    collections.push_back((*it)[1]);
  EXPECT_EQ(keywords, (std::vector<std::string>{"Shake", "Soft focus"}));
  EXPECT_EQ(collections, (std::vector<std::string>{"Shake", "Soft focus"}));
  const std::regex rating(R"re(<rating name="[^"]*" value="(\w+)")re");
  std::string ratings;
  for (std::sregex_iterator it(review.begin(), review.end(), rating), end;
       it != end; ++it)
    ratings += (*it)[1].str() + " ";
  EXPECT_EQ(ratings, "reject favorite reject reject reject favorite reject ");
  const std::string tools = shared_tools("fcpxml/FCPXMLv1_9.dtd");
  if (tools.empty())
    GTEST_SKIP() << shared_tools_missing("fcpxml/FCPXMLv1_9.dtd",
                                         "the DTD check is skipped");
  const std::string path = write_scratch_file("sixty.fcpxml", text);
  output_of("xmllint --noout --dtdvalid '" + tools +
            "/fcpxml/FCPXMLv1_9.dtd' '" + path + "'");
}

TEST(EdlReview, OneListPerRateWithLocatorsOnItsOwnRecordClock) {
  const std::vector<clip_outcome> run = {
      trimmed("/f/a.mp4", 25, 100, {{23, 60}}),
      trimmed("/f/ntsc.mov", 30000.0 / 1001, 2000, {{20, 1900}}, "00:59:59;28"),
      trimmed("/f/b.mp4", 25, 50, {{10, 40}}),
  };
  run_info info;
  info.name = "rates";
  const std::string dir = scratch_path("edl-review");
  for (const export_result& r :
       write_exports(run, info, dir, {export_format::edl}))
    EXPECT_EQ(r.error, "") << r.path;
  // Read strictly: every locator within its event's record side.
  std::string fcm;
  const auto pal =
      parse_edl(read_bytes(dir + "/rates-review-25fps.edl"), {25, 1}, &fcm);
  EXPECT_EQ(fcm, "NON-DROP FRAME");
  ASSERT_EQ(pal.size(), 2u);
  EXPECT_EQ(pal[0].name, "a.mp4");
  EXPECT_EQ(pal[0].src_out, "00:00:04:00");
  EXPECT_EQ(pal[1].name, "b.mp4");
  EXPECT_EQ(pal[1].rec_in, "01:00:04:00");
  EXPECT_EQ(pal[1].locators, (std::vector<std::string>{
                                 "01:00:04:00 Head trim (cut, 10 frames)",
                                 "01:00:04:10 Kept (kept, 30 frames)",
                                 "01:00:05:15 Tail trim (cut, 10 frames)"}));
  // The 29.97 clip alone on its own drop-frame clock: frame 1900 of the list
  // is 01:01:03;12 (minute 0 drops nothing, minute 1 starts at ;02).
  const auto ntsc = parse_edl(read_bytes(dir + "/rates-review-29.97fps-df.edl"),
                              {30000, 1001}, &fcm);
  EXPECT_EQ(fcm, "DROP FRAME");
  ASSERT_EQ(ntsc.size(), 1u);
  EXPECT_EQ(ntsc[0].src_in, "00:59:59;28");
  EXPECT_EQ(ntsc[0].locators, (std::vector<std::string>{
                                  "01:00:00;00 Head trim (cut, 20 frames)",
                                  "01:00:00;20 Kept (kept, 1880 frames)",
                                  "01:01:03;12 Tail trim (cut, 100 frames)"}));
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }

// Runs clipcull-select; its standard output. Its standard error goes to
// `errors`.
std::string run_select(const std::vector<std::string>& args, int* status,
                       const std::string& errors = "/dev/null") {
  std::string command = quoted(CLIPCULL_SELECT_BINARY);
  for (const std::string& a : args) {
    command += ' ';
    command += quoted(a);
  }
  const std::string out = scratch_path("select.out");
  const int s =
      std::system((command + " >" + out + " 2>" + quoted(errors)).c_str());
  *status = WIFEXITED(s) ? WEXITSTATUS(s) : 128;
  return read_bytes(out);
}

// Runs a shell command; its standard output and its status.
std::string shell_output(const std::string& command, int* status) {
  const std::string out = scratch_path("shell.out");
  const int s = std::system((command + " >" + out).c_str());
  *status = WIFEXITED(s) ? WEXITSTATUS(s) : 128;
  return read_bytes(out);
}

TEST(SoftFocusCli, CutSoftFocusRejudgesFromTheStore) {
  // clipcull's judge and its windows' least run.
  const std::string clip =
      run_ffmpeg(lavfi_clip(testsrc, pull_filter()), "cli_ramp.mp4");
  const std::string store = scratch_path("soft.sqlite");
  int status = 0;
  const std::string first = run_select(
      {"--judge", "clipcull", "--store", store, "--json", clip}, &status);
  EXPECT_EQ(status, 0);
  const std::regex flag(
      R"re("flags": \[\{"start_frame": (\d+), "end_frame": 60,[^\]]*"kind": "flag", "reason": "soft_focus"\}\])re");
  std::smatch f;
  ASSERT_TRUE(std::regex_search(first, f, flag)) << first;
  EXPECT_NE(first.find("\"from_store\": false"), std::string::npos);
  const std::string begin = f[1];
  // The text listing names the flag after its segment.
  const std::string text =
      run_select({"--judge", "clipcull", "--store", store, clip}, &status);
  const std::regex flag_line("  keep frames +23-59 [^\n]*\n  flag frames +" +
                             begin + "-59 [^\n]* soft focus\n");
  EXPECT_TRUE(std::regex_search(text, flag_line)) << text;

  const std::string cut = run_select({"--judge", "clipcull", "--store", store,
                                      "--json", "--cut-soft-focus", clip},
                                     &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(cut.find("\"from_store\": true"), std::string::npos) << cut;
  EXPECT_NE(cut.find("\"segments\": []"), std::string::npos) << cut;
  EXPECT_NE(cut.find("\"flags\": []"), std::string::npos) << cut;
  // 23 to the flag is shorter than the least run of 18 frames.
  EXPECT_NE(cut.find("{\"start_frame\": 23, \"end_frame\": " + begin),
            std::string::npos)
      << cut;
  EXPECT_NE(cut.find("{\"start_frame\": " + begin + ", \"end_frame\": 60, "),
            std::string::npos)
      << cut;
  EXPECT_NE(cut.find("\"reason\": \"too_short\""), std::string::npos);
  EXPECT_NE(cut.find("\"reason\": \"soft_focus\""), std::string::npos);
}

TEST(ShortClips, TheSummarySaysOnceWhichWindowWouldKeepThem) {
  // clipcull's judge: the footage judge's trims are seconds of their own.
  // 2 s clips: the trims of level 7 (0.83 s at the head, the last 1.5 s)
  // leave no room; a 0.3 s window keeps something of each.
  const std::string a = make_clip("short_a.mp4", {.frames = 50});
  const std::string b = make_clip("short_b.mp4", {.frames = 50});
  const std::string c = make_clip("long_c.mp4", {.frames = 100});
  int status = 0;
  const std::string out =
      run_select({"--judge", "clipcull", "--no-store", a, b, c}, &status);
  EXPECT_EQ(status, 0);
  const std::string line =
      "2 clips keep nothing only because the trims and a window leave no "
      "room for a run; --window-sec 0.3 keeps something of each\n";
  EXPECT_NE(out.find(line), std::string::npos) << out;
  EXPECT_EQ(out.find(line), out.rfind(line));
  const std::string json = run_select(
      {"--judge", "clipcull", "--no-store", "--json", "--window-sec", "0.3", a},
      &status);
  // At that window the clip keeps something, and nothing is said.
  EXPECT_NE(json.find("\"short_clips\": 0,"), std::string::npos) << json;
  EXPECT_EQ(json.find("\"segments\": []"), std::string::npos) << json;
}

// One row of the run's CSV.
struct csv_row {
  std::string kind, reason;
  long long begin, end;
};

// Rows by clip file name; the clips have no comma or quote in their path.
std::map<std::string, std::vector<csv_row>> read_csv(const std::string& text) {
  std::map<std::string, std::vector<csv_row>> rows;
  std::size_t at = text.find("\r\n") + 2;
  while (at < text.size()) {
    const std::size_t end = text.find("\r\n", at);
    std::vector<std::string> f;
    for (std::size_t p = at; p <= end;) {
      const std::size_t q = std::min(text.find(',', p), end);
      f.push_back(text.substr(p, q - p));
      p = q + 1;
    }
    rows[std::filesystem::path(f[0]).filename().string()].push_back(
        {f[1], f[2], std::stoll(f[3]), std::stoll(f[4])});
    at = end + 2;
  }
  return rows;
}

std::string label_of(const std::string& reason) {
  for (const reason_info& r : all_reasons())
    if (r.name == reason) return std::string(r.label);
  return "?" + reason;
}

// Whether the judge saw the reason named `reason` in the picture: what the
// FCPXML review keywords.
bool seen_in_picture(const std::string& reason) {
  for (const reason_info& r : all_reasons())
    if (r.name == reason) return r.seen_in_picture;
  ADD_FAILURE() << "no reason " << reason;
  return false;
}

// The Kdenlive marker category of a CSV row: 0 for a kept range, else 1 +
// its reason's enumerator.
int category_of(const std::string& kind, const std::string& reason) {
  if (kind == "kept") return 0;
  for (const reason_info& r : all_reasons())
    if (r.name == reason) return 1 + static_cast<int>(r.reason);
  ADD_FAILURE() << "no reason " << reason;
  return -1;
}

// "23/25s" as frames at 25 fps.
long long frames25(const std::string& t) {
  const std::size_t slash = t.find('/');
  if (slash == std::string::npos) return std::stoll(t) * 25;
  const long long num = std::stoll(t.substr(0, slash));
  const long long den = std::stoll(t.substr(slash + 1));
  EXPECT_EQ(num * 25 % den, 0) << t;
  return num * 25 / den;
}

class ReviewCard : public ::testing::Test {
 protected:
  // One card for the suite, made by the first of its test processes and
  // read by every one.
  static void SetUpTestSuite() {
    try {
      dir_ = new std::string(
          shared_folder(
              "review-card",
              [](const std::string& dir) {
                const std::string clips_dir = dir + "/clips";
                std::filesystem::create_directories(clips_dir);
                const std::vector<std::string> clips = {
                    copy_into(texture_clip(
                                  "card_shaken.mp4",
                                  "scale=400:225,crop=320:180:"
                                  "'if(between(n,40,60),40+30*sin(1.6*n),40)':"
                                  "'if(between(n,40,60),22+20*cos(1.5*n),22)'",
                                  150),
                              clips_dir),
                    copy_into(run_ffmpeg(lavfi_clip(testsrc, pull_filter()),
                                         "card_pull.mp4"),
                              clips_dir),
                    copy_into(
                        run_ffmpeg(lavfi_clip(testsrc, ""), "card_steady.mp4"),
                        clips_dir),
                    copy_into(run_ffmpeg({"-f", "lavfi", "-i", testsrc, "-f",
                                          "lavfi", "-i", "sine=frequency=440",
                                          "-t", "4", "-c:v", "libx264",
                                          "-pix_fmt", "yuv420p", "-c:a", "aac"},
                                         "card_sound.mp4"),
                              clips_dir),
                };
                std::vector<std::string> args = {
                    "--no-store",
                    "-o",
                    dir + "/card",
                    "--name",
                    "card",
                    "--format",
                    "fcpxml,otio,csv,mlt,edl,xmeml,kdenlive"};
                args.insert(args.end(), clips.begin(), clips.end());
                int status = 0;
                run_select(args, &status, dir + "/errors");
                return status == 0 ? std::string()
                                   : "clipcull-select exited with " +
                                         std::to_string(status) + ": " +
                                         read_bytes(dir + "/errors");
              }) +
          "/card");
    } catch (const std::exception& e) {
      error_ = new std::string(e.what());
    }
  }
  // A failure in the shared set-up fails every test here: googletest would
  // mark them skipped, and ctest would report no failure at all.
  void SetUp() override { ASSERT_EQ(error_, nullptr) << *error_; }
  static std::string file(const std::string& name) {
    return read_bytes(*dir_ + "/" + name);
  }
  // What every clip's ranges must come back as, one text per range:
  // "clip|what|label|begin|end" with begin and end in frames.
  static std::multiset<std::string> expected(
      const std::function<std::vector<std::string>(const csv_row&)>& as) {
    std::multiset<std::string> out;
    for (const auto& [clip, rows] : read_csv(file("card.csv")))
      for (const csv_row& r : rows)
        for (const std::string& s : as(r)) out.insert(clip + "|" + s);
    return out;
  }
  static std::string* dir_;
  static std::string* error_;
};
std::string* ReviewCard::dir_ = nullptr;
std::string* ReviewCard::error_ = nullptr;

std::string range_text(const std::string& what, const std::string& label,
                       long long begin, long long end) {
  return what + "|" + label + "|" + std::to_string(begin) + "|" +
         std::to_string(end);
}

TEST_F(ReviewCard, TheCsvHoldsEveryKindOfRange) {
  const auto rows = read_csv(file("card.csv"));
  std::set<std::string> seen;
  for (const auto& [clip, list] : rows)
    for (const csv_row& r : list) seen.insert(r.kind + " " + r.reason);
  EXPECT_TRUE(seen.count("rejected shake"));
  EXPECT_TRUE(seen.count("flag soft_focus"));
  EXPECT_TRUE(seen.count("kept "));
  EXPECT_EQ(rows.size(), 4u);
}

TEST_F(ReviewCard, FcpxmlValidatesAndRatesKeywordsAndMarksEveryRange) {
  const std::string path = *dir_ + "/card.fcpxml";
  const std::string tools = shared_tools("fcpxml/FCPXMLv1_9.dtd");
  if (tools.empty()) {
    std::cout << shared_tools_missing("fcpxml/FCPXMLv1_9.dtd",
                                      "the DTD check is skipped")
              << "\n";
  } else {
    int status = 0;
    shell_output("xmllint --noout --dtdvalid " +
                     quoted(tools + "/fcpxml/FCPXMLv1_9.dtd") + " " +
                     quoted(path) + " 2>&1",
                 &status);
    EXPECT_EQ(status, 0);
  }
  const std::string text = file("card.fcpxml");
  const std::size_t review = text.find("<event name=\"card review\">");
  ASSERT_NE(review, std::string::npos);
  std::multiset<std::string> got;
  const std::regex tag(
      R"re(<(asset-clip|rating|keyword|marker|analysis-marker)(\s[^>]*)>)re");
  const std::regex attr(R"re(([\w-]+)="([^"]*)")re");
  std::string clip;
  for (std::sregex_iterator it(text.begin() + review, text.end(), tag), end;
       it != end; ++it) {
    std::map<std::string, std::string> a;
    const std::string attrs = (*it)[2];
    for (std::sregex_iterator m(attrs.begin(), attrs.end(), attr); m != end;
         ++m)
      a[(*m)[1]] = (*m)[2];
    const std::string name = (*it)[1];
    if (name == "asset-clip") {
      clip = a["name"];
      continue;
    }
    const long long b = frames25(a["start"]);
    const long long e = b + frames25(a["duration"]);
    std::string what = name;
    if (name == "rating") what += " " + a["value"] + " " + a["note"];
    if (name == "keyword" || name == "marker") what += " " + a["value"];
    if (name == "analysis-marker") {
      EXPECT_NE(text.find("<stabilization-type value=\"excessiveShake\"/>",
                          it->position() + review),
                std::string::npos);
    }
    got.insert(clip + "|" + range_text(what, "", b, e));
  }
  // One keyword collection per reason keyworded, none for the others.
  for (const reason_info& r : all_reasons()) {
    SCOPED_TRACE(r.name);
    const bool keyworded = std::regex_search(
        text,
        std::regex("<keyword [^>]*value=\"" + std::string(r.label) + "\""));
    EXPECT_EQ(text.find("<keyword-collection name=\"" + std::string(r.label) +
                        "\"/>") != std::string::npos,
              keyworded);
    if (!r.seen_in_picture) {
      EXPECT_FALSE(keyworded);
    }
  }
  const auto want = expected([](const csv_row& r) {
    std::vector<std::string> v;
    if (r.kind == "kept") {
      v.push_back(range_text("rating favorite ", "", r.begin, r.end));
    } else if (r.kind == "rejected") {
      const std::string label = label_of(r.reason);
      v.push_back(range_text("rating reject " + label, "", r.begin, r.end));
      // Keywords for what a person acts on alone: the trims and margins
      // are in the ratings.
      if (seen_in_picture(r.reason))
        v.push_back(range_text("keyword " + label, "", r.begin, r.end));
      if (r.reason == "shake" || r.reason == "jolt")
        v.push_back(range_text("analysis-marker", "", r.begin, r.end));
    } else {
      v.push_back(range_text("marker Soft focus", "", r.begin, r.end));
      v.push_back(range_text("keyword Soft focus", "", r.begin, r.end));
    }
    return v;
  });
  EXPECT_EQ(got, want);
}

TEST_F(ReviewCard, OpenTimelineIOReadsTheMarkersOfTheWholeClips) {
  const std::string tools = shared_tools();
  if (tools.empty()) GTEST_SKIP() << shared_tools_missing();
  const std::string script = write_scratch_file("read_review.py", R"py(
import sys
import opentimelineio as otio
# The kept timeline and the review are timelines of their own, each from
# 01:00:00:00 (the lead clip's 25 fps): the review neither lies over the
# kept segments nor lengthens them.
kept = otio.adapters.read_from_file(sys.argv[1])
t = otio.adapters.read_from_file(sys.argv[2])
for timeline in (kept, t):
    start = timeline.global_start_time
    assert (start.value, start.rate) == (90000, 25), start
    assert otio.opentime.to_timecode(start, 25) == "01:00:00:00"
assert [tr.name for tr in kept.tracks] == ["V1", "A1"], kept.tracks
assert sum(c.duration().value for c in kept.tracks[0].find_clips()) == \
    kept.duration().value
review = list(t.tracks)
assert t.name == "card review", t.name
assert [(tr.name, tr.kind, tr.enabled) for tr in review] == [
    ("V1", "Video", True), ("A1", "Audio", True)], review
assert t.duration().value == sum(
    c.media_reference.available_range.duration.value
    for c in review[0].find_clips()), t.duration()
for c in review[0].find_clips():
    for m in c.markers:
        r = m.marked_range
        what = m.metadata["clipcull"]["kind"]
        print("%s|%s|%s|%d|%d|%s" % (c.name, what, m.name, r.start_time.value,
              r.end_time_exclusive().value, m.color.name))
)py");
  int status = 0;
  const std::string out =
      shell_output(otio_python(tools) + " " + quoted(script) + " " +
                       quoted(*dir_ + "/card.otio") + " " +
                       quoted(*dir_ + "/card-review.otio"),
                   &status);
  ASSERT_EQ(status, 0);
  std::multiset<std::string> got;
  std::set<std::string> colours;
  for (std::size_t at = 0; at < out.size();) {
    const std::size_t nl = out.find('\n', at);
    const std::string line = out.substr(at, nl - at);
    colours.insert(line.substr(line.rfind('|') + 1));
    got.insert(line.substr(0, line.rfind('|')));
    at = nl + 1;
  }
  const auto want = expected([](const csv_row& r) {
    const std::string what = r.kind == "rejected" ? "cut" : r.kind;
    const std::string label = r.kind == "kept" ? "Kept" : label_of(r.reason);
    return std::vector<std::string>{range_text(what, label, r.begin, r.end)};
  });
  EXPECT_EQ(got, want);
  // The reasons' colours by name: shake red, kept green, soft focus purple.
  for (const char* c : {"Red", "Green", "Purple"})
    EXPECT_TRUE(colours.count(c)) << c;
}

TEST_F(ReviewCard, ShotcutMarkersSurviveMeltOnTheMainTractor) {
  // melt reads the project and writes back what it holds: the markers are
  // where Shotcut keeps them only if MLT took them as the tractor's own.
  const std::string back = scratch_path("card-review-back.mlt");
  int status = 0;
  shell_output("melt " + quoted(*dir_ + "/card-review.mlt") +
                   " -consumer xml:" + quoted(back) + " 2>/dev/null",
               &status);
  ASSERT_EQ(status, 0);
  const std::string text = read_bytes(back);
  const std::size_t markers =
      text.find("<properties name=\"shotcut:markers\">");
  ASSERT_NE(markers, std::string::npos);
  // melt writes the document's main tractor back as a producer of the same
  // id: the markers are its properties.
  const std::size_t owner = text.rfind(" id=\"", markers);
  ASSERT_NE(owner, std::string::npos);
  const std::string main_id = " id=\"tractor0\"";
  EXPECT_EQ(text.compare(owner, main_id.size(), main_id), 0)
      << text.substr(owner, 40);
  EXPECT_NE(
      read_bytes(*dir_ + "/card-review.mlt").find("<tractor id=\"tractor0\""),
      std::string::npos);
  const std::regex marker(
      R"re(<property name="text">([^<]*) \((\w+)\)</property>\s*<property name="start">(\d\d):(\d\d):(\d\d)\.(\d\d\d)</property>\s*<property name="end">(\d\d):(\d\d):(\d\d)\.(\d\d\d)</property>\s*<property name="color">#[0-9A-F]{6}</property>)re");
  auto frames = [](const std::smatch& m, int i) {
    const long long ms = std::stoll(m[i]) * 3600000 +
                         std::stoll(m[i + 1]) * 60000 +
                         std::stoll(m[i + 2]) * 1000 + std::stoll(m[i + 3]);
    return ms * 25 / 1000;
  };
  std::multiset<std::string> got;
  for (std::sregex_iterator it(text.begin(), text.end(), marker), end;
       it != end; ++it)
    got.insert(
        range_text((*it)[2], (*it)[1], frames(*it, 3), frames(*it, 7) + 1));
  // The clips lie end to end on the timeline in the order given, each as
  // long as the CSV says (its last row ends where it does).
  const std::vector<std::string> order = {"card_shaken.mp4", "card_pull.mp4",
                                          "card_steady.mp4", "card_sound.mp4"};
  const auto rows = read_csv(file("card.csv"));
  std::multiset<std::string> want;
  long long offset = 0;
  for (const std::string& clip : order) {
    long long length = 0;
    for (const csv_row& r : rows.at(clip)) {
      const std::string what = r.kind == "rejected" ? "cut" : r.kind;
      want.insert(range_text(what,
                             r.kind == "kept" ? "Kept" : label_of(r.reason),
                             offset + r.begin, offset + r.end));
      length = std::max(length, r.end);
    }
    offset += length;
  }
  EXPECT_EQ(got, want);
}

TEST_F(ReviewCard, EdlLocatorsStandAtEachRangesStartOnTheRecordSide) {
  // OpenTimelineIO's CMX 3600 reader in ../shared/tools cannot set a
  // locator's colour with OpenTimelineIO 0.19 and fails on every one, so
  // the lines are read here: "* LOC: HH:MM:SS:FF COLOUR text".
  const std::string text = file("card-review.edl");
  const std::regex loc(
      R"re(\* LOC: (\d\d):(\d\d):(\d\d):(\d\d) (RED|YELLOW|GREEN|CYAN|BLUE|MAGENTA|BLACK|WHITE) +([^\n]*)\n)re");
  const std::regex name(R"re(\* FROM CLIP NAME: ([^\n]*)\n)re");
  std::multiset<std::string> got;
  for (std::sregex_iterator it(text.begin(), text.end(), loc), end; it != end;
       ++it) {
    const long long frame =
        ((std::stoll((*it)[1]) * 60 + std::stoll((*it)[2])) * 60 +
         std::stoll((*it)[3])) *
            25 +
        std::stoll((*it)[4]);
    // The clip is the last one named before the locator.
    const std::string before = text.substr(0, it->position());
    std::smatch m;
    std::string clip;
    for (auto at = before.cbegin();
         std::regex_search(at, before.cend(), m, name); at = m[0].second)
      clip = m[1];
    got.insert(clip + "|" + std::string((*it)[6]) + "|" +
               std::to_string(frame));
  }
  // Record time from 01:00:00:00: the source's frame plus the clip's place.
  const auto rows = read_csv(file("card.csv"));
  std::multiset<std::string> want;
  long long offset = 90000;
  for (const char* clip : {"card_shaken.mp4", "card_pull.mp4",
                           "card_steady.mp4", "card_sound.mp4"}) {
    long long length = 0;
    for (const csv_row& r : rows.at(clip)) {
      const std::string what = r.kind == "rejected" ? "cut" : r.kind;
      const std::string label = r.kind == "kept" ? "Kept" : label_of(r.reason);
      want.insert(std::string(clip) + "|" + label + " (" + what + ", " +
                  std::to_string(r.end - r.begin) + " frames)|" +
                  std::to_string(offset + r.begin));
      length = std::max(length, r.end);
    }
    offset += length;
  }
  EXPECT_EQ(got, want);
}

std::multiset<std::string> lines_of(const std::string& out) {
  std::multiset<std::string> got;
  for (std::size_t at = 0; at < out.size();) {
    const std::size_t nl = out.find('\n', at);
    got.insert(out.substr(at, nl - at));
    at = nl + 1;
  }
  return got;
}

TEST_F(ReviewCard, KdenliveMarkersCategoriesRatingsAndGroups) {
  // Kdenlive keeps a clip's markers in its bin producer (the one main_bin
  // lists, with a kdenlive:id) as a JSON list in kdenlive:markers, its rating
  // and tags beside them; the document's marker categories and its groups
  // are properties of main_bin. Printed one fact a line.
  const std::string script = write_scratch_file("read_kdenlive.py", R"py(
import json, os, sys
import xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
props = lambda e: {p.get('name'): p.text or '' for p in e.findall('property')}
main_bin = root.find("playlist[@id='main_bin']")
doc = props(main_bin)
categories = json.loads(doc['kdenlive:docproperties.guidesCategories'])
for c in categories:
    print('category|%d|%s|%s' % (c['index'], c['color'], c['comment']))
tags = {doc[k].split(':')[0]: doc[k].split(':', 1)[1]
        for k in doc if k.startswith('kdenlive:docproperties.tag')}
bin_ids = {e.get('producer') for e in main_bin.findall('entry')}
resource = {}
for p in root.findall('producer'):
    pr = props(p)
    resource[p.get('id')] = os.path.basename(pr.get('resource', ''))
    if p.get('id') not in bin_ids:
        assert 'kdenlive:markers' not in pr, p.get('id')
        continue
    assert pr['kdenlive:id']
    print('bin|%s|%s|%s' % (resource[p.get('id')], pr['kdenlive:rating'],
                            tags[pr['kdenlive:tags']]))
    for m in json.loads(pr.get('kdenlive:markers', '[]')):
        print('marker|%s|%d|%d|%s' % (resource[p.get('id')], m['pos'],
                                      m['type'], m['comment']))
# The clips of each track, by the track's place among the main tractor's
# tracks after black_track and their first frame on the timeline.
tractors = {t.get('id'): t for t in root.findall('tractor')}
main = root.findall('tractor')[-1]
placed = {}
for n, track in enumerate(main.findall('track')[1:]):
    playlist = root.find("playlist[@id='%s']" % tractors[track.get('producer')]
                         .findall('track')[0].get('producer'))
    at = 0
    for e in playlist:
        if e.tag == 'blank':
            at += int(e.get('length'))
        elif e.tag == 'entry':
            placed['%d:%d' % (n, at)] = resource[e.get('producer')]
            at += int(e.get('out')) - int(e.get('in')) + 1
for g in json.loads(doc['kdenlive:docproperties.groups']):
    leaves = sorted('%s=%s' % (c['data'], placed.get(c['data'], '?'))
                    for c in g['children'] if c['leaf'] == 'clip')
    print('group|%s|%s' % (g['type'], ' '.join(leaves)))
audio = [k for k in placed if k.startswith('0:')]
print('sound|%s' % ' '.join(sorted(placed[k] for k in audio)))
)py");
  int status = 0;
  const std::string out =
      shell_output("/usr/bin/python3 " + quoted(script) + " " +
                       quoted(*dir_ + "/card.kdenlive"),
                   &status);
  ASSERT_EQ(status, 0);
  std::multiset<std::string> want;
  // A category per reason, coloured and named as the report does, and one
  // for the kept ranges.
  want.insert("category|0|" + std::string(kept_colour) + "|Kept");
  for (const reason_info& r : all_reasons())
    want.insert("category|" + std::to_string(1 + static_cast<int>(r.reason)) +
                "|" + std::string(r.colour) + "|" + std::string(r.label));
  // A marker in its category at the start of every kept range, flag and
  // cut for what the picture shows, under its label; none for the trims
  // and margins, which start where a timeline clip ends.
  for (const auto& [clip, rows] : read_csv(file("card.csv"))) {
    bool kept = false;
    for (const csv_row& r : rows) {
      kept = kept || r.kind == "kept";
      if (r.kind == "rejected" && !seen_in_picture(r.reason)) continue;
      want.insert("marker|" + clip + "|" + std::to_string(r.begin) + "|" +
                  std::to_string(category_of(r.kind, r.reason)) + "|" +
                  (r.kind == "kept" ? "Kept" : label_of(r.reason)));
    }
    want.insert("bin|" + clip + "|" + (kept ? "10|Kept" : "2|Rejected"));
  }
  // card_sound.mp4 alone has sound: its picture (track 1) and its sound
  // (track 0) at one place, grouped as Kdenlive groups a clip's halves.
  const std::multiset<std::string> got = lines_of(out);
  std::string group;
  for (const std::string& line : got)
    if (line.starts_with("group|")) group = line;
  EXPECT_TRUE(std::regex_match(
      group,
      std::regex(
          R"(group\|AVSplit\|0:(\d+)=card_sound\.mp4 1:\1=card_sound\.mp4)")))
      << group;
  want.insert(group);
  want.insert("sound|card_sound.mp4");
  EXPECT_EQ(got, want);
}

TEST_F(ReviewCard, Fcp7MarkersReadBackByOpenTimelineIO) {
  const std::string tools = shared_tools();
  if (tools.empty()) GTEST_SKIP() << shared_tools_missing();
  const std::string script = write_scratch_file("read_xmeml.py", R"py(
import sys
from otio_fcp_adapter import fcp_xml
t = fcp_xml.read_from_string(open(sys.argv[1], encoding='utf-8').read())
for track in t.tracks:
    if track.kind != 'Video':
        continue
    for c in track.find_clips():
        for m in c.markers:
            r = m.marked_range
            print('%s|%s|%s|%d|%d' % (c.name, m.metadata['fcp_xml']['comment'].split(',')[0],
                  m.name, r.start_time.value, r.end_time_exclusive().value))
)py");
  int status = 0;
  const std::string out =
      shell_output(otio_python(tools) + " " + quoted(script) + " " +
                       quoted(*dir_ + "/card-review.xml") + " 2>&1",
                   &status);
  ASSERT_EQ(status, 0) << out;
  const auto want = expected([](const csv_row& r) {
    const std::string what = r.kind == "rejected" ? "cut" : r.kind;
    const std::string label = r.kind == "kept" ? "Kept" : label_of(r.reason);
    return std::vector<std::string>{range_text(what, label, r.begin, r.end)};
  });
  EXPECT_EQ(lines_of(out), want);
}

TEST(KdenliveReview, RangesStartingOnOneFrameShareAMarker) {
  // Kept 23-60 with a flag from its start; shake at 70-80; the trims and
  // the margins unmarked.
  clip_outcome c = hand_made("/f/pull.mp4", 25, 100,
                             {{23, false, cut_reason::head_trim},
                              {60, true},
                              {70, false, cut_reason::margin},
                              {80, false, cut_reason::shake},
                              {100, false, cut_reason::tail_trim}});
  c.soft_focus = {{23, 40}};
  // Categories: kept 0, then 1 + the reason's enumerator.
  const std::string shake =
      std::to_string(1 + static_cast<int>(cut_reason::shake));
  EXPECT_EQ(kdenlive_clip_markers(c, {25, 1}),
            "[\n"
            "    {\"comment\": \"Kept + Soft focus\", \"pos\": 23, "
            "\"type\": 0},\n"
            "    {\"comment\": \"Shake\", \"pos\": 70, \"type\": " +
                shake + "}\n]\n");
  // On a 50 fps profile the positions are the profile's frames.
  EXPECT_NE(kdenlive_clip_markers(c, {50, 1}).find("\"pos\": 140"),
            std::string::npos);
  // A clip with nothing of the picture cut or kept has no marker.
  EXPECT_EQ(
      kdenlive_clip_markers(hand_made("/f/short.mp4", 25, 40,
                                      {{20, false, cut_reason::head_trim},
                                       {40, false, cut_reason::tail_trim}}),
                            {25, 1}),
      "");
}

}  // namespace
