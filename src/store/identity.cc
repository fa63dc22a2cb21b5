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

// Closes the descriptor on every way out.
struct fd_guard {
  int fd;
  ~fd_guard() {
    if (fd >= 0) close(fd);
  }
};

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

file_identity identify_file(const std::string& path, bool hash_content) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR)
      throw clip_file_error("missing: no such file");
    throw clip_file_error("cannot be read: " + lower_error(err));
  }
  if (!S_ISREG(st.st_mode))
    throw clip_file_error("not a regular file: " + kind_of(st.st_mode));
  file_identity id;
  id.device = static_cast<std::uint64_t>(st.st_dev);
  id.inode = static_cast<std::uint64_t>(st.st_ino);
  id.size = static_cast<std::int64_t>(st.st_size);
  id.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 +
                st.st_mtim.tv_nsec;
  if (!hash_content) return id;

  fd_guard f{open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) throw clip_file_error("cannot be read: " + lower_error(errno));
  // The size goes into the digest, so a file cut or grown in its middle
  // with equal ends still differs.
  hasher h;
  h.update(std::string_view(reinterpret_cast<const char*>(&id.size),
                            sizeof id.size));
  if (id.size <= 2 * identity_edge_bytes) {
    hash_range(f.fd, 0, id.size, h);
  } else {
    hash_range(f.fd, 0, identity_edge_bytes, h);
    hash_range(f.fd, id.size - identity_edge_bytes, identity_edge_bytes, h);
  }
  id.content = h.digest();
  return id;
}
