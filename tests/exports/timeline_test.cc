// The timeline every export lays its clips on: the rate and size of the most
// footage or those asked, and clips of rates no editor holds counted on its
// grid in every writer.

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "exports/fcpxml.h"
#include "exports/mlt.h"
#include "exports/otio.h"
#include "exports/source_grid.h"
#include "exports/xmeml.h"
#include "outcomes.h"

namespace {

// A clip of `sec` seconds at `fps`, of `width` by `height`, kept over its
// middle third.
clip_outcome footage(const std::string& path, double fps, double sec,
                     int width = 320, int height = 180,
                     const std::string& timecode = "") {
  const long long n = std::llround(fps * sec);
  clip_outcome c = hand_made(
      path, fps, n, kept_over({{n / 3, 2 * n / 3}}, n, cut_reason::head_trim),
      {.timecode = timecode});
  c.measures.width = width;
  c.measures.height = height;
  return c;
}

TEST(TimelineChoice, TheMostFootageWinsWhicheverClipComesFirst) {
  struct row {
    const char* what;
    std::vector<clip_outcome> clips;
    timeline_request asked;
    frame_rate rate;
    int width, height;
    bool drops;
  };
  const row rows[] = {
      {"a 1080p50 clip first, more 29.97 footage; 1080p the most of it",
       {footage("/a50.mp4", 50, 3, 1920, 1080),
        footage("/b.mp4", 30000.0 / 1001, 3, 1920, 1080),
        footage("/c.mp4", 30000.0 / 1001, 2),
        footage("/d.mp4", 30000.0 / 1001, 0.5, 1280, 720)},
       {},
       {30000, 1001},
       1920,
       1080,
       true},
      {"the size among the clips at the rate, not the whole card's",
       {footage("/a.mp4", 25, 4),
        footage("/b.mp4", 30000.0 / 1001, 4.5, 1280, 720),
        footage("/c.mp4", 50, 4)},
       {},
       {30000, 1001},
       1280,
       720,
       true},
      {"a tie: the rate whose first clip comes first",
       {footage("/a.mp4", 30, 2), footage("/b.mp4", 25, 2, 1920, 1080)},
       {},
       {30, 1},
       320,
       180,
       false},
      {"rates no timeline runs at vote for the rate a list conforms them to",
       {footage("/phone.mp4", 26.777, 2), footage("/slow.mp4", 120, 1),
        footage("/tl.mp4", 15, 1.5), footage("/x.mp4", 25, 1.9)},
       {},
       {25, 1},
       320,
       180,
       false},
      {"120 alone: 60",
       {footage("/slow.mp4", 120, 2)},
       {},
       {60, 1},
       320,
       180,
       false},
      {"15 alone: 30",
       {footage("/a.mp4", 15, 2)},
       {},
       {30, 1},
       320,
       180,
       false},
      {"a 29.97 clip of a non-drop timecode keeps the timeline non-drop",
       {footage("/a.mov", 30000.0 / 1001, 2, 320, 180, "01:00:00:00")},
       {},
       {30000, 1001},
       320,
       180,
       false},
      {"no analysed clip",
       {failed_outcome("/x.mp4")},
       {},
       {25, 1},
       1920,
       1080,
       false},
      {"the rate asked, the size of the most footage at it",
       {footage("/a.mp4", 25, 4, 1920, 1080),
        footage("/b.mp4", 24, 1, 640, 360)},
       {{24, 1}, 0, 0},
       {24, 1},
       640,
       360,
       false},
      {"the rate asked, no clip at it: the size of all the footage",
       {footage("/a.mp4", 25, 4, 1920, 1080), footage("/b.mp4", 30, 1)},
       {{60000, 1001}, 0, 0},
       {60000, 1001},
       1920,
       1080,
       true},
      {"the size asked, the rate voted",
       {footage("/a.mp4", 25, 4)},
       {{0, 1}, 3840, 2160},
       {25, 1},
       3840,
       2160,
       false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    const timeline_format t = timeline_of(r.clips, r.asked);
    EXPECT_EQ(t.rate.num, r.rate.num);
    EXPECT_EQ(t.rate.den, r.rate.den);
    EXPECT_EQ(t.width, r.width);
    EXPECT_EQ(t.height, r.height);
    EXPECT_EQ(t.drops, r.drops);
    EXPECT_EQ(t.rate_asked, r.asked.rate.num > 0);
    EXPECT_EQ(t.size_asked, r.asked.width > 0);
  }
}

// The kept slots of clip `k` of the run on the grid of `to`, counted from
// the clip's own slots as an editor conforms them: the start and the
// length, each to the nearest frame.
grid_range on_grid(const clip_outcome& c, frame_rate to) {
  const grid_range g = grid_range_of(c.clock, c.verdict.kept.front());
  const double scale = value_of(to) / value_of(c.clock.rate);
  const long long in = std::llround(static_cast<double>(g.in) * scale);
  return {in, in + std::llround(static_cast<double>(g.out - g.in) * scale)};
}

// A 29.97 card with a phone's 26.777 clip and a 120 fps one: every writer
// counts those two on the 29.97 grid and writes no rate of their own, and
// keeps the 50 fps clip at 50 inside the 29.97 timeline.
TEST(TimelineConform, RatesNoEditorHoldsAreCountedOnTheTimelinesGrid) {
  const frame_rate ntsc = {30000, 1001};
  const std::vector<clip_outcome> run = {
      footage("/c/a50.mp4", 50, 2), footage("/c/b.mp4", 30000.0 / 1001, 6),
      footage("/c/phone.mp4", 26.777, 3), footage("/c/slow.mp4", 120, 2)};
  ASSERT_EQ(run[2].clock.rate.den, 1000);  // 26777/1000: no editor's rate
  run_info info;
  info.name = "mixed";
  const timeline_format t = timeline_of(run, info.timeline);
  ASSERT_EQ(t.rate.num, 30000);
  const std::vector<std::string> notes = conformed_notes(run, t);
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].rfind("/c/phone.mp4: conformed from 26.777 fps to the "
                           "timeline's 29.97 fps",
                           0),
            0u)
      << notes[0];
  EXPECT_EQ(notes[1].rfind("/c/slow.mp4: conformed from 120 fps", 0), 0u);

