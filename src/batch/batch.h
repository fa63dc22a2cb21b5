#ifndef CLIPCULL_BATCH_BATCH_H_
#define CLIPCULL_BATCH_BATCH_H_

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/analysis.h"

// The two settings of a run.
struct options {
  long long agressividade = 7;  // saturated to the range of long long
  double window_sec = 1.5;
};

// What the command line asks for. For `help`, `text` is the help text for
// standard output; for `refuse`, the usage line and the error line for
// standard error. Both end in a line end.
struct command_line {
  enum class action { run, help, refuse };
  action what = action::run;
  options opts;
  std::string text;
};

// Parses argv[1..] as UTF-8 words; `program` is the name shown in the usage.
command_line parse_command_line(const std::vector<std::string>& args,
                                std::string_view program);

// Whole-number and double texts of the command line, as the parser reads
// them; false when the text is refused.
bool parse_integer_text(std::string_view text, long long* out);
bool parse_double_text(std::string_view text, double* out);

// The clip paths of the input text (well-formed UTF-8): split at every line
// boundary, stripped of surrounding white space, empty lines dropped,
// duplicates kept.
std::vector<std::string> split_paths(std::string_view utf8);

// The last component of a path by Windows rules (both separators, drives,
// UNC shares); empty when the path ends in a separator or names only a share.
std::string base_name(std::string_view path);

// The path with every lone surrogate written as \udxxx; well-formed UTF-8
// comes back unchanged.
std::string path_diagnostic(std::string_view path);

// What the driver calls: the analysis of one clip and a clock in seconds.
using analyse_fn =
    std::function<clip_result(const std::string&, const params&, double)>;
using clock_fn = std::function<double()>;

// Runs the whole batch over the already decoded input text, writing records
// to `out`; returns the exit status (0, or 1 for an empty path list). The
// clock is read once before the first clip and once after each successful
// one; a failed clip costs only its records.
int run_batch(const params& p, double window_sec, std::string_view input_utf8,
              std::FILE* out, const analyse_fn& analyse, const clock_fn& clock);

// Seconds on a monotonic clock, so that an adjusted wall clock cannot make
// an estimate negative.
double monotonic_seconds();

// The whole program: streams, command line, input, batch. Returns the exit
// status; throws on failures outside the analysis of a clip. `analyse` is
// the analysis entry unless a benchmark swaps in another scan.
int clipcull_main(int argc, char** argv,
                  const analyse_fn& analyse = analisar_arquivo);

#endif  // CLIPCULL_BATCH_BATCH_H_
