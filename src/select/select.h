#ifndef CLIPCULL_SELECT_SELECT_H_
#define CLIPCULL_SELECT_SELECT_H_

#include <functional>
#include <string>
#include <vector>

#include "analysis/measures.h"
#include "select/outcome.h"

// The decode of one clip.
using measure_fn =
    std::function<clip_measures(const std::string&, const measure_hooks&)>;

// What the driver asks of the engine: measure_clip and engine_version, or
// what a test or a benchmark swaps in. `files`, when set, names the shared
// objects the version depends on, so that the store can keep the version
// and a later run need not ask the engine for it.
struct engine_calls {
  measure_fn measure;
  std::function<std::string()> version;
  std::function<std::vector<std::string>()> files;
  // Pictures for the report (run_info::thumbnails); none when empty.
  decltype(run_info::thumbnails) thumbnails;
  // Sets where the engine says how it decodes each clip (an empty log
  // stops it); --debug has none to show when this is empty.
  std::function<void(std::function<void(const std::string&)>)> decode_path_log;
};

// Plain English for what the engine says of a clip it could not measure
// ("not a video, or one that cannot be opened"); the engine's own text is
// reported beside it.
std::string explain_engine_failure(const std::string& engine_message);

// The whole program over argv[1..]: returns the exit status, 0 when every
// clip was analysed, 1 when some clip, folder or export failed, 2 for a
// refused command line. Trouble with the measure store is reported and
// leaves the status alone. Throws when standard output cannot be written.
int select_main(const std::vector<std::string>& args,
                const engine_calls& engine);

#endif  // CLIPCULL_SELECT_SELECT_H_