  // FCP 7 XML: the 50 fps clip in its own rate, the others at 30 NTSC, and
  // the conformed clips' in and out on the 29.97 grid.
  const std::string xml = xmeml_text(run, info);
  std::set<std::string> timebases;
  static const std::regex timebase("<timebase>(\\d+)</timebase>");
  for (std::sregex_iterator it(xml.begin(), xml.end(), timebase), end;
       it != end; ++it)
    timebases.insert((*it)[1]);
  EXPECT_EQ(timebases, (std::set<std::string>{"30", "50"}));
  std::vector<std::pair<long long, long long>> ins;
  static const std::regex in_out("<in>(\\d+)</in>\\s*<out>(\\d+)</out>");
  for (std::sregex_iterator it(xml.begin(), xml.end(), in_out), end; it != end;
       ++it)
    ins.push_back({std::stoll((*it)[1]), std::stoll((*it)[2])});
  ASSERT_EQ(ins.size(), 4u);
  for (std::size_t k : {2u, 3u}) {
    SCOPED_TRACE(run[k].path);
    const grid_range want = on_grid(run[k], ntsc);
    EXPECT_EQ(ins[k].first, want.in);
    EXPECT_EQ(ins[k].second, want.out);
  }

  // FCPXML: frame durations of 29.97 and 50 only; OTIO: rates of 29.97 and
  // 50 only, the conformed clips' ranges on the 29.97 grid.
  const std::string fcpxml = fcpxml_text(run, info);
  std::set<std::string> durations;
  static const std::regex frame_duration("frameDuration=\"([^\"]+)\"");
  for (std::sregex_iterator it(fcpxml.begin(), fcpxml.end(), frame_duration),
       end;
       it != end; ++it)
    durations.insert((*it)[1]);
  EXPECT_EQ(durations, (std::set<std::string>{"1001/30000s", "1/50s"}));
  EXPECT_NE(fcpxml.find("<sequence format=\"r1\""), std::string::npos);
  EXPECT_NE(fcpxml.find("<format id=\"r1\" frameDuration=\"1001/30000s\""),
            std::string::npos);

  const std::string otio = otio_text(run, info);
  std::set<std::string> rates;
  static const std::regex rate("\"rate\": ([0-9.]+)");
  for (std::sregex_iterator it(otio.begin(), otio.end(), rate), end; it != end;
       ++it)
    rates.insert((*it)[1]);
  EXPECT_EQ(rates.size(), 2u);
  EXPECT_EQ(rates.count("50.0"), 1u);
  const grid_range phone = on_grid(run[2], ntsc);
  EXPECT_NE(
      otio.find("\"duration\": " +
                rational_time(phone.out - phone.in, value_of(ntsc)) +
                ", \"start_time\": " + rational_time(phone.in, value_of(ntsc))),
      std::string::npos);

  // MLT: the profile is the timeline.
  const mlt_timeline m = mlt_timeline_of(run, t);
  EXPECT_EQ(m.profile.num, 30000);
  EXPECT_EQ(m.profile.den, 1001);
}

}  // namespace
