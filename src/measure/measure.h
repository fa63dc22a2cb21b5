#ifndef CLIPCULL_MEASURE_MEASURE_H_
#define CLIPCULL_MEASURE_MEASURE_H_

#include <cmath>
#include <functional>
#include <opencv2/core.hpp>
#include <string>

#include "read/capture.h"
#include "measure/pair_measure.h"
#include "measure/pipeline.h"
#include "measure/worker_pool.h"
#include "model/clip_measures.h"

// Opens the clip, decodes every frame once and measures every pair. Throws
// with "Nao foi possivel ler <path>", "Primeiro frame invalido" or the
// message of whatever failed; the capture never outlives the call.
clip_measures measure_clip(const std::string& file_path,
                           const measure_hooks& hooks = {});

// measure_clip of the open regular file `fd`, a duplicate of which is
// read whatever `file_path` (for messages) names by now; -1 for the file
// at `file_path`, as measure_clip.
clip_measures measure_held_clip(int fd, const std::string& file_path,
                                const measure_hooks& hooks = {});

// Where the debug log of the decode paths goes: one line per clip and per
// hand-over ("direct: NAME", "capture: NAME (why)", "capture after N
// frames: NAME (why)", NAME being what the decoder opened). Nothing is
// logged while it is empty, as it is unless clipcull-select's --debug, a
// test or a benchmark sets it; it may be called on any thread.
void set_decode_path_log(std::function<void(const std::string&)> log);

// Names what produced a clip's measures: the measure format and the OpenCV
// build. Measures kept under another version must be made anew.
std::string engine_version();

// measure_clip on the threads of `pool` with `measure` for every pair. When
// fewer than two threads can be leased (a process or memory limit), or the
// process may use one CPU only, the frames are measured one after the other
// on the calling thread instead.
// `held_fd`, when not -1, is the open file itself, as measure_held_clip.
clip_measures measure_clip_on(const std::string& file_path,
                              const measure_hooks& hooks, worker_pool& pool,
                              const pair_measurer& measure, int held_fd = -1);

// Reads frame 0 of an open capture; throws "Primeiro frame invalido" when it
// does not decode.
void read_first_frame(video_capture& cap, cv::Mat& frame);

#endif  // CLIPCULL_MEASURE_MEASURE_H_
