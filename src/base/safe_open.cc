#include "base/safe_open.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>

#include "base/system_reason.h"

namespace {

std::string kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a pipe";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  return "a special file";
}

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

[[noreturn]] void cannot_read(int err) {
  throw open_failure("cannot be read: " + system_reason_in_sentence(err));
}

}  // namespace

held_descriptor::~held_descriptor() {
  if (fd_ >= 0) ::close(fd_);
}

held_descriptor& held_descriptor::operator=(held_descriptor&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

struct stat regular_file_status(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) cannot_read(errno);
  if (!S_ISREG(st.st_mode))
    throw open_failure("not a regular file: " + kind_of(st.st_mode));
  struct statfs fs;
  if (::fstatfs(fd, &fs) != 0) cannot_read(errno);
  if (pseudo_file_system(fs))
    throw open_failure("not a regular file: a kernel interface");
  return st;
}

held_descriptor open_regular_file(const std::string& path) {
  if (path.find('\0') != std::string::npos)
    throw open_failure("cannot be read: a NUL byte in its name");
  // The name is resolved once, to an inode that is only looked at; what is
  // checked is then what is read.
  const held_descriptor where(::open(path.c_str(), O_PATH | O_CLOEXEC));
  if (where.get() < 0) {
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR)
      throw open_failure("missing: no such file");
    cannot_read(err);
  }
  const struct stat st = regular_file_status(where.get());
  // The descriptor's own name reopens that inode, never the path again;
  // non-blocking all the same.
  const std::string held = "/proc/self/fd/" + std::to_string(where.get());
  held_descriptor fd(
      ::open(held.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) cannot_read(errno);
  const struct stat opened = regular_file_status(fd.get());
  if (opened.st_dev != st.st_dev || opened.st_ino != st.st_ino)
    throw open_failure("cannot be read: it changed while it was opened");
  return fd;
}
