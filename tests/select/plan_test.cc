/*
 * Checks that a work plan and a shard's state come back from the work folder as they were written,
 * that altered plan text is refused with a fitting message, and that the command line takes
 * cluster options only in certain combinations. The tests that touch the folder start from the
 * plan odd_plan builds, written with write_plan. The refusal test then swaps that file's text for
 * broken variants of itself. The argument test works on argument lists alone, through a table of
 * expected refusals.
 */
#include "select/plan.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "select/arguments.h"

namespace {

// The values are picked to expose a lossy format: fractions that need all their digits, a space in
// the program path and a backslash in the output folder. Tests below repeat some of them as
// literals, so a change here must be carried there.
work_plan odd_plan() {
  work_plan p;
  p.engine = "measures 2, OpenCV 4.6.0";
  p.program = "/opt/clip cull/clipcull-select";
  p.created_sec = 1799127463.3479681;
  p.opts.agressividade = 3;
  p.opts.window_sec = 0.1 + 0.2;  // not a short decimal
  p.opts.cut_soft_focus = true;
  p.opts.output_dir = "/out/a\\b";
  p.opts.formats = {default_formats().front()};
  p.opts.name = "N";
  p.opts.timeline = {{30000, 1001}, 1280, 720};
  p.opts.judge = select_options::judge_kind::clipcull;
  p.opts.head_sec = 0.1 + 0.7;
  p.opts.tail_sec = 2;
  p.opts.handles_sec = 0;
  p.opts.min_keep_sec = 1.0 / 3;
  // Five clips in shards of two make three shards, starting at 0, 2 and 4. The last holds one
  // clip, so its end is 5 and not 6.
  p.shard_size = 2;
  p.checkpoint_sec = 0.25;
  // Names a line-based file must not split or shorten.
  p.clips = {"/c/line\nend", "/c/tab\there", "/c/back\\n", "/c/ünï",
             "/c/clip end"};
  return p;
}

TEST(WorkPlan, ReadsBackEveryClipAndOptionExactly) {
  const std::string work = scratch_path("work");
  const work_plan p = odd_plan();
  write_plan(work, p);
  const work_plan r = read_plan(work);
  EXPECT_EQ(r.clips, p.clips);
  EXPECT_EQ(r.engine, p.engine);
  EXPECT_EQ(r.program, p.program);
  // EXPECT_EQ on doubles compares exactly, so a time written with too few digits fails here.
  EXPECT_EQ(r.created_sec, p.created_sec);
  EXPECT_EQ(r.opts.window_sec, p.opts.window_sec);
  EXPECT_EQ(r.opts.agressividade, 3);
  EXPECT_TRUE(r.opts.cut_soft_focus);
  EXPECT_EQ(r.opts.output_dir, p.opts.output_dir);
  EXPECT_EQ(r.opts.formats, p.opts.formats);
  EXPECT_EQ(r.opts.judge, select_options::judge_kind::clipcull);
  EXPECT_EQ(r.opts.head_sec, p.opts.head_sec);
  EXPECT_EQ(r.opts.tail_sec, 2);
  EXPECT_EQ(r.opts.handles_sec, 0);
  EXPECT_EQ(r.opts.min_keep_sec, p.opts.min_keep_sec);
  EXPECT_EQ(r.opts.timeline.rate.num, 30000);
  EXPECT_EQ(r.opts.timeline.rate.den, 1001);
  EXPECT_EQ(r.opts.timeline.width, 1280);
  EXPECT_EQ(r.opts.timeline.height, 720);
  EXPECT_EQ(r.checkpoint_sec, 0.25);
  EXPECT_EQ(r.shard_count(), 3);
  EXPECT_EQ(r.shard_begin(2), 4);
  EXPECT_EQ(r.shard_end(2), 5);
}

TEST(WorkPlan, RefusesWhatItCannotTrust) {
  const std::string work = scratch_path("work");
  write_plan(work, odd_plan());
  std::ifstream in(plan_path(work));
  // The rows below edit this text by searching for whole line starts such as "level 3". If the
  // plan's wording or odd_plan's level changes, find returns npos and replace throws
  // std::out_of_range while the table is built, before a row runs.
  const std::string whole((std::istreambuf_iterator<char>(in)), {});
  struct {
    const char* name;
    std::string text;  // empty: no plan at all
    const char* says;
  } rows[] = {
      {"none", "", "holds no plan"},
      {"a later format", "clipcull-plan 2\n", "another version of its format"},
      {"cut short", whole.substr(0, whole.size() - 8), "is damaged"},
      {"another program's", "hello\n", "no plan this clipcull-select"},
      {"a bad number",
       std::string(whole).replace(whole.find("\nlevel 3"), 8, "\nlevel x"),
       "its level line holds no number"},
      {"another judge",
       std::string(whole).replace(whole.find("\njudge clipcull"), 15,
                                  "\njudge strict"),
       "its judge"},
      {"a bad timeline",
       std::string(whole).replace(whole.find("\ntimeline-rate"), 14,
                                  "\ntimeline-rate x"),
       "timeline rate"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Without this the "none" row would read the valid plan written above.
    std::filesystem::remove(plan_path(work));
    // The temporary stream closes at the end of the statement, so the text is on disk before
    // read_plan opens the file.
    if (!row.text.empty()) std::ofstream(plan_path(work)) << row.text;
    try {
      read_plan(work);
      // Reached only when read_plan returns. The failure is not fatal, so the remaining rows still
      // run.
      ADD_FAILURE() << "read";
    } catch (const plan_error& e) {
      EXPECT_NE(std::string(e.what()).find(row.says), std::string::npos)
          << e.what();
    }
  }
}

TEST(ShardState, ReadsBackItsFailedClipsMessagesAndAll) {
  const std::string work = scratch_path("work");
  write_plan(work, odd_plan());
  shard_state s;
  s.shard = 1;
  s.engine = "e";
  s.attempt = 2;
  s.node = "n2";
  s.resumed = 1;
  s.started_sec = 1.5;
  s.measured = {2};
  // The first message holds a tab, a newline and a backslash, which a line-based file has to
  // escape; the second is empty.
  s.failed = {{3, "not a video", "said:\tline\nnext \\ end"}, {4, "gone", ""}};
  write_shard_state(work, s);
  shard_state r;
  ASSERT_TRUE(read_shard_state(work, 1, &r));
  EXPECT_EQ(r.attempt, 2);
  EXPECT_EQ(r.node, "n2");
  EXPECT_EQ(r.measured, s.measured);
  // Fatal on a wrong count, because the next lines index both entries.
  ASSERT_EQ(r.failed.size(), 2u);
  EXPECT_EQ(r.failed[0].engine_message, s.failed[0].engine_message);
  EXPECT_EQ(r.failed[1].error, "gone");
  EXPECT_FALSE(read_shard_state(work, 0, &r)) << "shard 0 published nothing";
}

TEST(ClusterArguments, EachStepTakesOnlyItsOwnOptions) {
  struct {
    std::vector<std::string> args;
    const char* refusal;  // empty: taken
  } rows[] = {
      {{"d", "--cluster", "slurm", "--work", "w", "-o", "o"}, ""},
      {{"d", "--cluster", "pbs", "--work", "w", "-o", "o"}, "knows 'slurm'"},
      {{"d", "--cluster", "slurm", "-o", "o"}, "needs --work W"},
      {{"d", "--cluster", "slurm", "--work", "w"}, "needs -o DIR"},
      {{"d", "--cluster", "slurm", "--work", "w", "-o", "o", "--no-store"},
       "stores of its own"},
      {{"d", "--work", "w"}, "--work needs --cluster"},
      {{"--task", "w"}, "--task needs --shard I"},
      {{"--task", "w", "--shard", "-1"}, "a whole number from 0"},
      {{"--task", "w", "--shard", "0"}, ""},
      {{"--gather", "w", "d"}, "take no PATH"},
      {{"--gather", "w", "-o", "o"}, "from the plan"},
      {{"--status", "w", "--gather", "w"}, "exclude each other"},
      {{"--status", "w", "--wait"}, ""},
      {{"d", "--wait"}, "--wait needs --status W"},
      {{"d", "--shard-size", "3"}, "need --cluster"},
      // Leading parts that named an option before still name it.
      {{"--w", "0.5", "d"}, ""},
      {{"--s", "x.sqlite", "d"}, ""},
  };
  for (const auto& row : rows) {
    // Reads two arguments, so a new row needs at least two.
    SCOPED_TRACE(row.args[0] + " " + row.args[1]);
    const select_command c = parse_select_arguments(row.args, "");
    if (std::string(row.refusal).empty()) {
      // Accepted --task, --gather and --status rows give run as well, so this shows acceptance,
      // not which step was chosen.
      EXPECT_EQ(c.what, select_command::action::run) << c.text;
    } else {
      EXPECT_EQ(c.what, select_command::action::refuse);
      EXPECT_NE(c.text.find(row.refusal), std::string::npos) << c.text;
    }
  }
}

}  // namespace
