#ifndef CLIPCULL_SELECT_PLAN_H_
#define CLIPCULL_SELECT_PLAN_H_

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "select/arguments.h"

// A work folder that cannot be used: what() says why in plain English.
struct plan_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// What a run over many machines was asked to do, written once into its
// work folder before any task starts: every task and the gather read the
// clips and options from it, never from a walk or a command line of their
// own, so every machine works on the same list in the same order.
struct work_plan {
  std::string engine;   // the engine version every task must have
  select_options opts;  // level, window, soft focus, output, formats, name
  std::vector<std::string> clips;  // in the one-machine run's order
  long long shard_size = 0;        // clips per shard, > 0
  double checkpoint_sec = 180;     // a task publishes at least this often
  double created_sec = 0;          // wall clock at the walk, s since epoch
  std::string program;             // the clipcull-select that submitted it

  long long shard_count() const {
    return (static_cast<long long>(clips.size()) + shard_size - 1) / shard_size;
  }
  // The first clip of shard `i`, and one past its last.
  long long shard_begin(long long i) const { return i * shard_size; }
  long long shard_end(long long i) const {
    return std::min(static_cast<long long>(clips.size()), (i + 1) * shard_size);
  }
};

// The plan's file inside a work folder.
std::string plan_path(const std::string& work);

// Writes the plan into `work` (made when missing) by rename, so that a
// reader finds the whole plan or none. Throws plan_error.
void write_plan(const std::string& work, const work_plan& plan);

// The plan of `work`. Throws plan_error naming what is wrong: no plan, a
// later format, a damaged line.
work_plan read_plan(const std::string& work);

// A clip a task could not measure, as the one-machine run says it.
struct failed_clip {
  long long clip = 0;  // index in the plan
  std::string error;   // what the exports and the report say
  std::string engine_message;
};

// What a shard has published so far: its measures are in
// shard_store_path, which is always published before this state.
struct shard_state {
  long long shard = 0;
  std::string engine;
  int attempt = 0;         // 1 for the first run of the shard
  std::string node;        // where the last attempt ran
  bool complete = false;   // every clip of the shard is measured or failed
  long long resumed = 0;   // clips the last attempt found already done
  double started_sec = 0;  // the first attempt's start, s since epoch
  double updated_sec = 0;  // this state's writing, s since epoch
  std::vector<long long> measured;  // clip indices in the store
  std::vector<failed_clip> failed;
};

// The shard's published state and store inside a work folder.
std::string shard_state_path(const std::string& work, long long shard);
std::string shard_store_path(const std::string& work, long long shard);

// Publishes a shard's state by rename. Throws plan_error.
void write_shard_state(const std::string& work, const shard_state& s);

// The shard's published state; false when it has published none. Throws
// plan_error for one that cannot be read.
bool read_shard_state(const std::string& work, long long shard,
                      shard_state* out);

// Writes `text` to `path` through a temporary beside it, synced, then
// renamed over it. Throws plan_error.
void write_file_atomically(const std::string& path, const std::string& text);

// Wall clock, seconds since the epoch.
double wall_clock_sec();

#endif  // CLIPCULL_SELECT_PLAN_H_
