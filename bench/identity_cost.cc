// What a clip's identity costs: the store's identify_file against the
// first and last MiB alone (what the identity read before it sampled the
// middle), each on a cold cache (the file's pages dropped with
// POSIX_FADV_DONTNEED, which needs no privilege) and on a warm one.
//
//   identity_cost FILE [ROUNDS]

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "store/hash.h"
#include "store/identity.h"

namespace {

void drop_cache(const char* path) {
  const int fd = open(path, O_RDONLY);
  if (fd < 0) return;
  fdatasync(fd);
  posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  close(fd);
}

// The edges alone: the identity's reads before it sampled the middle.
hash128 edges_only(const char* path) {
  const int fd = open(path, O_RDONLY);
  const off_t size = lseek(fd, 0, SEEK_END);
  std::vector<char> buf(identity_edge_bytes);
  hasher h;
  for (off_t at : {off_t{0}, size - identity_edge_bytes}) {
    if (pread(fd, buf.data(), buf.size(), at) < 0) std::abort();
    h.update(std::string_view(buf.data(), buf.size()));
  }
  close(fd);
  return h.digest();
}

template <typename F>
double median_ms(int rounds, bool cold, const char* path, F f) {
  std::vector<double> ms;
  for (int i = 0; i < rounds; ++i) {
    if (cold) drop_cache(path);
    const auto t0 = std::chrono::steady_clock::now();
    f();
    ms.push_back(std::chrono::duration<double, std::milli>(
                     std::chrono::steady_clock::now() - t0)
                     .count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: identity_cost FILE [ROUNDS]\n");
    return 2;
  }
  const char* path = argv[1];
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  std::printf("| read | cold cache, ms | warm cache, ms |\n|---|---|---|\n");
  for (const bool sampled : {false, true}) {
    auto run = [&] {
      if (sampled)
        identify_file(path, true);
      else
        edges_only(path);
    };
    const double cold = median_ms(rounds, true, path, run);
    const double warm = median_ms(rounds, false, path, run);
    std::printf("| %s | %.2f | %.2f |\n",
                sampled ? "identify_file: status, 2 MiB of edges, 64 x 64 KiB"
                        : "the edges alone (2 MiB)",
                cold, warm);
  }
  return 0;
}
