#include "fixtures.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>

#include "measure/measure.h"
#include "measure/process.h"
#include "read/capture.h"

// The test program decodes as the programs do, set up before any test
// starts a thread.
[[maybe_unused]] const bool decoding_set_up = (set_up_decoding_process(), true);

extern char** environ;

namespace {

struct scratch {
  std::string path;
  scratch() {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "clipcull-test-XXXXXX")
            .string();
    if (::mkdtemp(tmpl.data()) == nullptr)
      throw std::runtime_error("cannot make a scratch directory in " + tmpl);
    path = tmpl;
  }
  ~scratch() {
    std::error_code ec;  // nothing to report at exit
    std::filesystem::remove_all(path, ec);
  }
};

}  // namespace

const std::string& process_scratch_dir() {
  static const scratch s;
  return s.path;
}

namespace {

// The folder of the test that runs, made on its first use in that test:
// a test that starts forgets the last one's. A test run again (a repeat)
// gets a folder of its own beside the first, which a clip made once for
// the process may still lie in.
struct test_folders {
  std::mutex mutex;
  std::string current;  // empty until the running test asks
  std::set<std::string> made;
};

test_folders& folders() {
  static test_folders f;
  return f;
}

class forget_on_test_start : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    std::lock_guard<std::mutex> lock(folders().mutex);
    folders().current.clear();
  }
};

[[maybe_unused]] const bool listener_set = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(
      new forget_on_test_start);  // the listener list owns it
  return true;
}();

// A name of the test fit for a file name: suite and test, with the '/' of
// parameterised tests as '-'.
std::string folder_name(const ::testing::TestInfo& t) {
  std::string name = std::string(t.test_suite_name()) + "." + t.name();
  for (char& ch : name)
    if (ch == '/') ch = '-';
  return name;
}

}  // namespace

std::string scratch_dir() {
  const ::testing::TestInfo* t =
      ::testing::UnitTest::GetInstance()->current_test_info();
  // Outside a test (a suite's set-up, a static made before any test), the
  // process's folder.
  if (t == nullptr) return process_scratch_dir();
  test_folders& f = folders();
  std::lock_guard<std::mutex> lock(f.mutex);
  if (f.current.empty()) {
    const std::string base = process_scratch_dir() + "/" + folder_name(*t);
    std::string dir = base;
    for (int again = 2; f.made.contains(dir); ++again)
      dir = base + "." + std::to_string(again);
    std::filesystem::create_directory(dir);
    f.made.insert(dir);
    f.current = dir;
  }
  return f.current;
}

std::string scratch_path(const std::string& name) {
  return scratch_dir() + "/" + name;
}

void open_scratch_to_others() {
  namespace fs = std::filesystem;
  const auto open = fs::perms::owner_all | fs::perms::group_read |
                    fs::perms::group_exec | fs::perms::others_read |
                    fs::perms::others_exec;
  fs::permissions(process_scratch_dir(), open);
  fs::permissions(scratch_dir(), open);
}

namespace {

// What tells one build of the programs under test from another: the
// device, inode, size and modification time of each.
std::string programs_key() {
  std::string ids;
  std::vector<std::string> programs = {"/proc/self/exe", CLIPCULL_BINARY};
  programs.push_back(CLIPCULL_SELECT_BINARY);
  programs.push_back(
      (std::filesystem::path(CLIPCULL_SELECT_BINARY).parent_path() /
       "clipcull-engine.so")
          .string());
  for (const std::string& p : programs) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) continue;
    ids += std::to_string(st.st_dev) + ':' + std::to_string(st.st_ino) + ':' +
           std::to_string(st.st_size) + ':' +
           std::to_string(st.st_mtim.tv_sec) + '.' +
           std::to_string(st.st_mtim.tv_nsec) + ';';
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016zx", std::hash<std::string>{}(ids));
  return hex;
}

// An exclusive flock on a file, held while the object lives.
class file_lock {
 public:
  explicit file_lock(const std::string& path)
      : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0)
      throw std::runtime_error("cannot lock " + path);
  }
  ~file_lock() { ::close(fd_); }
  file_lock(const file_lock&) = delete;
  file_lock& operator=(const file_lock&) = delete;

 private:
  int fd_;
};

}  // namespace

