#ifndef CLIPCULL_MODEL_CLIP_MEASURES_H_
#define CLIPCULL_MODEL_CLIP_MEASURES_H_

#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "model/rational.h"

// Levels the consistency count is kept for: the level reaches into a pair's
// measurement only through the limit on a pixel's deviation.
inline constexpr int level_count = 10;

// Every frame is measured as a grey image of this size, stretched to it
// whatever its own size and aspect ratio, so that the cost of a pair does
// not depend on the clip's resolution.
inline constexpr int working_width = 320;
inline constexpr int working_height = 180;
inline constexpr int working_pixels = working_width * working_height;

// What the judgement needs of one frame pair (frames k-1 and k), in the
// precision it reads it in.
struct pair_measure {
  float med_x;  // component medians of the pair's motion field
  float med_y;
  double lap_var;  // Laplacian variance of frame k's grey image
  // Pixels whose deviation from the median vector is under the limit of
  // level i + 1; at most working_pixels.
  std::array<std::uint16_t, level_count> consistent;
};

// The camera's own motion between frames k-1 and k: a similarity
// (translation, rotation and scale about the working image's centre) fitted
// robustly to the pair's motion field, so that a subject moving over a still
// background does not count as the camera moving. clipcull-select's judge
// reads it; clipcull's rules never do. How the camera's motion is told from
// a subject's, and the inliers' tolerance: flow/camera_fit.h.
struct camera_motion {
  // The picture's motion at the centre, px of the working image, as the
  // flow measures it and as med_x and med_y are: content moving right and
  // down is > 0 (the camera turned left and up).
  float dx = 0;
  float dy = 0;
  float rotation = 0;       // radians, counter-clockwise on screen
  float scale = 1;          // > 1 when the picture grows (zoom in)
  // Share of the field's textured samples the fit explains, 0..1: low
  // where a subject moves on its own or the motion is past what the flow
  // follows. A picture with next to no texture (a black frame) is fitted
  // on all its samples, whose flow the field leaves near 0.
  float inlier_share = 0;
  float residual = 0;       // RMS px of the inliers' distance from the fit
};

// What a frame's exposure does to its sharpness: the grey image's mean, its
// contrast and the noise in it, each in grey levels of 0..255, measured on
// the working image.
struct frame_tone {
  float mean = 0;
  float contrast = 0;  // standard deviation of the grey levels
  // Standard deviation of the fine grain, robust to edges: a picture one
  // stop darker with the same grain keeps it as its contrast halves.
  float noise = 0;
};

// A frame's presentation timestamp that the stream never gave.
inline constexpr long long no_pts = INT64_MIN;

// The clip's sound, as its first audio stream declares it.
struct audio_info {
  bool present = false;
  int channels = 0;
  int sample_rate = 0;  // Hz
  // Bits of a sample as the stream stores it (24 for 24-bit PCM), 0 where
  // its codec declares none (a compressed one).
  int bits = 0;
};

// The width of the pictures clipcull-select keeps, in pixels; the height
// follows the frame's aspect ratio.
inline constexpr int picture_width_px = 160;

// A small JPEG of one decoded frame, kept by the measure for the report.
struct picture {
  long long frame = 0;  // decoded frame index, frame 0 first
  std::string jpeg;
};

// One decode of a clip, independent of the level and the window length.
struct clip_measures {
  double fps = 0;              // as the capture reports it; > 0
  long long total_frames = 0;  // declared count, truncated; never 0, may be < 0
  long long decoded_frames = 0;  // frames read, frame 0 included; >= 1
  int width = 0;                 // decoded frame size
  int height = 0;
  // Start timecode from the container's tag ("01:00:00:00", ";" before the
  // frames for drop-frame); empty when the clip has none.
  std::string timecode;
  // Presentation time of every decoded frame in seconds from the stream's
  // start, from the container's timestamps: the direct reader's own reading
  // of the frame, else the capture's right after the frame's read; NaN
  // where neither knows it (OpenCV 4.6 knows it for few frames of a clip it
  // decodes on frame threads).
  std::vector<double> pts_sec;
  std::vector<pair_measure> pairs;  // pair k at index k - 1
  // Measured only when measure_hooks::camera asks for them; else empty.
  std::vector<camera_motion> motion;  // pair k at index k - 1
  std::vector<frame_tone> tone;       // frame i at index i

  // The video stream's own clock: its time base and rates as the container
  // declares them, and every decoded frame's presentation timestamp in
  // that time base (no_pts where the stream gives none); empty `pts` where
  // the decode did not read them.
  rational time_base;
  rational r_frame_rate;
  rational avg_frame_rate;
  std::vector<long long> pts;
  audio_info audio;
  std::vector<picture> pictures;  // ascending frames; may be empty
};

// What a decode said of one clip besides its measures.
struct decode_log {
  // How it was decoded, one line per hand-over: "direct: NAME", "capture:
  // NAME (why)", "capture after N frames: NAME (why)".
  std::vector<std::string> paths;
  // The decoders' own messages ("h264: error while decoding MB 0 6"), at
  // most decode_log_messages_kept of them.
  std::vector<std::string> messages;
  long long messages_dropped = 0;  // said beyond those kept
};

inline constexpr std::size_t decode_log_messages_kept = 200;

// Hooks into a decode; any may be empty.
struct measure_hooks {
  // Called once the clip has opened and declared its rate and count, before
  // the first frame is read (only fps and total_frames are set). What it
  // throws ends the call, as any failure of the clip does.
  std::function<void(const clip_measures&)> on_open;
  // Called on the calling thread now and then while frames decode.
  std::function<void(long long decoded, long long declared)> on_progress;
  // Called once on the calling thread as the call ends, whichever way it
  // ends, with what the decode said of the clip; only an engine that keeps
  // the decoders' messages from the terminal (clipcull-select's) fills
  // `messages`. Must not throw.
  std::function<void(const decode_log&)> on_decode_log;
  // Above 0: the measure keeps a JPEG this many pixels wide of frame 0 and
  // of one frame a second (every round(fps)-th) in `pictures`, from the
  // frames it decodes anyway. clipcull keeps none.
  int picture_width = 0;
  // The measure also fits every pair's camera motion and measures every
  // frame's tone (clip_measures::motion and ::tone). clipcull asks for
  // neither.
  bool camera = false;
};

#endif  // CLIPCULL_MODEL_CLIP_MEASURES_H_
