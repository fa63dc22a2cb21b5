#include "analysis/capture.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace {

// 2^63: the first double above the range of long long.
constexpr double count_limit = 9223372036854775808.0;

bool fits_count(double x) {
  return std::isfinite(x) && x < count_limit && x >= -count_limit;
}

std::runtime_error unreadable(const std::string& file_path) {
  // A message ends at its first NUL on its way to the record, which would
  // name a different, shorter path: such a byte is shown as \0 instead.
  std::string shown;
  for (const char c : file_path) {
    if (c == '\0')
      shown += "\\0";
    else
      shown += c;
  }
  return std::runtime_error("Nao foi possivel ler " + shown);
}

// Only a regular file, or a link to one, reaches the demuxer: opening a FIFO
// would block the whole batch, a directory or a device is never a clip, and
// a NUL byte would make the open name a different, shorter path.
void require_regular_file(const std::string& file_path) {
  if (file_path.find('\0') != std::string::npos) throw unreadable(file_path);
  struct stat st;
  if (::stat(file_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    throw unreadable(file_path);
}

// The FFmpeg back end takes its open options from this variable at every
// open. Setting it each time keeps the user's environment out of the open,
// and the whitelist refuses every protocol but local files, also for names
// a container refers to.
void restrict_to_local_files() {
  if (::setenv("OPENCV_FFMPEG_CAPTURE_OPTIONS", "protocol_whitelist;file", 1) !=
      0)
    throw std::runtime_error("Nao foi possivel configurar a leitura de video");
}

}  // namespace

long long declared_frames(double fps, double frame_count,
                          const std::string& file_path) {
  // A capture that did not open reports 0 for both.
  if (fps <= 0) throw unreadable(file_path);
  const bool count_fits = fits_count(frame_count);
  if (count_fits && static_cast<long long>(frame_count) == 0)
    throw unreadable(file_path);
  if (!std::isfinite(fps))
    throw std::runtime_error("Frame rate invalido em " + file_path);
  if (!count_fits)
    throw std::runtime_error("Contagem de frames invalida em " + file_path);
  return static_cast<long long>(frame_count);
}

clip_declared open_capture(const std::string& file_path,
                           cv::VideoCapture& cap) {
  require_regular_file(file_path);
  restrict_to_local_files();
  // With the prefix FFmpeg reads the name as a local path, never as a URL or
  // a protocol ("take:1.mp4" would be protocol "take"); its file protocol
  // strips the prefix.
  cap.open("file:" + file_path, cv::CAP_FFMPEG);
  const double fps = cap.get(cv::CAP_PROP_FPS);
  const double frame_count = cap.get(cv::CAP_PROP_FRAME_COUNT);
  return clip_declared{fps, declared_frames(fps, frame_count, file_path)};
}
