#include "output/streams.h"

#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "base/system_reason.h"

void setup_streams() {
#ifdef _WIN32
  // Records carry their own CR LF and paths arrive as raw UTF-8 bytes.
  if (_setmode(_fileno(stdin), _O_BINARY) == -1 ||
      _setmode(_fileno(stdout), _O_BINARY) == -1)
    throw std::runtime_error("cannot set standard streams to binary mode");
#else
  // A reader that went away becomes a write error, not a kill.
  if (std::signal(SIGPIPE, SIG_IGN) == SIG_ERR)
    throw std::runtime_error("cannot ignore SIGPIPE: " + system_reason(errno));
#endif
}
