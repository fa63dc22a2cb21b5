// The review files as their writers' own output: a writer given the ranges
// to mark lays every clip out whole and marks them where its format keeps
// markers, and each review file is its writer given the verdict's ranges.
// The table of formats drives --format, the defaults and the help.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "exports/edl.h"
#include "exports/exports.h"
#include "exports/mlt.h"
#include "exports/otio.h"
#include "exports/review.h"
#include "exports/xmeml.h"
#include "fixtures.h"
#include "outcomes.h"
#include "select/arguments.h"

namespace {

// `frames` decoded frames at a steady 25 per second, the first kept ones
// [keep_from, keep_to), the rest cut as shake.
clip_outcome clip_at_25(const std::string& path, long long frames,
                        long long keep_from, long long keep_to) {
  // Spans are half-open and together cover the clip: 50 frames kept over [5, 20) are rejected over
  // [0, 5) and [20, 50). A clip kept from 0 to its last frame, such as b.mov, has nothing
  // rejected.
  clip_outcome c;
  c.path = path;
  c.measures.fps = 25;
  c.measures.total_frames = frames;
  c.measures.decoded_frames = frames;
  c.measures.width = 320;
  c.measures.height = 180;
  for (long long n = 0; n < frames; ++n)
    c.measures.pts_sec.push_back(static_cast<double>(n) / 25);
  // Called once the rate and timestamps are filled in. A caller that changes the measures
  // afterwards calls it again.
  refresh_clock(c);
  c.verdict.kept = {{keep_from, keep_to}};
  if (keep_from > 0)
    c.verdict.rejected.push_back({{0, keep_from}, cut_reason::head_trim});
  if (keep_to < frames)
    c.verdict.rejected.push_back({{keep_to, frames}, cut_reason::shake});
  c.verdict.positions = frames;
  return c;
}

review_range mark(review_range::kind what, long long in, long long out,
                  std::string_view label, std::string_view colour) {
  // One span fills both range members, so a writer finds the same frames in either. The reason is
  // shake for every mark, so a label such as "Boom in shot" can reach the output only from the
  // range itself.
  return {what, cut_reason::shake, {in, out}, {in, out}, label, colour};
}

// A clip with stereo sound, a failed one and a silent one, each with a
// verdict that marks would not give.
std::vector<clip_outcome> marked_run() {
  // Kept over [5, 20), while the marks on this clip are [10, 17) and [30, 40). A writer that fell
  // back on the verdict would print other numbers.
  clip_outcome a = clip_at_25("/card/a.mp4", 50, 5, 20);
  // The two channels are what the expected output shows as two exploded tracks in xmeml, AA/V in
  // the EDL and projectAudioChannels 2 in MLT.
  a.measures.audio = {true, 2, 48000};
  refresh_clock(a);
  clip_outcome broken;
  broken.path = "/card/broken.mp4";
  broken.error = "Nao foi possivel ler /card/broken.mp4";
  // The failed clip stands between the good ones to show that it takes neither a number nor time:
  // b.mov is still producer1 and event 002, and starts right where a.mp4 ends.
  return {a, broken, clip_at_25("/card/b.mov", 30, 0, 30)};
}

// Ranges of the hook's own, none of them the verdict's: two on a.mp4, one
// on b.mov.
std::vector<review_range> own_marks(const clip_outcome& c) {
  if (c.path == "/card/a.mp4")
    return {
        // The colours are lower case here and upper case in the MLT lines, and the EDL turns them
        // into colour names. The ampersand and angle brackets must come out escaped in the XML
        // formats and untouched in the EDL.
        mark(review_range::kind::cut, 10, 17, "Boom in shot", "#00ff00"),
        mark(review_range::kind::flag, 30, 40, "Flare & <glare>", "#0000ff")};
  if (c.path == "/card/b.mov")
    return {mark(review_range::kind::kept, 3, 30, "Kept", "#2ca02c")};
  return {};
}

// Blank lines are kept as empty strings, while a newline at the very end adds no extra one.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + 1))
    ++n;
  return n;
}

