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
  bool prune = false;      // drop the store's clips gone from disk first
  std::string output_dir;  // empty: no exports
  std::vector<export_format> formats;  // set when output_dir is
  std::string name;                    // empty: named after the start time
  bool replace = false;  // the set may replace nobody's files, drop formats
  timeline_request timeline;  // --timeline; by default voted by footage
  bool json = false;
  bool quiet = false;
  bool debug = false;              // say how each clip is decoded
  // At least one for a run or a submit, unless prune alone.
  std::vector<std::string> paths;

  // What the command does: a run on this machine, or one step of a run
  // over many (docs/sharding.md).
  enum class step { run, submit, status, task, gather };
  step what = step::run;
  std::string work;           // the work folder of every other step
  bool slurm = true;          // submit to Slurm; false: the plan alone
  long long shard_size = 0;   // clips per shard; 0: chosen by the count
  long long max_tasks = 0;    // tasks at once; 0: as many as Slurm runs
  bool wait = false;          // --status waits for the gather's end
  long long shard = -1;       // the shard of --task
  std::string scratch;        // --task's local folder; empty: $TMPDIR
  double checkpoint_sec = 0;  // publishing period; 0: the plan's, 180 s
  bool worker = false;        // --task's measuring child, under its parent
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

// Parses --timeline's value: a rate ("29.97", "30000/1001", "25"), a size
// ("1920x1080"), or both ("1920x1080@29.97", "29.97@1920x1080"). Throws
// std::invalid_argument saying what is wrong: a rate no timeline runs at
// (timeline_rate), a size out of 16 to 16384, a text of neither.
timeline_request parse_timeline(std::string_view text);

// The number of single-character insertions, deletions and substitutions
// that turn one text into the other.
std::size_t edit_distance(std::string_view a, std::string_view b);

#endif  // CLIPCULL_SELECT_ARGUMENTS_H_
