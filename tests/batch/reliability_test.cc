// Whatever lies on a memory card goes into one batch: nothing may stop the
// batch, damage a record or bring the process down, and the process must
// end cleanly, with a reason, when its streams or a signal end it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <opencv2/videoio.hpp>
#include <regex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/utf8.h"
#include "batch/batch.h"
#include "batch/paths.h"
#include "fixtures.h"
#include "measure/analysis.h"
#include "output/record_sink.h"
#include "output/records.h"
#include "process.h"
#include "record_reader.h"

#if defined(__SANITIZE_ADDRESS__)
#define CLIPCULL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CLIPCULL_ASAN 1
#endif
#endif

namespace {

// Integers, doubles in either layout, null and the three bare words of a
// value that is not finite.
bool read_scalar(const std::string& text, std::size_t& i, std::string& out) {
  static const std::regex scalar(
      R"(^(null|NaN|-?Infinity|-?(0|[1-9][0-9]*)(\.[0-9]+)?(e[+-][0-9]{2,3})?))");
  std::smatch m;
  const std::string rest = text.substr(i);
  if (!std::regex_search(rest, m, scalar)) return false;
  out = m.str();
  i += out.size();
  return true;
}

bool is_utf8(const std::string& s) { return decode_utf8(s) == s; }

// PREFIX:{"key": value, ...} on one line, with the keys of that record kind
// in their order; fails with the reason otherwise.
::testing::AssertionResult valid_record(const std::string& line) {
  if (!is_utf8(line))
    return ::testing::AssertionFailure() << "not UTF-8: " << line;
  const std::size_t colon = line.find(':');
  if (colon == std::string::npos)
    return ::testing::AssertionFailure() << "no prefix: " << line;
  const std::string prefix = line.substr(0, colon);
  std::vector<std::string> keys;
  std::size_t i = colon + 1;
  if (line.compare(i, 1, "{") != 0)
    return ::testing::AssertionFailure() << "no object: " << line;
  ++i;
  while (i < line.size() && line[i] != '}') {
    if (!keys.empty()) {
      if (line.compare(i, 2, ", ") != 0)
        return ::testing::AssertionFailure() << "bad separator: " << line;
      i += 2;
    }
    const std::optional<std::string> key = read_record_string(line, i);
    if (!key || line.compare(i, 2, ": ") != 0)
      return ::testing::AssertionFailure() << "bad key: " << line;
    i += 2;
    std::string scalar;
    const bool text = i < line.size() && line[i] == '"';
    if (!(text ? read_record_string(line, i).has_value()
               : read_scalar(line, i, scalar)))
      return ::testing::AssertionFailure() << "bad value: " << line;
    keys.push_back(*key);
  }
  if (i + 1 != line.size())
    return ::testing::AssertionFailure() << "text after the object: " << line;

  using names = std::vector<std::string>;
  const bool known =
      (prefix == "PROGRESS" &&
       keys == names{"idx", "total", "pct", "file", "eta_sec"}) ||
      (prefix == "SEGMENT" &&
       keys == names{"file_path", "start_sec", "end_sec", "score"}) ||
      (prefix == "FILE_DONE" &&
       keys ==
           names{"file_path", "approved", "rejected_sec", "duracao_total"}) ||
      (prefix == "ERROR" && (keys == names{"file_path", "msg", "path_diag"} ||
                             keys == names{"msg"}));
  if (!known)
    return ::testing::AssertionFailure() << "unknown record shape: " << line;
  return ::testing::AssertionSuccess();
}

// What each record of a batch must say, in order, with the time estimates
// (which follow the machine's speed) left open.
std::string progress(long long idx, long long total, const std::string& file,
                     bool after) {
  const double pct = round_decimal(
      static_cast<double>(idx) / static_cast<double>(total) * 100.0, 1);
  return record_line({{"idx", idx},
                      {"total", total},
                      {"pct", pct},
                      {"file", file},
                      {"eta_sec", after ? json_value(0LL) : nullptr}},
                     "PROGRESS");
}

// One clip of a batch and the records it must get.
struct clip_case {
  std::string input_line;  // as the front-end writes it
  std::string path;        // as the records carry it
  std::string nome;        // base name in its progress records
  std::string msg;         // the ERROR message; empty for an analysed clip
  std::vector<std::pair<double, double>> segments;
  double rejected_sec = 0;
  double duracao_total = 0;
};

std::vector<std::string> expected_records(const std::vector<clip_case>& cs) {
  const auto total = static_cast<long long>(cs.size());
  std::vector<std::string> lines;
  for (long long idx = 0; idx < total; ++idx) {
    const clip_case& c = cs[idx];
    lines.push_back(progress(idx, total, c.nome, false));
    if (!c.msg.empty()) {
      lines.push_back(record_line(
          {{"file_path", c.path}, {"msg", c.msg}, {"path_diag", c.path}},
          "ERROR"));
      lines.push_back(record_line({{"file_path", c.path},
                                   {"approved", 0LL},
                                   {"rejected_sec", 0.0},
                                   {"duracao_total", 0.0}},
                                  "FILE_DONE"));
      continue;
    }
    for (const auto& [start, end] : c.segments)
      lines.push_back(record_line({{"file_path", c.path},
                                   {"start_sec", start},
                                   {"end_sec", end},
                                   {"score", 1.0}},
                                  "SEGMENT"));
    lines.push_back(
        record_line({{"file_path", c.path},
                     {"approved", static_cast<long long>(c.segments.size())},
                     {"rejected_sec", round_decimal(c.rejected_sec, 1)},
                     {"duracao_total", round_decimal(c.duracao_total, 1)}},
                    "FILE_DONE"));
    lines.push_back(progress(idx + 1, total, c.nome, true));
  }
  lines.push_back(progress(total, total, "", true));
  for (std::string& l : lines) l.pop_back();  // the line end
  return lines;
}

// A sharp texture held still for 10 s at 25 fps: every window passes, so
// the clip is one segment between the trims.
const std::string& steady_clip() {
  static const std::string path = texture_clip("steady.mp4", "scale=320:180");
  return path;
}

// 2 s at 25 fps in the given pixel format: too short for a segment, so an
// analysed copy gives no SEGMENT and a 2.0 s summary.
std::string short_clip(const std::string& name, const std::string& pix_fmt) {
  return run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25",
                     "-frames:v", "50", "-c:v", "libx264", "-pix_fmt", pix_fmt},
                    name);
}

