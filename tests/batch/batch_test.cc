/*
 * Drives run_batch in memory, with a scripted analysis and a clock moved by hand, and compares the
 * records it writes with expected text. run builds the callbacks around one shared time and one
 * text buffer: the analysis moves the time on, the clock reads it, and the sink gathers the text
 * that is then cut into lines. Tests of the estimate go through eta_after, which names its clips
 * by position and picks one progress record out of the batch. No real time or clip takes part, so
 * the expected numbers can be worked out by hand.
 */
#include "batch/batch.h"

#include <gtest/gtest.h>

#include <map>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

// A scripted analysis: per path, either a result or a failure after the
// clock has moved on by `seconds`.
struct scripted_clip {
  double seconds = 1.0;
  clip_result result;
  const char* failure = nullptr;  // message of a std::runtime_error
  // Wins over `failure` when both are set, since run tests it first.
  bool out_of_memory = false;
};

// What one call of run_batch gave: its return value, its records without their newlines, and how
// often it asked for the time.
struct batch_run {
  int status;
  std::vector<std::string> lines;
  int clock_reads;
};

batch_run run(const std::string& input,
              const std::map<std::string, scripted_clip>& clips) {
  std::string text;
  // The pieces are joined first and cut afterwards, so no test depends on how the sink divides its
  // output into calls.
  json_record_sink out([&](std::string_view line) { text += line; });
  // Starts away from zero, so that an estimate made from a bare reading instead of the difference
  // of two would be far too large.
  double now = 1000.0;
  int reads = 0;
  const analyse_fn analyse = [&](const std::string& path, const params&,
                                 double) {
    // at() throws for a path the script does not name, where operator[] could not be used on a
    // const map.
    const scripted_clip& c = clips.at(path);
    now += c.seconds;
    if (c.out_of_memory) throw std::bad_alloc();
    if (c.failure) throw std::runtime_error(c.failure);
    return c.result;
  };
  const clock_fn clock = [&] {
    ++reads;
    return now;
  };
  const int status = run_batch(get_params(7), 1.5, input, out, analyse, clock);
  batch_run r{status, {}, reads};
  // Each record is expected to end in a newline, which is not kept. A newline inside a message has
  // to arrive escaped, or it would show up here as an extra line.
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t end = text.find('\n', pos);
    r.lines.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return r;
}

// 6.0625 is exact in binary, so three decimals make it a true tie, which goes to the even 6.062.
// The backslashes of the path are doubled in the JSON, and progress records carry just its last
// part. The clip's own closing record is followed by the batch's, whose file is empty.
TEST(Batch, SuccessfulClipWritesSegmentsSummaryAndTwoFullProgressRecords) {
  scripted_clip good;
  good.seconds = 3.0;
  good.result = {
      {{0.92, 4.36, 1.0}, {6.0625, 8.4, 1.0}}, 4.239999999999999, 10.0};
  const batch_run r = run("C:\\clips\\X.MP4\n", {{"C:\\clips\\X.MP4", good}});
  EXPECT_EQ(r.status, 0);
  const std::vector<std::string> want = {
      R"(PROGRESS:{"idx": 0, "total": 1, "pct": 0.0, "file": "X.MP4", "eta_sec": null})",
      R"(SEGMENT:{"file_path": "C:\\clips\\X.MP4", "start_sec": 0.92, "end_sec": 4.36, "score": 1.0})",
      R"(SEGMENT:{"file_path": "C:\\clips\\X.MP4", "start_sec": 6.062, "end_sec": 8.4, "score": 1.0})",
      R"(FILE_DONE:{"file_path": "C:\\clips\\X.MP4", "approved": 2, "rejected_sec": 4.2, "duracao_total": 10.0})",
      R"(PROGRESS:{"idx": 1, "total": 1, "pct": 100.0, "file": "X.MP4", "eta_sec": 0})",
      R"(PROGRESS:{"idx": 1, "total": 1, "pct": 100.0, "file": "", "eta_sec": 0})",
  };
  EXPECT_EQ(r.lines, want);
}

