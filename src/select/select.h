#ifndef CLIPCULL_SELECT_SELECT_H_
#define CLIPCULL_SELECT_SELECT_H_

#include <exception>
#include <map>
#include <string>
#include <vector>

#include "model/clip_measures.h"
#include "model/engine.h"
#include "select/arguments.h"
#include "select/plan.h"

// Plain English for what the engine says of a clip it could not measure
// ("not a video, or one that cannot be opened"); the engine's own text is
// reported beside it.
std::string explain_engine_failure(const std::exception& e);

// What every measure of clipcull-select keeps beside the pairs, one
// machine's run or a cluster's task alike: the report's pictures, and the
// camera's motion and the frames' tone that the footage judge reads, so
// that either judge can judge the stored measures again and a gather gives
// the bytes one machine gives.
void ask_for_kept_measures(measure_hooks& hooks);

// The whole program over argv[1..]: returns the exit status, 0 when every
// clip was analysed, 1 when some clip, folder or export failed, 2 for a
// refused command line or an output folder that takes no file. Trouble with the
// measure store is reported and leaves the status alone. Throws when standard
// output cannot be written.
int select_main(const std::vector<std::string>& args, engine& decoder);

// What the gather of a run over many machines brings to the one-machine
// run: the plan's clips in its order, the engine its tasks ran, and the
// clips they could not measure, by index.
struct gathered_run {
  std::vector<std::string> clips;
  std::string engine;
  std::map<long long, failed_clip> failed;
  double started_sec = 0;  // the plan's walk, s since the epoch
};

// The run of one machine from its walk (or the gather's clips) to its
// exports and summary, with options already checked; the exit status as
// select_main gives it.
int select_run(const select_options& o, engine& decoder, double start,
               const std::string& default_name, const gathered_run* gather);

#endif  // CLIPCULL_SELECT_SELECT_H_
