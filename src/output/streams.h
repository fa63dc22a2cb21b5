#ifndef CLIPCULL_OUTPUT_STREAMS_H_
#define CLIPCULL_OUTPUT_STREAMS_H_

#include <string>
#include <string_view>

// Run once at start: byte-exact standard streams, and a closed pipe that
// shows up as a write error instead of a silent SIGPIPE.
void setup_streams();

// Writes all of `text` to descriptor `fd`, so that a record line is never
// cut or doubled: a short write goes on where it stopped, an interrupted
// one is retried, and a descriptor in non-blocking mode that is full is
// waited for. Throws std::runtime_error "cannot write <what>: <reason>".
void write_fully(int fd, std::string_view text, std::string_view what);

// Everything `fd` gives up to its first end of input (one Ctrl-D on a
// terminal), waiting whenever a non-blocking descriptor has nothing yet.
// Throws std::runtime_error "cannot read <what>: <reason>".
std::string read_fully(int fd, std::string_view what);

// The system's text for an errno value, and a plain one for 0, which some
// failures leave behind and which the system would call "Success".
std::string system_reason(int errno_value);

#endif  // CLIPCULL_OUTPUT_STREAMS_H_
