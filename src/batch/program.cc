#include "batch/program.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "batch/command_line.h"
#include "output/record_sink.h"
#include "output/streams.h"
#include "base/system_reason.h"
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
  ::raise(sig);  // the default action again: the process ends by the signal
}

// An interrupt or a request to end stops the batch at once, as the default
// action does, and says so on standard error first. A signal that was
// ignored when the process started (a background job's SIGINT) stays so.
void report_stop_signal(int sig) {
  struct sigaction old;
  if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) return;
  struct sigaction sa {};
  sa.sa_handler = describe_and_end;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESETHAND | SA_NODEFER;
  if (::sigaction(sig, &sa, nullptr) != 0)
    throw std::runtime_error(std::string("cannot handle a stop signal: ") +
                             system_reason(errno));
}

}  // namespace

int clipcull_main(int argc, char** argv, const analyse_fn& analyse,
                  const expect_fn& expect_next) {
  setup_streams();
  report_stop_signal(SIGINT);
  report_stop_signal(SIGTERM);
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
