#include "store/identity.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/system_reason.h"

namespace {

// Hashes `size` bytes from `offset`; a short read means the file shrank
// under us, which the caller sees as a read error.
void hash_range(int fd, std::int64_t offset, std::int64_t size, hasher& h) {
  std::vector<char> buffer(static_cast<std::size_t>(size));
  std::size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t got = pread(fd, buffer.data() + done, buffer.size() - done,
                              offset + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0)
      throw clip_file_error("cannot be read: " +
                            system_reason_in_sentence(errno));
    if (got == 0) throw clip_file_error("cannot be read: it shrank while read");
    done += static_cast<std::size_t>(got);
  }
  h.update(std::string_view(buffer.data(), buffer.size()));
}

}  // namespace

held_descriptor open_clip_file(const std::string& path) {
  try {
    return open_regular_file(path);
  } catch (const open_failure& e) {
    throw clip_file_error(e.what());
  }
}

file_identity identify_open_file(int fd, bool hash_content) {
  struct stat st;
  try {
    st = regular_file_status(fd);
  } catch (const open_failure& e) {
    throw clip_file_error(e.what());
  }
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