// Deterministic noise: no container's signature by chance.
std::string noise_bytes(std::size_t n) {
  std::string s;
  std::uint64_t x = 12345;
  for (std::size_t i = 0; i < n; ++i) {
    x = x * 6364136223846793005u + 1442695040888963407u;
    s += static_cast<char>(x >> 56);
  }
  return s;
}

// A clip with its index at the front, cut halfway through that index.
std::string cut_in_header(const std::string& name) {
  const std::string full =
      make_clip("full-" + name, {.frames = 50, .faststart = true});
  const std::string bytes = read_bytes(full);
  const mp4_box_place moov = mp4_box(bytes, "moov");
  return write_scratch_file(name, bytes.substr(0, moov.offset + moov.size / 2));
}

std::string copy_to(const std::string& from, const std::string& name) {
  return write_scratch_file(name, read_bytes(from));
}

// A failure outside the analysis: a clean exit with a non-zero status and
// one line on standard error that names the program.
void expect_failed_exit(const process_result& r, const std::string& about) {
  EXPECT_FALSE(r.hung);
  ASSERT_TRUE(WIFEXITED(r.wait_status))
      << "ended by signal " << WTERMSIG(r.wait_status);
  EXPECT_EQ(r.status, 3);
  EXPECT_TRUE(r.err.starts_with("clipcull: ")) << r.err;
  EXPECT_NE(r.err.find(about), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
}

std::string missing_paths(int n) {
  std::string text;
  for (int i = 0; i < n; ++i)
    text += scratch_path("absent/card " + std::to_string(i) + ".MP4") + "\n";
  return text;
}

TEST(Reliability, WhateverIsOnTheCardLeavesTheBatchAndItsRecordsIntact) {
  const std::string missing = scratch_path("missing.mp4");
  const std::string folder = scratch_path("folder.mp4");
  const std::string fifo = scratch_path("pipe.mp4");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const std::string zero = write_scratch_file("zero.mp4", "");
  const std::string noise = write_scratch_file("noise.mp4", noise_bytes(8192));
  const std::string text =
      write_scratch_file("notes.mp4", "Card 3, day 2: keep takes 4 to 9.\n");
  const std::string png = run_ffmpeg(
      {"-f", "lavfi", "-i", "testsrc2=size=320x180", "-frames:v", "1"},
      "still.png");
  const std::string audio = run_ffmpeg(
      {"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "aac"}, "tone.m4a");
  const std::string cut_mid = cut_clip("cut-mid.mp4", 0.5);
  const std::string cut_head = cut_in_header("cut-head.mp4");
  const std::string plain = short_clip("plain.mp4", "yuv420p");
  const std::string rotated = run_ffmpeg(
      {"-i", plain, "-c", "copy", "-metadata:s:v", "rotate=90"}, "rotated.mp4");
  const std::string ten_bit = short_clip("ten-bit.mp4", "yuv420p10le");
  const std::string full_chroma = short_clip("full-chroma.mp4", "yuv444p");
  const std::string spaced = copy_to(plain, "take one of two.mp4");
  const std::string quoted = copy_to(plain, "say \"cut\".mp4");
  const std::string slashed = copy_to(plain, "card\\take.mp4");
  const std::string accented = copy_to(plain, "cena é ç ã.mp4");
  const std::string bom_named = copy_to(plain, "\xEF\xBB\xBFtake.mp4");
  copy_to(plain, "bad\xFF.mp4");  // never found: the name reads as U+FFFD
  const std::string bad_utf8 = scratch_path("bad\xEF\xBF\xBD.mp4");
  const std::string& steady = steady_clip();

  // The capture's own account of the still: one frame, a negative count.
  cv::VideoCapture still(png, cv::CAP_FFMPEG);
  const double png_fps = still.get(cv::CAP_PROP_FPS);
  const double png_count = std::trunc(still.get(cv::CAP_PROP_FRAME_COUNT));
  still.release();
  ASSERT_GT(png_fps, 0);
  ASSERT_LT(png_count, 0);
  const double png_total = png_count / png_fps;

  // What the front-end writes, what the records carry and show.
  auto unreadable = [](const std::string& line, const std::string& path,
                       const std::string& nome) {
    return clip_case{line, path, nome, "Nao foi possivel ler " + path,
                     {},   0,    0};
  };
  auto failed = [&](const std::string& path) {
    return unreadable(path, path, base_name(path));
  };
  // Analysed without a segment: 50 frames declared at 25 fps.
  auto short_one = [](const std::string& path) {
    return clip_case{path, path, base_name(path), "", {}, 2.0, 2.0};
  };
  // The input starts with a byte-order mark: it stays in the first path,
  // which then names no file.
  const std::string bom_path = "\xEF\xBB\xBF" + plain;
  const std::vector<clip_case> cases = {
      unreadable(bom_path, bom_path, "plain.mp4"),
      failed(zero),
      failed(noise),
      failed(text),
      // One frame, all of it trimmed; the declared count gives the totals.
      {png, png, "still.png", "", {}, png_total, png_total},
      failed(audio),
      failed(folder),
      failed(fifo),
      failed(missing),
      short_one(cut_mid),  // the header still declares 50 frames
      failed(cut_head),
      short_one(rotated),
      short_one(ten_bit),
      short_one(full_chroma),
      short_one(spaced),
      short_one(quoted),
      {slashed, slashed, "take.mp4", "", {}, 2.0, 2.0},
      short_one(accented),
      short_one(bom_named),
      unreadable(scratch_path("bad\xFF.mp4"), bad_utf8, "bad\xEF\xBF\xBD.mp4"),
      {steady, steady, "steady.mp4", "", {{0.92, 8.4}}, 2.52, 10.0},
  };
  std::string input;
  for (const clip_case& c : cases) input += c.input_line + "\n";

  const process_result r = run_clipcull({}, input);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
  ASSERT_TRUE(r.out.ends_with("\n"));
  std::vector<std::string> lines;
  for (const std::string& line : lines_of(r.out)) {
    EXPECT_TRUE(valid_record(line));
    lines.push_back(without_eta(line));
  }
  const std::vector<std::string> want = expected_records(cases);
  ASSERT_EQ(lines.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(lines[i], want[i]);
}

TEST(Reliability, ReaderThatGoesAwayEndsTheProcessWithAReason) {
  // Far more records than a pipe holds, so that some are written after
  // the reader has gone, whenever it goes; the first clip is real, so the
  // reader leaves while the scan's threads run.
  const std::string input = steady_clip() + "\n" + missing_paths(10000);
  struct {
    const char* what;
    process_setup how;
  } cases[] = {
      {"standard output closed",
       {.input = input, .close_after_first_line = true}},
      {"both outputs closed",
       {.input = input, .close_after_first_line = true, .close_err_too = true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const process_result r = run_process(c.how);
    EXPECT_FALSE(r.hung);
    ASSERT_TRUE(WIFEXITED(r.wait_status))
        << "signal " << WTERMSIG(r.wait_status);
    EXPECT_EQ(r.status, 3);
    EXPECT_TRUE(r.out.starts_with("PROGRESS:{\"idx\": 0")) << r.out;
    if (!c.how.close_err_too) {
      EXPECT_EQ(r.err, "clipcull: cannot write standard output: Broken pipe\n");
    }
  }
}

// An event-loop front-end hands over non-blocking pipes and reads when it
// gets round to it: both pipes fill and drain again and again, and every
// record must arrive once, whole and in order.
TEST(Reliability, NonBlockingPipesAndASlowReaderLoseNoRecord) {
  const std::string input = missing_paths(60005);
  const process_result r =
      run_process({.input = input, .nonblocking = true, .read_pause_ms = 20});
  EXPECT_FALSE(r.hung);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // The same batch through the driver in this process, every clip failing
  // as a missing file does.
  std::string want;
  json_record_sink records([&](std::string_view line) { want += line; });
  run_batch(
      get_params(7), 1.5, input, records,
      [](const std::string& path, const params&, double) -> clip_result {
        throw std::runtime_error("Nao foi possivel ler " + path);
      },
      [] { return 0.0; });
  EXPECT_EQ(lines_of(r.out).size(), 60005u * 3 + 1);
  EXPECT_TRUE(r.out == want) << r.out.size() << " bytes of " << want.size();
}

TEST(Reliability, UnwritableOutputOrUnreadableInputEndsTheProcess) {
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  const int folder = ::open(scratch_dir().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  ASSERT_GE(folder, 0);
  struct {
    const char* what;
    std::vector<std::string> args;
    std::string input;
    int in, out;
    const char* about;
  } cases[] = {
      {"records to a full disk",
       {},
       missing_paths(3),
       -1,
       full,
       "standard output"},
      {"the empty-list record to a full disk",
       {},
       "\n",
       -1,
       full,
       "standard output"},
      {"help to a full disk", {"-h"}, "", -1, full, "standard output"},
      {"input that is a directory", {}, "", folder, -1, "standard input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expect_failed_exit(run_process({.args = c.args,
                                    .input = c.input,
                                    .stdin_fd = c.in,
                                    .stdout_fd = c.out}),
                       c.about);
  }
  ::close(full);
  ::close(folder);
}

TEST(Reliability, InterruptOrTerminateDuringAClipEndsItAtOnce) {
  const std::string clip = steady_clip() + "\n";
  struct {
    int sig;
    const char* err;
  } cases[] = {
      {SIGINT, "clipcull: interrupted (SIGINT)\n"},
      {SIGTERM, "clipcull: terminated (SIGTERM)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sig);
    // The signal follows the clip's first record, while its scan runs.
    const process_result r = run_process(
        {.input = clip + clip + clip, .signal_after_first_line = c.sig});
    EXPECT_FALSE(r.hung);
    ASSERT_TRUE(WIFSIGNALED(r.wait_status));
    EXPECT_EQ(WTERMSIG(r.wait_status), c.sig);
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(r.out.starts_with("PROGRESS:{\"idx\": 0")) << r.out;
  }
}

TEST(Reliability, ThirtyThousandPathsRunInFlatMemory) {
  // The same three short clips among 97 or 29,997 missing paths.
  const std::string clip = make_clip("memory.mp4", {.frames = 3}) + "\n";
  auto batch = [&](int paths) {
    std::string input = clip;
    input += missing_paths(paths / 2 - 2) + clip;
    input += missing_paths(paths - paths / 2 - 1) + clip;
    return input;
  };
  const process_result small = run_clipcull({}, batch(100));
  const process_result large = run_clipcull({}, batch(30000));
  for (const process_result* r : {&small, &large}) {
    EXPECT_FALSE(r->hung);
    ASSERT_TRUE(WIFEXITED(r->wait_status));
    // Under the leak checker a leak would end the run with its own status.
    EXPECT_EQ(r->status, 0) << r->err;
    EXPECT_EQ(r->err.find("Sanitizer"), std::string::npos) << r->err;
  }
  // Three records for every path, analysed or missing, and the closing one.
  EXPECT_EQ(lines_of(large.out).size(), 30000u * 3 + 1);
#ifndef CLIPCULL_ASAN  // the sanitizer's allocator decides the resident size
  // The input and its path list are held for the whole batch (about 6 MB
  // here), and the heap keeps up to 16 MB of freed memory for the next
  // pair's measurement, however many paths came before; beyond that,
  // nothing may grow with the number of paths: a kilobyte a path would be
  // 30 MB.
  EXPECT_LT(large.max_rss_kb - small.max_rss_kb, 24 * 1024)
      << small.max_rss_kb << " kB for 100 paths, " << large.max_rss_kb
      << " kB for 30000";
#endif
}

TEST(Reliability, ManyClipBatchOverlapsInFlatMemory) {
  // Each clip is opened while the one before finishes, its decoder's
  // threads beside the other's: at most one clip is ever ahead, and the
  // heaps those threads use stay as few, so 60 clips peak where 20 do.
  const std::string a = make_clip("flat_a.mp4", {.frames = 6});
  const std::string b =
      make_clip("flat_b.mp4", {.frames = 4, .width = 640, .height = 360});
  auto batch = [&](int clips) {
    std::string input;
    for (int i = 0; i < clips; ++i) input += (i % 2 ? b : a) + "\n";
    return input;
  };
  const process_result small = run_clipcull({}, batch(20));
  const process_result large = run_clipcull({}, batch(60));
  for (const process_result* r : {&small, &large}) {
    EXPECT_FALSE(r->hung);
    ASSERT_TRUE(WIFEXITED(r->wait_status));
    EXPECT_EQ(r->status, 0) << r->err;
    EXPECT_EQ(r->out.find("ERROR"), std::string::npos) << r->out;
  }
  // Too short for a segment: two progress records and a summary a clip.
  EXPECT_EQ(lines_of(large.out).size(), 60u * 3 + 1);
#ifndef CLIPCULL_ASAN  // the sanitizer's allocator decides the resident size
  EXPECT_LT(large.max_rss_kb - small.max_rss_kb, 16 * 1024)
      << small.max_rss_kb << " kB for 20 clips, " << large.max_rss_kb
      << " kB for 60";
#endif
}

TEST(Reliability, HeapStaysFlatFromClipToClip) {
#ifdef CLIPCULL_ASAN
  GTEST_SKIP() << "the sanitizer's allocator keeps its own accounts";
#else
  // Made once for the build: the fresh process below runs this body again
  // from its start and leaves at once, with no scratch folder to remove.
  const std::string clip = shared_folder("heap-clip",
                                         [](const std::string& dir) {
                                           const std::string made = make_clip(
                                               "heap.mp4", {.frames = 3});
                                           copy_into(made, dir);
                                           return std::string();
                                         }) +
                           "/heap.mp4";
  // Measured in a process that ran nothing before, as clipcull's is: what
  // earlier tests leave in this one (OpenCV's threads, made for every CPU
  // by a measure on this thread) grows by some 2 kB a clip of its own.
  const auto measure = [&] {
    // Two CPUs, whatever the machine: the same pipeline on every
    // machine, with few enough threads that their caches settle within
    // a few clips.
    cpu_set_t all, two;
    if (::sched_getaffinity(0, sizeof all, &all) != 0) ::_exit(2);
    CPU_ZERO(&two);
    for (int cpu = 0, n = 0; cpu < CPU_SETSIZE && n < 2; ++cpu)
      if (CPU_ISSET(cpu, &all)) {
        CPU_SET(cpu, &two);
        ++n;
      }
    if (::sched_setaffinity(0, sizeof two, &two) != 0) ::_exit(2);
    const params p = get_params(7);
    for (int i = 0; i < 30; ++i) analisar_arquivo(clip, p, 1.5);
    const auto before = static_cast<long long>(::mallinfo2().uordblks);
    for (int i = 0; i < 120; ++i) analisar_arquivo(clip, p, 1.5);
    const auto after = static_cast<long long>(::mallinfo2().uordblks);
    // Threads made afresh for every clip left OpenCV's per-thread data
    // behind, about 1.7 kB a clip here: some 200 kB over these 120
    // clips. A thread the pool makes once more under load costs some
    // 50 kB once, and a machine loaded many times over its CPUs was seen
    // to make two (100 kB): the limit holds three such threads and still
    // catches that growth.
    std::fprintf(stderr, "%lld -> %lld\n", before, after);
    ::_exit(after - before < 160 * 1024 ? 0 : 1);
  };
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(measure(), ::testing::ExitedWithCode(0), "");
#endif
}

}  // namespace
