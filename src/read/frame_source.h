#ifndef CLIPCULL_READ_FRAME_SOURCE_H_
#define CLIPCULL_READ_FRAME_SOURCE_H_

#include <functional>
#include <memory>
#include <opencv2/core.hpp>
#include <string>

#include "read/bgr_convert.h"
#include "read/capture.h"
#include "read/direct_decode.h"
#include "model/clip_measures.h"

// One frame on its way from the decoding thread to a worker, in a slot that
// is reused from frame to frame.
struct source_frame {
  decoded_frame decoded;   // the direct reader's frame, not yet converted
  cv::Mat captured;        // the frame in BGR: the capture's, or once
                           // converted a view of `buffer`
  bgr_buffer buffer;       // what the decoded frame is converted into
  double pos_msec = 0;     // as the capture's CAP_PROP_POS_MSEC gives it,
                           // at least where pts_sec is NaN
  double pts_sec = 0;      // the frame's own time where the direct reader
                           // read it, else NaN
  long long pts = no_pts;  // the same in the stream's time base
};

// The frame in BGR, byte for byte what the capture's read gives: converted
// with the calling thread's converter when it came decoded (its decoded
// picture is then let go), so a second call converts nothing. The image
// views the slot.
cv::Mat bgr_of(source_frame& f, bgr_converter& converter);

// The frame in BGR wherever reduce_frame_fast reads it, for its grey image
// alone: where it came decoded, only those rows are converted when they can
// be converted alone exactly (the decoded picture is let go, and the slot
// holds no whole frame after); else as bgr_of.
cv::Mat bgr_for_reduction(source_frame& f, bgr_converter& converter);

// The frame's working-size grey image, byte for byte
// reduce_frame_fast(bgr_for_reduction(f, converter), full_gray): where it
// came decoded and gray_from_planes makes it, straight from its planes
// (the decoded picture is let go, and the slot holds no whole frame
// after); else by way of those BGR rows.
cv::Mat reduced_for_flow(source_frame& f, bgr_converter& converter,
                         cv::Mat& full_gray);

// The direct reader of a measure, opened on the clip as `how` says.
std::unique_ptr<direct_reader> open_direct_reader(const clip_open& how);

// A clip's frames in order, exactly those and as the capture's read loop
// gives them: from the direct reader while the clip is proven, else from
// the capture. Used by one thread.
class frame_source {
 public:
  // `reader` is the direct reader opened on the clip as `how` says (made
  // here where null). `cap` is open on the clip where the reader does not
  // read it; it is released while the direct reader reads, and `reopen`
  // opens it again on the same clip if the reader hands over midway.
  frame_source(video_capture& cap, const clip_open& how,
               std::function<void(video_capture&)> reopen,
               std::unique_ptr<direct_reader> reader = nullptr);
  ~frame_source();

  // Fills `f` with the next frame; false where the capture's read fails.
  bool read(source_frame& f);

  // Whether the frames so far came from the direct reader.
  bool direct() const { return reader_ != nullptr; }

  // The frame threads the decoder runs: the direct reader's, else the
  // capture's.
  int decoder_threads() const;

 private:
  bool hand_over(source_frame& f);

  video_capture& cap_;
  std::string name_;
  std::function<void(video_capture&)> reopen_;
  std::unique_ptr<direct_reader> reader_;
};

#endif  // CLIPCULL_READ_FRAME_SOURCE_H_
