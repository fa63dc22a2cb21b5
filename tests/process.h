#ifndef CLIPCULL_TESTS_PROCESS_H_
#define CLIPCULL_TESTS_PROCESS_H_

#include <string>
#include <vector>

// How the test plays the front-end's part while the built clipcull runs.
struct process_setup {
  std::vector<std::string> args = {};
  std::string input = {};  // written to a pipe on standard input, then closed
  int stdin_fd = -1;       // this descriptor as standard input instead
  int stdout_fd = -1;      // this descriptor as standard output instead
  // O_NONBLOCK on both ends of the input and output pipes, as an event-loop
  // front-end hands them over.
  bool nonblocking = false;
  // A slow reader: stops reading standard output for this long after every
  // 256 kB, so that the pipe fills again and again.
  int read_pause_ms = 0;
  bool close_after_first_line = false;  // takes one record and goes away
  bool close_err_too = false;           // and stops reading errors as well
  int signal_after_first_line = 0;      // sent once a record has arrived
  int guard_sec = 240;  // far beyond any run: then the child is killed
  const char* binary = nullptr;  // the built clipcull where null
};

// What one run of the built clipcull left behind.
struct process_result {
  int status;       // exit status, or 128 + signal
  int wait_status;  // as waitpid gives it
  std::string out;
  std::string err;
  long max_rss_kb = 0;
  bool hung = false;  // killed by the test when the guard ran out
};

process_result run_process(const process_setup& setup);

// Runs the built binary with `args`, writes `input` to its standard input
// and closes it, and collects both output streams until it exits.
process_result run_clipcull(const std::vector<std::string>& args,
                            const std::string& input);

// The lines of a text, each without its line end.
std::vector<std::string> lines_of(const std::string& text);

// A record line with its time estimate, which differs from run to run, as
// 0 when it is a number.
std::string without_eta(std::string line);

#endif  // CLIPCULL_TESTS_PROCESS_H_
