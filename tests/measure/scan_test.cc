#include "scan.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <opencv2/videoio.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "read/capture.h"
#include "judge/judge.h"
#include "measure/measure.h"
#include "model/clip_measures.h"
#include "fixtures.h"

namespace {

constexpr double not_a_number = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

std::vector<double> repeat(int n, double x) {
  return std::vector<double>(n, x);
}

// Analyses the clip and returns the message it failed with, or "" on
// success.
std::string scan_failure(const std::string& path, double window_sec = 1.5) {
  try {
    analisar_arquivo(path, get_params(7), window_sec);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

std::string unreadable(const std::string& path) {
  std::string msg = "Nao foi possivel ler ";
  return msg.append(path);
}

// The frames a capture decodes, counted by OpenCV alone.
long long decoded_by_opencv(const std::string& path) {
  cv::VideoCapture cap(path, cv::CAP_FFMPEG);
  cv::Mat frame;
  long long n = 0;
  while (cap.read(frame)) ++n;
  return n;
}

// Serves `body` to every request on 127.0.0.1 and counts the requests. It
// stops when destroyed, and by itself after a minute at the latest.
class tiny_http_server {
 public:
  explicit tiny_http_server(std::string body) : body_(std::move(body)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("cannot listen on 127.0.0.1");
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~tiny_http_server() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::string url(const std::string& file) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + file;
  }
  int requests() const { return requests_; }

 private:
  void serve() {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!stop_ && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      ++requests_;
      char buf[4096];
      pollfd q{c, POLLIN, 0};
      if (::poll(&q, 1, 1000) > 0) (void)::recv(c, buf, sizeof buf, 0);
      const std::string reply =
          "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body_.size()) +
          "\r\nConnection: close\r\n\r\n" + body_;
      (void)::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::close(c);
    }
  }

  std::string body_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

}  // namespace

TEST(WindowVerdict, RatioAndDrift) {
  params level1 = get_params(1);
  params norm5 = level1;
  norm5.cumulative_threshold = 5.0;
  params under5 = level1;
  under5.cumulative_threshold = std::nextafter(5.0, 0.0);
  params norm2 = level1;
  norm2.cumulative_threshold = 2.0;
  const params level7 = get_params(7);

  auto scores_with = [](int n, int good) {
    // Good frames score exactly the bound; the others just under it.
    std::vector<double> s = repeat(n, std::nextafter(0.5, 0.0));
    for (int i = 0; i < good; ++i) s[i] = 0.5;
    return s;
  };
  std::vector<double> shaking;
  for (int i = 0; i < 37; ++i) shaking.push_back(i % 2 == 0 ? 2.0 : -2.0);

  struct {
    const char* name;
    params p;
    std::vector<double> scores, fx, fy;
    bool want;
  } cases[] = {
      {"9 of 20 equals the level-1 ratio", level1, scores_with(20, 9),
       repeat(20, 0), repeat(20, 0), true},
      {"8 of 20", level1, scores_with(20, 8), repeat(20, 0), repeat(20, 0),
       false},
      {"27 of 37 at level 7", level7, scores_with(37, 27), repeat(37, 0),
       repeat(37, 0), true},
      {"26 of 37 at level 7", level7, scores_with(37, 26), repeat(37, 0),
       repeat(37, 0), false},
      {"drift equal to the threshold", norm5, {1.0}, {3.0}, {4.0}, true},
      {"drift just over the threshold", under5, {1.0}, {3.0}, {4.0}, false},
      {"+2/-2 shaking cancels to 2", level7, repeat(37, 1), shaking,
       repeat(37, 0), true},
      {"37 x 0.3125 drifts 11.5625", level7, repeat(37, 1), repeat(37, 0.3125),
       repeat(37, 0), false},
      {"37 x 0.25 drifts 9.25", level7, repeat(37, 1), repeat(37, 0.25),
       repeat(37, 0), true},
      {"vertical drift vetoes too", level7, repeat(37, 1), repeat(37, 0),
       repeat(37, -0.3125), false},
      // A running sum of twenty 0.1 gives 2.0000000000000004.
      {"20 x 0.1 sums to 2 exactly", norm2, repeat(20, 1), repeat(20, 0.1),
       repeat(20, 0), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(window_verdict(c.scores, c.fx, c.fy, c.p), c.want);
  }
}

TEST(WindowAccumulator, WritesEachVerdictOverItsWindow) {
  const params p = get_params(7);
  window_accumulator acc;
  acc.window_frames = 3;
  // Approved, rejected by score, rejected by drift, then one left over.
  const double frames[][3] = {{1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {0, 0, 0},
                              {0, 0, 0}, {0, 0, 0}, {1, 4, 0}, {1, 4, 0},
                              {1, 4, 0}, {1, 0, 0}};
  for (const auto& f : frames) add_scored_frame(acc, f[0], f[1], f[2], p);
  EXPECT_EQ(acc.frame_good,
            (std::vector<bool>{true, true, true, true, false, false, false,
                               false, false, false}));
  EXPECT_EQ(acc.win_scores, std::vector<double>{1.0});
  EXPECT_EQ(acc.win_flows_x.size(), 1u);
  EXPECT_EQ(acc.win_flows_y.size(), 1u);
}

TEST(DeriveCounts, TruncatesTheDoubleProducts) {
  const params p7 = get_params(7);
  struct {
    double fps, window_sec;
    long long window, margin, edge;
  } cases[] = {
      {25, 1.5, 37, 3, 20},
      {30, 1.5, 45, 4, 24},  // 24.999999999999996 frames of edge
      {60, 1.5, 90, 8, 49},
      {25, 0.07, 1, 3, 20},  // 1.75
      {25, 0.0, 1, 3, 20},
      {25, -3.0, 1, 3, 20},
      {25, -1e300, 1, 3, 20},
      {25, 1e300, LLONG_MAX, 3, 20},  // no window ever closes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fps << " fps x " << c.window_sec);
    const frame_counts f = derive_counts(c.fps, c.window_sec, p7);
    EXPECT_EQ(f.window_frames, c.window);
    EXPECT_EQ(f.margin_frames, c.margin);
    EXPECT_EQ(f.edge_frames, c.edge);
  }
  EXPECT_THROW(derive_counts(25, infinity, p7), std::runtime_error);
  EXPECT_THROW(derive_counts(25, not_a_number, p7), std::runtime_error);
  EXPECT_THROW(derive_counts(1e300, 1e300, p7), std::runtime_error);
}

TEST(DeclaredFrames, RefusesNoRateNoFramesAndNonsense) {
  const std::string path = "clip.mp4";
  const std::string no = unreadable(path);
  struct {
    double fps, count;
    long long want;  // when the message is empty
    std::string message;
  } cases[] = {
      {25, 250, 250, ""},
      {25, 249.9, 249, ""},
      {25, -3, -3, ""},  // scanned anyway, handed on unchanged
      {25, 9.2e18, 9200000000000000000LL, ""},
      {25, 0, 0, no},
      {25, 0.7, 0, no},
      {25, -0.5, 0, no},
      {0, 250, 0, no},  // what a capture that did not open reports
      {-25, 250, 0, no},
      {not_a_number, 250, 0, "Frame rate invalido em clip.mp4"},
      {infinity, 250, 0, "Frame rate invalido em clip.mp4"},
      {25, not_a_number, 0, "Contagem de frames invalida em clip.mp4"},
      {25, infinity, 0, "Contagem de frames invalida em clip.mp4"},
      {25, 1e19, 0, "Contagem de frames invalida em clip.mp4"},
      {25, -1e19, 0, "Contagem de frames invalida em clip.mp4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fps << " fps, " << c.count);
    if (c.message.empty()) {
      EXPECT_EQ(declared_frames(c.fps, c.count, path), c.want);
      continue;
    }
    try {
      declared_frames(c.fps, c.count, path);
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST(ScanClip, RefusesWhatIsNotAClip) {
  const std::string clip = make_clip("real.mp4");
  const std::string fifo = scratch_path("fifo.mp4");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string dir = scratch_path("folder.mp4");
  std::filesystem::create_directory(dir);
  const std::string paths[] = {
      scratch_path("missing.mp4"),
      write_scratch_file("notes.mp4", "these are notes, not a clip\n"),
      write_scratch_file("empty.mp4", ""),
      dir,
      fifo,  // opening it would wait for a writer
      "/dev/null",
      "",
      "concat:" + clip + "|" + clip,
      "pipe:0",
  };
  for (const auto& path : paths) {
    SCOPED_TRACE(path);
    EXPECT_EQ(scan_failure(path), unreadable(path));
  }
  // The part before a NUL names a real clip; the message must not.
  const std::string with_nul = clip + std::string(1, '\0') + ".txt";
  EXPECT_EQ(scan_failure(with_nul), unreadable(clip + "\\0.txt"));
  // The validity test comes before the window length is looked at.
  EXPECT_EQ(scan_failure(paths[0], not_a_number), unreadable(paths[0]));
}

TEST(ScanClip, NeverFetchesFromTheNetwork) {
  tiny_http_server server(read_bytes(make_clip("served.ts")));
  const std::string url = server.url("served.ts");
  EXPECT_EQ(scan_failure(url), unreadable(url));

  // A local playlist that names the server: the open options of the user's
  // environment must not let its segment through.
  const std::string playlist = write_scratch_file(
      "list.m3u8",
      "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXTINF:1.0,\n" +
          url + "\n#EXT-X-ENDLIST\n");
  ASSERT_EQ(::setenv("OPENCV_FFMPEG_CAPTURE_OPTIONS",
                     "protocol_whitelist;file,http,tcp", 1),
            0);
  EXPECT_EQ(scan_failure(playlist), unreadable(playlist));
  EXPECT_EQ(server.requests(), 0);
}

TEST(ScanClip, OpensLocalNamesThatLookLikeProtocols) {
  const std::string clip = make_clip("plain.mp4");
  std::filesystem::create_symlink(clip, scratch_path("link.mp4"));
  std::vector<std::string> paths = {scratch_path("link.mp4")};
  for (const char* name : {"take:1.mp4", "C:clip.mp4"}) {
    std::filesystem::copy_file(clip, scratch_path(name));
    paths.push_back(scratch_path(name));
  }
  // A relative name starting with the would-be protocol.
  paths.push_back("take:1.mp4");
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(scratch_dir());
  for (const auto& path : paths) {
    SCOPED_TRACE(path);
    const clip_measures m = measure_clip(path);
    EXPECT_EQ(m.total_frames, 25);
    EXPECT_EQ(m.decoded_frames, 25);
  }
  std::filesystem::current_path(cwd);
}

TEST(ScanClip, FirstFrameThatDoesNotDecode) {
  const std::string path = cut_clip("no-frames.mp4", 0.0);
  EXPECT_EQ(scan_failure(path), "Primeiro frame invalido");
}

TEST(MeasureClip, OneMeasurePerPairAndATimePerFrame) {
  struct {
    const char* name;
    clip_options o;
  } cases[] = {
      {"one.mp4", {.frames = 1}},
      {"eleven.mp4", {.frames = 11}},
      {"portrait.mp4", {.frames = 12, .width = 180, .height = 320}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const clip_measures m = measure_clip(make_clip(c.name, c.o));
    EXPECT_EQ(m.fps, 25.0);
    EXPECT_EQ(m.total_frames, c.o.frames);
    EXPECT_EQ(m.decoded_frames, c.o.frames);
    EXPECT_EQ(m.width, c.o.width);
    EXPECT_EQ(m.height, c.o.height);
    EXPECT_TRUE(m.timecode.empty());
    ASSERT_EQ(m.pairs.size() + 1, static_cast<std::size_t>(c.o.frames));
    ASSERT_EQ(m.pts_sec.size(), static_cast<std::size_t>(c.o.frames));
    // Every frame's time is the container's, also for the frames the
    // decoder hands out without reading another packet; frame 0 starts it.
    for (int i = 0; i < c.o.frames; ++i)
      EXPECT_NEAR(m.pts_sec[i], i / 25.0, 1e-9) << "frame " << i;
  }
}

TEST(MeasureClip, FrameTimesFollowAnUnevenClipsOwnTimestamps) {
  // Frames 0-9 at 25 a second, then a 0.48 s gap (pts in the source's 1/25 s
  // ticks, so no rounding moves them): positions and times part.
  const std::string path = run_ffmpeg(
      {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25", "-vf",
       "setpts='N+gte(N,10)*12'", "-fps_mode", "passthrough",
       "-frames:v", "20", "-c:v", "libx264", "-pix_fmt", "yuv420p"},
      "uneven.mkv");
  const clip_measures m = measure_clip(path);
  ASSERT_EQ(m.pts_sec.size(), 20u);
  for (int i = 0; i < 20; ++i) {
    const double want = i / 25.0 + (i >= 10 ? 0.48 : 0.0);
    EXPECT_NEAR(m.pts_sec[i], want, 1e-3) << "frame " << i;  // mkv: ms ticks
  }
}

TEST(MeasureClip, HooksSeeTheOpenBeforeAnyReadAndProgressOnTheCaller) {
  const std::string path = make_clip("hooked.mp4", {.frames = 40});
  const auto caller = std::this_thread::get_id();
  std::vector<long long> opened, progress;
  measure_hooks hooks;
  hooks.on_open = [&](const clip_measures& m) {
    EXPECT_TRUE(m.pairs.empty());
    EXPECT_TRUE(m.pts_sec.empty());
    opened = {m.total_frames};
  };
  hooks.on_progress = [&](long long decoded, long long declared) {
    EXPECT_EQ(std::this_thread::get_id(), caller);
    EXPECT_EQ(declared, 40);
    progress.push_back(decoded);
  };
  measure_clip(path, hooks);
  EXPECT_EQ(opened, std::vector<long long>{40});
  ASSERT_FALSE(progress.empty());
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_LE(progress.back(), 40);

  // What on_open throws ends the call before the first read.
  hooks.on_open = [](const clip_measures&) {
    throw std::runtime_error("no thanks");
  };
  try {
    measure_clip(cut_clip("unread.mp4", 0.0), hooks);
    ADD_FAILURE() << "measured";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "no thanks");  // not "Primeiro frame invalido"
  }
}

TEST(ScanClip, TruncatedClipEndsQuietlyAndKeepsTheDeclaredCount) {
  const std::string path = cut_clip("cut.mp4", 0.5);
  {
    cv::VideoCapture cap(path, cv::CAP_FFMPEG);
    ASSERT_EQ(cap.get(cv::CAP_PROP_FRAME_COUNT), 50.0);  // the header's count
  }
  const long long decodable = decoded_by_opencv(path);
  ASSERT_GT(decodable, 1);
  ASSERT_LT(decodable, 50);
  const clip_measures m = measure_clip(path);
  EXPECT_EQ(m.total_frames, 50);
  EXPECT_EQ(m.decoded_frames, decodable);
  EXPECT_EQ(static_cast<long long>(m.pairs.size()) + 1, decodable);
}

TEST(ScanClip, SmoothnessComparesEachPairWithThePairBefore) {
  // A still, textured picture that moves 2 px on every odd frame and rests
  // on every even one. At level 10 with one-frame windows:
  // - the first pair moves with no previous field, so smoothness stays full
  //   (score 0.65; against a still field it would be 0.35);
  // - a resting pair after a moving one keeps its steadiness (0.7);
  // - a moving pair after a resting one loses both steadiness and
  //   smoothness (0.35), which only the previous window's last pair shows.
  const std::string path = texture_clip(
      "pan.mp4", "scale=400:225,crop=320:180:x=2*ceil(n/2):y=0", 12);
  const clip_measures m = measure_clip(path);
  const judgement j = judge_clip(m, get_params(10), 0.0);
  EXPECT_EQ(j.window_frames, 1);
  std::vector<bool> want = {true};
  for (int k = 2; k < 12; ++k) want.push_back(k % 2 == 0);
  std::vector<bool> got;
  for (const window_account& w : j.windows) got.push_back(w.approved);
  EXPECT_EQ(got, want);
  // The reference scan agrees.
  const scan_result r = scan_clip_serial(path, get_params(10), 0.0);
  want.insert(want.begin(), true);  // frame 0
  EXPECT_EQ(r.frame_good, want);
}
