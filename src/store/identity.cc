#include "store/identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string lower_error(int err) {
  std::string text = std::strerror(err);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z')
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

std::string kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a pipe";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  return "a special file";
}

// Hashes `size` bytes from `offset`; a short read means the file shrank
// under us, which the caller sees as a read error.
void hash_range(int fd, std::int64_t offset, std::int64_t size, hasher& h) {
  std::vector<char> buffer(static_cast<std::size_t>(size));
  std::size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t got = pread(fd, buffer.data() + done, buffer.size() - done,
                              offset + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw clip_file_error("cannot be read: " + lower_error(errno));
    if (got == 0) throw clip_file_error("cannot be read: it shrank while read");
    done += static_cast<std::size_t>(got);
  }
  h.update(std::string_view(buffer.data(), buffer.size()));
}

}  // namespace

held_descriptor::~held_descriptor() {
  if (fd_ >= 0) close(fd_);
}

held_descriptor& held_descriptor::operator=(held_descriptor&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) close(fd_);
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

held_descriptor open_clip_file(const std::string& path) {
  const held_descriptor where(open(path.c_str(), O_PATH | O_CLOEXEC));
  struct stat st;
  if (where.get() < 0 || fstat(where.get(), &st) != 0) {
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR)
      throw clip_file_error("missing: no such file");
    throw clip_file_error("cannot be read: " + lower_error(err));
  }
  if (!S_ISREG(st.st_mode))
    throw clip_file_error("not a regular file: " + kind_of(st.st_mode));
  // The descriptor's own name reopens that inode, never the path again.
  const std::string held = "/proc/self/fd/" + std::to_string(where.get());
  held_descriptor fd(
      open(held.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0)
    throw clip_file_error("cannot be read: " + lower_error(errno));
  return fd;
}

file_identity identify_open_file(int fd, bool hash_content) {
  struct stat st;
  if (fstat(fd, &st) != 0)
    throw clip_file_error("cannot be read: " + lower_error(errno));
  if (!S_ISREG(st.st_mode))
    throw clip_file_error("not a regular file: " + kind_of(st.st_mode));
  file_identity id;
  id.device = static_cast<std::uint64_t>(st.st_dev);
  id.inode = static_cast<std::uint64_t>(st.st_ino);
  id.size = static_cast<std::int64_t>(st.st_size);
  id.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 +
                st.st_mtim.tv_nsec;
  id.ctime_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 +
                st.st_ctim.tv_nsec;
  if (!hash_content) return id;

  // The size goes into the digest, so a file cut or grown in its middle
  // with equal ends still differs.
  hasher h;
  h.update(std::string_view(reinterpret_cast<const char*>(&id.size),
                            sizeof id.size));
  constexpr std::int64_t edge = identity_edge_bytes;
  constexpr std::int64_t block = identity_sample_bytes;
  constexpr int samples = identity_sample_count;
  const std::int64_t middle = id.size - 2 * edge;
  if (middle <= samples * block) {
    // Small enough to read whole: 6 MiB at most.
    hash_range(fd, 0, id.size, h);
  } else {
    hash_range(fd, 0, edge, h);
    // The first block starts where the first MiB ends and the last ends
    // where the last MiB starts; the rest evenly between, in file order.
    for (int i = 0; i < samples; ++i)
      hash_range(fd, edge + (middle - block) * i / (samples - 1), block, h);
    hash_range(fd, id.size - edge, edge, h);
  }
  id.content = h.digest();
  return id;
}

file_identity identify_file(const std::string& path, bool hash_content) {
  const held_descriptor fd = open_clip_file(path);
  return identify_open_file(fd.get(), hash_content);
}