// A failed clip gets no closing progress record: what follows its summary is the next clip's start
// or the end of the batch. The third clip's estimate is 1 because each clip takes the default
// second: 3 s for 3 clips done leaves 1 s for the last.
TEST(Batch, FailedClipsGiveErrorAndZeroSummaryAndTheBatchGoesOn) {
  scripted_clip missing;
  missing.failure = "Nao foi possivel ler a.mp4";
  scripted_clip oom;
  oom.out_of_memory = true;
  scripted_clip multiline;
  multiline.failure = "first line\nsecond line";
  scripted_clip good;
  good.result = {{}, 2.0, 2.0};
  const batch_run r =
      run("a.mp4\nb.mp4\nc.mp4\nd.mp4\n", {{"a.mp4", missing},
                                           {"b.mp4", oom},
                                           {"c.mp4", good},
                                           {"d.mp4", multiline}});
  EXPECT_EQ(r.status, 0);
  const std::vector<std::string> want = {
      R"(PROGRESS:{"idx": 0, "total": 4, "pct": 0.0, "file": "a.mp4", "eta_sec": null})",
      R"(ERROR:{"file_path": "a.mp4", "msg": "Nao foi possivel ler a.mp4", "path_diag": "a.mp4"})",
      R"(FILE_DONE:{"file_path": "a.mp4", "approved": 0, "rejected_sec": 0.0, "duracao_total": 0.0})",
      R"(PROGRESS:{"idx": 1, "total": 4, "pct": 25.0, "file": "b.mp4", "eta_sec": null})",
      R"(ERROR:{"file_path": "b.mp4", "msg": "std::bad_alloc", "path_diag": "b.mp4"})",
      R"(FILE_DONE:{"file_path": "b.mp4", "approved": 0, "rejected_sec": 0.0, "duracao_total": 0.0})",
      R"(PROGRESS:{"idx": 2, "total": 4, "pct": 50.0, "file": "c.mp4", "eta_sec": null})",
      R"(FILE_DONE:{"file_path": "c.mp4", "approved": 0, "rejected_sec": 2.0, "duracao_total": 2.0})",
      R"(PROGRESS:{"idx": 3, "total": 4, "pct": 75.0, "file": "c.mp4", "eta_sec": 1})",
      R"(PROGRESS:{"idx": 3, "total": 4, "pct": 75.0, "file": "d.mp4", "eta_sec": null})",
      R"(ERROR:{"file_path": "d.mp4", "msg": "first line\nsecond line", "path_diag": "d.mp4"})",
      R"(FILE_DONE:{"file_path": "d.mp4", "approved": 0, "rejected_sec": 0.0, "duracao_total": 0.0})",
      R"(PROGRESS:{"idx": 4, "total": 4, "pct": 100.0, "file": "", "eta_sec": 0})",
  };
  EXPECT_EQ(r.lines, want);
  // Once before the first clip, once after the one that succeeded.
  EXPECT_EQ(r.clock_reads, 2);
}

// "c0", "c1", ...: built by appending, which GCC 12's -Wrestrict accepts.
std::string clip_name(std::size_t i) {
  std::string name = "c";
  return name.append(std::to_string(i));
}

scripted_clip took(double seconds) {
  scripted_clip c;
  c.seconds = seconds;
  return c;
}

// The time still passes before the throw, which lets a test see whether a failure's seconds enter
// the estimate.
scripted_clip failed_after(double seconds) {
  scripted_clip c = took(seconds);
  c.failure = "bad clip";
  return c;
}

