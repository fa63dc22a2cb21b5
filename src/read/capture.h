#ifndef CLIPCULL_READ_CAPTURE_H_
#define CLIPCULL_READ_CAPTURE_H_

#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>  // the properties' names
#include <string>

#include "read/clip_file.h"
#include "read/frame_size_limit.h"
#include "flow/opencv_parts.h"

// OpenCV's capture on its FFmpeg back end, as cv::VideoCapture behaves,
// from the OpenCV parts: the module is loaded at the first call.
class video_capture {
 public:
  bool open(const std::string& name) { return part().open(name); }
  bool is_opened() { return part().is_opened(); }
  double get(int property) { return part().get(property); }
  bool set(int property, double value) { return part().set(property, value); }
  bool read(cv::Mat& frame) { return part().read(frame); }
  bool grab() { return part().grab(); }
  bool retrieve(cv::Mat& frame) { return part().retrieve(frame); }
  // The capture counts its position in milliseconds from the stream's
  // start, as a double: these two are the only places that read or set it
  // as seconds.
  double position_sec() { return get(cv::CAP_PROP_POS_MSEC) / 1000; }
  bool seek_sec(double sec) { return set(cv::CAP_PROP_POS_MSEC, sec * 1000); }
  // Whether anything was ever asked of it: one never used has no decoder.
  bool ever_used() const { return part_ != nullptr; }
  // Releases an open capture; loads nothing for one never used.
  void release() {
    if (part_) part_->release();
  }

 private:
  capture_part& part() {
    if (!part_) part_ = opencv().new_capture();
    return *part_;
  }

  std::unique_ptr<capture_part> part_;
};

// What a clip declares once its capture is open.
struct clip_declared {
  double fps;              // positive and finite
  long long total_frames;  // truncated toward zero; never 0, may be negative
};

// The declared frame count as the capture reports it, truncated toward zero.
// Throws "Nao foi possivel ler <path>" when the frame rate is not positive or
// the count truncates to 0, and a message of its own when the rate or the
// count is not a finite number in range.
long long declared_frames(double fps, double frame_count,
                          const std::string& file_path);

// Opens `cap` on `file` through the FFmpeg back end and returns what the
// clip declares. Throws "Nao foi possivel ler <path>" when it does not open
// as a clip; `cap` may then be half open and is released by its destructor.
// `file` must outlive the open; the capture then reads through a descriptor
// of its own.
clip_declared open_capture(const clip_file& file, video_capture& cap);

// The same for a path: checks and opens it as a clip_file held for the open.
clip_declared open_capture(const std::string& file_path, video_capture& cap);

#endif  // CLIPCULL_READ_CAPTURE_H_
