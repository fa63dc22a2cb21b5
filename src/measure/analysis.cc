#include "measure/analysis.h"

#include "judge/judge.h"
#include "measure/measure.h"

clip_result analisar_arquivo(const std::string& file_path, const params& p,
                             double window_sec) {
  measure_hooks hooks;
  // The frame counts fail before the first read, as they always have: a
  // clip that cannot be read names its path even with a window length that
  // is not finite, and one with a bad window never reads a frame.
  hooks.on_open = [&](const clip_measures& m) {
    derive_counts(m.fps, window_sec, p);
  };
  // The capture is released by the time the measures are in.
  return judge_clip(measure_clip(file_path, hooks), p, window_sec).result;
}
