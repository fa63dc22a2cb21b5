#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "fixtures.h"
#include "measure/measure.h"
#include "model/clip_failure.h"
#include "model/clip_measures.h"
#include "older_blob.h"
#include "output/records.h"
#include "process.h"
#include "select/select.h"
#include "select_process.h"
#include "store/measure_blob.h"

namespace {

// The clip lines of a run with the one field that tells a run from the
// store from a fresh one left out.
std::vector<std::string> clips_without_origin(const std::string& out) {
  std::vector<std::string> clips = lines_of_type(out, "clip");
  for (std::string& c : clips)
    c = std::regex_replace(c, std::regex("\"from_store\": (true|false), "), "");
  return clips;
}

// A steady clip and one that shakes in its middle, both 320x180 at 25 fps:
// the second is cut round the shake, so its segments have inner edges.
const std::vector<std::string>& sample_clips() {
  static const std::vector<std::string> clips = {
      make_clip("select-steady.mp4", {.frames = 40}),
      run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=400x240:rate=25", "-vf",
                  "crop=320:180:'if(between(t,1.2,1.9),40+30*sin(40*t),40)':"
                  "'if(between(t,1.2,1.9),30+25*cos(37*t),30)'",
                  "-frames:v", "90", "-c:v", "libx264", "-pix_fmt", "yuv420p"},
                 "select-shaky.mp4")};
  return clips;
}

std::string store_in(const std::string& name) {
  std::filesystem::create_directories(scratch_path("stores"));
  return scratch_path("stores/" + name);
}

}  // namespace

TEST(SelectCli, ClipcullsJudgeGivesClipcullsSegmentsToTheFrame) {
  const std::vector<std::string>& clips = sample_clips();
  struct setting {
    std::string level;
    std::string window;
  };
  // Every level at the default window, and other windows at a few.
  std::vector<setting> settings;
  for (int level = 1; level <= 10; ++level)
    settings.push_back({std::to_string(level), "1.5"});
  settings.push_back({"3", "1"});
  settings.push_back({"10", "0.5"});
  settings.push_back({"7", "0.7"});
  settings.push_back({"1", "2.5"});
  for (const setting& s : settings) {
    SCOPED_TRACE(std::string("level ") + s.level + ", window " + s.window);
    const process_result want =
        run_clipcull({"--agressividade", s.level, "--window-sec", s.window},
                     clips[0] + "\n" + clips[1] + "\n");
    ASSERT_EQ(want.status, 0) << want.err;
    std::vector<std::string> want_segments;
    for (const std::string& line : lines_of(want.out))
      if (line.starts_with("SEGMENT:")) want_segments.push_back(line);

    const process_result got = run_select(
        {"--no-store", "--json", "--judge", "clipcull", "--agressividade",
         s.level, "--window-sec", s.window, clips[0], clips[1]});
    ASSERT_EQ(got.status, 0) << got.err;
    // None of the footage judge's own reasons.
    for (const char* own : {"whip", "jolt", "soft_clip"}) {
      EXPECT_EQ(want.out.find(own), std::string::npos) << own;
      EXPECT_EQ(got.out.find(own), std::string::npos) << own;
    }
    std::vector<std::string> got_segments;
    const std::regex segment_re("\\{\"start_frame\"[^}]*\\}");
    for (const std::string& clip : lines_of_type(got.out, "clip")) {
      const std::string path = json_field(clip, "path");
      const std::size_t from = clip.find("\"segments\": [");
      const std::string kept =
          clip.substr(from, clip.find("], \"rejected\"") - from);
      for (std::sregex_iterator it(kept.begin(), kept.end(), segment_re), end;
           it != end; ++it) {
        const std::string seg = it->str();
        got_segments.push_back(
            "SEGMENT:{\"file_path\": " + path + ", \"start_sec\": " +
            format_double(
                round_decimal(std::stod(json_field(seg, "start_sec")), 3)) +
            ", \"end_sec\": " +
            format_double(
                round_decimal(std::stod(json_field(seg, "end_sec")), 3)) +
            ", \"score\": " + json_field(seg, "score") + "}");
        // Frames and times agree: the start time is the start frame's.
        EXPECT_NEAR(std::stod(json_field(seg, "start_pts")),
                    std::stoll(json_field(seg, "start_frame")) / 25.0, 1e-9)
            << seg;
      }
    }
    EXPECT_EQ(got_segments, want_segments);
  }
}

namespace {

// 7.5 s of the texture seen through a moving crop at `rate`, a working
// pixel two of the crop's: steady, a 4 px shake at 4 Hz over 2-3.5 s,
// steady, a whip of 60 px over 5-5.4 s, steady (at 25 fps a faster one
// steps beyond the texture's period, where the flow finds another match).
std::string footage_clip(const std::string& rate, const std::string& name) {
  const std::string x =
      "400+if(between(t,2,3.5),8*sin(8*PI*(t-2)),0)"
      "+if(lt(t,5),0,if(lt(t,5.4),60*(1-cos(PI*(t-5)/0.4)),120))";
  return run_ffmpeg(
      {"-loop", "1", "-framerate", rate, "-i", texture_png(), "-vf",
       "crop=640:360:'" + x + "':200,scale=320:180,format=yuv420p", "-t", "7.5",
       "-r", rate, "-c:v", "libx264", "-preset", "ultrafast"},
      name);
}

struct timed_range {
  double start_sec;
  double end_sec;
  std::string reason;  // empty for a kept one
};

// The kept and cut ranges of a clip line, in time order.
std::vector<timed_range> ranges_of(const std::string& clip) {
  std::vector<timed_range> out;
  const std::regex range_re("\\{\"start_frame\"[^}]*\\}");
  for (std::sregex_iterator it(clip.begin(), clip.end(), range_re), end;
       it != end; ++it) {
    const std::string r = it->str();
    if (r.find("\"kind\": \"flag\"") != std::string::npos) continue;
    std::string reason;
    if (r.find("\"reason\"") != std::string::npos) {
      reason = json_field(r, "reason");
      reason = reason.substr(1, reason.size() - 2);
    }
    out.push_back({std::stod(json_field(r, "start_sec")),
                   std::stod(json_field(r, "end_sec")), reason});
  }
  std::sort(out.begin(), out.end(),
            [](const timed_range& a, const timed_range& b) {
              return a.start_sec < b.start_sec;
            });
  return out;
}

std::string reason_at(const std::vector<timed_range>& ranges, double sec) {
  for (const timed_range& r : ranges)
    if (sec >= r.start_sec && sec < r.end_sec)
      return r.reason.empty() ? "kept" : r.reason;
  return "nowhere";
}

}  // namespace

