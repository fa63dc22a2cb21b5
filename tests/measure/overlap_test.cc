// Clips opened ahead of their turn: the records and measures are those of
// clips opened one after the other, and each clip's failures and hooks
// come at its own turn.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "measure/analysis.h"
#include "read/clip_log.h"
#include "read/frame_source.h"
#include "measure/measure.h"
#include "model/clip_measures.h"
#include "batch/batch.h"
#include "fixtures.h"
#include "same.h"
#include "output/record_sink.h"

namespace {

int usable_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

// One batch through the real analysis, with or without the driver naming
// each next clip. `events` gets each record as "record" and each clip's
// decode-path log line as "open", in the order they happened.
struct batch_output {
  std::string records;
  std::vector<std::string> events;
};

batch_output run_real_batch(const std::string& input, bool overlap) {
  batch_output r;
  std::mutex mu;
  set_decode_path_log([&](const std::string&) {
    std::lock_guard<std::mutex> lock(mu);
    r.events.push_back("open");
  });
  json_record_sink out([&](std::string_view line) {
    std::lock_guard<std::mutex> lock(mu);
    r.records += line;
    if (line.find("FILE_DONE") != std::string_view::npos)
      r.events.push_back("done");
  });
  // A clock that never moves: the estimates are equal in both runs.
  run_batch(get_params(5), 1.0, input, out, analisar_arquivo, [] { return 7.0; },
            overlap ? expect_fn(expect_next_clip) : expect_fn());
  set_decode_path_log({});
  return r;
}

const std::string& mixed_batch() {
  static const std::string input = [] {
    const std::string a = make_clip("overlap_a.mp4", {.frames = 12});
    const std::string b =
        make_clip("overlap_b.mp4", {.frames = 10, .source = "mandelbrot"});
    const std::string odd =
        make_clip("overlap_odd.mp4", {.frames = 8, .width = 202, .height = 114});
    const std::string fifo = scratch_path("overlap_fifo.mp4");
    ::mkfifo(fifo.c_str(), 0600);
    const std::string junk =
        write_scratch_file("overlap_junk.mp4", std::string(4096, 'x'));
    const std::string cut = cut_clip("overlap_cut.mp4", 0.5);
    const std::string missing = scratch_path("overlap_missing.mp4");
    // A good clip before and after every kind of failure, the same clip
    // twice in a row, and a failure last.
    const std::vector<std::string> paths = {a,    b,   fifo, a,   missing, odd,
                                            junk, cut, a,    a,   b,       fifo};
    std::string text;
    for (const std::string& p : paths) text += p + "\n";
    return text;
  }();
  return input;
}

TEST(BatchOverlap, RecordsAreThoseOfClipsOpenedOneAfterTheOther) {
  const batch_output plain = run_real_batch(mixed_batch(), false);
  const batch_output overlapped = run_real_batch(mixed_batch(), true);
  EXPECT_EQ(overlapped.records, plain.records);
  // Every clip failed or finished: a failure found ahead of its turn was
  // reported at that turn, not lost and not given to the clip before.
  EXPECT_NE(plain.records.find("Nao foi possivel ler "), std::string::npos);
  EXPECT_EQ(plain.events.size(), overlapped.events.size());
}

TEST(BatchOverlap, NextClipOpensBeforeTheRecordsOfTheOneBefore) {
  if (usable_cpus() < 2) GTEST_SKIP() << "one CPU measures serially";
  const std::string a = make_clip("overlap_a.mp4", {.frames = 12});
  const std::string b =
      make_clip("overlap_b.mp4", {.frames = 10, .source = "mandelbrot"});
  const std::string input = a + "\n" + b + "\n" + a + "\n";
  const std::vector<std::string> one_by_one = {"open", "done", "open",
                                               "done", "open", "done"};
  const std::vector<std::string> ahead = {"open", "open", "done",
                                          "open", "done", "done"};
  EXPECT_EQ(run_real_batch(input, false).events, one_by_one);
  EXPECT_EQ(run_real_batch(input, true).events, ahead);
}

// What the hooks of one measure saw, in order.
struct hook_calls {
  std::vector<std::string> calls;
  measure_hooks hooks() {
    measure_hooks h;
    h.on_open = [this](const clip_measures& m) {
      calls.push_back("open " + std::to_string(m.total_frames));
    };
    h.on_progress = [this](long long decoded, long long declared) {
      calls.push_back(std::to_string(decoded) + "/" + std::to_string(declared));
    };
    return h;
  }
};

TEST(BatchOverlap, ClipOpenedAheadMeasuresAndHooksAsIfOpenedAtItsTurn) {
  const std::string a = make_clip("overlap_a.mp4", {.frames = 12});
  // Long enough for several progress reports.
  const std::string c = make_clip("overlap_c.mp4", {.frames = 40});
  hook_calls plain_hooks;
  const clip_measures plain = measure_clip(c, plain_hooks.hooks());

  hook_calls a_hooks;
  expect_next_clip(c);
  measure_clip(a, a_hooks.hooks());
  const std::vector<std::string> a_alone = a_hooks.calls;
  hook_calls ahead_hooks;
  const clip_measures ahead = measure_clip(c, ahead_hooks.hooks());
  EXPECT_EQ(a_hooks.calls, a_alone);  // nothing of c reached a's hooks
  EXPECT_EQ(ahead_hooks.calls, plain_hooks.calls);
  expect_same_measures(ahead, plain);

  // A clip opened ahead that is not measured next is let go; both clips
  // still measure as they should.
  expect_next_clip(c);
  measure_clip(a);
  expect_same_measures(measure_clip(a), measure_clip(a));
  expect_same_measures(measure_clip(c), plain);
}

TEST(BatchOverlap, FailureFoundAheadComesAtItsTurnAfterOnOpen) {
  // Declares 50 frames, and the frames do not decode from the first one:
  // on_open runs, then the clip fails with its own message.
  const std::string a = make_clip("overlap_a.mp4", {.frames = 12});
  const std::string cut = cut_clip("overlap_cut0.mp4", 0.0);
  auto failure_of = [&](bool ahead) {
    if (ahead) {
      expect_next_clip(cut);
      measure_clip(a);
    }
    hook_calls h;
    std::string what = "no failure";
    try {
      measure_clip(cut, h.hooks());
    } catch (const std::exception& e) {
      what = e.what();
    }
    return what + " after " + std::to_string(h.calls.size()) + " hook calls";
  };
  const std::string plain = failure_of(false);
  EXPECT_NE(plain.find("Primeiro frame invalido"), std::string::npos) << plain;
  EXPECT_EQ(failure_of(true), plain);
}

// Descriptors of this process open on the file at `path`.
int descriptors_on(const std::string& path) {
  struct stat want;
  if (::stat(path.c_str(), &want) != 0) return -1;
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    struct stat st;
    if (::stat(e.path().c_str(), &st) == 0 && st.st_dev == want.st_dev &&
        st.st_ino == want.st_ino)
      ++n;
  }
  return n;
}