TEST(ReviewMarks, EachWriterLaysTheClipsOutWholeAndWritesTheMarksItIsGiven) {
  run_info run;
  run.name = "marked";
  // Expected times follow from 25 fps and clips of 50 and 30 frames. MLT ends are inclusive: the
  // tractor's out is 79, and the mark [10, 17) runs from 0.400 s to frame 16 at 0.640 s. On b.mov,
  // frame 3 is timeline frame 53, so 2.120 s in MLT and 01:00:02:03 in the EDL, whose record side
  // starts at one hour.
  struct {
    const char* format;
    // Takes the marks as an argument so that the same writer can run twice, once with own_marks
    // and once with a hook that returns nothing.
    std::function<std::string(const review_marks&)> write;
    // Whole lines, in the order they must come.
    std::vector<std::string> lines;
    const char* marker;  // what each marker starts with
  } cases[] = {
      {"xmeml",
       [&](const review_marks& m) { return xmeml_text(marked_run(), run, m); },
       {
           // a.mp4 whole on the picture track, its markers in its clipitem.
           "          <in>0</in>",
           "          <out>50</out>",
           "          <marker><name>Boom in shot</name><comment>cut, 7 "
           "frames</comment><in>10</in><out>17</out></marker>",
           "          <marker><name>Flare &amp; &lt;glare&gt;</name><comment>"
           "flag, 10 frames</comment><in>30</in><out>40</out></marker>",
           "        </clipitem>",
           "          <in>0</in>",
           "          <out>30</out>",
           "          <marker><name>Kept</name><comment>kept, 27 "
           "frames</comment><in>3</in><out>30</out></marker>",
           "      </video>",
           // a.mp4's sound whole, a track per channel, unmarked.
           "      <track currentExplodedTrackIndex=\"0\" "
           "totalExplodedTrackCount=\"2\">",
           "          <in>0</in>",
           "          <out>50</out>",
           "      <track currentExplodedTrackIndex=\"1\" "
           "totalExplodedTrackCount=\"2\">",
       },
       "<marker>"},
      {"mlt",
       [&](const review_marks& m) { return mlt_text(marked_run(), run, m); },
       {
           "    <entry producer=\"producer0\" in=\"0\" out=\"49\"/>",
           "    <entry producer=\"producer1\" in=\"0\" out=\"29\"/>",
           "  <tractor id=\"tractor0\" title=\"marked\" in=\"0\" out=\"79\">",
           "    <property name=\"shotcut\">1</property>",
           "    <properties name=\"shotcut:markers\">",
           "        <property name=\"text\">Boom in shot (cut)</property>",
           "        <property name=\"start\">00:00:00.400</property>",
           "        <property name=\"end\">00:00:00.640</property>",
           "        <property name=\"color\">#00FF00</property>",
           "        <property name=\"text\">Flare &amp; &lt;glare&gt; "
           "(flag)</property>",
           "        <property name=\"start\">00:00:01.200</property>",
           "        <property name=\"end\">00:00:01.560</property>",
           "        <property name=\"color\">#0000FF</property>",
           // b.mov's from the end of a.mp4 on the timeline.
           "        <property name=\"text\">Kept (kept)</property>",
           "        <property name=\"start\">00:00:02.120</property>",
           "        <property name=\"end\">00:00:03.160</property>",
           "        <property name=\"color\">#2CA02C</property>",
           "    </properties>",
           "    <property name=\"shotcut:projectAudioChannels\">2</property>",
       },
       "<property name=\"text\">"},
      {"edl",
       [&](const review_marks& m) {
         // Both good clips run at 25 fps and so share the first list. If there were no list, at()
         // would throw and fail the test.
         return edl_lists(marked_run(), run, m).at(0).text;
       },
       {
           "001  A        AA/V  C        00:00:00:00 00:00:02:00 01:00:00:00 "
           "01:00:02:00",
           "* FROM FILE: /card/a.mp4",
           "* LOC: 01:00:00:10 GREEN   Boom in shot (cut, 7 frames)",
           "* LOC: 01:00:01:05 BLUE    Flare & <glare> (flag, 10 frames)",
           "002  B        V     C        00:00:00:00 00:00:01:05 01:00:02:00 "
           "01:00:03:05",
           "* FROM FILE: /card/b.mov",
           "* LOC: 01:00:02:03 GREEN   Kept (kept, 27 frames)",
       },
       "* LOC:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    const std::string text = c.write(own_marks);
    const std::vector<std::string> got = lines_of(text);
    // The search only moves forward, so the wanted lines must come in this order, though other
    // lines may stand between them.
    auto at = got.begin();
    for (const std::string& want : c.lines) {
      at = std::find(at, got.end(), want);
      // Has to stop the test here, since the increment below may not step past the end.
      ASSERT_TRUE(at != got.end())
          << "missing, or out of order: " << want << "\n"
          << text;
      // Stepping past the match makes a repeated line, such as xmeml's in point of 0, match a
      // later occurrence and not the same one twice.
      ++at;
    }
    // Two marks on a.mp4 and one on b.mov. The ordered search skips over lines it does not expect,
    // so this count is what catches a surplus marker, for instance one repeated on a sound track.
    EXPECT_EQ(count_of(text, c.marker), 3u) << text;

    // Marks of nothing: the clips whole still, no marker.
    const std::string unmarked = c.write(
        [](const clip_outcome&) { return std::vector<review_range>{}; });
    EXPECT_EQ(count_of(unmarked, c.marker), 0u) << unmarked;
    EXPECT_NE(unmarked.find(c.lines[0]), std::string::npos) << unmarked;
  }
}

// What a set's folder holds: each file's name and bytes.
std::vector<std::pair<std::string, std::string>> files_of(
    const std::string& dir) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().filename().string()[0] != '.')
      out.emplace_back(e.path().filename().string(), read_bytes(e.path()));
  // Directory iteration has no fixed order, so sorting is needed before two listings can be
  // compared.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ReviewFiles, EachIsItsWritersOutputMarkedWithTheVerdict) {
  std::vector<clip_outcome> clips = marked_run();
  // Lies inside the kept frames 5 to 20, so the review has a flag to carry as well as kept and cut
  // ranges.
  clips[0].soft_focus = {{8, 12}};
  // A 29.97 clip: the EDL review goes into a list of its own rate.
  clip_outcome ntsc = clip_at_25("/card/c.mov", 40, 4, 36);
  // The helper spaced the timestamps for 25 fps, so the rate and the timestamps must change
  // together: frame 30 moves from 1.2 s to 1.001 s. The clock is then refreshed from both.
  ntsc.measures.fps = 30000.0 / 1001;
  for (long long n = 0; n < 40; ++n)
    ntsc.measures.pts_sec[n] = static_cast<double>(n) * 1001 / 30000;
  refresh_clock(ntsc);
  clips.push_back(ntsc);
  run_info run;
  run.name = "card";
  using files = std::vector<std::pair<std::string, std::string>>;
  // The lambdas hold clips and run by reference and work on a copy of run, so renaming it for the
  // review does not affect the write_exports call under test.
  struct {
    export_format format;
    std::function<files()> review;  // the review files' names and bytes
  } cases[] = {
      {export_format::otio,
       [&] {
         run_info r = run;
         r.name = "card review";
         return files{
             {"card-review.otio", otio_text(clips, r, review_ranges)}};
       }},
      {export_format::xmeml,
       [&] {
         run_info r = run;
         r.name = "card review";
         return files{{"card-review.xml", xmeml_text(clips, r, review_ranges)}};
       }},
      {export_format::mlt,
       [&] {
         run_info r = run;
         r.name = "card review";
         return files{{"card-review.mlt", mlt_text(clips, r, review_ranges)}};
       }},
      {export_format::edl,
       [&] {
         // The EDL lists are given the hyphenated name, where the other three writers get "card
         // review" with a space. The comparison is byte for byte, so the difference matters.
         run_info r = run;
         r.name = "card-review";
         files out;
         for (const edl_list& l : edl_lists(clips, r, review_ranges))
           out.emplace_back("card-review" + l.suffix + ".edl", l.text);
         return out;
       }},
  };
  int with_review = 0;
  // Walks the table and not the cases, so a format added to the table is checked even if nobody
  // adds a case for it.
  for (const format_row& row : all_formats()) {
    SCOPED_TRACE(row.name);
    // Each format gets a folder of its own, so that files_of cannot pick up another format's
    // review.
    const std::string dir = scratch_path("review-" + std::string(row.name));
    const std::vector<export_result> results =
        write_exports(clips, run, dir, {row.format});
    for (const export_result& r : results) EXPECT_EQ(r.error, "") << r.path;
    files review;
    for (const auto& [name, bytes] : files_of(dir))
      if (name.find("-review") != std::string::npos)
        review.emplace_back(name, bytes);
    const auto c =
        std::find_if(std::begin(cases), std::end(cases),
                     [&](const auto& c) { return c.format == row.format; });
    // A format without a case must have no review writer in its row and leave no review file.
    // Giving a format a review therefore fails here until it gets a case above.
    if (c == std::end(cases)) {
      EXPECT_EQ(row.review_files, nullptr);
      EXPECT_TRUE(review.empty());
      continue;
    }
    ++with_review;
    files want = c->review();
    std::sort(want.begin(), want.end());
    EXPECT_EQ(review, want);
    // One list for the two 25 fps clips and one for the 29.97 clip.
    if (row.format == export_format::edl) {
      EXPECT_EQ(review.size(), 2u);
    }
  }
  // The loop would not notice a case whose format had dropped out of the table; this count does.
  EXPECT_EQ(with_review, 4);
}

