// The engine module: the decode room behind the one engine interface, for
// clipcull-select to load on first need. Loading it changes nothing in the
// process: the program calls its entry once, on its main thread before its
// own threads run, and that call sets what decoding needs of the process
// (set_up_decoding_process).

#include "measure/analysis.h"
#include "read/clip_log.h"
#include "measure/measure.h"
#include "measure/process.h"
#include "measure/thumbnails.h"
#include "model/engine.h"

namespace {

class module_engine final : public engine {
 public:
  clip_measures measure(int fd, const std::string& clip,
                        const measure_hooks& hooks) override {
    return fd < 0 ? measure_clip(clip, hooks)
                  : measure_held_clip(fd, clip, hooks);
  }
  std::string version() override { return engine_version(); }
  std::vector<std::string> thumbnails(const std::string& clip,
                                      const std::vector<long long>& frames,
                                      const std::vector<double>& pts_sec,
                                      int width) override {
    return grab_thumbnails(clip, frames, pts_sec, width);
  }
  void expect_next(const std::string& clip) override { expect_next_clip(clip); }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) engine* clipcull_engine(
    int abi) {
  if (abi != engine_abi) return nullptr;
  set_up_decoding_process();
  // clipcull-select's terminal holds its progress bar: FFmpeg's messages
  // are kept with each clip and told by the program.
  keep_decoder_messages();
  static module_engine e;
  return &e;
}
