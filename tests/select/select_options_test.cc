#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fixtures.h"
#include "model/clock.h"
#include "outcomes.h"
#include "select/arguments.h"
#include "select/listing.h"
#include "select/progress.h"
#include "select/walk.h"

namespace {

select_command parse(const std::vector<std::string>& args) {
  return parse_select_arguments(args, "engine-x");
}

}  // namespace

TEST(SelectArguments, ReadsValuesInEveryGnuSpelling) {
  struct {
    std::vector<std::string> args;
    long long level;
    double window;
    std::string store;
    std::string output;
    std::vector<std::string> paths;
  } cases[] = {
      {{"a.mp4"}, 7, 1.5, "", "", {"a.mp4"}},
      {{"--agressividade", "3", "--window-sec=2.5", "a"},
       3,
       2.5,
       "",
       "",
       {"a"}},
      {{"--agr=-4", "--w", "0.5", "a"}, -4, 0.5, "", "", {"a"}},
      // Beyond a long long, the level sticks at its nearest end, which the
      // clamp to 1..10 takes as clipcull does.
      {{"--agressividade", "99999999999999999999", "a"},
       LLONG_MAX,
       1.5,
       "",
       "",
       {"a"}},
      {{"--agressividade=-99999999999999999999", "a"},
       LLONG_MIN,
       1.5,
       "",
       "",
       {"a"}},
      {{"--level", "2", "a"}, 2, 1.5, "", "", {"a"}},
      {{"--lev=10", "a"}, 10, 1.5, "", "", {"a"}},
      // The later of the two names wins, as any option given twice.
      {{"--level=2", "--agressividade", "9", "a"}, 9, 1.5, "", "", {"a"}},
      {{"--store=/s.db", "-o", "out", "a", "b"},
       7,
       1.5,
       "/s.db",
       "out",
       {"a", "b"}},
      {{"-oout", "--output=o2", "a"}, 7, 1.5, "", "o2", {"a"}},
      // After "--" an option's name is a path.
      {{"--", "--json", "-q"}, 7, 1.5, "", "", {"--json", "-q"}},
      {{"-", "--json"}, 7, 1.5, "", "", {"-"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const select_command got = parse(c.args);
    ASSERT_EQ(got.what, select_command::action::run) << got.text;
    EXPECT_EQ(got.opts.agressividade, c.level);
    EXPECT_EQ(got.opts.window_sec, c.window);
    EXPECT_EQ(got.opts.store_path, c.store);
    EXPECT_EQ(got.opts.output_dir, c.output);
    EXPECT_EQ(got.opts.paths, c.paths);
  }
  const select_command flags = parse({"--json", "-q", "--no-store", "x"});
  EXPECT_TRUE(flags.opts.json);
  EXPECT_TRUE(flags.opts.quiet);
  EXPECT_TRUE(flags.opts.no_store);
  // The footage judge by default, its trims in seconds, 0 allowed.
  const select_command defaults = parse({"x"});
  EXPECT_EQ(defaults.opts.judge, select_options::judge_kind::footage);
  const select_command judged =
      parse({"--judge", "clipcull", "--head=1.25", "--tail", "0",
             "--handles=0.05", "--min-keep", "2", "x"});
  ASSERT_EQ(judged.what, select_command::action::run) << judged.text;
  EXPECT_EQ(judged.opts.judge, select_options::judge_kind::clipcull);
  EXPECT_EQ(judged.opts.head_sec, 1.25);
  EXPECT_EQ(judged.opts.tail_sec, 0);
  EXPECT_EQ(judged.opts.handles_sec, 0.05);
  EXPECT_EQ(judged.opts.min_keep_sec, 2);
  EXPECT_EQ(parse({"--judge=footage", "x"}).opts.judge,
            select_options::judge_kind::footage);
}

TEST(SelectArguments, RefusesWithAReasonAndASuggestion) {
  struct {
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {{"--agresividade", "3", "a"},
       "unknown option '--agresividade'; did you mean '--agressividade'?"},
      {{"--windowsec=2", "a"}, "did you mean '--window-sec'?"},
      {{"--jsno", "a"}, "did you mean '--json'?"},
      // The level in other words and languages, and their slips.
      {{"--aggressiveness", "3", "a"}, "did you mean '--level'?"},
      {{"--aggresiveness=3", "a"}, "did you mean '--level'?"},
      {{"--strictness", "3", "a"}, "did you mean '--level'?"},
      {{"--nivel", "3", "a"}, "did you mean '--level'?"},
      {{"--levle", "3", "a"}, "did you mean '--level'?"},
      {{"--level", "high", "a"}, "--level needs a whole number, not 'high'"},
      {{"--frobnicate", "a"}, "unknown option '--frobnicate'\n"},
      {{"--n", "a"}, "ambiguous option '--n'; could be '--no-store', '--name'"},
      {{"-x", "a"}, "unknown option '-x'"},
      {{"--agressividade", "3.5", "a"}, "whole number, not '3.5'"},
      {{"--window-sec", "0", "a"}, "above 0, not '0'"},
      {{"--window-sec", "nan", "a"}, "above 0"},
      {{"--window-sec"}, "'--window-sec' needs a value"},
      {{"--judge", "best", "a"},
       "--judge needs 'footage' or 'clipcull', not 'best'"},
      {{"--head", "-1", "a"}, "--head needs a number of seconds, 0 or more"},
      {{"--min-keep=inf", "a"}, "0 or more, not 'inf'"},
      {{"--handles", "0.1s", "a"}, "not '0.1s'"},
      {{"--json=1", "a"}, "'--json' takes no value"},
      {{"-qx", "a"}, "'-q' takes no value"},
      {{"--store", "s", "--no-store", "a"}, "exclude each other"},
      {{"--store", ":memory:", "a"}, "--store ':memory:' would keep nothing"},
      {{"--format", "csv", "a"}, "--format needs -o DIR"},
      {{"-o", "out", "--name", "a/b", "a"}, "without '/'"},
      {{"-o", "out", "--name", "", "a"}, "--name needs a name, not ''"},
      {{"-o", "out", "--name", "..", "a"},
       "--name needs a file name, not '..'"},
      // Rates no editor's timeline runs at, and what is no rate or size.
      {{"-o", "o", "--timeline", "26.777", "a"},
       "--timeline: 26.777 fps is a rate no editor's timeline runs at; give "
       "one of 23.976, 24, 25, 29.97, 30, 50, 59.94, 60"},
      {{"-o", "o", "--timeline=120", "a"}, "120 fps is a rate no editor's"},
      {{"-o", "o", "--timeline=15", "a"}, "15 fps is a rate no editor's"},
      {{"-o", "o", "--timeline=48", "a"}, "48 fps is a rate no editor's"},
      {{"-o", "o", "--timeline=1920x1080@10", "a"}, "10 fps is a rate"},
      {{"-o", "o", "--timeline=fast", "a"}, "'fast' is no frame rate"},
      {{"-o", "o", "--timeline=30000/0", "a"}, "'30000/0' is no frame rate"},
      {{"-o", "o", "--timeline=1920x@25", "a"}, "'1920x' is no size"},
      {{"-o", "o", "--timeline=8x8", "a"}, "each 16 to 16384 pixels"},
      {{"--timeline=25", "a"}, "--timeline needs -o DIR"},
      {{}, "no clip or folder given"},
      {{"--json"}, "no clip or folder given"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const select_command got = parse(c.args);
    EXPECT_EQ(got.what, select_command::action::refuse);
    EXPECT_NE(got.text.find(c.says), std::string::npos) << got.text;
    EXPECT_TRUE(got.text.starts_with("clipcull-select: ")) << got.text;
    EXPECT_TRUE(got.text.ends_with("--help' for more information.\n"));
  }
}

TEST(SelectArguments, TimelineTakesARateASizeOrBoth) {
  struct {
    const char* text;
    frame_rate rate;  // 0/1: not asked
    int width, height;
  } cases[] = {
      {"29.97", {30000, 1001}, 0, 0},
      {"30000/1001", {30000, 1001}, 0, 0},
      {"60000/2002", {30000, 1001}, 0, 0},
      {"23.976", {24000, 1001}, 0, 0},
      {"23.98", {24000, 1001}, 0, 0},
      {"59.94", {60000, 1001}, 0, 0},
      {"25", {25, 1}, 0, 0},
      {"60", {60, 1}, 0, 0},
      {"1920x1080", {0, 1}, 1920, 1080},
      {"1920x1080@29.97", {30000, 1001}, 1920, 1080},
      {"50@1280x720", {50, 1}, 1280, 720},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const select_command got =
        parse({"-o", "out", std::string("--timeline=") + c.text, "a"});
    ASSERT_EQ(got.what, select_command::action::run) << got.text;
    const timeline_request& t = got.opts.timeline;
    EXPECT_EQ(t.rate.num, c.rate.num);
    EXPECT_EQ(t.rate.den, c.rate.den);
    EXPECT_EQ(t.width, c.width);
    EXPECT_EQ(t.height, c.height);
  }
}

TEST(SelectArguments, HelpAndVersionWinOverEverythingButTheirOwnSlips) {
  const select_command help = parse({"--agressividade=bad", "-h"});
  // A bad value is refused before help is reached: it stops the parse.
  EXPECT_EQ(help.what, select_command::action::refuse);
  const select_command h = parse({"-h"});
  ASSERT_EQ(h.what, select_command::action::help);
  // Every option is in the help, each with its default.
  for (const char* name :
       {"--judge", "--level", "--agressividade", "--head", "--tail",
        "--handles", "--min-keep", "--window-sec", "--store", "--no-store",
        "--output", "--format", "--name", "--json", "--quiet", "--help",
        "--version"})
    EXPECT_NE(h.text.find(name), std::string::npos) << name;
  for (const char* given :
       {"(default: 7)", "(default: footage)", "(default: 1.5; clipcull judge)",
        "0.5; footage judge)", "(default: 1;"})
    EXPECT_NE(h.text.find(given), std::string::npos) << given;
  const select_command v = parse({"--vers"});
  ASSERT_EQ(v.what, select_command::action::version);
  EXPECT_NE(v.text.find("engine engine-x\n"), std::string::npos) << v.text;
}

TEST(EditDistance, CountsSingleEdits) {
  EXPECT_EQ(edit_distance("", ""), 0u);
  EXPECT_EQ(edit_distance("abc", ""), 3u);
  EXPECT_EQ(edit_distance("kitten", "sitting"), 3u);
  EXPECT_EQ(edit_distance("--json", "--jsno"), 2u);
}

TEST(CollectClips, WalksFoldersSortedSkippingHiddenAndOtherFiles) {
  namespace fs = std::filesystem;
  const fs::path root = scratch_path("walk");
  for (const char* dir : {"walk/b", "walk/a/deep", "walk/.cache", "walk/empty"})
    fs::create_directories(scratch_path(dir));
  for (const char* f :
       {"walk/b/2.MP4", "walk/b/1.mov", "walk/a/deep/z.mts", "walk/a/notes.txt",
        "walk/a/.hidden.mp4", "walk/.cache/x.mp4", "walk/c.mkv", "walk/noext"})
    write_scratch_file(f, "");
  fs::create_directory_symlink(root / "b", root / "a" / "link-to-b");
  // A clip's link whose clip is gone, and a link to a clip.
  fs::create_symlink(root / "gone.mp4", root / "b" / "3.mp4");
  fs::create_symlink(root / "c.mkv", root / "b" / "4.mkv");

  const walk_result w = collect_clips(
      {root.string(), (root / "noext").string(), (root / "c.mkv").string(),
       scratch_path("missing.mp4"), (root / "empty").string()});
  const std::string r = root.string();
  const std::vector<std::string> want = {
      r + "/a/deep/z.mts", r + "/b/1.mov", r + "/b/2.MP4", r + "/b/4.mkv",
      r + "/c.mkv",
      // Named explicitly: tried whatever its name, and missing or not.
      r + "/noext", scratch_path("missing.mp4")};
  EXPECT_EQ(w.clips, want);
  EXPECT_EQ(w.problems, std::vector<std::string>{
                            r + "/b/3.mp4: a link to a file that is not there"});
  EXPECT_EQ(w.empty_folders,
            std::vector<std::string>{(root / "empty").string()});
}

TEST(ProgressLine, FitsTheWidthAndSaysOnlyWhatIsKnown) {
  progress_state s;
  s.clip_index = 1;
  s.clip_count = 12;
  s.name = "GX010042-a-rather-long-name.MP4";
  s.decoded = 450;
  s.declared = 1800;
  s.elapsed_sec = 1.5;
  const std::string full = progress_line(s, 200);
  EXPECT_EQ(full,
            "[2/12] GX010042-a-rather-long-name.MP4 [#####...............]  "
            "25% 450/1800 frames  300 fps  0:05 left");
  for (std::size_t width : {60u, 20u, 5u}) {
    const std::string cut = progress_line(s, width);
    EXPECT_LE(cut.size(), width) << cut;
  }
  // The end of the name is kept, where clips differ.
  EXPECT_EQ(progress_line(s, 90).find("[2/12] ...er-long-name.MP4 ["), 0u)
      << progress_line(s, 90);

  // No declared count, or one the decode went past: no percent, no time left.
  for (long long declared : {0ll, -1ll, 100ll}) {
    s.declared = declared;
    const std::string line = progress_line(s, 200);
    EXPECT_EQ(line.find('%'), std::string::npos) << line;
    EXPECT_EQ(line.find("left"), std::string::npos) << line;
    EXPECT_NE(line.find("450 frames  300 fps"), std::string::npos) << line;
  }
}

TEST(PrintableText, EscapesEveryControlAndNothingElse) {
  struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"GX010042.MP4", "GX010042.MP4"},
      {"a\x1b[2Jb", "a\\x1b[2Jb"},  // ESC: clears the screen
      {"a\rb\nc\td", "a\\x0db\\x0ac\\x09d"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"a\x7f", "a\\x7f"},
      {"a\xc2\x9b"
       "2J",
       "a\\xc2\\x9b2J"},  // U+009B, the one-byte CSI
      {"caf\xc3\xa9 \xc2\xa0\xe2\x80\x94", "caf\xc3\xa9 \xc2\xa0\xe2\x80\x94"},
      {"\xc2", "\xc2"},  // a lead byte at the end is no control
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(printable_text(c.text), c.shown);
  }
}

TEST(CardFrames, CountsTheCardByDeclaredFramesAndSizeUntilOpened) {
  card_frames card({1000, 2000, 500, 4000});
  EXPECT_LE(card.total(), 0);  // nothing to tell by yet
  card.opened(0, 100);         // 0.1 frame a byte
  EXPECT_EQ(card.total(), 100 + 200 + 50 + 400);
  card.skip(2);  // found in the store
  EXPECT_EQ(card.total(), 100 + 200 + 400);
  card.decoding(0, 60);
  EXPECT_EQ(card.done(), 60);
  card.decoding(0, 90);  // it ends short of what it declared
  card.finished(0);
  EXPECT_EQ(card.total(), 90 + 180 + 360);
  card.opened(1, 0);  // a header without a count: its frames as they come
  card.decoding(1, 250);
  EXPECT_EQ(card.done(), 340);
  EXPECT_EQ(card.total(), 90 + 250 + std::llround(4000 * 340.0 / 3000));
}

// Frames as editors number them: slots of the nominal grid, the decoded
// frames beside them only where a dropped frame moves them, and the rate as
// people write it.
TEST(Listing, CountsSlotsOfTheNominalGridAndNamesTheRate) {
  // 59.94 a second, frames 10 and 11 dropped: decoded frame 10 is slot 12.
  std::vector<long long> slots;
  for (long long n = 0; n < 62; ++n)
    if (n != 10 && n != 11) slots.push_back(n);
  const clip_outcome c =
      hand_made("/clips/d.mp4", 60000.0 / 1001, 60,
                kept_over({{4, 8}, {20, 40}}, 60, cut_reason::head_trim),
                {.slots = slots});
  const std::string text = clip_text(c);
  EXPECT_NE(text.find("/clips/d.mp4: 59.94 fps, 60 frames"), std::string::npos)
      << text;
  // Before the drop the numbers agree and stand alone.
  EXPECT_NE(text.find("keep frames      4-7 "), std::string::npos) << text;
  EXPECT_NE(text.find("score 0.000\n"), std::string::npos) << text;
  // After it, the slots an editor shows, then the decoded frames.
  EXPECT_NE(text.find("keep frames     22-41 "), std::string::npos) << text;
  EXPECT_NE(text.find(" (decoded 20-39)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("cut  frames     42-61 "), std::string::npos) << text;
  const std::string json = clip_json(c);
  EXPECT_NE(json.find("\"start_frame\": 20, \"end_frame\": 40, "),
            std::string::npos);
  EXPECT_NE(json.find("\"start_slot\": 22, \"end_slot\": 42}"),
            std::string::npos)
      << json;
}

TEST(Listing, FrameTimesAndJsonStayTrueWhereTheContainerSaysNothing) {
  clip_measures m;
  m.fps = 25;
  m.total_frames = 6;  // two declared frames were never decoded
  m.decoded_frames = 4;
  m.pts_sec = {0.5, 0.54, std::nan(""), 0.62};
  m.pairs.resize(3);
  // Seconds from frame 0 (at 0.5 s of the stream); the frame without a
  // time follows the one before by a frame, and the never decoded ones take
  // no time: the clip ends a frame after its last.
  const clip_clock clock = clock_of(m);
  EXPECT_EQ(clock.origin_sec, 0.5);
  struct {
    long long k;
    double want;
  } cases[] = {
      {0, 0},
      {1, 0.54 - 0.5},
      {2, 0.54 - 0.5 + 0.04},
      {3, 0.62 - 0.5},
      {4, 0.62 - 0.5 + 0.04},  // just past the last: the clip's end
      {5, 0.62 - 0.5 + 0.04},
      {-1, 0},
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(time_at(clock, c.k), c.want) << c.k;

  clip_outcome c;
  c.path = "/clips/a \"b\".mp4";
  c.measures = m;
  refresh_clock(c);
  c.verdict.kept = {{1, 3}};
  c.verdict.result.segments = {{0.04, 0.12, 0.75}};
  c.verdict.rejected = {{{0, 1}, cut_reason::head_trim},
                        {{3, 6}, cut_reason::not_decoded}};
  const std::string json = clip_json(c);
  EXPECT_EQ(json.find("NaN"), std::string::npos) << json;
  EXPECT_NE(json.find("\"path\": \"/clips/a \\\"b\\\".mp4\""),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("{\"start_frame\": 1, \"end_frame\": 3, \"start_pts\": "
                      "0.54, \"end_pts\": 0.62, \"start_sec\": 0.04"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\"start_frame\": 3, \"end_frame\": 6, \"start_pts\": "
                      "0.62, \"end_pts\": 0.66, \"start_sec\": 0.12, "
                      "\"end_sec\": 0.16"),
            std::string::npos)
      << json;
  EXPECT_TRUE(json.ends_with("}\n"));
  const std::string text = clip_text(c);
  // Never a range running backwards: the frames never decoded lie at the
  // clip's end.
  EXPECT_NE(text.find("0.120-0.160 s"), std::string::npos) << text;
}