TEST(SelectFootage, TheSameMotionAtThreeRatesIsCutAlike) {
  const std::vector<std::string> rates = {"25", "50", "60000/1001"};
  std::vector<std::string> clips;
  for (std::size_t i = 0; i < rates.size(); ++i)
    clips.push_back(
        footage_clip(rates[i], "footage" + std::to_string(i) + ".mp4"));
  std::vector<std::string> args = {"--no-store", "--json"};
  args.insert(args.end(), clips.begin(), clips.end());
  const process_result got = run_select(args);
  ASSERT_EQ(got.status, 0) << got.err;
  const std::vector<std::string> lines = lines_of_type(got.out, "clip");
  ASSERT_EQ(lines.size(), clips.size());
  std::vector<std::vector<timed_range>> judged;
  for (const std::string& line : lines) judged.push_back(ranges_of(line));
  // The kept stretches: the handles round a cut may take no frame at one
  // rate and one at another, so the cuts' own pieces may differ in count.
  auto kept = [](const std::vector<timed_range>& r) {
    std::vector<timed_range> out;
    for (const timed_range& k : r)
      if (k.reason.empty()) out.push_back(k);
    return out;
  };
  for (std::size_t i = 0; i < judged.size(); ++i) {
    SCOPED_TRACE(rates[i]);
    SCOPED_TRACE(lines[i]);
    const std::vector<timed_range>& r = judged[i];
    // Each fault for its own reason, the steady stretches between kept.
    EXPECT_EQ(reason_at(r, 2.75), "shake");
    EXPECT_EQ(reason_at(r, 5.2), "whip");
    for (double steady : {1.0, 1.7, 4.0, 4.6, 6.0, 6.8})
      EXPECT_EQ(reason_at(r, steady), "kept") << steady;
    // Every edge where the first clip has it, within a frame of 25 fps and
    // 40 ms.
    const std::vector<timed_range> got = kept(r), want = kept(judged[0]);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t k = 0; k < got.size(); ++k) {
      EXPECT_NEAR(got[k].start_sec, want[k].start_sec, 0.08) << k;
      EXPECT_NEAR(got[k].end_sec, want[k].end_sec, 0.08) << k;
    }
  }
}

TEST(SelectFootage, ASubjectOverMostOfTheFrameIsNotCameraMotion) {
  // The still texture behind a test chart over three quarters of the
  // frame that crosses it, waves or darts.
  const std::string chart = run_ffmpeg(
      {"-f", "lavfi", "-i", "testsrc2=size=1200x700", "-frames:v", "1"},
      "chart.png");
  struct {
    const char* name;
    const char* x;
  } subjects[] = {{"crossing", "-120+40*t"},
                  {"waving", "6*sin(2*PI*3*t)"},
                  {"darting",
                   "if(between(t,3,3.3),100*(t-3)/0.3,"
                   "if(gt(t,3.3),100,0))-50"}};
  std::vector<std::string> clips;
  for (const auto& s : subjects)
    clips.push_back(run_ffmpeg(
        {"-loop",
         "1",
         "-framerate",
         "25",
         "-i",
         texture_png(),
         "-loop",
         "1",
         "-framerate",
         "25",
         "-i",
         chart,
         "-filter_complex",
         "[0]crop=640:360:400:200,scale=320:180[bg];[1]scale=280:156[s];"
         "[bg][s]overlay=x='20+(" +
             std::string(s.x) + ")':y=12:eval=frame,format=yuv420p",
         "-t",
         "6",
         "-r",
         "25",
         "-c:v",
         "libx264",
         "-preset",
         "ultrafast"},
        std::string("subject-") + s.name + ".mp4"));
  std::vector<std::string> args = {"--no-store", "--json"};
  args.insert(args.end(), clips.begin(), clips.end());
  const process_result got = run_select(args);
  ASSERT_EQ(got.status, 0) << got.err;
  for (const std::string& line : lines_of_type(got.out, "clip")) {
    SCOPED_TRACE(line);
    for (const timed_range& r : ranges_of(line))
      EXPECT_TRUE(r.reason.empty() || r.reason == "head_trim" ||
                  r.reason == "tail_trim")
          << r.reason << " at " << r.start_sec;
  }
}

TEST(SelectFootage, DarkIsNotSoftAndASoftClipIsSaid) {
  // A test chart with a second of soft focus, the same a stop and a half
  // darker with grain, and one soft from start to end.
  const std::string pull = "boxblur=2:enable='between(t,2,3)'";
  struct {
    const char* name;
    std::string filter;
  } clips[] = {
      {"pull.mp4", pull},
      {"pull-dark.mp4", "lutyuv=y=val*0.35,noise=alls=5:allf=t," + pull},
      {"soft.mp4", "gblur=sigma=2"}};
  std::vector<std::string> paths;
  for (const auto& c : clips)
    paths.push_back(
        run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25", "-vf",
                    c.filter, "-t", "5", "-pix_fmt", "yuv420p"},
                   c.name));
  const std::string out = scratch_path("soft-out");
  std::vector<std::string> args = {"--no-store", "--json", "-o",
                                   out,          "--name", "soft"};
  args.insert(args.end(), paths.begin(), paths.end());
  const process_result got = run_select(args);
  ASSERT_EQ(got.status, 0) << got.err;
  const std::vector<std::string> lines = lines_of_type(got.out, "clip");
  ASSERT_EQ(lines.size(), 3u);
  // The pull alone is flagged, dark or not, and nowhere else.
  const std::regex pull_flag(
      R"re("flags": \[\{"start_frame": \d+, "end_frame": \d+, "start_pts": ([0-9.]+), "end_pts": ([0-9.]+),[^\]]*"reason": "soft_focus"\}\])re");
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(lines[i]);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(lines[i], m, pull_flag));
    EXPECT_NEAR(std::stod(m[1]), 2.0, 0.1);
    EXPECT_NEAR(std::stod(m[2]), 3.0, 0.1);
  }
  EXPECT_NE(lines[2].find("\"reason\": \"soft_clip\""), std::string::npos)
      << lines[2];
  // Said in the listing, the report and the review exports.
  const process_result text = run_select({"--no-store", paths[2]});
  EXPECT_NE(text.out.find(" soft clip\n"), std::string::npos) << text.out;
  EXPECT_NE(read_bytes(out + "/soft.html").find("Soft from start to end"),
            std::string::npos);
  EXPECT_NE(read_bytes(out + "/soft-review.edl").find("Soft from start to end"),
            std::string::npos);
}

