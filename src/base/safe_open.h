#ifndef CLIPCULL_BASE_SAFE_OPEN_H_
#define CLIPCULL_BASE_SAFE_OPEN_H_

#include <sys/stat.h>

#include <stdexcept>
#include <string>

// One open descriptor, closed with its holder.
class held_descriptor {
 public:
  held_descriptor() = default;
  explicit held_descriptor(int fd) : fd_(fd) {}
  ~held_descriptor();
  held_descriptor(held_descriptor&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  held_descriptor& operator=(held_descriptor&& o) noexcept;
  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

// A file given to be read that is no regular file we read: what() says why
// in plain English ("missing: no such file", "not a regular file: a
// directory").
struct open_failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The regular file at `path`, opened once for reading: the name is looked
// up once, to an inode checked to be a regular file outside the kernel's
// pseudo file systems before it is opened (opening a FIFO would block,
// opening a device may act on it, reading /proc/kmsg may block forever).
// Whatever is renamed over the path afterwards, the descriptor stays that
// file. A NUL byte in the path is refused: the open would take a shorter
// name. Throws open_failure.
held_descriptor open_regular_file(const std::string& path);

// The status of the open file `fd`, which must be a regular file outside
// the kernel's pseudo file systems. Throws open_failure.
struct stat regular_file_status(int fd);

#endif  // CLIPCULL_BASE_SAFE_OPEN_H_