TEST(FormatTable, DrivesFormatDefaultsAndTheHelp) {
  std::vector<export_format> every, defaults;
  std::string list;
  for (const format_row& row : all_formats()) {
    SCOPED_TRACE(row.name);
    every.push_back(row.format);
    if (row.by_default) defaults.push_back(row.format);
    EXPECT_EQ(parse_formats(row.name), std::vector<export_format>{row.format});
    EXPECT_EQ(format_name(row.format), row.name);
    EXPECT_EQ(format_extension(row.format), row.extension);
    // Joins the names with commas in table order. Parsing the result must give the formats back in
    // that same order.
    list += (list.empty() ? "" : ",") + std::string(row.name);
  }
  EXPECT_EQ(parse_formats(list), every);
  EXPECT_EQ(default_formats(), defaults);
  // With -o and no --format, the parsed options must hold exactly the rows marked by_default.
  EXPECT_EQ(parse_select_arguments({"-o", "out", "clip.mp4"}, "e").opts.formats,
            defaults);

  // The help names every format in the table's order, within its width,
  // and says what -o writes without --format.
  const std::string help = parse_select_arguments({"--help"}, "e").text;
  for (const std::string& line : lines_of(help))
    EXPECT_LE(line.size(), 72u) << line;
  // Joins the help into one line, with each line's indentation replaced by a single space, so that
  // a phrase wrapped over several lines can be found in one search.
  std::string spaced;
  for (const std::string& line : lines_of(help)) {
    const std::size_t text = line.find_first_not_of(' ');
    spaced += (spaced.empty() ? "" : " ") +
              (text == std::string::npos ? "" : line.substr(text));
  }
  std::string names, on;
  for (const format_row& row : all_formats()) {
    names += (names.empty() ? "" : ", ") + std::string(row.name);
    if (row.by_default) on += (on.empty() ? "" : ", ") + std::string(row.name);
  }
  // The help says "all" when every format is a default. Two formats a and b, both defaults, would
  // read "from a, b (default with -o: all)".
  if (defaults.size() == every.size()) on = "all";
  const std::string want = "from " + names + " (default with -o: " + on + ")";
  EXPECT_NE(spaced.find(want), std::string::npos) << spaced;
}

// Whether each format holds a path as its table row says.
TEST(FormatTable, SaysWhichPathsEachFormatHolds) {
  // Only the refusing formats are listed; every other row must accept the path. A newline would
  // split an EDL's line, the lone byte e9 is not valid UTF-8, and the bell is a control character
  // that XML 1.0 does not allow. A hex escape takes in all hex digits that follow, so the dot
  // after e9 is what ends it.
  struct {
    const char* path;
    std::vector<export_format> refused;
  } cases[] = {
      {"/card/plain.mp4", {}},
      {"/card/two\nlines.mp4", {export_format::edl}},
      {"/card/latin1-\xe9.mp4", {export_format::mlt, export_format::kdenlive}},
      {"/card/bell\a.mp4",
       {export_format::edl, export_format::mlt, export_format::kdenlive}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    for (const format_row& row : all_formats()) {
      SCOPED_TRACE(row.name);
      const bool refused = std::find(c.refused.begin(), c.refused.end(),
                                     row.format) != c.refused.end();
      // Checks both directions: a format that refuses too much fails just as one that accepts too
      // much.
      EXPECT_EQ(format_holds_path(row.format, c.path), !refused);
    }
  }
}

}  // namespace
