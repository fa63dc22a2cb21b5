// Inputs built to hang the batch, read devices or exhaust memory while a clip
// is opened, each run through the built binary with a deadline.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "read/capture.h"
#include "fixtures.h"
#include "gtest/gtest.h"
#include "process.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define CLIPCULL_SHADOW_MEMORY 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define CLIPCULL_SHADOW_MEMORY 1
#endif
#endif

// Long enough for any of these batches on a loaded machine, two cores
// under a sanitizer included; a run that is still going then is hung.
#ifdef CLIPCULL_SHADOW_MEMORY
constexpr auto run_deadline = std::chrono::seconds(150);
#else
constexpr auto run_deadline = std::chrono::seconds(60);
#endif

// Room for a run of small clips and an 8K one at every thread count, far
// below what any of the refused inputs costs when it is decoded. The
// sanitizers map terabytes of shadow memory at start, which no data limit
// admits: their builds run without one.
#ifdef CLIPCULL_SHADOW_MEMORY
constexpr rlim_t data_limit = 0;
#else
constexpr rlim_t data_limit = 2'000'000'000;
#endif

struct bounded_run {
  bool hung = false;
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// Runs clipcull on `input` with its writable data limited to `limit` bytes
// (0: no limit), killing it at the deadline.
bounded_run run_bounded(const std::string& input, rlim_t limit = data_limit) {
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 ||
      pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    if (limit != 0) {
      const rlimit l{limit, limit};
      setrlimit(RLIMIT_DATA, &l);
    }
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    char* argv[] = {const_cast<char*>(CLIPCULL_BINARY), nullptr};
    execv(CLIPCULL_BINARY, argv);
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // The inputs here are a few lines: they fit the pipe before any output.
  if (write(in[1], input.data(), input.size()) !=
      static_cast<ssize_t>(input.size()))
    throw std::runtime_error("write");
  close(in[1]);

  bounded_run r;
  const auto end = std::chrono::steady_clock::now() + run_deadline;
  pollfd fds[] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[] = {&r.out, &r.err};
  int open_fds = 2;
  while (open_fds > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      r.hung = true;
      kill(pid, SIGKILL);
      break;
    }
    if (poll(fds, 2, static_cast<int>(left.count())) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[65536];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  for (const pollfd& f : fds)
    if (f.fd >= 0) close(f.fd);
  int status = 0;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

// The record lines about `path`, in order, without the progress lines
// (their ETA is a clock reading).
std::vector<std::string> records_of(const std::string& out,
                                    const std::string& path) {
  const std::string key = "\"file_path\": \"" + path + "\"";
  std::vector<std::string> found;
  for (const std::string& line : lines_of(out))
    if (!line.starts_with("PROGRESS:") && line.find(key) != std::string::npos)
      found.push_back(line);
  return found;
}

// The ERROR and zero FILE_DONE records of a clip refused with `msg`.
std::vector<std::string> refused(const std::string& path,
                                 const std::string& msg) {
  return {"ERROR:{\"file_path\": \"" + path + "\", \"msg\": \"" + msg +
              "\", \"path_diag\": \"" + path + "\"}",
          "FILE_DONE:{\"file_path\": \"" + path +
              "\", \"approved\": 0, \"rejected_sec\": 0.0, "
              "\"duracao_total\": 0.0}"};
}

std::vector<std::string> unreadable(const std::string& path) {
  return refused(path, "Nao foi possivel ler " + path);
}

// The records of `path` with its name replaced by `as`: what the same
// content gives under another name.
std::vector<std::string> renamed(std::vector<std::string> records,
                                 const std::string& path,
                                 const std::string& as) {
  for (std::string& line : records)
    for (std::size_t at = line.find(path); at != std::string::npos;
         at = line.find(path, at + as.size()))
      line.replace(at, path.size(), as);
  return records;
}

std::string make_fifo(const std::string& name) {
  const std::string path = scratch_path(name);
  if (mkfifo(path.c_str(), 0644) != 0) throw std::runtime_error("mkfifo");
  return path;
}

std::string still_png(const std::string& name) {
  return run_ffmpeg(
      {"-f", "lavfi", "-i", "testsrc2=size=64x36", "-frames:v", "1"}, name);
}

const std::string& good_clip() {
  static const std::string path =
      make_clip("good.mp4", {.frames = 50, .faststart = true});
  return path;
}

// The good clip's records from a run of its own.
const std::vector<std::string>& good_records() {
  static const std::vector<std::string> records = [] {
    const bounded_run r = run_bounded(good_clip() + "\n", 0);
    return records_of(r.out, good_clip());
  }();
  return records;
}

TEST(Hostile, NamesOtherThanTheListedFileAreNeverOpened) {
  struct {
    const char* what;
    std::string path;
  } cases[] = {
      {"a pattern beside a FIFO", write_scratch_file("pat%d.png", "notes\n")},
      {"a pattern beside a device", write_scratch_file("dev%d.png", "notes\n")},
      {"a pattern beside ten stills",
       write_scratch_file("take%d.png", "Card 3: takes 0 to 9\n")},
      {"a playlist of a FIFO",
       write_scratch_file("list.m3u8",
                          "#EXTM3U\n#EXTINF:1.0,\nseg.ts\n#EXT-X-ENDLIST\n")},
      {"a concat list of a FIFO",
       write_scratch_file("list.ffconcat", "ffconcat version 1.0\nfile part.mp4\n")},
  };
  make_fifo("pat0.png");
  ASSERT_EQ(symlink("/dev/zero", scratch_path("dev0.png").c_str()), 0);
  const std::string still = still_png("take0.png");
  for (int i = 1; i <= 9; ++i)
    ASSERT_EQ(link(still.c_str(),
                   scratch_path("take" + std::to_string(i) + ".png").c_str()),
              0);
  make_fifo("seg.ts");
  make_fifo("part.mp4");
  // A real still named like a pattern is that one still, beside a FIFO that
  // the pattern would name.
  const std::string plain = still_png("plain.png");
  const std::string literal = scratch_path("lit%d.png");
  ASSERT_EQ(link(plain.c_str(), literal.c_str()), 0);
  make_fifo("lit0.png");

  std::string input;
  for (const auto& c : cases) input += c.path + "\n";
  input += literal + "\n" + plain + "\n" + good_clip() + "\n";
  const bounded_run r = run_bounded(input);
  ASSERT_FALSE(r.hung) << r.out;
  EXPECT_EQ(r.status, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(records_of(r.out, c.path), unreadable(c.path));
  }
  const std::vector<std::string> plain_records = records_of(r.out, plain);
  ASSERT_EQ(plain_records.size(), 1u) << r.out;
  EXPECT_EQ(renamed(records_of(r.out, literal), literal, plain), plain_records);
  EXPECT_EQ(records_of(r.out, good_clip()), good_records());
}

TEST(Hostile, SelfReferencingPlaylistIsRefusedAndLeavesTheNextClipWhole) {
  const std::string playlist = write_scratch_file(
      "self.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1000\nself.m3u8\n");
  const bounded_run r = run_bounded(playlist + "\n" + good_clip() + "\n");
  ASSERT_FALSE(r.hung) << r.out;
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(records_of(r.out, playlist), unreadable(playlist));
  EXPECT_EQ(records_of(r.out, good_clip()), good_records());
}

TEST(Hostile, KernelPseudoFilesAreRefusedAtOnce) {
  // Each stats as a regular file; reading /proc/kmsg as root blocks.
  std::vector<std::string> paths = {
      "/proc/kmsg", "/proc/self/mem", "/proc/self/pagemap",
      "/sys/kernel/mm/transparent_hugepage/enabled"};
  const std::string linked = scratch_path("kmsg.mp4");
  ASSERT_EQ(symlink("/proc/kmsg", linked.c_str()), 0);
  paths.push_back(linked);
  std::string input;
  for (const std::string& p : paths) input += p + "\n";
  const bounded_run r = run_bounded(input);
  ASSERT_FALSE(r.hung) << r.out;
  EXPECT_EQ(r.status, 0);
  for (const std::string& p : paths) {
    SCOPED_TRACE(p);
    EXPECT_EQ(records_of(r.out, p), unreadable(p));
  }
}

TEST(Hostile, FifoRenamedOverTheClipNeverHangsARun) {
  const std::string path = scratch_path("swapped.mp4");
  const std::string staged = scratch_path("swapped.next");
  ASSERT_EQ(link(good_clip().c_str(), path.c_str()), 0);
  // Stopped and joined on every way out of the test, a failed assertion
  // included.
  struct swapping {
    std::atomic<bool> stop = false;
    std::thread thread;
    ~swapping() {
      stop = true;
      if (thread.joinable()) thread.join();
    }
  } swapper;
  swapper.thread = std::thread([&] {
    for (long i = 0; !swapper.stop; ++i) {
      if (i % 2 == 0)
        mkfifo(staged.c_str(), 0644);
      else
        link(good_clip().c_str(), staged.c_str());
      rename(staged.c_str(), path.c_str());
    }
  });
  // Fewer and shorter runs where a sanitizer makes each clip slow.
#ifdef CLIPCULL_SHADOW_MEMORY
  constexpr int clips = 4;
  constexpr int runs = 2;
#else
  constexpr int clips = 10;
  constexpr int runs = 4;
#endif
  std::string input;
  for (int i = 0; i < clips; ++i) input += path + "\n";
  const std::vector<std::string> good = renamed(good_records(), good_clip(), path);
  const std::vector<std::string> refused_one = unreadable(path);
  int read_whole = 0;
  int refused_count = 0;
  for (int run = 0; run < runs; ++run) {
    const bounded_run r = run_bounded(input);
    ASSERT_FALSE(r.hung) << "run " << run << "\n" << r.out;
    EXPECT_EQ(r.status, 0);
    // Each clip's records are either the whole clip's or a refusal.
    std::vector<std::string> lines = records_of(r.out, path);
    std::size_t at = 0;
    while (at < lines.size()) {
      const std::vector<std::string>* want =
          lines[at].starts_with("ERROR:") ? &refused_one : &good;
      ASSERT_LE(at + want->size(), lines.size()) << r.out;
      for (std::size_t k = 0; k < want->size(); ++k)
        EXPECT_EQ(lines[at + k], (*want)[k]);
      (want == &good ? read_whole : refused_count) += 1;
      at += want->size();
    }
    EXPECT_EQ(read_whole + refused_count, clips * (run + 1));
  }
  RecordProperty("read_whole", read_whole);
  RecordProperty("refused", refused_count);
}

// H.264's exponential-Golomb fields, read from and written to a sequence
// parameter set with its emulation-prevention bytes removed.
struct bit_reader {
  const std::string& bytes;
  std::size_t pos = 0;
  int bit() {
    const int b = (static_cast<unsigned char>(bytes[pos / 8]) >> (7 - pos % 8)) & 1;
    ++pos;
    return b;
  }
  unsigned bits(int n) {
    unsigned v = 0;
    while (n-- > 0) v = (v << 1) | static_cast<unsigned>(bit());
    return v;
  }
  unsigned ue() {
    int zeros = 0;
    while (bit() == 0) ++zeros;
    return (1u << zeros) - 1 + bits(zeros);
  }
};

struct bit_writer {
  std::vector<int> out;
  void bits(unsigned v, int n) {
    for (int i = n - 1; i >= 0; --i) out.push_back((v >> i) & 1);
  }
  void ue(unsigned v) {
    int n = 0;
    while ((v + 1) >> n) ++n;
    bits(0, n - 1);
    bits(v + 1, n);
  }
  std::string bytes() const {
    std::string b((out.size() + 7) / 8, '\0');
    for (std::size_t i = 0; i < out.size(); ++i)
      if (out[i]) b[i / 8] = static_cast<char>(b[i / 8] | (0x80 >> (i % 8)));
    return b;
  }
};

std::string unescaped(const std::string& nal) {
  std::string b;
  int zeros = 0;
  for (const char c : nal) {
    if (zeros >= 2 && c == 3) {
      zeros = 0;
      continue;
    }
    b += c;
    zeros = c == 0 ? zeros + 1 : 0;
  }
  return b;
}

std::string escaped(const std::string& rbsp) {
  std::string b;
  int zeros = 0;
  for (const char c : rbsp) {
    if (zeros >= 2 && static_cast<unsigned char>(c) <= 3) {
      b += '\3';
      zeros = 0;
    }
    b += c;
    zeros = c == 0 ? zeros + 1 : 0;
  }
  return b;
}

// A baseline-profile sequence parameter set declaring width x height (in
// whole macroblocks), all its other fields kept.
std::string resized_sps(const std::string& payload, unsigned width,
                        unsigned height) {
  const std::string rbsp = unescaped(payload);
  bit_reader r{rbsp};
  bit_writer w;
  w.bits(r.bits(24), 24);  // profile, constraints, level
  w.ue(r.ue());            // parameter set id
  w.ue(r.ue());            // frame number bits
  const unsigned order = r.ue();
  w.ue(order);
  if (order != 0 && order != 2) throw std::runtime_error("picture order type");
  if (order == 0) w.ue(r.ue());
  w.ue(r.ue());  // reference frames
  w.bits(r.bits(1), 1);
  r.ue();
  r.ue();
  w.ue(width / 16 - 1);
  w.ue(height / 16 - 1);
  std::size_t stop = rbsp.size() * 8;
  while (stop > 0 &&
         !((static_cast<unsigned char>(rbsp[(stop - 1) / 8]) >> (7 - (stop - 1) % 8)) & 1))
    --stop;
  while (r.pos < stop - 1) w.bits(r.bit(), 1);
  w.bits(1, 1);
  return escaped(w.bytes());
}

// A tiny raw H.264 stream whose sequence header declares width x height:
// the decoder sizes every frame from it, whatever the slices hold.
std::string h264_declaring(const std::string& name, unsigned width,
                           unsigned height) {
  const std::string small = run_ffmpeg(
      {"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=25", "-frames:v", "2",
       "-c:v", "libx264", "-profile:v", "baseline", "-f", "h264"},
      "small-" + name);
  const std::string bytes = read_bytes(small);
  std::string out;
  const std::string start("\0\0\1", 3);
  std::size_t at = bytes.find(start);
  while (at != std::string::npos) {
    const std::size_t begin = at + 3;
    std::size_t next = bytes.find(start, begin);
    std::size_t end = next == std::string::npos ? bytes.size() : next;
    if (next != std::string::npos && bytes[end - 1] == '\0') --end;
    std::string nal = bytes.substr(begin, end - begin);
    if ((nal[0] & 0x1F) == 7)
      nal = nal.substr(0, 1) + resized_sps(nal.substr(1), width, height);
    out += std::string("\0\0\0\1", 4) + nal;
    at = next;
  }
  return write_scratch_file(name, out);
}

std::uint32_t crc32_of(const std::string& bytes) {
  std::uint32_t c = 0xFFFFFFFF;
  for (const char ch : bytes) {
    c ^= static_cast<unsigned char>(ch);
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320 & (0u - (c & 1)));
  }
  return ~c;
}

std::string big_endian32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16),
          static_cast<char>(v >> 8), static_cast<char>(v)};
}