// The clip opened ahead may open while the clip before still lets go of
// its direct reader (the reader's contexts file their messages under their
// own clip, so their threads' joining overlaps the next open), but by the
// end of its turn the clip before holds no decoder, only the descriptor it
// was checked through.
TEST(BatchOverlap, ClipBeforeHoldsNoDecoderOnceItsTurnEnds) {
  if (usable_cpus() < 2) GTEST_SKIP() << "one CPU measures serially";
  const std::string a = make_clip("overlap_a.mp4", {.frames = 12});
  const std::string b =
      make_clip("overlap_b.mp4", {.frames = 10, .source = "mandelbrot"});
  // a's files as each clip's reader starts: a's own turn, then b's open
  // ahead of its turn.
  std::mutex mu;
  std::vector<int> a_files;
  set_decode_path_log([&](const std::string& line) {
    if (line.rfind("direct: ", 0) != 0) return;
    const int n = descriptors_on(a);
    std::lock_guard<std::mutex> lock(mu);
    a_files.push_back(n);
  });
  expect_next_clip(b);
  measure_clip(a);
  const int a_after_its_turn = descriptors_on(a);
  set_decode_path_log({});
  measure_clip(b);  // b's turn, which takes what was opened ahead
  ASSERT_EQ(a_files.size(), 2u);
  EXPECT_GE(a_files[0], 2);  // the held file and its reader's
  EXPECT_LE(a_after_its_turn, 1);  // the held file at most
}

// A damaged clip measured with the next, damaged too, opened ahead of its
// turn while its last pairs are measured: each clip's log holds its own
// decoder's messages only, whatever the next clip's decoder threads say
// after its open.
TEST(BatchOverlap, EachClipsLogHoldsItsOwnDecodersMessages) {
  const std::string mpeg4 = damaged_clip("overlap_damaged_mpeg4.mp4", "mpeg4");
  const std::string h264 = damaged_clip("overlap_damaged_h264.mp4", "libx264");
  keep_decoder_messages();
  auto log_of = [](const std::string& path) {
    decode_log log;
    measure_hooks h;
    h.on_decode_log = [&log](const decode_log& l) { log = l; };
    measure_clip(path, h);
    return log;
  };
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    expect_next_clip(h264);
    const decode_log first = log_of(mpeg4);
    expect_next_clip(mpeg4);
    const decode_log second = log_of(h264);
    const decode_log third = log_of(mpeg4);
    for (const auto& [log, codec] :
         {std::pair{&first, "mpeg4"}, {&second, "h264"}, {&third, "mpeg4"}}) {
      SCOPED_TRACE(codec);
      EXPECT_FALSE(log->messages.empty());
      for (const std::string& m : log->messages)
        EXPECT_EQ(m.rfind(std::string(codec) + ": ", 0), 0u) << m;
    }
  }
}

}  // namespace
