#include "batch/program.h"

#include <unistd.h>

#include <csignal>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "batch/command_line.h"
#include "output/record_sink.h"
#include "output/streams.h"
#include "base/stop_signals.h"
#include "base/utf8.h"
#include "base/write_fully.h"

namespace {

// Said once on standard error when a person, not a front-end, is typing
// the paths, since nothing else tells them how the input ends.
constexpr std::string_view terminal_notice =
    "clipcull: clip paths are read from standard input, one per line, "
    "until end of input (Ctrl-D)\n";

// The last component of a POSIX path, for the program's own name.
std::string program_name(const char* argv0) {
  if (argv0 == nullptr || *argv0 == '\0') return "clipcull";
  const char* slash = std::strrchr(argv0, '/');
  return slash ? std::string(slash + 1) : std::string(argv0);
}

// Only async-signal-safe calls: the signal may land on any thread, in the
// middle of a record or of the scan.
void describe_and_end(int sig) {
  static constexpr char interrupted[] = "clipcull: interrupted (SIGINT)\n";
  static constexpr char terminated[] = "clipcull: terminated (SIGTERM)\n";
  const bool interrupt = sig == SIGINT;
  [[maybe_unused]] const ssize_t n =
      ::write(STDERR_FILENO, interrupt ? interrupted : terminated,
              interrupt ? sizeof interrupted - 1 : sizeof terminated - 1);
  end_by_signal(sig);
}

}  // namespace

int clipcull_main(int argc, char** argv, const analyse_fn& analyse,
                  const expect_fn& expect_next) {
  setup_streams();
  // An interrupt or a request to end stops the batch at once, as the
  // default action does, and says so on standard error first; up to the
  // process's last instant, its static objects' ends included, so the
  // handler is never destroyed.
  // Made in static storage of its own, never destroyed.
  alignas(stop_signal_handler) static unsigned char stop_storage[sizeof(
      stop_signal_handler)];
  [[maybe_unused]] static const stop_signal_handler* const stop =
      new (stop_storage) stop_signal_handler(describe_and_end);
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const command_line cl =
      parse_command_line(args, program_name(argc > 0 ? argv[0] : nullptr));
  switch (cl.what) {
    case command_line::action::help:
      write_fully(STDOUT_FILENO, cl.text, "standard output");
      return exit_done;
    case command_line::action::refuse:
      write_fully(STDERR_FILENO, cl.text, "standard error");
      return exit_refused;
    case command_line::action::run:
      break;
  }
  const params p = get_params(cl.opts.agressividade);
  if (::isatty(STDIN_FILENO))
    write_fully(STDERR_FILENO, terminal_notice, "standard error");
  const std::string input =
      decode_utf8(read_fully(STDIN_FILENO, "standard input"));
  json_record_sink records([](std::string_view line) {
    write_fully(STDOUT_FILENO, line, "standard output");
  });
  return run_batch(p, cl.opts.window_sec, input, records, analyse,
                   monotonic_seconds, expect_next);
}