std::string shared_folder(
    const std::string& name,
    const std::function<std::string(const std::string& dir)>& make) {
  namespace fs = std::filesystem;
  // A folder of each test program's own: one program's making never
  // removes another's folder of the same name.
  const fs::path base = fs::path(CLIPCULL_BINARY).parent_path() /
                        "test-shared" /
                        fs::read_symlink("/proc/self/exe").filename();
  fs::create_directories(base);
  const std::string stem = name + "-" + programs_key();
  const fs::path dir = base / stem;
  const fs::path made = dir / ".made";
  file_lock lock((base / (stem + ".lock")).string());
  if (fs::exists(made)) return dir.string();
  // Another build's folders of this name, and a making that failed.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(base, ec)) {
    const std::string other = e.path().filename().string();
    if (e.is_directory() && other.rfind(name + "-", 0) == 0 &&
        other.size() == stem.size())
      fs::remove_all(e.path(), ec);
  }
  fs::create_directories(dir);
  const std::string error = make(dir.string());
  if (!error.empty()) {
    fs::remove_all(dir, ec);
    throw std::runtime_error("making the shared folder " + dir.string() + ": " +
                             error);
  }
  std::ofstream(made.string()).close();
  return dir.string();
}

std::string copy_into(const std::string& path, const std::string& dir) {
  const std::filesystem::path to =
      std::filesystem::path(dir) / std::filesystem::path(path).filename();
  std::filesystem::copy_file(path, to,
                             std::filesystem::copy_options::overwrite_existing);
  return to.string();
}

std::string write_scratch_file(const std::string& name,
                               const std::string& bytes) {
  const std::string path = scratch_path(name);
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path);
  return path;
}

std::string run_ffmpeg(const std::vector<std::string>& args,
                       const std::string& name) {
  const std::string out = scratch_path(name);
  std::vector<std::string> words = {"ffmpeg", "-nostdin", "-loglevel", "error",
                                    "-y"};
  words.insert(words.end(), args.begin(), args.end());
  words.push_back(out);
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  pid_t pid;
  const int err =
      ::posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ);
  if (err != 0)
    throw std::runtime_error("cannot start ffmpeg (error " +
                             std::to_string(err) + ")");
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0)
    throw std::runtime_error("ffmpeg failed making " + out);
  return out;
}

std::string make_clip(const std::string& name, const clip_options& o) {
  std::vector<std::string> args = {
      "-f", "lavfi", "-i",
      o.source + "=size=" + std::to_string(o.width) + "x" +
          std::to_string(o.height) + ":rate=" + std::to_string(o.fps)};
  if (!o.filter.empty()) args.insert(args.end(), {"-vf", o.filter});
  args.insert(args.end(), {"-frames:v", std::to_string(o.frames), "-c:v",
                           "libx264", "-pix_fmt", "yuv420p"});
  if (o.faststart) args.insert(args.end(), {"-movflags", "+faststart"});
  return run_ffmpeg(args, name);
}

const std::string& texture_png() {
  static const std::string path = run_ffmpeg(
      {"-f", "lavfi", "-i",
       "color=c=gray:size=1600x900,format=gray,"
       "geq=lum='128+50*sin(X/9)*cos(Y/7)+40*sin((X+2*Y)/13)+30*cos((3*X-Y)/"
       "17)'",
       "-frames:v", "1"},
      "texture.png");
  return path;
}

std::string texture_clip(const std::string& name, const std::string& filter,
                         int frames) {
  return run_ffmpeg(
      {"-loop", "1", "-i", texture_png(), "-vf", filter + ",format=yuv420p",
       "-r", "25", "-frames:v", std::to_string(frames), "-c:v", "libx264",
       "-preset", "ultrafast"},
      name);
}

std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

