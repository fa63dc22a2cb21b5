#ifndef CLIPCULL_STORE_IDENTITY_H_
#define CLIPCULL_STORE_IDENTITY_H_

#include <cstdint>
#include <stdexcept>
#include <string>

#include "store/hash.h"

// What finds a clip again in the measure store: the same file, unchanged.
struct file_identity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;      // bytes
  std::int64_t mtime_ns = 0;  // modification time, ns since the epoch
  hash128 content;            // of the first and the last MiB
  friend bool operator==(const file_identity&, const file_identity&) = default;
};

// A clip that is no readable regular file; what() says why in plain
// English ("missing: no such file or directory", "not a regular file: a
// directory").
struct clip_file_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Bytes hashed at each end of a file.
inline constexpr std::int64_t identity_edge_bytes = 1 << 20;

// The identity of the regular file at `path`; the content digest is left
// zero unless `hash_content`. Throws clip_file_error.
file_identity identify_file(const std::string& path, bool hash_content);

#endif  // CLIPCULL_STORE_IDENTITY_H_
