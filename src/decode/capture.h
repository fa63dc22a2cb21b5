#ifndef CLIPCULL_DECODE_CAPTURE_H_
#define CLIPCULL_DECODE_CAPTURE_H_

#include <opencv2/videoio.hpp>
#include <string>
#include <utility>
#include <vector>

// What a clip declares once its capture is open.
struct clip_declared {
  double fps;              // positive and finite
  long long total_frames;  // truncated toward zero; never 0, may be negative
};

// The most pixels a frame of a clip may have: 8192x8192, twice 8K UHD.
// Decoding allocates whatever a header declares, so a few kilobytes that
// declare more would cost gigabytes before the first frame.
constexpr long long max_frame_pixels = 8192LL * 8192LL;

// The declared frame count as the capture reports it, truncated toward zero.
// Throws "Nao foi possivel ler <path>" when the frame rate is not positive or
// the count truncates to 0, and a message of its own when the rate or the
// count is not a finite number in range.
long long declared_frames(double fps, double frame_count,
                          const std::string& file_path);

// One clip file, opened once and checked before any decoder sees it: a
// regular file outside the kernel's pseudo file systems, whose content is a
// single-file container or elementary stream (never a playlist, a list of
// other files or an image-name pattern), with no frame above
// max_frame_pixels. It holds the descriptor for its lifetime, so that the
// name the decoder opens keeps meaning this very file whatever is renamed
// over the listed path. Throws "Nao foi possivel ler <path>" for anything
// else, and "Resolucao acima do limite: WxH (maximo N pixels)" for a frame
// too large.
class clip_file {
 public:
  explicit clip_file(const std::string& file_path);
  ~clip_file();
  clip_file(const clip_file&) = delete;
  clip_file& operator=(const clip_file&) = delete;

  // The name to open through FFmpeg: the held descriptor under its file
  // protocol, "file:/proc/self/fd/N"; for a still that only its extension
  // identifies (a JPEG), whose reader takes the image's type from its name,
  // "file:" and the path itself.
  const std::string& name() const { return name_; }

  // The path as listed, for messages.
  const std::string& path() const { return path_; }

  // The demuxer the content was probed as, a name av_find_input_format takes.
  const std::string& format() const { return format_; }

  // The options of the open, in order: the protocol and demuxer whitelists,
  // "input_format" (format(), which the FFmpeg back end looks up itself;
  // a direct avformat_open_input passes av_find_input_format(format()) as
  // its format instead) and, for a still known by its extension only,
  // "pattern_type" "none". Whoever opens name() passes all of them.
  std::vector<std::pair<std::string, std::string>> open_options() const;

  // Whether the path still names the held file, a regular one.
  bool path_names_held_file() const;

  // open_options() as OPENCV_FFMPEG_CAPTURE_OPTIONS takes them:
  // "key;value|key;value".
  std::string capture_options() const;

 private:
  int fd_ = -1;
  std::string path_;
  std::string name_;
  std::string format_;
};

// Makes the variable through which the capture takes its open options,
// empty, whatever it held: from then on an open only gives it new values,
// which other threads may read at any moment. For set_up_decoding_process.
void make_capture_options_variable();

// Opens `cap` on `file` through the FFmpeg back end and returns what the
// clip declares. Throws "Nao foi possivel ler <path>" when it does not open
// as a clip; `cap` may then be half open and is released by its destructor.
// `file` must outlive the open; the capture then reads through a descriptor
// of its own.
clip_declared open_capture(const clip_file& file, cv::VideoCapture& cap);

// The same for a path: checks and opens it as a clip_file held for the open.
clip_declared open_capture(const std::string& file_path, cv::VideoCapture& cap);

#endif  // CLIPCULL_DECODE_CAPTURE_H_
