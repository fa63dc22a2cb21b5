#ifndef CLIPCULL_READ_CLIP_FILE_H_
#define CLIPCULL_READ_CLIP_FILE_H_

#include <string>
#include <utility>
#include <vector>

#include "base/safe_open.h"
#include "model/clip_failure.h"

struct AVFormatContext;

// How a clip is opened through FFmpeg, by the capture and by our own
// readers alike, so that all of them read the same file the same way.
struct clip_open {
  std::string name;  // what to open: "file:/proc/self/fd/N", "file:PATH"
  // The demuxer's options, in order: the protocol and demuxer whitelists,
  // "input_format" (the demuxer chosen from the content, which the capture
  // looks up itself) and, for a still known by its extension only,
  // "pattern_type" "none".
  std::vector<std::pair<std::string, std::string>> options;

  // The options as OPENCV_FFMPEG_CAPTURE_OPTIONS takes them:
  // "key;value|key;value".
  std::string capture_text() const;
};

// Opens `how` with avformat_open_input as the capture does: its
// input_format as the format, the other options as the demuxer's
// dictionary. Returns what avformat_open_input returns; on failure *ic is
// null.
int open_demuxer(const clip_open& how, AVFormatContext** ic);

// The failure of a path that is not a clip we open: "Nao foi possivel ler
// <path>", a NUL byte in the path shown as \0 (a message ends at its first
// NUL on its way to the record, which would name another path).
clip_failure unreadable_clip(const std::string& file_path);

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
  // The same for the open file `fd`, which it duplicates: `file_path` only
  // names it in messages.
  clip_file(int fd, const std::string& file_path);
  clip_file(const clip_file&) = delete;
  clip_file& operator=(const clip_file&) = delete;

  // How to open the clip through FFmpeg: the name is the held descriptor
  // under its file protocol, "file:/proc/self/fd/N"; for a still that only
  // its extension identifies (a JPEG), whose reader takes the image's type
  // from its name, "file:" and the path itself.
  clip_open how_to_open() const;
  const std::string& name() const { return name_; }

  // Whether the name is the path itself rather than the held descriptor's:
  // a decoder opening it opens whatever the path names by then.
  bool opened_by_path() const { return name_ == "file:" + path_; }

  // The path as listed, for messages.
  const std::string& path() const { return path_; }

  // The demuxer the content was probed as, a name av_find_input_format takes.
  const std::string& format() const { return format_; }

  // Whether the open file `fd` is the held file.
  bool holds(int fd) const;

  // Whether the path still names the held file, a regular one.
  bool path_names_held_file() const;

 private:
  // Chooses the held file's demuxer and the name it is opened by; throws
  // when the content is not a clip.
  void probe_held();

  held_descriptor fd_;
  std::string path_;
  std::string name_;
  std::string format_;
};

#endif  // CLIPCULL_READ_CLIP_FILE_H_
