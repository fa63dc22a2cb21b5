#include "base/write_fully.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "base/system_reason.h"

namespace {

// Bytes asked of the input per read; the path list may run to megabytes.
constexpr std::size_t read_chunk_bytes = std::size_t{1} << 16;

[[noreturn]] void fail(std::string_view verb, std::string_view what,
                       const std::string& reason) {
  if (what.empty()) throw std::runtime_error(reason);
  std::string message(verb);
  message += ' ';
  message += what;
  message += ": ";
  message += reason;
  throw std::runtime_error(message);
}

// Blocks until `fd` is ready for `events`, or has failed or hung up, in
// which case the next read or write says why. Returns the errno of a failed
// poll, 0 otherwise.
int wait_for(int fd, short events) {
  pollfd p{fd, events, 0};
  for (;;) {
    if (::poll(&p, 1, -1) >= 0) return 0;
    if (errno != EINTR) return errno;
  }
}

bool would_block(int e) { return e == EAGAIN || e == EWOULDBLOCK; }

}  // namespace

void write_fully(int fd, std::string_view text, std::string_view what) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n > 0) {
      text.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) fail("cannot write", what, "no byte was accepted");
    const int e = errno;
    if (e == EINTR) continue;
    if (!would_block(e)) fail("cannot write", what, system_reason(e));
    if (const int poll_error = wait_for(fd, POLLOUT))
      fail("cannot write", what, system_reason(poll_error));
  }
}

std::string read_fully(int fd, std::string_view what) {
  std::string text;
  char buf[read_chunk_bytes];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      text.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    // The first end of input ends it: a terminal gives one per Ctrl-D and
    // would give further text after it.
    if (n == 0) return text;
    const int e = errno;
    if (e == EINTR) continue;
    if (!would_block(e)) fail("cannot read", what, system_reason(e));
    if (const int poll_error = wait_for(fd, POLLIN))
      fail("cannot read", what, system_reason(poll_error));
  }
}
