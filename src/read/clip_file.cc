#include "read/clip_file.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include "read/probe.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

// Pseudo file systems whose "regular files" are kernel interfaces: reading
// one may block forever (/proc/kmsg), read another process's memory or
// consume what it reads.
bool pseudo_file_system(const struct statfs& fs) {
  switch (static_cast<unsigned long>(fs.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case SELINUX_MAGIC:
    case SMACK_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case BPF_FS_MAGIC:
    case PSTOREFS_MAGIC:
    case EFIVARFS_MAGIC:
    case DEVPTS_SUPER_MAGIC:
    case BINFMTFS_MAGIC:
    case 0x62656570:  // configfs
    case 0x65735543:  // fusectl
      return true;
    default:
      return false;
  }
}

}  // namespace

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
  // A NUL byte would make the open name a different, shorter path.
  if (file_path.find('\0') != std::string::npos)
    throw unreadable_clip(file_path);
  // The name is resolved once, to an inode that is only looked at: opening
  // a FIFO would block, opening a device may act on it. What is checked is
  // then what is read, whatever is renamed over the path meanwhile.
  const int where = ::open(file_path.c_str(), O_PATH | O_CLOEXEC);
  if (where < 0) throw unreadable_clip(file_path);
  struct stat st;
  struct statfs fs;
  const bool regular = ::fstat(where, &st) == 0 && S_ISREG(st.st_mode) &&
                       ::fstatfs(where, &fs) == 0 && !pseudo_file_system(fs);
  if (regular) {
    // Opening the descriptor's own name reopens that inode, checked to be
    // a regular file, never the path again; non-blocking all the same.
    const std::string held = "/proc/self/fd/" + std::to_string(where);
    fd_ = ::open(held.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  }
  ::close(where);
  if (fd_ < 0) throw unreadable_clip(file_path);
  struct stat opened;
  if (::fstat(fd_, &opened) != 0 || !S_ISREG(opened.st_mode) ||
      opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
    ::close(fd_);
    throw unreadable_clip(file_path);
  }
  probe_held();
}

void clip_file::probe_held() {
  try {
    format_ = probe_clip(fd_, path_);
  } catch (...) {
    ::close(fd_);
    throw;
  }
  // A still known by its extension only is read by the image-sequence
  // reader, which finds an image's type from its name and opens that name
  // itself: it gets the path, read literally. Its content was checked
  // through the descriptor; a FIFO renamed over the path between the last
  // check and that open would still block it.
  if (format_ == "image2")
    name_ = "file:" + path_;
  else
    name_ = "file:/proc/self/fd/" + std::to_string(fd_);
}

clip_file::clip_file(int fd, const std::string& file_path) : path_(file_path) {
  fd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (fd_ < 0) throw unreadable_clip(file_path);
  struct stat st;
  struct statfs fs;
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) ||
      ::fstatfs(fd_, &fs) != 0 || pseudo_file_system(fs)) {
    ::close(fd_);
    throw unreadable_clip(file_path);
  }
  probe_held();
  // The still read by its name is read only while the name is still this
  // file.
  if (format_ == "image2" && !path_names_held_file()) {
    ::close(fd_);
    throw unreadable_clip(file_path);
  }
}

clip_file::~clip_file() { ::close(fd_); }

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
  return ::fstat(fd, &other) == 0 && ::fstat(fd_, &held) == 0 &&
         other.st_dev == held.st_dev && other.st_ino == held.st_ino;
}

bool clip_file::path_names_held_file() const {
  const int where = ::open(path_.c_str(), O_PATH | O_CLOEXEC);
  if (where < 0) return false;
  struct stat now;
  struct stat held;
  const bool same = ::fstat(where, &now) == 0 && ::fstat(fd_, &held) == 0 &&
                    S_ISREG(now.st_mode) && now.st_dev == held.st_dev &&
                    now.st_ino == held.st_ino;
  ::close(where);
  return same;
}
