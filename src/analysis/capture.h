#ifndef CLIPCULL_ANALYSIS_CAPTURE_H_
#define CLIPCULL_ANALYSIS_CAPTURE_H_

#include <opencv2/videoio.hpp>
#include <string>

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

// Opens `cap` on a local regular file only, through the FFmpeg back end,
// and returns what the clip declares. Throws "Nao foi possivel ler <path>"
// for anything that is not a readable clip; `cap` may then be half open and
// is released by its destructor.
clip_declared open_capture(const std::string& file_path, cv::VideoCapture& cap);

#endif  // CLIPCULL_ANALYSIS_CAPTURE_H_
