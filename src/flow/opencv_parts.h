#ifndef CLIPCULL_FLOW_OPENCV_PARTS_H_
#define CLIPCULL_FLOW_OPENCV_PARTS_H_

#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "flow/opencv_parts_loading.h"

// The parts of OpenCV that a measure by our own reader and flow never
// calls: the capture (videoio), the JPEG encoder (imgcodecs) and OpenCV's
// own dense flow (video). Those libraries bring a hundred others with
// them, whose loading took 65 ms of every start of clipcull; they live in
// a module of their own (opencv_module.cc), which a program links in or
// loads on first need. Std and OpenCV core types only: both sides link the
// same core.

// One cv::VideoCapture on the FFmpeg back end.
class capture_part {
 public:
  virtual ~capture_part() = default;
  virtual bool open(const std::string& name) = 0;
  virtual bool is_opened() const = 0;
  virtual double get(int property) const = 0;
  virtual bool set(int property, double value) = 0;
  virtual bool read(cv::Mat& frame) = 0;
  virtual bool grab() = 0;
  virtual bool retrieve(cv::Mat& frame) = 0;
  virtual void release() = 0;
};

class opencv_parts {
 public:
  virtual ~opencv_parts() = default;
  virtual std::unique_ptr<capture_part> new_capture() const = 0;
  // cv::imencode(".jpg", image, ...) with these quality and optimize flags.
  virtual std::vector<unsigned char> encode_jpeg(const cv::Mat& image,
                                                 int quality,
                                                 bool optimize) const = 0;
  // cv::calcOpticalFlowFarneback into a field of its own.
  virtual cv::Mat farneback(const cv::Mat& prev, const cv::Mat& next,
                            double pyr_scale, int levels, int winsize,
                            int iterations, int poly_n, double poly_sigma,
                            int flags) const = 0;
};

// The module's one exported function, and the version of this interface
// it must have been built with.
inline constexpr int opencv_parts_abi = 1;
inline constexpr const char* opencv_parts_module = "clipcull-opencv.so";
extern "C" const opencv_parts* clipcull_opencv_parts(int abi);

// The parts: the program's own where it links the module in, else the
// module beside the program's code (or in ../libexec/clipcull), loaded on
// the first call. Throws missing_opencv_parts when it cannot be loaded.
// Safe on any thread.
const opencv_parts& opencv();

#endif  // CLIPCULL_FLOW_OPENCV_PARTS_H_
