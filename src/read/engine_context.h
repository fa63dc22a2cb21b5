#ifndef CLIPCULL_READ_ENGINE_CONTEXT_H_
#define CLIPCULL_READ_ENGINE_CONTEXT_H_

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/mutex.h"
#include "model/clip_measures.h"
#include "read/direct_decode.h"
#include "read/opened_clip.h"

// Everything the decode and the measure keep for the whole process, in one
// place: the process's one context, reached by the_engine_context() rather
// than passed, since FFmpeg's log callback takes nothing of ours and the
// measure's callers (clipcull's loop, the engine module, the tests and the
// benchmarks) hold no handle between clips. It lives in the read room, the
// lowest that knows every type its parts hold, so that read and measure
// both reach it. The kernel choice stays in the flow room
// (flow/kernel_choice.h), which cannot see this one; the worker pool is
// its own (worker_pool::shared).
// Each part is a struct of its own, every field GUARDED_BY that part's
// mutex, its invariants in the comment above it.

// The clips' logs (clip_log.h). `log` points to the log of the clip
// being opened or decoded, or is null; everything in every log is written
// under `mu` too. `contexts` maps each FFmpeg context a clip's own reader
// opened to that clip's log (null: a decode of no clip's, whose words are
// dropped), from its open to its free: its messages go there whichever
// clip is current. `partial` is, for each context that logs, a message
// FFmpeg gives in pieces, until its line end, and the context in
// `contexts` it was filed under (null: the current clip). `keep` is set
// once, before any decode, and never cleared.
struct log_partial {
  const void* owner = nullptr;
  std::string text;
};
struct clip_log_state {
  mutex mu;
  decode_log* log GUARDED_BY(mu) = nullptr;
  std::unordered_map<const void*, decode_log*> contexts GUARDED_BY(mu);
  std::unordered_map<const void*, log_partial> partial GUARDED_BY(mu);
  std::atomic<bool> keep{false};
};

// Where the debug log of the decode paths goes (set_decode_path_log);
// called under `mu`, so that a log set empty is called no more.
struct path_log_state {
  mutex mu;
  std::function<void(const std::string&)> log GUARDED_BY(mu);
};

// Each geometry that gray_from_planes was tried on, and whether its first
// frame came out as the BGR path's: added once per geometry (two threads
// may both try a new one, and then agree), never removed.
struct geometry_trial {
  bgr_geometry g;
  bool same;
};
struct geometry_trials {
  mutex mu;
  std::vector<geometry_trial> trials GUARDED_BY(mu);
};

// The clip the driver said comes next, and the one opened ahead of its
// turn (open_ahead.h). `expected` is handed out to the next measure once;
// `opened` is the one clip ahead, or null.
struct next_clip_state {
  mutex mu;
  std::string expected GUARDED_BY(mu);
  std::unique_ptr<opened_clip> opened GUARDED_BY(mu);
};

// The decodes for pictures and their shares of the memory they may hold
// (thumbnails.cc): `held` is the sum of the `holders` shares; a share is
// taken only while no other is held or it fits beside the others; `freed`
// is notified whenever one goes.
struct picture_budget {
  mutex mu;
  std::condition_variable freed;
  std::size_t held GUARDED_BY(mu) = 0;
  int holders GUARDED_BY(mu) = 0;
};

struct engine_context {
  clip_log_state clip_log;
  path_log_state path_log;
  geometry_trials geometries;
  // One capture open at a time: the capture takes its options from one
  // environment variable (capture_options.h). It guards that variable,
  // which is no field here.
  mutex capture_open;
  next_clip_state next_clip;
  picture_budget pictures;
};

// The process's one context. Never destroyed: FFmpeg may log at exit, and
// the pool's idle threads and the picture decodes may outlive the statics.
engine_context& the_engine_context();

#endif  // CLIPCULL_READ_ENGINE_CONTEXT_H_
