#ifndef CLIPCULL_TESTS_SELECT_PROCESS_H_
#define CLIPCULL_TESTS_SELECT_PROCESS_H_

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "process.h"

// How the built clipcull-select is started, beyond its arguments.
struct select_run_options {
  std::map<std::string, std::string> env;  // set in the child, on top
  long long file_size_limit = -1;          // RLIMIT_FSIZE in bytes; -1 none
  long long address_space_limit = -1;      // RLIMIT_AS in bytes; -1 none
  std::string cwd = {};                    // its working folder, if not ours
  // A user of its own, with RLIMIT_NPROC: as root the limit holds only for
  // another user. -1 for neither.
  int uid = -1;
  long long process_limit = -1;
  bool stderr_on_terminal = false;  // a pseudo-terminal for stderr
};

// The files of the built clipcull-select, side by side: the program and the
// modules it loads from its own folder.
inline constexpr const char* select_program_files[] = {
    "clipcull-select", "clipcull-engine.so", "clipcull-opencv.so"};

// The clipcull-select a user of its own runs: the built one where that user
// can reach it, else a copy of it and its modules in the process's scratch
// folder, opened to every user. A build tree in a private folder reaches no
// other user.
std::string select_binary_for_others();

// Starts the built clipcull-select (CLIPCULL_SELECT_BINARY) with `args` and
// standard input closed; its output streams come on *out_fd and *err_fd.
pid_t start_select(const std::vector<std::string>& args,
                   const select_run_options& o, int* out_fd, int* err_fd);

// Reads both streams to their end and waits for the run.
process_result finish_select(pid_t pid, int out_fd, int err_fd);

process_result run_select(const std::vector<std::string>& args,
                          const select_run_options& o = {});

// The JSON Lines of one type ("clip", "error", "export", "summary").
std::vector<std::string> lines_of_type(const std::string& out,
                                       const std::string& type);

// The text of a number or string field of a flat part of a JSON line;
// a string keeps its quotes.
std::string json_field(const std::string& line, const std::string& key);

// A number of the run's summary line.
long long count_field(const std::string& out, const std::string& key);

#endif  // CLIPCULL_TESTS_SELECT_PROCESS_H_
