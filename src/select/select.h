#ifndef CLIPCULL_SELECT_SELECT_H_
#define CLIPCULL_SELECT_SELECT_H_

#include <exception>
#include <string>
#include <vector>

#include "model/engine.h"

// Plain English for what the engine says of a clip it could not measure
// ("not a video, or one that cannot be opened"); the engine's own text is
// reported beside it.
std::string explain_engine_failure(const std::exception& e);

// The whole program over argv[1..]: returns the exit status, 0 when every
// clip was analysed, 1 when some clip, folder or export failed, 2 for a
// refused command line or an output folder that takes no file. Trouble with the measure store is reported and
// leaves the status alone. Throws when standard output cannot be written.
int select_main(const std::vector<std::string>& args, engine& decoder);

#endif  // CLIPCULL_SELECT_SELECT_H_
