#include "read/clip_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/safe_open.h"
#include "read/probe.h"

extern "C" {
#include <libavformat/avformat.h>
}

std::string clip_open::capture_text() const {
  std::string text;
  for (const auto& [key, value] : options) {
    if (!text.empty()) text += '|';
    text += key + ';' + value;
  }
  return text;
}

int open_demuxer(const clip_open& how, AVFormatContext** ic) {
  AVDictionary* dict = nullptr;
  const AVInputFormat* input_format = nullptr;
  for (const auto& [key, value] : how.options) {
    if (key == "input_format")
      input_format = av_find_input_format(value.c_str());
    else
      av_dict_set(&dict, key.c_str(), value.c_str(), 0);
  }
  const int opened =
      avformat_open_input(ic, how.name.c_str(), input_format, &dict);
  av_dict_free(&dict);
  return opened;
}

clip_failure unreadable_clip(const std::string& file_path) {
  std::string shown;
  for (const char c : file_path) {
    if (c == '\0')
      shown += "\\0";
    else
      shown += c;
  }
  return clip_failure(failure_kind::unreadable,
                      "Nao foi possivel ler " + shown);
}

clip_file::clip_file(const std::string& file_path) : path_(file_path) {
  // Opened once, the name looked up once: what is checked is then what is
  // read, whatever is renamed over the path meanwhile.
  try {
    fd_ = open_regular_file(file_path);
  } catch (const open_failure&) {
    throw unreadable_clip(file_path);
  }
  probe_held();
}

void clip_file::probe_held() {
  format_ = probe_clip(fd_.get(), path_);
  // A still known by its extension only is read by the image-sequence
  // reader, which finds an image's type from its name and opens that name
  // itself: it gets the path, read literally. Its content was checked
  // through the descriptor; a FIFO renamed over the path between the last
  // check and that open would still block it.
  if (format_ == "image2")
    name_ = "file:" + path_;
  else
    name_ = "file:/proc/self/fd/" + std::to_string(fd_.get());
}

clip_file::clip_file(int fd, const std::string& file_path)
    : fd_(::fcntl(fd, F_DUPFD_CLOEXEC, 0)), path_(file_path) {
  if (fd_.get() < 0) throw unreadable_clip(file_path);
  try {
    regular_file_status(fd_.get());
  } catch (const open_failure&) {
    throw unreadable_clip(file_path);
  }
  probe_held();
  // The still read by its name is read only while the name is still this
  // file.
  if (format_ == "image2" && !path_names_held_file())
    throw unreadable_clip(file_path);
}

clip_open clip_file::how_to_open() const {
  // Only local files, also for names a container refers to; only the
  // demuxers of single-file clips, also for nested ones; and the demuxer
  // already chosen, so that nothing is probed again under the held name.
  if (format_ != "image2")
    return {name_,
            {{"protocol_whitelist", "file"},
             {"format_whitelist", clip_formats},
             {"input_format", format_}}};
  // A still known by its extension only: that one reader, patterns off.
  return {name_,
          {{"protocol_whitelist", "file"},
           {"format_whitelist", "image2"},
           {"input_format", format_},
           {"pattern_type", "none"}}};
}

bool clip_file::holds(int fd) const {
  struct stat other;
  struct stat held;
  return ::fstat(fd, &other) == 0 && ::fstat(fd_.get(), &held) == 0 &&
         other.st_dev == held.st_dev && other.st_ino == held.st_ino;
}

bool clip_file::path_names_held_file() const {
  const int where = ::open(path_.c_str(), O_PATH | O_CLOEXEC);
  if (where < 0) return false;
  struct stat now;
  struct stat held;
  const bool same = ::fstat(where, &now) == 0 &&
                    ::fstat(fd_.get(), &held) == 0 && S_ISREG(now.st_mode) &&
                    now.st_dev == held.st_dev && now.st_ino == held.st_ino;
  ::close(where);
  return same;
}