// A small PNG whose header declares width x height, its checksum mended.
std::string png_declaring(const std::string& name, unsigned width,
                          unsigned height) {
  std::string bytes = read_bytes(run_ffmpeg(
      {"-f", "lavfi", "-i", "testsrc2=size=16x16", "-frames:v", "1",
       "-pix_fmt", "rgb24"},
      "small-" + name));
  bytes.replace(16, 8, big_endian32(width) + big_endian32(height));
  bytes.replace(29, 4, big_endian32(crc32_of(bytes.substr(12, 17))));
  return write_scratch_file(name, bytes);
}

TEST(Hostile, FramesAboveThePixelLimitAreRefusedBeforeDecoding) {
  const std::string h264 = h264_declaring("bomb.h264", 16000, 16000);
  // Muxed without decoding the stream's frames.
  const std::string mkv = run_ffmpeg(
      {"-loglevel", "quiet", "-max_pixels", "4096", "-f", "h264", "-i", h264,
       "-c", "copy"},
      "bomb.mkv");
  const std::string png = png_declaring("bomb.png", 16000, 16000);
  // One macroblock row above 8192x8192.
  const std::string edge = h264_declaring("edge.h264", 8192, 8208);
  auto over = [](const char* size) {
    return std::string("Resolucao acima do limite: ") + size +
           " (maximo 67108864 pixels)";
  };
  struct {
    std::string path;
    std::string msg;
  } cases[] = {
      {h264, over("16000x16000")},
      {mkv, over("16000x16000")},
      {png, over("16000x16000")},
      {edge, over("8192x8208")},
  };
  const std::string uhd = run_ffmpeg(
      {"-f", "lavfi", "-i", "color=black:size=7680x4320:rate=25", "-frames:v",
       "2", "-c:v", "libx264", "-preset", "ultrafast"},
      "uhd.mp4");

  std::string input;
  for (const auto& c : cases) input += c.path + "\n";
  input += uhd + "\n" + good_clip() + "\n";
  const bounded_run r = run_bounded(input);
  ASSERT_FALSE(r.hung) << r.out;
  EXPECT_EQ(r.status, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(records_of(r.out, c.path), refused(c.path, c.msg));
  }
  // 8K UHD decodes: two black frames, all of them trimmed.
  EXPECT_EQ(records_of(r.out, uhd),
            std::vector<std::string>{"FILE_DONE:{\"file_path\": \"" + uhd +
                                     "\", \"approved\": 0, \"rejected_sec\": "
                                     "0.1, \"duracao_total\": 0.1}"});
  EXPECT_EQ(records_of(r.out, good_clip()), good_records());
}

