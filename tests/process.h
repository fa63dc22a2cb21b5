#ifndef CLIPCULL_TESTS_PROCESS_H_
#define CLIPCULL_TESTS_PROCESS_H_

#include <string>
#include <vector>

// What one run of the built clipcull left behind.
struct process_result {
  int status;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// Runs the built binary with `args`, writes `input` to its standard input
// and closes it, and collects both output streams until it exits.
process_result run_clipcull(const std::vector<std::string>& args,
                            const std::string& input);

// The lines of a text, each without its line end.
std::vector<std::string> lines_of(const std::string& text);

#endif  // CLIPCULL_TESTS_PROCESS_H_
