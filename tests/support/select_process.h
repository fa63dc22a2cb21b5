#ifndef CLIPCULL_TESTS_SELECT_PROCESS_H_
#define CLIPCULL_TESTS_SELECT_PROCESS_H_

#include <sys/types.h>

#include <string>
#include <vector>

#include "process.h"

// How the built clipcull-select is started, beyond its arguments: the
// runner's setup, its arguments and program set by the calls below, its
// standard input /dev/null.
using select_run_options = process_setup;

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