TEST(SelectStore, SecondRunDecodesNothingAndAgreesWithAFreshRun) {
  const std::vector<std::string>& clips = sample_clips();
  const std::string store = store_in("second-run.sqlite");
  const process_result first =
      run_select({"--json", "--store", store, clips[0], clips[1]});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(count_field(first.out, "measured"), 2);
  EXPECT_EQ(count_field(first.out, "from_store"), 0);

  const std::vector<std::string> other = {"--json", "--agressividade", "3",
                                          "--window-sec", "0.8"};
  std::vector<std::string> args = other;
  args.insert(args.end(), {"--store", store, clips[0], clips[1]});
  // The loader names every library it loads: the decoder's are not among
  // them when nothing is decoded.
  select_run_options loader_log;
  loader_log.env = {{"LD_DEBUG", "files"}};
  const process_result second = run_select(args, loader_log);
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(count_field(second.out, "measured"), 0);
  EXPECT_EQ(count_field(second.out, "from_store"), 2);
  EXPECT_NE(second.err.find("libsqlite3"), std::string::npos) << second.err;
  EXPECT_EQ(second.err.find("libopencv"), std::string::npos);

  args = other;
  args.insert(args.end(), {"--no-store", clips[0], clips[1]});
  const process_result fresh = run_select(args);
  ASSERT_EQ(fresh.status, 0) << fresh.err;
  EXPECT_EQ(clips_without_origin(second.out), clips_without_origin(fresh.out));
  EXPECT_EQ(json_field(lines_of_type(fresh.out, "summary")[0], "store"),
            "null");
}

TEST(SelectStore, TheReportShowsThePicturesTheMeasureKept) {
  const std::string clip = sample_clips()[1];  // 90 frames at 25 fps
  const std::string store = store_in("pictures.sqlite");
  ASSERT_EQ(run_select({"-q", "--store", store, clip}).status, 0);
  const std::string out = scratch_path("pictures-out");
  struct {
    const char* run;
    std::vector<std::string> args;
  } cases[] = {
      // From the store: the pictures kept with the measures.
      {"from-store", {"--store", store}},
      // Without one: the pictures of the same pass.
      {"no-store", {"--no-store"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.run);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--json", "-q", "-o", out, "--name", c.run,
                             "--format", "html", clip});
    const process_result r = run_select(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count_field(r.out, "from_store"),
              std::string(c.run) == "from-store" ? 1 : 0);
    const std::string html = read_bytes(out + "/" + c.run + ".html");
    const std::regex figure(
        "<figure data-frame=\"([0-9]+)\"[^>]*><img[^>]*src=\"data:image/"
        "jpeg;base64,[A-Za-z0-9+/=]{100,}\"");
    long long figures = 0;
    for (std::sregex_iterator it(html.begin(), html.end(), figure), end;
         it != end; ++it, ++figures)
      // A picture kept by the measure: frame 0 or one a second.
      EXPECT_EQ(std::stoll(it->str(1)) % 25, 0) << it->str();
    EXPECT_GE(figures, 2) << html.substr(0, 2000);
  }
}

TEST(SelectStore, AClipChangedBetweenRunsIsMeasuredAgain) {
  const std::string store = store_in("changed.sqlite");
  const std::string clip = make_clip("select-changing.mp4", {.frames = 20});
  const std::string other_bytes = read_bytes(
      make_clip("select-other.mp4", {.frames = 20, .source = "testsrc"}));
  struct {
    const char* what;
    std::function<void()> change;
  } changes[] = {
      {"touched",
       [&] {
         std::filesystem::last_write_time(
             clip,
             std::filesystem::last_write_time(clip) + std::chrono::seconds(5));
       }},
      {"rewritten",
       [&] { write_scratch_file("select-changing.mp4", other_bytes); }},
  };
  ASSERT_EQ(run_select({"--json", "--store", store, clip}).status, 0);
  for (const auto& c : changes) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(count_field(run_select({"--json", "--store", store, clip}).out,
                          "from_store"),
              1);
    c.change();
    const process_result again = run_select({"--json", "--store", store, clip});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(count_field(again.out, "measured"), 1);
  }
  // The rewritten clip is the other one now, to the segment.
  EXPECT_EQ(
      clips_without_origin(run_select({"--json", "--store", store, clip}).out),
      clips_without_origin(run_select({"--json", "--no-store", clip}).out));
}

