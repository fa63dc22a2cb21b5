#ifndef CLIPCULL_TESTS_PROCESS_H_
#define CLIPCULL_TESTS_PROCESS_H_

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

// How the test plays the front-end's part while a built program runs: the
// one runner of every program the tests start.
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
  int guard_sec = 240;           // far beyond any run: then the child is killed
  const char* binary = nullptr;  // the built clipcull where null
  std::map<std::string, std::string> env = {};  // set in the child, on top
  long long file_size_limit = -1;      // RLIMIT_FSIZE in bytes; -1 none
  long long address_space_limit = -1;  // RLIMIT_AS in bytes; -1 none
  std::string cwd = {};                // its working folder, if not ours
  // A user of its own, with RLIMIT_NPROC: as root the limit holds only for
  // another user. -1 for neither.
  int uid = -1;
  long long process_limit = -1;
  bool stderr_on_terminal = false;  // a pseudo-terminal for stderr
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

// The modules a built program loads from its own folder.
inline constexpr const char* program_modules[] = {"clipcull-engine.so",
                                                  "clipcull-opencv.so"};

// The program a user of its own (setup.uid) runs for the built `binary`:
// that one where the user can reach it and its modules, else a copy of
// them side by side in the process's scratch folder, opened to every user.
// A build tree in a private folder reaches no other user.
std::string binary_for_others(const std::string& binary);

// A program started and not yet waited for; its ends of the pipes.
struct started_process {
  pid_t pid = -1;
  int in_fd = -1;  // its standard input, where the setup writes one
  int out_fd = -1;
  int err_fd = -1;
};

// Starts the program `setup` names; standard error comes on a pipe, or on
// a pseudo-terminal 200 columns wide.
started_process start_process(const process_setup& setup);

// Feeds the input, reads both streams as `setup` says until they close,
// and waits for the program under the guard.
process_result finish_process(const started_process& p,
                              const process_setup& setup);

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
