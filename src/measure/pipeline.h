#ifndef CLIPCULL_MEASURE_PIPELINE_H_
#define CLIPCULL_MEASURE_PIPELINE_H_

#include <cstddef>
#include <functional>
#include <opencv2/core.hpp>

#include "read/bgr_convert.h"
#include "flow/flow.h"
#include "read/opened_clip.h"
#include "measure/pair_measure.h"
#include "measure/worker_pool.h"
#include "model/clip_measures.h"

// The decode of a clip spread over the machine: the motion field of pair k
// depends only on the grey images of frames k-1 and k, so many pairs are
// measured at once while one thread decodes in order and the calling thread
// collects the measures in order.

// Full-size frames held at once, the one being read into included: by
// bytes, seven at 1080p and two at 4K. A reduction takes less time than a
// decode, so the decoder seldom waits for a slot, and a 4K clip adds well
// under 150 MB to the decoder's own memory.
inline constexpr std::size_t frame_budget_bytes = 48u << 20;
// The decoder reads into one slot while a worker reduces the other.
inline constexpr std::size_t min_frame_slots = 2;

// How a decode measures pair k (frames k-1 and k); a seam for tests. It may
// run on any thread, for several pairs at once. Where the hooks ask for the
// camera, its result's motion and tone are kept too.
using pair_measurer = std::function<pair_result(
    long long k, const flow_frame& prev, const flow_frame& next)>;

// Called once on the calling thread when the clip's last frame is read,
// while the workers measure its last pairs (the next clip's open-ahead);
// `all_measured` tells, at any moment, whether every pair left is measured
// by now, or the decode has stopped.
using after_last_frame =
    std::function<void(const std::function<bool()>& all_measured)>;

// The frames between two of the pictures hooks.picture_width asks for:
// one second's at the declared rate, 25 where the rate is not usable.
long long picture_spacing(double fps);

// Measures the pairs of `c` after frame 0 (in `first`, already read) into
// m.pairs (and, where hooks.camera asks, m.motion, and every frame's tone
// from frame 0's into m.tone) and their frames' times into m.pts_sec: one
// thread of `pool` decodes, the others (measure_workers of `cpus` beside the decoder's
// threads) reduce and measure, the calling thread collects in
// order, and the pictures hooks.picture_width asks for after frame 0's into
// m.pictures. Returns false, having read nothing, when the pool cannot lend the
// decoder and one worker. The capture outlives the threads; once the last
// frame is read the decoding thread lets go of c's decoders
// (stop_reading): before `after` runs where the capture ever ran, else
// while it runs, and always before this returns. What a thread throws is
// rethrown here once all have returned.
bool measure_pipelined(opened_clip& c, frame_slot& first, int cpus,
                       worker_pool& pool, const pair_measurer& measure,
                       const measure_hooks& hooks, clip_measures& m,
                       const after_last_frame& after);

// The same on the calling thread alone, one frame after the other.
void measure_serially(opened_clip& c, frame_slot& first,
                      bgr_converter& converter, const pair_measurer& measure,
                      const measure_hooks& hooks, clip_measures& m);

#endif  // CLIPCULL_MEASURE_PIPELINE_H_
