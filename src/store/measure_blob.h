#ifndef CLIPCULL_STORE_MEASURE_BLOB_H_
#define CLIPCULL_STORE_MEASURE_BLOB_H_

#include <optional>
#include <string>
#include <string_view>

#include "model/clip_measures.h"

// The stored form of a clip's measures, little-endian whatever the host:
//
//   "CCMS"  magic
//   u32     format version (4)
//   f64 fps, i64 total_frames, i64 decoded_frames, i32 width, i32 height
//   u32     timecode length, then its bytes
//   u64     frame count, u64 pair count
//   f64     pts_sec of every frame
//   per pair: f32 med_x, f32 med_y, f64 lap_var, u16 consistent[level_count]
//   i64 i64 time base, r_frame_rate, avg_frame_rate (num, den each)
//   u64     timestamp count (0 or the frame count), then i64 pts of each
//   u32     has audio (0 or 1), u32 channels, u32 sample rate, u32 bits
//   u64     picture count; per picture i64 frame, u64 size, its bytes
//   u64     camera motion count (0 or the pair count); per pair f32 dx,
//           dy, rotation, scale, inlier_share, residual
//   u64     tone count (0 or the frame count); per frame f32 mean,
//           contrast, noise
//   u64 u64 digest of everything before it
//
// Requires what measure_clip guarantees: fps > 0, decoded_frames >= 1,
// one time per decoded frame and one pair per frame after the first, and
// one timestamp per frame or none, one camera motion per pair or none, one
// tone per frame or none; throws std::invalid_argument otherwise.
std::string encode_measures(const clip_measures& m);

// The measures of a blob written by encode_measures; nothing when the blob
// is of another format version, cut short, too long, damaged, or holds
// values measure_clip never gives. Reads nothing outside `blob`, whatever
// its counts say.
std::optional<clip_measures> decode_measures(std::string_view blob);

// Whether `blob` is whole (its digest holds) and of a format version before
// this one's: its measures predate the camera's motion, and the clip is
// measured again for it, not for damage.
bool blob_predates_format(std::string_view blob);

#endif  // CLIPCULL_STORE_MEASURE_BLOB_H_