mp4_box_place mp4_box(const std::string& bytes, const char* type) {
  // Top-level boxes: 32-bit big-endian size, then the type.
  std::size_t at = 0;
  while (at + 8 <= bytes.size()) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    const std::size_t size =
        (std::size_t{b[0]} << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
    if (bytes.compare(at + 4, 4, type) == 0) return {at, size};
    if (size < 8) break;  // a size this small would never move on
    at += size;
  }
  throw std::runtime_error(std::string("no ") + type + " box");
}

std::string cut_clip(const std::string& name, double keep) {
  const std::string full =
      make_clip("full-" + name, {.frames = 50, .faststart = true});
  const std::string bytes = read_bytes(full);
  const std::size_t data = mp4_box(bytes, "mdat").offset + 8;
  const auto cut = data + static_cast<std::size_t>(
                              keep * static_cast<double>(bytes.size() - data));
  return write_scratch_file(name, bytes.substr(0, cut));
}

std::string damaged_clip(const std::string& name, const std::string& codec) {
  std::string bytes = read_bytes(run_ffmpeg(
      {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25", "-frames:v",
       "60", "-c:v", codec, "-pix_fmt", "yuv420p", "-movflags", "+faststart"},
      "whole-" + name));
  const mp4_box_place data = mp4_box(bytes, "mdat");
  for (std::size_t i = data.offset + data.size / 2;
       i < data.offset + data.size / 2 + 600; ++i)
    bytes[i] ^= 0x5a;
  return write_scratch_file(name, bytes);
}

cv::Mat uniform_flow(float x, float y) {
  return cv::Mat(180, 320, CV_32FC2, cv::Scalar(x, y));
}

cv::Mat split_flow(int first_count, cv::Vec2f first, cv::Vec2f rest) {
  cv::Mat flow(180, 320, CV_32FC2, cv::Scalar(rest[0], rest[1]));
  auto* px = flow.ptr<cv::Vec2f>();
  for (int i = 0; i < first_count; ++i) px[i] = first;
  return flow;
}

cv::Mat flat_gray(unsigned char value) {
  return cv::Mat(180, 320, CV_8UC1, cv::Scalar(value));
}

cv::Mat step_gray(unsigned char height) {
  cv::Mat g(180, 320, CV_8UC1, cv::Scalar(0));
  g.colRange(160, 320).setTo(cv::Scalar(height));
  return g;
}

captured_clip reduce_through_the_capture(const std::string& path) {
  video_capture cap;
  const clip_declared d = open_capture(path, cap);
  captured_clip c;
  c.fps = d.fps;
  c.total_frames = d.total_frames;
  cv::Mat frame, full_gray;
  read_first_frame(cap, frame);
  c.width = frame.cols;
  c.height = frame.rows;
  do {
    c.grays.push_back(reduce_frame(frame, full_gray));
  } while (cap.read(frame));
  return c;
}

std::string output_of(const std::string& command) {
  std::string out;
  std::FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) throw std::runtime_error("cannot run " + command);
  char buf[65536];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
    out.append(buf, n);
  const int status = ::pclose(p);
  EXPECT_EQ(status, 0) << command;
  return out;
}

// melt's file writer starts its thread before it marks itself running, and
// a thread that runs first sees it stopped: melt then ends at once, with
// status 0 and an empty file, most often on a busy machine. Such a start
// is tried again, and so is a melt that has not finished in a minute (a
// render of these few frames takes seconds; one, in a CI run on two cores,
// never exited), which is killed first.
void melt_render(const std::string& mlt, const std::string& out,
                 const std::string& options) {
  const std::string command = "timeout -k 5 60 melt -quiet '" + mlt +
                              "' -consumer 'avformat:" + out + "' " + options +
                              " >/dev/null 2>&1";
  for (int attempt = 0; attempt < 5; ++attempt) {
    std::error_code ec;
    std::filesystem::remove(out, ec);
    const int status = std::system(command.c_str());
    if (WIFEXITED(status) && WEXITSTATUS(status) == 124) continue;  // killed
    EXPECT_EQ(status, 0) << command;
    if (std::filesystem::file_size(out, ec) > 0) return;
  }
  ADD_FAILURE() << "melt wrote nothing to " << out << " five times";
}
