#ifndef CLIPCULL_TESTS_FIXTURES_H_
#define CLIPCULL_TESTS_FIXTURES_H_

#include <cstddef>
#include <functional>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

// A scratch directory of the running test, made anew on its first use in
// that test, so that no test finds what another left; outside any test (a
// suite's set-up), one of the whole process. All of them lie in one folder
// of the process, removed with everything in it when the process exits:
// what a test makes once for the process stays for later tests.
std::string scratch_dir();

// The path of `name` inside the running test's scratch directory.
std::string scratch_path(const std::string& name);

// The folder of the process that holds every test's scratch directory.
const std::string& process_scratch_dir();

// Opens the process's scratch folder and the running test's to every user
// (mode 0755), for a program the test runs as a user of its own.
void open_scratch_to_others();

// Writes `bytes` to a scratch file and returns its path.
std::string write_scratch_file(const std::string& name,
                               const std::string& bytes);

// A folder of files made once and shared by the processes of one test
// program of one build: the first process to ask makes it with `make`, the
// others wait for it, and later ones find it made. It lies in the build
// tree, named after `name` and the programs under test, so that a rebuild
// of any of them makes it anew. `make` fills the folder it is given, which
// stays where it is made (what it writes may name its own paths), and
// returns what went wrong or an empty text. A folder whose making failed
// is not kept: the next process to ask tries again. Returns the folder;
// throws with what went wrong. The folder is for reading only.
std::string shared_folder(
    const std::string& name,
    const std::function<std::string(const std::string& dir)>& make);

// Copies a file into `dir` under its own name and returns the copy's path.
std::string copy_into(const std::string& path, const std::string& dir);

// Runs ffmpeg with `args` and the scratch path of `name` as its output, and
// returns that path. Throws when ffmpeg cannot be started or fails: it is a
// declared dependency, so its absence is an error, not a skip.
std::string run_ffmpeg(const std::vector<std::string>& args,
                       const std::string& name);

// An H.264 clip in mp4 of `frames` frames from a lavfi source.
struct clip_options {
  int frames = 25;
  int width = 320;
  int height = 180;
  int fps = 25;
  std::string source = "testsrc2";  // lavfi source taking size and rate
  std::string filter = {};          // -vf chain after the source, if any
  bool faststart = false;           // index at the front of the file
};
std::string make_clip(const std::string& name, const clip_options& o = {});

// A smooth grey texture of 1600x900 with detail everywhere, made once: the
// flow is defined at every pixel, and a frame of it reduced to the working
// size is sharp at every level.
const std::string& texture_png();

// `frames` frames at 25 fps of the still texture through `filter` (which
// sets the clip's size and any motion), H.264 in mp4.
std::string texture_clip(const std::string& name, const std::string& filter,
                         int frames = 250);

// The standard output of a shell command; fails the test when it fails.
std::string output_of(const std::string& command);

// Renders an MLT document (a Kdenlive project too) with melt to `out`, by
// the avformat consumer's `options`: by default FFV1 pictures without
// sound. A melt that hangs is killed and tried again.
void melt_render(const std::string& mlt, const std::string& out,
                 const std::string& options = "vcodec=ffv1 an=1");

// The whole content of a file.
std::string read_bytes(const std::string& path);

// Where a top-level box of an mp4 file lies; throws when there is none.
struct mp4_box_place {
  std::size_t offset;
  std::size_t size;
};
mp4_box_place mp4_box(const std::string& bytes, const char* type);

// A 50-frame clip with its index at the front, cut after `keep` (0 to 1) of
// its frame data: the header still declares 50 frames, fewer decode.
std::string cut_clip(const std::string& name, double keep);

// 60 frames at 25 fps in mp4 with its index at the front, in `codec`
// ("libx264", "mpeg4"), 600 bytes of its frame data flipped halfway: it
// opens, and its decoder complains about the later pictures.
std::string damaged_clip(const std::string& name, const std::string& codec);

// 320x180 motion fields and grey images built in memory. split_flow gives
// the first `first_count` pixels, in row order, the displacement `first`
// and the rest `rest`.
// A clip as the plain capture read loop gives it, every frame reduced to
// the working size: what any decode of ours must agree with.
struct captured_clip {
  double fps = 0;
  long long total_frames = 0;
  int width = 0;  // decoded frame size
  int height = 0;
  std::vector<cv::Mat> grays;  // frame k's at k
};
captured_clip reduce_through_the_capture(const std::string& path);

cv::Mat uniform_flow(float x, float y);
cv::Mat split_flow(int first_count, cv::Vec2f first, cv::Vec2f rest);
cv::Mat flat_gray(unsigned char value);
cv::Mat step_gray(unsigned char height);  // 0 left of column 160, then height

#endif  // CLIPCULL_TESTS_FIXTURES_H_