// Runs one statement on a store, as an older clipcull-select would have
// left it.
void store_exec(const std::string& store, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(store.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
      << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

TEST(SelectStore, MeasuresKeptBeforeTheStreamsClockAreMeasuredAgain) {
  // Rows of the measures that had no timestamps of the stream: kept under
  // the engine's earlier version, or in the blob's earlier format.
  const std::string store = store_in("clockless.sqlite");
  const std::string clip = make_clip("select-clockless.mp4", {.frames = 20});
  ASSERT_EQ(run_select({"--json", "--store", store, clip}).status, 0);
  const std::string fresh =
      clips_without_origin(run_select({"--json", "--no-store", clip}).out)[0];
  struct {
    const char* what;
    const char* sql;
    const char* note;  // what the run says on standard error
  } rows[] = {
      {"an earlier engine",
       "UPDATE clips SET engine = replace(engine, 'measures 2', "
       "'measures 1')",
       "1 clip was measured by another engine version (measures 1"},
      {"an earlier blob",
       "UPDATE clips SET measures = substr(measures, 1, 4) || x'01' || "
       "substr(measures, 6)",
       "unreadable; measuring it again"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    store_exec(store, r.sql);
    const process_result again = run_select({"--json", "--store", store, clip});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(count_field(again.out, "measured"), 1);
    EXPECT_NE(again.err.find(r.note), std::string::npos) << again.err;
    EXPECT_EQ(clips_without_origin(again.out)[0], fresh);
    // Measured anew, the row holds the clock now.
    const process_result next = run_select({"--json", "--store", store, clip});
    EXPECT_EQ(count_field(next.out, "from_store"), 1);
    EXPECT_EQ(clips_without_origin(next.out)[0], fresh);
  }
}

TEST(SelectStore, MeasuresKeptBeforeTheCameraMotionAreMeasuredAgainAndSaidSo) {
  const std::vector<std::string>& clips = sample_clips();
  const std::string store = store_in("before-camera.sqlite");
  ASSERT_EQ(run_select({"--json", "--store", store, clips[0], clips[1]}).status,
            0);
  const std::vector<std::string> fresh = clips_without_origin(
      run_select({"--json", "--no-store", clips[0], clips[1]}).out);
  // Every row as the blob's earlier format kept it.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(store.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* rows = nullptr;
  ASSERT_EQ(
      sqlite3_prepare_v2(db, "SELECT size, content, measures FROM clips", -1,
                         &rows, nullptr),
      SQLITE_OK);
  struct row {
    sqlite3_int64 size;
    std::string content;
    std::string blob;
  };
  std::vector<row> older;
  while (sqlite3_step(rows) == SQLITE_ROW) {
    const std::optional<clip_measures> m = decode_measures(std::string_view(
        static_cast<const char*>(sqlite3_column_blob(rows, 2)),
        static_cast<std::size_t>(sqlite3_column_bytes(rows, 2))));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->motion.size(), m->pairs.size());
    EXPECT_EQ(m->tone.size(), static_cast<std::size_t>(m->decoded_frames));
    older.push_back(
        {sqlite3_column_int64(rows, 0),
         std::string(static_cast<const char*>(sqlite3_column_blob(rows, 1)),
                     static_cast<std::size_t>(sqlite3_column_bytes(rows, 1))),
         format_2_blob(*m)});
  }
  sqlite3_finalize(rows);
  ASSERT_EQ(older.size(), 2u);
  for (const row& r : older) {
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db,
                                 "UPDATE clips SET format = 2, measures = ?1"
                                 " WHERE size = ?2 AND content = ?3",
                                 -1, &st, nullptr),
              SQLITE_OK);
    sqlite3_bind_blob(st, 1, r.blob.data(), static_cast<int>(r.blob.size()),
                      SQLITE_TRANSIENT);
    sqlite3_bind_int64(st, 2, r.size);
    sqlite3_bind_blob(st, 3, r.content.data(),
                      static_cast<int>(r.content.size()), SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
    sqlite3_finalize(st);
  }
  sqlite3_close(db);

  const std::string said =
      "2 clips were measured again: the stored measures predate camera motion";
  const process_result again =
      run_select({"--json", "--store", store, clips[0], clips[1]});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(count_field(again.out, "measured"), 2);
  EXPECT_EQ(clips_without_origin(again.out), fresh);
  // Said once for the run, not once a clip, and not as damage.
  const std::size_t at = again.err.find(said);
  EXPECT_NE(at, std::string::npos) << again.err;
  EXPECT_EQ(again.err.find(said, at + 1), std::string::npos) << again.err;
  EXPECT_EQ(again.err.find("unreadable"), std::string::npos) << again.err;
  const process_result next =
      run_select({"--json", "--store", store, clips[0], clips[1]});
  EXPECT_EQ(count_field(next.out, "from_store"), 2);
  EXPECT_EQ(next.err.find("measured again"), std::string::npos) << next.err;
}

TEST(SelectStore, ConcurrentRunsShareOneStore) {
  const std::vector<std::string>& clips = sample_clips();
  const std::string store = store_in("shared.sqlite");
  // Both start on a store that does not exist yet, in opposite orders.
  int out[3], err[3];
  pid_t pids[3];
  pids[0] = start_select({"--json", "--store", store, clips[0], clips[1]}, {},
                         &out[0], &err[0]);
  pids[1] = start_select({"--json", "--store", store, clips[1], clips[0]}, {},
                         &out[1], &err[1]);
  pids[2] = start_select({"--json", "--store", store, clips[0]}, {}, &out[2],
                         &err[2]);
  for (int i = 0; i < 3; ++i) {
    const process_result r = finish_select(pids[i], out[i], err[i]);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("measure store"), std::string::npos) << r.err;
  }
  const process_result after =
      run_select({"--json", "--store", store, clips[0], clips[1]});
  EXPECT_EQ(count_field(after.out, "from_store"), 2) << after.err;
}

