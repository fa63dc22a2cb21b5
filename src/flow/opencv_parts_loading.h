#ifndef CLIPCULL_FLOW_OPENCV_PARTS_LOADING_H_
#define CLIPCULL_FLOW_OPENCV_PARTS_LOADING_H_

#include <stdexcept>

// The loading of the OpenCV parts (opencv_parts.h) as a program without
// OpenCV's headers sees it.

// The parts could not be found or loaded: the install is broken, for every
// clip alike. Not a clip's failure: it ends the run.
class missing_opencv_parts : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

#endif  // CLIPCULL_FLOW_OPENCV_PARTS_LOADING_H_