// The eta_sec of the PROGRESS written after clip `probe`, as text.
std::string eta_after(const std::vector<scripted_clip>& script, int probe) {
  std::map<std::string, scripted_clip> clips;
  std::string input;
  for (std::size_t i = 0; i < script.size(); ++i) {
    clips[clip_name(i)] = script[i];
    input.append(clip_name(i)).append("\n");
  }
  const batch_run r = run(input, clips);
  // Both parts are needed to single out the record. The next clip's start has the same idx but
  // another file, and the probed clip's own start has the same file but a lower idx. The result
  // keeps the closing brace, hence "84}" in the cases; a probed clip that failed has no such
  // record and gives "not found".
  std::string head = "PROGRESS:{\"idx\": ";
  head.append(std::to_string(probe + 1)).append(",");
  std::string file = "\"file\": \"c";
  file.append(std::to_string(probe)).append("\", \"eta_sec\": ");
  for (const std::string& line : r.lines) {
    const std::size_t at = line.find(file);
    if (line.starts_with(head) && at != std::string::npos)
      return line.substr(at + file.size());
  }
  return "not found";
}

TEST(Batch, EstimateCountsFailedClipsAndRoundsTiesToEven) {
  struct {
    const char* name;
    std::vector<scripted_clip> clips;
    int probe;
    const char* want;
  } cases[] = {
      {"first of three done after 42 s",
       {took(42), took(1), took(1)},
       0,
       "84}"},
      {"a failure after 10 s, the next done at 30 s",
       {failed_after(10), took(20), took(1)},
       1,
       "15}"},
      {"2.5 s left", {took(2.5), took(1)}, 0, "2}"},
      {"3.5 s left", {took(3.5), took(1)}, 0, "4}"},
      {"0.5 s left", {took(0.5), took(1)}, 0, "0}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(eta_after(c.clips, c.probe), c.want);
  }
}

// 23 / 80 * 100 comes out just under 28.75 in doubles and prints as 28.7, while 49 / 80 * 100
// comes out just over 61.25 and prints as 61.3. Multiplying first would give both values exactly,
// ties that go to the even 28.8 and 61.2.
TEST(Batch, PercentDividesBeforeMultiplying) {
  std::map<std::string, scripted_clip> clips;
  std::string input;
  for (int i = 0; i < 80; ++i) {
    const std::string path = clip_name(i);
    clips[path] = scripted_clip{};
    input += path + "\n";
  }
  const batch_run r = run(input, clips);
  auto after = [&](int done) {
    const std::string head = "PROGRESS:{\"idx\": " + std::to_string(done) +
                             ", \"total\": 80, \"pct\": ";
    for (const std::string& line : r.lines) {
      // The next clip's start shares this idx but has a null estimate, so it is passed over. Four
      // characters hold a percentage from 10.0 to 99.9.
      if (line.starts_with(head) && line.find("null") == std::string::npos)
        return line.substr(head.size(), 4);
    }
    return std::string();
  };
  EXPECT_EQ(after(23), "28.7");
  EXPECT_EQ(after(49), "61.3");
}

// Lines of white space alone, the no-break space included, name no clip. The batch then ends
// before its clock is first read, and the error has no file_path.
TEST(Batch, EmptyListIsOneErrorAndStatusOne) {
  for (const char* input : {"", "\n\n", "  \t \r\n \xc2\xa0\n"}) {
    SCOPED_TRACE(input);
    const batch_run r = run(input, {});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.lines, std::vector<std::string>{
                           R"(ERROR:{"msg": "Nenhum arquivo recebido."})"});
    EXPECT_EQ(r.clock_reads, 0);
  }
}

// The last path has no newline after it and still counts.
TEST(Batch, DuplicatePathsAreAnalysedTwice) {
  scripted_clip good;
  good.result = {{}, 1.0, 1.0};
  const batch_run r = run("x.mp4\nx.mp4", {{"x.mp4", good}});
  int summaries = 0;
  for (const std::string& line : r.lines)
    summaries += line.starts_with("FILE_DONE");
  EXPECT_EQ(summaries, 2);
}

}  // namespace