TEST(ClipFile, TheHeldNameKeepsMeaningTheCheckedFile) {
  // Two clips told apart by their declared frame counts.
  const std::string path = make_clip("held.mp4", {.frames = 30});
  const std::string other = make_clip("other.mp4", {.frames = 40});
  const clip_file file(path);
  EXPECT_EQ(file.format(), "mov");
  ASSERT_EQ(rename(other.c_str(), path.c_str()), 0);
  video_capture cap;
  EXPECT_EQ(open_capture(file, cap).total_frames, 30);
  video_capture by_path;
  EXPECT_EQ(open_capture(path, by_path).total_frames, 40);
}

TEST(ClipFile, OpensFromManyThreadsWhileOthersReadTheEnvironment) {
  // Two containers, so that one clip's open options given to the other
  // would fail its open.
  const std::vector<std::pair<std::string, int>> clips = {
      {make_clip("threads.mp4", {.frames = 30}), 30},
      {make_clip("threads.mkv", {.frames = 40}), 40}};
  char** const table = environ;
  std::atomic<bool> done{false};
  // The decoders and the JPEG encoder read the environment at any moment.
  std::atomic<long> reads{0};
  std::thread reader([&] {
    while (!done) reads += std::getenv("PATH") != nullptr;
  });
  std::vector<std::thread> openers;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t)
    openers.emplace_back([&, t] {
      for (int i = 0; i < 6; ++i) {
        const auto& [path, frames] = clips[(t + i) % clips.size()];
        video_capture cap;
        if (open_capture(path, cap).total_frames != frames) ++wrong;
      }
    });
  for (std::thread& t : openers) t.join();
  done = true;
  reader.join();
  EXPECT_EQ(wrong, 0);
  // The options were given a value, never added or removed: the table
  // the readers walk stayed where it was, and is empty between opens.
  EXPECT_EQ(environ, table);
  ASSERT_NE(std::getenv("OPENCV_FFMPEG_CAPTURE_OPTIONS"), nullptr);
  EXPECT_STREQ(std::getenv("OPENCV_FFMPEG_CAPTURE_OPTIONS"), "");
}

}  // namespace

TEST(ClipFile, TheFrameSizeProbeLeavesTheProcesssLogLevelAlone) {
  // Motion JPEG has no parser that gives the size: its decoder is asked,
  // and refused, which it reports. The report must be hushed for that
  // decoder alone, never by the one level other threads read and set.
  const std::string path = run_ffmpeg(
      {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25", "-frames:v", "5",
       "-c:v", "mjpeg"},
      "probe-log.avi");
  av_log_set_level(AV_LOG_ERROR);
  std::atomic<bool> done{false};
  std::thread opener([&] {
    for (int i = 0; i < 40; ++i) {
      const clip_file file(path);
      EXPECT_EQ(file.format(), "avi");
    }
    done = true;
  });
  bool changed = false;
  while (!done) changed = changed || av_log_get_level() != AV_LOG_ERROR;
  opener.join();
  EXPECT_FALSE(changed);
}
