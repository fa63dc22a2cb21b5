#ifndef CLIPCULL_MODEL_ENGINE_H_
#define CLIPCULL_MODEL_ENGINE_H_

#include <functional>
#include <string>
#include <vector>

#include "model/clip_measures.h"

// The decoding half of the engine as a program that does not link it sees
// it: clipcull-select reaches it through the module (decode/engine_module.cc)
// and nothing else; a test swaps in its own. Std types only, so both sides
// include it.
class engine {
 public:
  virtual ~engine() = default;

  // Decodes every frame of the clip once and measures every pair. The clip
  // is the open regular file `fd` when it is not -1, whatever the path
  // names by now (the caller keeps its descriptor: the engine reads a
  // duplicate), else the file at `clip`, opened now; `clip` names it in
  // messages either way. Throws clip_failure for a clip that cannot be
  // measured, with the protocol's own text. The decoders' own messages
  // never reach the terminal: they come in the hooks' decode log.
  virtual clip_measures measure(int fd, const std::string& clip,
                                const measure_hooks& hooks) = 0;

  // Names what produced a clip's measures: the measure format and the
  // OpenCV build. Measures kept under another version must be made anew.
  virtual std::string version() = 0;

  // Small JPEG pictures of chosen frames of a clip, one per position, each
  // `width` pixels wide; an empty string for a position never reached.
  // `pts_sec` are the frames' measured times, which only let it seek.
  virtual std::vector<std::string> thumbnails(
      const std::string& clip, const std::vector<long long>& frames,
      const std::vector<double>& pts_sec, int width) = 0;

  // Names the clip the next measure after the coming one will read (empty:
  // none), so that it opens while the last pairs of the coming one are
  // measured, as clipcull's batch does (expect_next_clip). Holds for that
  // one coming measure only; the measures are the same either way.
  virtual void expect_next(const std::string& clip) = 0;

  // Every shared object the version depends on, once the engine is in;
  // empty where that is not known (an engine linked in, a test's).
  virtual std::vector<std::string> files() { return {}; }
};

// The engine module's one exported function, and the version of this
// interface it must have been built with.
inline constexpr int engine_abi = 7;
inline constexpr const char* engine_entry_symbol = "clipcull_engine";
extern "C" engine* clipcull_engine(int abi);

#endif  // CLIPCULL_MODEL_ENGINE_H_
