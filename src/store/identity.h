#ifndef CLIPCULL_STORE_IDENTITY_H_
#define CLIPCULL_STORE_IDENTITY_H_

#include <cstdint>
#include <stdexcept>
#include <string>

#include "base/safe_open.h"
#include "store/hash.h"

// What finds a clip again in the measure store: the same file, unchanged.
struct file_identity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;      // bytes
  std::int64_t mtime_ns = 0;  // modification time, ns since the epoch
  // Of the size, the first and the last MiB and identity_sample_count
  // blocks spread evenly between them.
  hash128 content;
  // Status change time, ns since the epoch: any write, truncation, rename
  // or change of times moves it, and nothing but the clock can set it back,
  // so a file rewritten with its old size and time (touch -r, a format of
  // fixed-size frames) still differs, and so does another file on a
  // remounted file system that reuses the device and inode numbers.
  std::int64_t ctime_ns = 0;
  friend bool operator==(const file_identity&, const file_identity&) = default;
};

// A clip that is no readable regular file; what() says why in plain
// English ("missing: no such file or directory", "not a regular file: a
// directory").
struct clip_file_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Bytes hashed at each end of a file, and the blocks between them: a
// change anywhere in a file over 2 MiB changes a sampled block unless it
// falls wholly between two of them.
inline constexpr std::int64_t identity_edge_bytes = 1 << 20;
inline constexpr int identity_sample_count = 64;
inline constexpr std::int64_t identity_sample_bytes = 64 << 10;

// The regular file at `path`, opened once for reading as
// open_regular_file opens it (a regular file outside the kernel's pseudo
// file systems, the name looked up once). Throws clip_file_error.
held_descriptor open_clip_file(const std::string& path);

// The identity of the open regular file `fd`, from its own status and
// content; the content digest is left zero unless `hash_content`. Throws
// clip_file_error.
file_identity identify_open_file(int fd, bool hash_content);

// open_clip_file and identify_open_file at once.
file_identity identify_file(const std::string& path, bool hash_content);

#endif  // CLIPCULL_STORE_IDENTITY_H_
