#include "read/direct_decode.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "read/bgr_convert.h"
#include "read/capture.h"
#include "read/clip_log.h"
#include "read/decoder_threads.h"
#include "read/frame_source.h"
#include "measure/measure.h"
#include "read/opened_clip.h"
#include "measure/pair_measure.h"
#include "read/probe.h"
#include "read/stream_times.h"
#include "read/timecode_tag.h"
#include "fixtures.h"
#include "model/clip_measures.h"
#include "same.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/error.h>
}

namespace {

// What the capture is opened with.
std::string open_name(const std::string& path) { return "file:" + path; }
clip_open plain_open(const std::string& path) {
  return {open_name(path), {{"protocol_whitelist", "file"}}};
}

bool same_bytes(const cv::Mat& a, const cv::Mat& b) {
  if (a.size() != b.size() || a.type() != b.type()) return false;
  for (int y = 0; y < a.rows; ++y)
    if (std::memcmp(a.ptr(y), b.ptr(y), a.cols * a.elemSize()) != 0)
      return false;
  return true;
}

struct both_ways {
  long long frames = 0;         // frames the capture reads
  long long direct_frames = 0;  // of them, read while the reader was in use
  std::string log;              // the decode path log of the clip
};

// Reads `path` with the capture and with a frame source side by side, and
// expects every frame of the source to be the capture's, byte for byte, up
// to the same end, with the capture's timestamp where it has none of its
// own.
both_ways compare_both_ways(const std::string& path) {
  video_capture want_cap;
  open_capture(path, want_cap);
  both_ways r;
  set_decode_path_log([&](const std::string& line) { r.log += line; });
  video_capture cap;
  open_capture(path, cap);
  frame_source source(cap, plain_open(path),
                      [&](video_capture& c) { open_capture(path, c); });
  bgr_converter convert;
  source_frame f;
  cv::Mat want;
  for (;;) {
    const bool more = want_cap.read(want);
    const bool got = source.read(f);
    EXPECT_EQ(got, more) << "at frame " << r.frames;
    if (!got || !more) break;
    EXPECT_TRUE(same_bytes(bgr_of(f, convert), want)) << "frame " << r.frames;
    // The capture's time is the measure's only for a frame without one of
    // its own; the reader's threads, fewer than the capture's, move the
    // others'.
    if (!std::isfinite(f.pts_sec)) {
      EXPECT_EQ(f.pos_msec, want_cap.get(cv::CAP_PROP_POS_MSEC))
          << "frame " << r.frames;
    }
    if (source.direct()) ++r.direct_frames;
    ++r.frames;
  }
  set_decode_path_log({});
  return r;
}

std::vector<std::string> lavfi(const std::string& size, int frames,
                               int rate = 25) {
  return {
      "-f",        "lavfi",
      "-i",        "testsrc2=size=" + size + ":rate=" + std::to_string(rate),
      "-frames:v", std::to_string(frames)};
}

std::vector<std::string> with(std::vector<std::string> a,
                              const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A clip whose first frame cannot be decoded as it was written: bytes in
// the middle of its first picture's data are overwritten.
std::string damaged_first_frame(const std::string& name) {
  const std::string clip = make_clip("whole-" + name, {.faststart = true});
  std::string bytes = read_bytes(clip);
  const std::size_t data = mp4_box(bytes, "mdat").offset + 8;
  // Past the parameter sets and slice header of the first picture.
  for (std::size_t i = data + 900; i < data + 1400; ++i) bytes[i] ^= 0x5a;
  return write_scratch_file(name, bytes);
}

TEST(DirectDecode, GivesTheCapturesFramesForEveryProvenKind) {
  struct {
    const char* name;
    std::vector<std::string> args;
  } cases[] = {
      {"h264.mp4",
       with(lavfi("320x180", 20), {"-c:v", "libx264", "-pix_fmt", "yuv420p"})},
      {"h264.mkv",
       with(lavfi("320x180", 20), {"-c:v", "libx264", "-pix_fmt", "yuv420p"})},
      {"raw.h264",
       with(lavfi("320x180", 20), {"-c:v", "libx264", "-pix_fmt", "yuv420p"})},
      // Even-size 4:2:0 whose coded size is wider and taller than the frame.
      {"odd420.mp4",
       with(lavfi("322x182", 12), {"-c:v", "libx264", "-pix_fmt", "yuv420p"})},
      {"odd444.mp4",
       with(lavfi("321x179", 12), {"-c:v", "libx264", "-pix_fmt", "yuv444p"})},
      {"full.mp4",
       with(lavfi("320x180", 12), {"-c:v", "libx264", "-pix_fmt", "yuvj420p"})},
      {"h422.mkv",
       with(lavfi("320x180", 12), {"-c:v", "libx264", "-pix_fmt", "yuv422p"})},
      {"ten.mp4", with(lavfi("320x180", 12),
                       {"-c:v", "libx264", "-pix_fmt", "yuv420p10le"})},
      {"mpeg4.avi", with(lavfi("320x180", 20), {"-c:v", "mpeg4"})},
      // A rate that is no whole number, in a container with no frame count.
      {"ntsc.mkv",
       {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30000/1001",
        "-frames:v", "20", "-c:v", "libx264", "-pix_fmt", "yuv420p"}},
      {"mjpeg.avi", with(lavfi("321x179", 8), {"-c:v", "mjpeg"})},
      // The video is the second stream, behind a sound track.
      {"sound.mp4",
       {"-f",       "lavfi",   "-i",   "testsrc2=size=320x180:rate=25",
        "-f",       "lavfi",   "-i",   "sine=frequency=440",
        "-map",     "1:a",     "-map", "0:v",
        "-t",       "0.8",     "-c:v", "libx264",
        "-pix_fmt", "yuv420p", "-c:a", "aac"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = run_ffmpeg(c.args, c.name);
    const both_ways r = compare_both_ways(path);
    EXPECT_EQ(r.log, "direct: " + open_name(path));
    EXPECT_EQ(r.direct_frames, r.frames);
    EXPECT_GT(r.frames, 0);

    video_capture cap;
    open_capture(path, cap);
    const direct_reader reader(plain_open(path));
    EXPECT_EQ(reader.capture_fps(), cap.get(cv::CAP_PROP_FPS));
    EXPECT_EQ(reader.capture_frame_count(), cap.get(cv::CAP_PROP_FRAME_COUNT));
    // The measure's open declares what the capture would, without it.
    opened_clip opened;
    opened.path = path;
    open_clip(opened);
    EXPECT_EQ(opened.m.fps, cap.get(cv::CAP_PROP_FPS));
    EXPECT_EQ(opened.m.total_frames,
              static_cast<long long>(cap.get(cv::CAP_PROP_FRAME_COUNT)));
    EXPECT_FALSE(opened.cap.is_opened());
    // Its rates are those a second open of the file reads.
    ASSERT_TRUE(opened.declared_clock.has_value());
    const stream_times again = read_stream_times(plain_open(path), false);
    const auto both = [](rational r) { return std::make_pair(r.num, r.den); };
    const stream_times& kept = *opened.declared_clock;
    EXPECT_EQ(both(kept.time_base), both(again.time_base));
    EXPECT_EQ(both(kept.r_frame_rate), both(again.r_frame_rate));
    EXPECT_EQ(both(kept.avg_frame_rate), both(again.avg_frame_rate));
    EXPECT_GT(again.time_base.den, 0);
  }
}

// Whether FFmpeg flags the damaged frame depends on the timing of its
// decoding threads, so that clip takes either path from run to run: both
// must give the capture's frames.
TEST(DirectDecode, RowsConvertedAloneGiveTheWholeFramesGrey) {
  // Only the rows the grey image reads are converted: 1080 rows one chroma
  // pair in three, as slices of the whole conversion; 720, 1440 and 2160
  // rows, whose rows read split chroma pairs, two rows in every 4, 8 and
  // 12, as pictures of their own. 4:2:2 is converted whole.
  struct {
    const char* name;
    const char* size;
    const char* pix_fmt;
    bool alone;
  } cases[] = {
      {"rows1080.mp4", "1920x1080", "yuv420p", true},
      {"rows1440.mp4", "1920x1440", "yuvj420p", true},
      {"rows2160.mp4", "3840x2160", "yuv420p", true},
      {"rows720.mp4", "1280x720", "yuv420p", true},
      {"rows422.mkv", "1920x1080", "yuv422p", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = run_ffmpeg(
        with(lavfi(c.size, 4), {"-c:v", "libx264", "-pix_fmt", c.pix_fmt}),
        c.name);
    video_capture cap;
    open_capture(path, cap);
    frame_source source(cap, plain_open(path),
                        [&](video_capture& c) { open_capture(path, c); });
    bgr_converter whole_converter, rows_converter;
    bgr_buffer whole_buffer;
    source_frame f;
    cv::Mat whole_scratch, rows_scratch;
    int frames = 0;
    for (; source.read(f); ++frames) {
      ASSERT_TRUE(f.decoded.frame) << "read without the direct reader";
      const cv::Mat want = reduce_frame(
          whole_converter.convert(f.decoded, whole_buffer), whole_scratch);
      cv::Mat bgr = bgr_for_reduction(f, rows_converter);
      const std::vector<unsigned char> mark(bgr.cols * 3, 0x5a);
      // Row 0 is read by no grey image: it keeps the mark the frame before
      // left on it where rows were converted alone (from the second frame
      // on, the first being tried against a whole conversion).
      const bool marked =
          std::memcmp(bgr.ptr(0), mark.data(), bgr.cols * 3) == 0;
      if (frames >= 2) {
        EXPECT_EQ(marked, c.alone) << "frame " << frames;
      }
      EXPECT_EQ(
          cv::norm(reduce_frame_fast(bgr, rows_scratch), want, cv::NORM_INF),
          0.0)
          << "frame " << frames;
      std::memcpy(bgr.ptr(0), mark.data(), bgr.cols * 3);
    }
    EXPECT_EQ(frames, 4);
  }
}

TEST(DirectDecode, BrokenClipsGiveTheCapturesFramesEitherWay) {
  struct {
    const char* name;
    std::string path;
  } cases[] = {
      {"cut early", cut_clip("cut-early.mp4", 0.3)},
      {"cut late", cut_clip("cut-late.mp4", 0.9)},
      {"damaged first frame", damaged_first_frame("damaged.mp4")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const both_ways r = compare_both_ways(c.path);
    EXPECT_GT(r.frames, 0);
  }
}

// A raw stream whose picture grows after 10 frames: the capture keeps the
// conversion of its first frame, which fails on the bigger frames, and
// repeats the last frame it converted; the direct reader hands the rest of
// the clip over to it where the decoder's size changes: at frame 10 or,
// as frames come out of its threads behind the packets, a little before.
TEST(DirectDecode, HandsOverToTheCaptureInTheMiddleOfAClip) {
  const auto part = [](const char* name, const char* size) {
    return read_bytes(run_ffmpeg(
        with(lavfi(size, 10), {"-c:v", "libx264", "-pix_fmt", "yuv420p"}),
        name));
  };
  const std::string path =
      write_scratch_file("grows.h264", part("small.h264", "320x180") +
                                           part("big.h264", "320x240"));
  const both_ways r = compare_both_ways(path);
  EXPECT_EQ(r.log, "direct: " + open_name(path) + "capture after " +
                       std::to_string(r.direct_frames) + " frames: " +
                       open_name(path) + " (a change of frame format)");
  EXPECT_GT(r.direct_frames, 0);
  EXPECT_LE(r.direct_frames, 10);
  EXPECT_EQ(r.frames, 20);
}

TEST(DirectDecode, LeavesUnprovenClipsToTheCapture) {
  struct {
    const char* name;
    std::vector<std::string> args;
    const char* why;
    bool at_first_frame;  // known only once a frame is decoded
  } cases[] = {
      {"turned.mp4",
       {"-i", make_clip("upright.mp4", {.frames = 8}), "-c", "copy",
        "-metadata:s:v", "rotate=90"},
       "rotation",
       false},
      {"png.mkv", with(lavfi("320x180", 4), {"-c:v", "png"}), "codec png",
       false},
      {"rgb.mkv", with(lavfi("320x180", 4), {"-c:v", "libx264rgb"}),
       "pixel format gbrp", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = run_ffmpeg(c.args, c.name);
    const both_ways r = compare_both_ways(path);
    const std::string name = open_name(path);
    EXPECT_EQ(r.log, c.at_first_frame
                         ? "direct: " + name + "capture after 0 frames: " +
                               name + " (" + c.why + ")"
                         : "capture: " + name + " (" + c.why + ")");
    EXPECT_EQ(r.direct_frames, 0);
    EXPECT_GT(r.frames, 0);
  }
  direct_reader missing(plain_open(scratch_path("absent.mp4")));
  EXPECT_NE(missing.unsupported(), "");
  decoded_frame f;
  EXPECT_EQ(missing.read(f), read_status::unsupported);
}

// The decoder's thread count moves where frames come out behind the
// packets, not which pictures they are: on a reader with any count, frame
// k is the capture's k-th read, byte for byte and with the same own time,
// up to the same end; where a reader gives up, the frames before are still
// the capture's. The report's pictures rely on it, decoded on as many
// threads as the process has CPUs.
TEST(DirectDecode, TheThreadCountChangesNoFrame) {
  const auto part = [](const char* name, const char* size) {
    return read_bytes(run_ffmpeg(
        with(lavfi(size, 10), {"-c:v", "libx264", "-pix_fmt", "yuv420p"}),
        name));
  };
  struct {
    const char* name;
    std::string path;
  } cases[] = {
      {"h264 with B-frames",
       run_ffmpeg(
           with(lavfi("320x180", 40), {"-c:v", "libx264", "-bf", "3", "-g",
                                       "12", "-pix_fmt", "yuv420p"}),
           "threads-b.mp4")},
      {"variable rate",
       run_ffmpeg(
           with(lavfi("320x180", 30),
                {"-vf", "setpts='(N+floor(N/7)*15)/25/TB'", "-fps_mode",
                 "passthrough", "-c:v", "libx264", "-pix_fmt", "yuv420p"}),
           "threads-vfr.mkv")},
      {"mpeg4", run_ffmpeg(with(lavfi("320x180", 30), {"-c:v", "mpeg4"}),
                           "threads-mpeg4.avi")},
      {"mjpeg", run_ffmpeg(with(lavfi("321x179", 8), {"-c:v", "mjpeg"}),
                           "threads-mjpeg.avi")},
      {"cut", cut_clip("threads-cut.mp4", 0.6)},
      {"damaged first frame", damaged_first_frame("threads-damaged.mp4")},
      {"grows", write_scratch_file("threads-grows.h264",
                                   part("threads-small.h264", "320x180") +
                                       part("threads-big.h264", "320x240"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<cv::Mat> want;
    {
      video_capture cap;
      open_capture(c.path, cap);
      for (cv::Mat m; cap.read(m);) want.push_back(m.clone());
    }
    ASSERT_FALSE(want.empty());
    // The capture's count first: the others' own times are held to its
    // for as long as it reads, since whether a damaged frame is flagged
    // depends on the timing of the threads.
    std::vector<double> times;
    bool first = true;
    for (const int threads : {capture_thread_count(), 1, 2}) {
      SCOPED_TRACE(threads);
      direct_reader reader(plain_open(c.path), threads);
      bgr_converter convert;
      bgr_buffer buffer;
      std::size_t k = 0;
      read_status s;
      for (decoded_frame f; (s = reader.read(f)) == read_status::frame; ++k) {
        ASSERT_LT(k, want.size());
        EXPECT_TRUE(same_bytes(convert.convert(f, buffer), want[k]))
            << "frame " << k;
        if (first) {
          times.push_back(f.pts_sec);
        } else if (k < times.size()) {
          EXPECT_TRUE(f.pts_sec == times[k] ||
                      (std::isnan(f.pts_sec) && std::isnan(times[k])))
              << "frame " << k;
        }
      }
      if (s == read_status::end) {
        EXPECT_EQ(k, want.size());
      }
      first = false;
    }
  }
}

// The decoder's share of the CPUs follows what a frame costs to decode
// against what its pair costs to measure. The rows are the bench's clips,
// with the counts that ran them fastest (counts from 4 to 20 timed
// against all 15), and the loads it knows nothing of.
TEST(DecoderThreads, GivesTheDecoderItsShareOfTheCpus) {
  constexpr double own = 2.3, opencv = 9.1;  // a pair's milliseconds
  const auto h264 = [](int w, int h, double mbps, double fps) {
    return stream_load{true, w * h * 1.5, mbps * 1e6 / fps};
  };
  struct {
    const char* name;
    stream_load load;
    int cpus;
    double pair_ms;
    int lowest, highest;
  } cases[] = {
      {"720p60, 8.6 Mb/s", h264(1280, 720, 8.6, 60), 15, own, 7, 8},
      {"1080p30, 13 Mb/s", h264(1920, 1080, 13, 30), 15, own, 10, 12},
      {"2160p30, 50 Mb/s", h264(3840, 2160, 50, 30), 15, own, 13, 15},
      {"1080p30, 223 Mb/s", h264(1920, 1080, 223, 30), 15, own, 15, 15},
      // On two CPUs one frame thread beat two, and two beat fifteen.
      {"720p60 on 2 CPUs", h264(1280, 720, 8.6, 60), 2, own, 1, 1},
      {"one CPU", h264(3840, 2160, 50, 30), 1, own, 1, 1},
      // OpenCV's flow leaves the workers more to do.
      {"720p60, OpenCV's flow", h264(1280, 720, 8.6, 60), 15, opencv, 3, 4},
      {"no bit rate", h264(1920, 1080, 0, 30), 15, own, 99, 99},
      {"not 8-bit H.264", {false, 1920 * 1080 * 1.5, 4e5}, 15, own, 99, 99},
      {"no samples", {true, 0, 4e5}, 15, own, 99, 99},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int n = decoder_threads(c.load, c.cpus, c.pair_ms, 99);
    EXPECT_GE(n, c.lowest);
    EXPECT_LE(n, c.highest);
  }
}

TEST(DecoderThreads, LeaveTheWorkersTheRestOfTheCpus) {
  struct {
    int cpus, frame_threads, workers;
  } cases[] = {
      {15, 11, 4},   // 1080p30: one thread a CPU
      {15, 8, 7},    // 720p60
      {15, 14, 2},   // 2160p30: never fewer than two
      {15, 15, 15},  // the decoder has every CPU: every CPU's worth
      {15, 16, 15},  // the capture's count, above the usable CPUs
      {2, 1, 2},    {2, 2, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.frame_threads << " threads on " << c.cpus);
    EXPECT_EQ(measure_workers(c.cpus, c.frame_threads), c.workers);
  }
}

// The load comes from what the stream declares before its decoder opens:
// its samples by its chroma, its bits by its rate; other codecs and
// depths are marked unknown.
TEST(DecoderThreads, ReadsTheLoadFromTheStream) {
  struct {
    const char* name;
    std::string path;
    bool h264_8bit;
    double samples;
  } cases[] = {
      {"h264 4:2:0",
       run_ffmpeg(with(lavfi("320x180", 10), {"-c:v", "libx264", "-b:v", "400k",
                                              "-pix_fmt", "yuv420p"}),
                  "load-420.mp4"),
       true, 320 * 180 * 1.5},
      {"h264 4:4:4",
       run_ffmpeg(with(lavfi("320x180", 10),
                       {"-c:v", "libx264", "-pix_fmt", "yuv444p"}),
                  "load-444.mp4"),
       true, 320 * 180 * 3.0},
      {"h264 10-bit",
       run_ffmpeg(with(lavfi("320x180", 10),
                       {"-c:v", "libx264", "-pix_fmt", "yuv420p10le"}),
                  "load-10bit.mp4"),
       false, 320 * 180 * 1.5},
      {"mpeg4",
       run_ffmpeg(with(lavfi("320x180", 10), {"-c:v", "mpeg4"}),
                  "load-mpeg4.avi"),
       false, 320 * 180 * 1.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stream_load seen;
    int asked = 0;
    direct_reader reader(plain_open(c.path), [&](const stream_load& l) {
      seen = l;
      ++asked;
      return 3;
    });
    ASSERT_TRUE(reader.unsupported().empty()) << reader.unsupported();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(seen.h264_8bit, c.h264_8bit);
    EXPECT_EQ(seen.samples, c.samples);
    EXPECT_GT(seen.bits_per_frame, 0);
    EXPECT_EQ(reader.frame_threads(), 3);  // the count chosen is the one run
    decoded_frame f;
    EXPECT_EQ(reader.read(f), read_status::frame);
  }
}

// Frames converted on several threads at once, each with its own converter,
// are the capture's frames.
TEST(DirectDecode, ConvertsOnSeveralThreadsAtOnce) {
  const std::string path = run_ffmpeg(
      with(lavfi("322x182", 24), {"-c:v", "libx264", "-pix_fmt", "yuv420p"}),
      "threads.mp4");
  std::vector<cv::Mat> want;
  video_capture cap;
  open_capture(path, cap);
  for (cv::Mat m; cap.read(m);) want.push_back(m.clone());

  direct_reader reader(plain_open(path));
  std::vector<decoded_frame> frames;
  for (decoded_frame f; reader.read(f) == read_status::frame;)
    frames.push_back(std::move(f));
  ASSERT_EQ(frames.size(), want.size());

  constexpr int thread_count = 4;
  std::vector<std::vector<char>> same(thread_count);
  std::vector<std::thread> threads;
  for (int t = 0; t < thread_count; ++t) {
    threads.emplace_back([&, t] {
      bgr_converter convert;
      bgr_buffer buffer;
      for (std::size_t i = t; i < frames.size(); i += thread_count)
        same[t].push_back(
            same_bytes(convert.convert(frames[i], buffer), want[i]));
    });
  }
  for (auto& t : threads) t.join();
  for (int t = 0; t < thread_count; ++t)
    for (std::size_t k = 0; k < same[t].size(); ++k)
      EXPECT_TRUE(same[t][k]) << "frame " << t + k * thread_count;
}

// The measures of a clip through the capture alone, one pair after the
// other: what measure_clip must give whichever way it decodes.
clip_measures measures_through_the_capture(const std::string& path) {
  const captured_clip c = reduce_through_the_capture(path);
  clip_measures m;
  m.fps = c.fps;
  m.total_frames = c.total_frames;
  m.width = c.width;
  m.height = c.height;
  for (std::size_t k = 1; k < c.grays.size(); ++k)
    m.pairs.push_back(measure_pair(c.grays[k - 1], c.grays[k]));
  m.decoded_frames = static_cast<long long>(c.grays.size());
  return m;
}

TEST(DirectDecode, MeasuresAreTheCapturesWhicheverPathTheClipTakes) {
  const auto grows = [] {
    const auto part = [](const char* name, const char* size) {
      return read_bytes(run_ffmpeg(
          with(lavfi(size, 10), {"-c:v", "libx264", "-pix_fmt", "yuv420p"}),
          name));
    };
    return write_scratch_file(
        "grows-m.h264",
        part("small-m.h264", "320x180") + part("big-m.h264", "320x240"));
  };
  struct {
    const char* name;
    std::string path;
    const char* log_start;  // the path log up to the clip's name
    const char* timecode;
  } cases[] = {
      {"proven",
       run_ffmpeg(
           with(lavfi("320x180", 30), {"-c:v", "libx264", "-pix_fmt", "yuv420p",
                                       "-timecode", "01:00:00:00"}),
           "measured.mp4"),
       "direct: ", "01:00:00:00"},
      {"unproven",
       run_ffmpeg(with(lavfi("320x180", 6), {"-c:v", "png"}), "measured.mkv"),
       "capture: ", ""},
      {"handed over", grows(), "direct: ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string log;
    set_decode_path_log([&](const std::string& line) { log += line; });
    const clip_measures got = measure_clip(c.path);
    set_decode_path_log({});
    // The measure opens the clip through the descriptor it holds.
    EXPECT_EQ(log.rfind(std::string(c.log_start) + "file:/proc/self/fd/", 0),
              0u)
        << log;
    EXPECT_EQ(got.timecode, c.timecode);

    const clip_measures want = measures_through_the_capture(c.path);
    expect_same_pairs(got, want);
  }
}

TEST(StartTimecode, ReadsTheContainersTag) {
  struct {
    const char* name;
    std::vector<std::string> args;
    const char* want;
  } cases[] = {
      {"tc.mp4", with(lavfi("320x180", 5), {"-timecode", "01:00:00:00"}),
       "01:00:00:00"},
      {"df.mov",
       with(lavfi("320x180", 5, 30),
            {"-r", "30000/1001", "-timecode", "10:59:59;29"}),
       "10:59:59;29"},
      {"tc.mkv", with(lavfi("320x180", 5), {"-timecode", "00:10:00:12"}),
       "00:10:00:12"},
      {"tc.mxf",
       with(lavfi("320x180", 5),
            {"-c:v", "mpeg2video", "-timecode", "23:00:00:00"}),
       "23:00:00:00"},
      {"none.mp4", lavfi("320x180", 5), ""},
      {"junk.mp4",
       with(lavfi("320x180", 5), {"-metadata:s:v", "timecode=take one"}), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = run_ffmpeg(c.args, c.name);
    EXPECT_EQ(start_timecode(plain_open(path)), c.want);
  }
  EXPECT_EQ(start_timecode(plain_open(scratch_path("absent.mov"))), "");
}

// The sound as the first audio stream declares it, in a container whose
// header states it and in one (MPEG-TS) whose header does not.
TEST(ClipHeader, ReadsTheFirstAudioStream) {
  auto sound = [](const std::string& source) {
    return std::vector<std::string>{"-f", "lavfi", "-i", source + ":d=0.4"};
  };
  const std::vector<std::string> picture = {
      "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25:d=0.4"};
  struct {
    const char* name;
    std::vector<std::string> args;
    audio_info want;
  } cases[] = {
      {"silent.mp4", picture, {}},
      {"stereo.mp4",
       with(with(picture, sound("sine=frequency=440:sample_rate=48000")),
            {"-ac", "2"}),
       {true, 2, 48000}},
      {"mono.ts",
       with(with(picture, sound("sine=frequency=440:sample_rate=44100")),
            {"-c:v", "libx264", "-c:a", "aac", "-ac", "1"}),
       {true, 1, 44100}},
      // Two audio streams: the first one counts.
      {"two.mkv",
       with(with(with(picture, sound("sine=sample_rate=32000")),
                 sound("sine=sample_rate=48000")),
            {"-map", "0", "-map", "1", "-map", "2", "-ac:a:0", "1", "-ac:a:1",
             "2"}),
       {true, 1, 32000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = run_ffmpeg(c.args, c.name);
    const audio_info got = read_clip_header(plain_open(path)).audio;
    EXPECT_EQ(got.present, c.want.present);
    EXPECT_EQ(got.channels, c.want.channels);
    EXPECT_EQ(got.sample_rate, c.want.sample_rate);
  }
}

}  // namespace

TEST(DirectDecode, TimesFarApartFromTheStartDoNotOverflow) {
  struct {
    std::int64_t timestamp, start;
    int num, den;
    double want;
  } cases[] = {
      {2002, 1001, 1, 30000, 1001.0 / 30000},
      {INT64_MAX, -1000, 1, 1, 9223372036854775807.0 + 1000},
      {INT64_MIN, 1000, 1, 1, -9223372036854775808.0 - 1000},
      {5, 0, 0, 0, 0},  // no time base
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.timestamp);
    EXPECT_EQ(seconds_from_start(c.timestamp, c.start, c.num, c.den), c.want);
  }
}

TEST(ProbeSeek, MovesAsAnAvioSeekDoesWithOrWithoutForce) {
  const std::string path =
      write_scratch_file("seek.bin", std::string(100, 'x'));
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct {
    const char* what;
    std::int64_t offset;
    int whence;
    std::int64_t want;  // the result; the position too, unless a size
  } cases[] = {
      {"from the end, forced", -10, SEEK_END | AVSEEK_FORCE, 90},
      {"from the end", -20, SEEK_END, 80},
      {"from here, forced", 5, SEEK_CUR | AVSEEK_FORCE, 85},
      {"to a place", 7, SEEK_SET, 7},
      {"the size, forced", 0, AVSEEK_SIZE | AVSEEK_FORCE, 100},
      {"before the start", -200, SEEK_END, AVERROR(EINVAL)},
  };
  std::int64_t pos = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::int64_t was = pos;
    EXPECT_EQ(seek_descriptor(fd, pos, c.offset, c.whence), c.want);
    const bool moves = (c.whence & AVSEEK_SIZE) == 0 && c.want >= 0;
    EXPECT_EQ(pos, moves ? c.want : was);
  }
  close(fd);
}

namespace {

// The stream's start time, in its time base, as the capture reads it.
long long stream_start(const std::string& path) {
  AVFormatContext* ic = nullptr;
  if (avformat_open_input(&ic, path.c_str(), nullptr, nullptr) < 0) return 0;
  long long start = 0;
  if (avformat_find_stream_info(ic, nullptr) >= 0) {
    const int v =
        av_find_best_stream(ic, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (v >= 0) start = ic->streams[v]->start_time;
  }
  avformat_close_input(&ic);
  return start;
}

}  // namespace

// The capture's time of a frame is no function of the clock's: OpenCV 4.6
// gives CAP_PROP_POS_MSEC as (pts - start) * time base * 1000 in doubles,
// and the measure divides it by 1000, which is not stream_sec's
// (pts - start) * time base to the bit (0.7007000000000001 against 0.7007
// at 29.97 in 1/30000). Where the capture knows a frame's time, it is that
// of the timestamp add_stream_clock gives the frame, by those operations.
TEST(CaptureTime, IsTheStreamsTimestampByTheCapturesOwnOperations) {
  struct {
    const char* name;
    std::vector<std::string> args;
    // Whether stream_sec misses the capture's operations for some frame.
    bool clock_differs;
  } cases[] = {
      {"ntsc.mp4",
       {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30000/1001",
        "-frames:v", "50", "-c:v", "libx264", "-pix_fmt", "yuv420p"},
       true},
      // A start time of its own, in 1/90000.
      {"ntsc.ts",
       {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30000/1001",
        "-frames:v", "50", "-c:v", "libx264", "-pix_fmt", "yuv420p"},
       true},
      {"ntsc.mkv",
       {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30000/1001",
        "-frames:v", "50", "-c:v", "libx264", "-pix_fmt", "yuv420p"},
       false},
      {"pal.avi", with(lavfi("320x180", 50), {"-c:v", "mpeg4"}), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = run_ffmpeg(c.args, c.name);
    const long long start = stream_start(path);
    video_capture cap;
    open_capture(path, cap);
    std::vector<double> msec;
    cv::Mat frame;
    while (cap.read(frame)) msec.push_back(cap.get(cv::CAP_PROP_POS_MSEC));
    ASSERT_FALSE(msec.empty());

    clip_measures m;
    m.pts.assign(msec.size(), no_pts);
    add_stream_clock(plain_open(path), m);
    ASSERT_GT(m.time_base.den, 0);
    const double tick = static_cast<double>(m.time_base.num) /
                        static_cast<double>(m.time_base.den);
    long long known = 0;
    bool clock_differs = false;
    for (std::size_t k = 0; k < msec.size(); ++k) {
      ASSERT_NE(m.pts[k], no_pts) << "frame " << k;
      const double capture_sec =
          static_cast<double>(m.pts[k] - start) * tick * 1000 / 1000.0;
      if (stream_sec(m.pts[k], start, m.time_base) != capture_sec)
        clock_differs = true;
      // 0 past frame 0 is a time the capture does not know: which frames
      // those are depends on its decoding threads.
      if (msec[k] == 0 && k > 0) continue;
      ++known;
      EXPECT_EQ(msec[k] / 1000.0, capture_sec) << "frame " << k;
    }
    EXPECT_GT(known, 0);
    EXPECT_EQ(clock_differs, c.clock_differs);

    // Rates kept from an open stand in only where no frame needs its
    // packet's time: a frame without one still gets it by the demux pass.
    stream_times kept;
    kept.time_base = {1, 7};
    clip_measures again;
    again.pts.assign(msec.size(), no_pts);
    add_stream_clock(plain_open(path), again, &kept);
    EXPECT_EQ(again.pts, m.pts);
    EXPECT_EQ(again.time_base.den, m.time_base.den);
    clip_measures timed;
    timed.pts = m.pts;
    add_stream_clock(plain_open(path), timed, &kept);
    EXPECT_EQ(timed.time_base.den, 7);
    EXPECT_EQ(timed.pts, m.pts);
  }
}

namespace {

// Every message of `log` comes from the decoder named `codec`.
void expect_only_from(const decode_log& log, const std::string& codec) {
  EXPECT_FALSE(log.messages.empty()) << codec << " said nothing";
  for (const std::string& m : log.messages)
    EXPECT_EQ(m.rfind(codec + ": ", 0), 0u) << m;
}

}  // namespace

// Two damaged clips of different codecs, each reader opened for its own
// clip, then read in turns, on four frame threads each, while a third clip
// is current: every message goes to the clip whose decoder said it, each
// one whole, and none to the clip current.
TEST(DirectDecode, DecoderMessagesGoToTheClipTheReaderWasOpenedFor) {
  const std::string h264 = damaged_clip("log-h264.mp4", "libx264");
  const std::string mpeg4 = damaged_clip("log-mpeg4.mp4", "mpeg4");
  keep_decoder_messages();
  decode_log h264_log, mpeg4_log, current_log;
  std::unique_ptr<direct_reader> h264_reader, mpeg4_reader;
  {
    const clip_log_scope scope(h264_log);
    h264_reader = std::make_unique<direct_reader>(plain_open(h264), 4);
  }
  {
    const clip_log_scope scope(mpeg4_log);
    mpeg4_reader = std::make_unique<direct_reader>(plain_open(mpeg4), 4);
  }
  ASSERT_EQ(h264_reader->unsupported(), "");
  ASSERT_EQ(mpeg4_reader->unsupported(), "");
  {
    const clip_log_scope scope(current_log);
    bool h264_on = true, mpeg4_on = true;
    while (h264_on || mpeg4_on) {
      decoded_frame f;
      if (h264_on) h264_on = h264_reader->read(f) == read_status::frame;
      if (mpeg4_on) mpeg4_on = mpeg4_reader->read(f) == read_status::frame;
    }
    h264_reader.reset();
    mpeg4_reader.reset();
  }
  expect_only_from(h264_log, "h264");
  expect_only_from(mpeg4_log, "mpeg4");
  EXPECT_TRUE(current_log.messages.empty()) << current_log.messages[0];
}
