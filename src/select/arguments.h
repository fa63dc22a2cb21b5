#ifndef CLIPCULL_SELECT_ARGUMENTS_H_
#define CLIPCULL_SELECT_ARGUMENTS_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "exports/exports.h"

// What a run of clipcull-select is asked to do.
struct select_options {
  // Whose verdict: clipcull-select's own, or exactly clipcull's.
  enum class judge_kind { footage, clipcull };
  judge_kind judge = judge_kind::footage;
  long long agressividade = 7;  // clamped by get_params, as clipcull does
  double window_sec = 1.5;      // finite and > 0; clipcull's judge alone
  // The footage judge's trims and lengths, seconds; finite and >= 0.
  double head_sec = 0.5;
  double tail_sec = 0.5;
  double handles_sec = 0.03;
  double min_keep_sec = 1.0;
  bool cut_soft_focus = false;  // cut the flagged stretches too
  std::string store_path;       // empty: the default store
  bool no_store = false;
  std::string output_dir;              // empty: no exports
  std::vector<export_format> formats;  // set when output_dir is
  std::string name;                    // empty: named after the start time
  bool replace = false;  // the set may replace nobody's files, drop formats
  bool json = false;
  bool quiet = false;
  bool debug = false;              // say how each clip is decoded
  std::vector<std::string> paths;  // at least one
};

// For `help` and `version`, `text` is for standard output; for `refuse`, it
// is the error and a hint for standard error. Both end in a line end.
struct select_command {
  enum class action { run, help, version, refuse };
  action what = action::run;
  select_options opts;
  std::string text;
};

// Parses argv[1..] in GNU style: long options with "=value" or the next
// word, a unique leading part of a long name, -o DIR or -oDIR, "--" before
// paths that start with '-'. The version text needs the engine's version.
select_command parse_select_arguments(const std::vector<std::string>& args,
                                      std::string_view engine_version);

// The number of single-character insertions, deletions and substitutions
// that turn one text into the other.
std::size_t edit_distance(std::string_view a, std::string_view b);

#endif  // CLIPCULL_SELECT_ARGUMENTS_H_
