#include "read/capture.h"

#include <cmath>
#include <stdexcept>

#include "read/capture_options.h"

namespace {

// 2^63: the first double above the range of long long.
constexpr double count_limit = 9223372036854775808.0;

bool fits_count(double x) {
  return std::isfinite(x) && x < count_limit && x >= -count_limit;
}

}  // namespace

long long declared_frames(double fps, double frame_count,
                          const std::string& file_path) {
  // A capture that did not open reports 0 for both.
  if (fps <= 0) throw unreadable_clip(file_path);
  const bool count_fits = fits_count(frame_count);
  if (count_fits && static_cast<long long>(frame_count) == 0)
    throw unreadable_clip(file_path);
  if (!std::isfinite(fps))
    throw std::runtime_error("Frame rate invalido em " + file_path);
  if (!count_fits)
    throw std::runtime_error("Contagem de frames invalida em " + file_path);
  return static_cast<long long>(frame_count);
}

clip_declared open_capture(const clip_file& file, video_capture& cap) {
  {
    const capture_options_scope options(file.how_to_open().capture_text());
    // A name that is the path itself is checked again just before the
    // open, which narrows the window for a rename to the open alone.
    if (file.opened_by_path() && !file.path_names_held_file())
      throw unreadable_clip(file.path());
    cap.open(file.name());
  }
  const double fps = cap.get(cv::CAP_PROP_FPS);
  const double frame_count = cap.get(cv::CAP_PROP_FRAME_COUNT);
  return clip_declared{fps, declared_frames(fps, frame_count, file.path())};
}

clip_declared open_capture(const std::string& file_path,
                           video_capture& cap) {
  // Once open, the capture reads through a descriptor of its own, opened
  // from the held one's name: the file need only be held for the open.
  const clip_file file(file_path);
  return open_capture(file, cap);
}