TEST(SelectStore, TroubleWithTheStoreLeavesTheRunWhole) {
  const std::vector<std::string>& clips = sample_clips();
  const std::string want =
      run_select({"--json", "--no-store", clips[0], clips[1]}).out;

  store_in("");  // the folder
  const std::string garbage =
      write_scratch_file("stores/garbage.sqlite", std::string(10000, '\x77'));
  const std::string plain = write_scratch_file("stores/plain-file", "x");
  // A store that holds the first clip already, for a run whose writes fail
  // as on a full disk.
  const std::string full = store_in("full-disk.sqlite");
  ASSERT_EQ(run_select({"--store", full, clips[0]}).status, 0);

  struct {
    const char* what;
    std::string store;
    long long file_size_limit;
    const char* says;
  } cases[] = {
      {"garbage", garbage, -1, "damaged or not a measure store"},
      {"folder is a file", plain + "/measures.sqlite", -1,
       "folder cannot be made"},
      {"full disk", full, 0, "the disk is full"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    select_run_options o;
    o.file_size_limit = c.file_size_limit;
    const process_result r =
        run_select({"--json", "--store", c.store, clips[0], clips[1]}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("clipcull-select: measure store " + c.store + ": "),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("going on without it"), std::string::npos) << r.err;
    // Told once, however many clips follow.
    const std::string head = "clipcull-select: measure store";
    EXPECT_EQ(r.err.find(head, r.err.find(head) + 1), std::string::npos)
        << r.err;
    EXPECT_EQ(clips_without_origin(r.out), clips_without_origin(want));
  }
  EXPECT_EQ(read_bytes(garbage), std::string(10000, '\x77'));
}

TEST(SelectStore, DefaultStoreFollowsTheCacheFolders) {
  const std::string clip = sample_clips()[0];
  const std::string xdg = scratch_path("xdg-cache");
  const std::string home = scratch_path("home");
  std::filesystem::create_directories(home);
  struct {
    std::map<std::string, std::string> env;
    std::string store;
  } cases[] = {
      {{{"XDG_CACHE_HOME", xdg}, {"HOME", home}},
       xdg + "/clipcull/measures.sqlite"},
      // A relative XDG_CACHE_HOME is not one.
      {{{"XDG_CACHE_HOME", "relative"}, {"HOME", home}},
       home + "/.cache/clipcull/measures.sqlite"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.store);
    select_run_options o;
    o.env = c.env;
    const process_result r = run_select({"--json", clip}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(json_field(lines_of_type(r.out, "summary")[0], "store"),
              "\"" + c.store + "\"");
    EXPECT_TRUE(std::filesystem::exists(c.store));
  }
}

TEST(SelectCli, FailuresNameTheClipAndTheRunGoesOn) {
  const std::string good = sample_clips()[0];
  const std::string text = write_scratch_file("not-a-video.mp4", "hello\n");
  // A kernel interface stats as a regular file; the look-up refuses it
  // before anything reads it.
  const process_result r = run_select(
      {"--json", "--no-store", "/dev/null", good, text, "/proc/self/status"});
  EXPECT_EQ(r.status, 1);
  const std::vector<std::string> errors = lines_of_type(r.out, "error");
  ASSERT_EQ(errors.size(), 3u) << r.out;
  struct {
    std::string path;
    const char* error;
  } want[] = {
      {"/dev/null", "not a regular file: a character device"},
      {text, "not a video, or one that cannot be opened"},
      {"/proc/self/status", "not a regular file: a kernel interface"},
  };
  for (std::size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(want[i].path);
    EXPECT_EQ(json_field(errors[i], "path"), "\"" + want[i].path + "\"");
    EXPECT_EQ(json_field(errors[i], "error"),
              std::string("\"") + want[i].error + "\"");
    EXPECT_NE(r.err.find(want[i].path + ": " + want[i].error),
              std::string::npos)
        << r.err;
  }
  EXPECT_EQ(json_field(errors[1], "engine_message"),
            "\"Nao foi possivel ler " + text + "\"");
  EXPECT_EQ(lines_of_type(r.out, "clip").size(), 1u);
  EXPECT_EQ(count_field(r.out, "failed"), 3);
  EXPECT_EQ(count_field(r.out, "analysed"), 1);
}

TEST(SelectCli, RefusalHelpAndVersion) {
  const process_result refused = run_select({"--agresividade", "3", "x"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(lines_of(refused.err)[0],
            "clipcull-select: unknown option '--agresividade'; did you mean "
            "'--agressividade'?");
  const process_result version = run_select({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_NE(version.out.find("engine " + engine_version() + "\n"),
            std::string::npos)
      << version.out;
  const process_result help = run_select({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(
      help.out.starts_with("usage: clipcull-select [options] PATH...\n"));
}

TEST(SelectCli, ProgressIsABarOnATerminalAndLogLinesElsewhere) {
  const std::string clip = sample_clips()[1];
  const std::string store = store_in("progress.sqlite");
  const std::string name = std::filesystem::path(clip).filename().string();

  select_run_options terminal;
  terminal.stderr_on_terminal = true;
  const process_result bar = run_select({"--store", store, clip}, terminal);
  EXPECT_EQ(bar.status, 0);
  // Drawn in place with the clip's name and frame counts, then cleared.
  EXPECT_NE(bar.err.find("\r\x1b[K[1/1] " + name + " ["), std::string::npos)
      << bar.err;
  EXPECT_NE(bar.err.find("/90 frames"), std::string::npos) << bar.err;
  EXPECT_TRUE(bar.err.ends_with("\r\x1b[K")) << bar.err;

  const process_result log = run_select({"--store", store, clip});
  EXPECT_EQ(log.err, "from store: " + clip + "\n");
  const process_result measured = run_select({"--no-store", clip});
  EXPECT_TRUE(std::regex_match(
      measured.err,
      std::regex("measured " + clip + ": 90 frames in [0-9.]+ s\n")))
      << measured.err;
  const process_result quiet = run_select({"-q", "--no-store", clip});
  EXPECT_EQ(quiet.err, "");
  EXPECT_EQ(quiet.out, measured.out.substr(0, measured.out.rfind("; ")) +
                           quiet.out.substr(quiet.out.rfind("; ")));
}

// A card as a camera leaves it after trouble: a clip whose later pictures
// are damaged (it decodes, and the decoder complains), one cut before its
// index (it does not open), and a name with terminal controls in it.
struct troubled_card {
  std::string steady, damaged, cut, odd_name;
};

const troubled_card& troubled() {
  static const troubled_card card = [] {
    troubled_card c;
    c.steady = sample_clips()[0];
    std::string bytes = read_bytes(
        make_clip("card-whole.mp4", {.frames = 60, .faststart = true}));
    const mp4_box_place data = mp4_box(bytes, "mdat");
    for (std::size_t i = data.offset + data.size / 2;
         i < data.offset + data.size / 2 + 600; ++i)
      bytes[i] ^= 0x5a;
    c.damaged = write_scratch_file("card-damaged.mp4", bytes);
    const std::string whole = read_bytes(c.steady);
    c.cut =
        write_scratch_file("card-cut.mp4", whole.substr(0, whole.size() / 2));
    c.odd_name = write_scratch_file("card-\x1b[2Jodd\rname.mp4", whole);
    return c;
  }();
  return card;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos;
       at = text.find(part, at + 1))
    ++n;
  return n;
}

TEST(SelectCli, TheTerminalHoldsOneBarAndNoDecoderLines) {
  const troubled_card& card = troubled();
  select_run_options terminal;
  terminal.stderr_on_terminal = true;
  const process_result r = run_select(
      {"--no-store", card.steady, card.damaged, card.cut, card.odd_name},
      terminal);
  EXPECT_EQ(r.status, 1);  // the cut clip
  // FFmpeg's own lines ("[h264 @ 0x...] error while decoding MB") never.
  EXPECT_EQ(r.err.find(" @ 0x"), std::string::npos) << r.err;
  // The failure once in the program's words, the decoder's word on one
  // line naming the clip.
  EXPECT_EQ(occurrences(r.err, card.cut + ": not a video"), 1u) << r.err;
  EXPECT_EQ(occurrences(r.err, "moov atom not found"), 1u) << r.err;
  EXPECT_NE(r.err.find(card.cut + ": the decoder said: "), std::string::npos)
      << r.err;
  // The name's controls shown, never obeyed, here and in the listing.
  EXPECT_EQ(r.err.find("\x1b[2J"), std::string::npos);
  EXPECT_NE(r.err.find("] card-\\x1b[2Jodd\\x0dname.mp4 ["), std::string::npos)
      << r.err;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find('\r'), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("card-\\x1b[2Jodd\\x0dname.mp4: "), std::string::npos)
      << r.out;
  // The bar counts the card: each clip's frames add to those before, out
  // of the frames of every clip to decode.
  const std::regex bar("\\[([1-4])/4\\] [^\r]*? ([0-9]+)/([0-9]+) frames");
  long long bars = 0;
  for (std::sregex_iterator it(r.err.begin(), r.err.end(), bar), end; it != end;
       ++it, ++bars) {
    const int clip = std::stoi((*it)[1]);
    const long long done = std::stoll((*it)[2]);
    const long long total = std::stoll((*it)[3]);
    SCOPED_TRACE(it->str());
    EXPECT_GT(total, 40);  // more than the first clip's own
    if (clip >= 2) {
      EXPECT_GE(done, 40);
    }
    if (clip == 4) {
      EXPECT_GT(done, 40);
    }
  }
  EXPECT_GE(bars, 3);

  // Asked for, the decoders' messages come, each under its clip.
  const process_result debug = run_select(
      {"-q", "--debug", "--no-store", card.steady, card.damaged, card.cut});
  EXPECT_NE(debug.err.find("debug: " + card.damaged + ": decoder: h264: "),
            std::string::npos)
      << debug.err;
  EXPECT_NE(debug.err.find("debug: " + card.cut + ": decoder: "),
            std::string::npos)
      << debug.err;
  EXPECT_EQ(debug.err.find("debug: " + card.steady + ": decoder: "),
            std::string::npos)
      << debug.err;
  EXPECT_EQ(debug.err.find(" @ 0x"), std::string::npos) << debug.err;
}

TEST(SelectCli, DebugSaysHowEachMeasuredClipIsDecoded) {
  const std::string direct = sample_clips()[1];
  // PNG frames are outside what the direct reader handles.
  const std::string png =
      run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25",
                  "-frames:v", "6", "-c:v", "png"},
                 "debug-png.mkv");
  const std::string store = store_in("debug.sqlite");
  const process_result r =
      run_select({"-q", "--debug", "--store", store, direct, png});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = lines_of(r.err);
  ASSERT_EQ(lines.size(), 2u) << r.err;
  EXPECT_TRUE(lines[0].starts_with("debug: " + direct +
                                   ": direct: file:/proc/self/fd/"))
      << lines[0];
  EXPECT_TRUE(
      lines[1].starts_with("debug: " + png + ": capture: file:/proc/self/fd/"))
      << lines[1];
  EXPECT_TRUE(lines[1].ends_with(" (codec png)")) << lines[1];
  // Measures from the store were decoded by no one.
  EXPECT_EQ(run_select({"-q", "--debug", "--store", store, direct, png}).err,
            "");
}

TEST(SelectCli, ExportsAreWrittenAndAFailedOneCostsOnlyItsFile) {
  const std::string clip = sample_clips()[1];
  const std::string out = scratch_path("exports-out");
  const process_result r =
      run_select({"--json", "--no-store", "-o", out, "--name", "run",
                  "--format", "csv,otio", clip});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> exports = lines_of_type(r.out, "export");
  ASSERT_EQ(exports.size(), 3u) << r.out;  // the OTIO's review file too
  for (const char* file : {"run.csv", "run.otio", "run-review.otio"}) {
    SCOPED_TRACE(file);
    const std::string path = out + "/" + std::string(file);
    EXPECT_TRUE(std::filesystem::is_regular_file(path));
    EXPECT_NE(r.err.find("wrote " + path + "\n"), std::string::npos) << r.err;
  }
  EXPECT_EQ(json_field(exports[0], "format"), "\"csv\"");
  EXPECT_EQ(json_field(exports[0], "error"), "null");

  // A file that cannot be written: the others are, the clip still listed.
  select_run_options small;
  small.file_size_limit = 2000;  // room for the CSV, not for the OTIO
  const process_result failed =
      run_select({"--json", "--no-store", "-o", out, "--name", "run2",
                  "--format", "csv,otio", clip},
                 small);
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(lines_of_type(failed.out, "clip").size(), 1u);
  const std::vector<std::string> results = lines_of_type(failed.out, "export");
  ASSERT_EQ(results.size(), 3u) << failed.out;
  EXPECT_EQ(json_field(results[0], "error"), "null");
  EXPECT_NE(json_field(results[1], "error"), "null");
  EXPECT_NE(json_field(results[2], "error"), "null");
  EXPECT_NE(failed.err.find("cannot write " + out + "/run2.otio"),
            std::string::npos)
      << failed.err;
  EXPECT_EQ(count_field(failed.out, "failed"), 0);
}

namespace {

// Four seconds at 25 fps, the last two a day later when `gap` is asked for:
// the container's average rate is then 100 frames over 24 hours.
std::string day_clip(const std::string& name, bool gap) {
  std::vector<std::string> args = {
      "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25:d=4", "-bf", "0"};
  if (gap)
    args.insert(args.end(), {"-vf", "setpts='PTS+if(gte(N,50),86400/TB,0)'",
                             "-fps_mode", "passthrough"});
  args.insert(args.end(), {"-c:v", "libx264", "-pix_fmt", "yuv420p"});
  return run_ffmpeg(args, name);
}

// The frames and reasons of a clip's line, in order: its verdict without
// its times.
std::vector<std::string> verdict_of(const std::string& clip) {
  static const std::regex part(
      "\"(start_frame|end_frame|reason)\": (\"[a-z_]+\"|[0-9]+)");
  std::vector<std::string> out;
  for (std::sregex_iterator it(clip.begin(), clip.end(), part), end; it != end;
       ++it)
    out.push_back((*it)[1].str() + " " + (*it)[2].str());
  return out;
}

}  // namespace

// A day between two takes in one file: the windows, trims and margins are
// counted at the clip's nominal rate, not at its average of a frame an
// hour, so it is judged as the same frames without the gap are.
TEST(SelectCli, AClipWithADayInItsTimestampsIsJudgedAtItsNominalRate) {
  const std::string plain = day_clip("day-plain.mp4", false);
  const std::string gap = day_clip("day-gap.mp4", true);
  const process_result r =
      run_select({"--no-store", "--json", "--window-sec", "0.5", plain, gap});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> clips = lines_of_type(r.out, "clip");
  ASSERT_EQ(clips.size(), 2u) << r.out;
  for (const std::string& c : clips)
    EXPECT_EQ(json_field(c, "rate"), "\"25/1\"") << c;
  EXPECT_LT(std::stod(json_field(clips[1], "fps")), 0.01);  // the capture's
  EXPECT_GT(std::stod(json_field(clips[1], "duration_sec")), 86400);
  EXPECT_FALSE(verdict_of(clips[0]).empty());
  EXPECT_EQ(verdict_of(clips[1]), verdict_of(clips[0]));
}

// What an EDL had to change to hold a clip is said and the run succeeds;
// what it left out is said as an error and fails the run, its files
// written all the same.
TEST(SelectCli, WhatAnEdlChangedIsSaidAndWhatItLeftOutFailsTheRun) {
  const struct {
    const char* name;
    std::string clip;
    const char* file;  // the list that says it
    const char* says;
    bool written;
  } cases[] = {
      {"15 fps", make_clip("fifteen.mp4", {.frames = 45, .fps = 15}),
       "fifteen.edl", "conformed from 15 fps to 30 fps", true},
      {"a day long", day_clip("day-long.mp4", true), "long-review.edl",
       "left out a kept span of 24:00:", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = scratch_path("edl-notes");
    const std::string name =
        std::string(c.file).substr(0, std::string(c.file).find_first_of("-."));
    const process_result r =
        run_select({"--no-store", "--json", "--window-sec", "0.5", "-o", out,
                    "--name", name, "--format", "edl", c.clip});
    EXPECT_EQ(r.status, c.written ? 0 : 1) << r.err;
    const std::string file = out + "/" + c.file;
    EXPECT_TRUE(std::filesystem::is_regular_file(file));
    const std::vector<std::string> notes = lines_of_type(r.out, "export_note");
    std::size_t found = 0;
    for (const std::string& n : notes) {
      if (json_field(n, "path") != "\"" + file + "\"") continue;
      ++found;
      EXPECT_EQ(json_field(n, "format"), "\"edl\"");
      EXPECT_EQ(json_field(n, "note").rfind("\"" + c.clip + ": ", 0), 0u) << n;
      EXPECT_NE(n.find(c.says), std::string::npos) << n;
      EXPECT_NE(
          n.find(c.written ? "\"written\": true}" : "\"written\": false}"),
          std::string::npos)
          << n;
    }
    EXPECT_EQ(found, 1u) << r.out;
    const std::string said = file + ": " + c.clip + ": ";
    const std::size_t at = r.err.find(said);
    ASSERT_NE(at, std::string::npos) << r.err;
    EXPECT_EQ(r.err.rfind("clipcull-select: ", at) ==
                  at - std::string("clipcull-select: ").size(),
              !c.written)
        << r.err;
  }
}

TEST(SelectCli, AnOutputFolderThatTakesNoFileIsRefusedBeforeAnyClip) {
  const std::string clip = sample_clips()[0];
  const std::string file = write_scratch_file("folder-is-a-file", "x");
  struct {
    std::string dir;
    std::string says;
  } cases[] = {
      {file, "the output folder " + file + " is not a folder"},
      {file + "/below", "cannot make the output folder " + file + "/below: "},
      // Writable by no one, root included.
      {"/proc/self", "cannot write into the output folder /proc/self: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir);
    const process_result r =
        run_select({"--json", "--no-store", "-o", c.dir, clip});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");  // not one clip was read
    EXPECT_TRUE(r.err.starts_with("clipcull-select: " + c.says)) << r.err;
    EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
  }
  // A folder still to be made is made, and holds nothing but the exports.
  const std::string made = scratch_path("made-early/a/b");
  std::filesystem::remove_all(scratch_path("made-early"));
  const process_result r = run_select(
      {"-q", "--no-store", "-o", made, "--name", "x", "--format", "csv", clip});
  EXPECT_EQ(r.status, 0) << r.err;
  std::set<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(made))
    files.insert(e.path().filename().string());
  EXPECT_EQ(files, (std::set<std::string>{"x.csv", ".x.clipset"}));
}

TEST(SelectCli, AMissingOrUnreadablePathIsRefusedBeforeAnything) {
  namespace fs = std::filesystem;
  const std::string good = sample_clips()[0];
  const std::string dir = scratch_path("inputs");
  fs::remove_all(dir);
  fs::create_directories(dir + "/locked");
  fs::copy_file(good, dir + "/locked/c.mp4");
  fs::copy_file(good, dir + "/sealed.mp4");
  const std::string missing_dir = dir + "/no-such-folder";
  const std::string missing_file = dir + "/typo.mp4";
  const std::string locked = dir + "/locked";
  const std::string sealed = dir + "/sealed.mp4";
  // Root reads anything: the unreadable rows run as a user of their own.
  const int other_uid = 60000 + static_cast<int>(getpid() % 4000);
  if (geteuid() == 0) open_scratch_to_others();
  chmod(locked.c_str(), 0);
  chmod(sealed.c_str(), 0);
  struct {
    const char* what;
    std::vector<std::string> paths;
    bool exports;
    bool other_user;
    std::vector<std::string> says;  // the whole of standard error
  } cases[] = {
      {"a missing folder",
       {missing_dir},
       true,
       false,
       {missing_dir + ": missing: no such file or folder"}},
      {"a missing file among good ones",
       {good, missing_file, sample_clips()[1]},
       true,
       false,
       {missing_file + ": missing: no such file or folder"}},
      {"a missing file and a folder below a file, without -o",
       {good, missing_file, good + "/below"},
       false,
       false,
       {missing_file + ": missing: no such file or folder",
        good + "/below: missing: no such file or folder"}},
      {"a folder and a file that cannot be read",
       {locked, good, sealed},
       true,
       geteuid() == 0,
       {locked + ": cannot be read: permission denied",
        sealed + ": cannot be read: permission denied"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string out = dir + "/out";
    const std::string store = dir + "/store/measures.sqlite";
    std::vector<std::string> args = {"--json", "--store", store};
    if (c.exports) args.insert(args.end(), {"-o", out});
    args.insert(args.end(), c.paths.begin(), c.paths.end());
    select_run_options o;
    if (c.other_user) o.uid = other_uid;
    const process_result r = run_select(args, o);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out, "");  // not one clip was read
    std::vector<std::string> want;
    for (const std::string& s : c.says) want.push_back("clipcull-select: " + s);
    EXPECT_EQ(lines_of(r.err), want);
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(dir + "/store"));
  }
  chmod(locked.c_str(), 0755);
  chmod(sealed.c_str(), 0644);

  // A folder without videos is no mistyped path: said, and the run goes on.
  const std::string empty = dir + "/empty";
  fs::create_directories(empty);
  const process_result r =
      run_select({"--no-store", "-o", dir + "/out", "--name", "x", "--format",
                  "csv", good, empty});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find(empty + ": no video files in this folder"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(fs::is_regular_file(dir + "/out/x.csv"));
}

TEST(SelectCli, DefaultNamesNeverReplaceAnotherRunsExports) {
  const std::string clip = sample_clips()[0];
  const std::string out = scratch_path("default-names");
  std::filesystem::remove_all(out);
  std::filesystem::create_directories(out);
  // An earlier set under every name the next runs could take in the
  // coming seconds, as many as the test's time limit, so that a slow run
  // (a sanitizer's, on a busy machine) also finds one: each run must find
  // a name of its own.
  constexpr int seconds = 300;
  const std::time_t now = std::time(nullptr);
  for (std::time_t t = now; t < now + seconds; ++t) {
    std::tm local{};
    localtime_r(&t, &local);
    char name[40];
    std::strftime(name, sizeof name, "clipcull-%Y%m%d-%H%M%S", &local);
    write_scratch_file("default-names/" + std::string(name) + ".edl", "old");
    write_scratch_file("default-names/" + std::string(name) + "-2.edl", "old");
  }
  std::set<std::string> written;
  for (int run = 0; run < 2; ++run) {
    const process_result r =
        run_select({"--json", "--store", store_in("names.sqlite"), "-o", out,
                    "--format", "csv,edl", clip});
    EXPECT_EQ(r.status, 0) << r.err;
    for (const std::string& e : lines_of_type(r.out, "export"))
      written.insert(json_field(e, "path"));
  }
  // Two runs, three files each (the EDL's review list too), none shared.
  EXPECT_EQ(written.size(), 6u);
  for (const std::string& path : written) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(
        std::regex_search(path, std::regex("_[23](-review)?\\.(csv|edl)\"$")));
  }
  std::size_t old = 0;
  for (const auto& e : std::filesystem::directory_iterator(out)) {
    std::ifstream f(e.path());
    std::string text((std::istreambuf_iterator<char>(f)), {});
    old += text == "old";
  }
  EXPECT_EQ(old, 2u * seconds);  // every earlier file as it was
}

TEST(ExplainEngineFailure, PutsTheEngineMessagesInPlainWords) {
  const clip_failure unreadable(failure_kind::unreadable,
                                "Nao foi possivel ler /a/b.mp4");
  const clip_failure no_frame(failure_kind::no_first_frame,
                              "Primeiro frame invalido");
  const clip_failure too_large(failure_kind::frame_too_large,
                               "Resolucao acima do limite: 16000x16000");
  const std::runtime_error library("OpenCV(4.6.0) error");
  struct {
    const std::exception& engine;
    const char* says;
  } cases[] = {
      {unreadable, "not a video, or one that cannot be opened"},
      {no_frame, "no frames: its first frame cannot be decoded"},
      {too_large, "could not be analysed"},
      {library, "could not be analysed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.engine.what());
    EXPECT_EQ(explain_engine_failure(c.engine), c.says);
  }
}
