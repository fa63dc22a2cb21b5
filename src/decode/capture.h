#ifndef CLIPCULL_DECODE_CAPTURE_H_
#define CLIPCULL_DECODE_CAPTURE_H_

#include <opencv2/videoio.hpp>
#include <string>

#include "decode/clip_file.h"
#include "decode/frame_size_limit.h"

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
clip_declared open_capture(const clip_file& file, cv::VideoCapture& cap);

// The same for a path: checks and opens it as a clip_file held for the open.
clip_declared open_capture(const std::string& file_path, cv::VideoCapture& cap);

#endif  // CLIPCULL_DECODE_CAPTURE_H_
