#ifndef CLIPCULL_BASE_WRITE_FULLY_H_
#define CLIPCULL_BASE_WRITE_FULLY_H_

#include <string>
#include <string_view>

// Writes all of `text` to descriptor `fd`, so that a record line is never
// cut or doubled: a short write goes on where it stopped, an interrupted
// one is retried, and a descriptor in non-blocking mode that is full is
// waited for. Throws std::runtime_error "cannot write <what>: <reason>",
// or the reason alone where `what` is empty, for a caller whose message
// names the file itself.
void write_fully(int fd, std::string_view text, std::string_view what = {});

// Everything `fd` gives up to its first end of input (one Ctrl-D on a
// terminal), waiting whenever a non-blocking descriptor has nothing yet.
// Throws std::runtime_error "cannot read <what>: <reason>".
std::string read_fully(int fd, std::string_view what);

#endif  // CLIPCULL_BASE_WRITE_FULLY_H_
