// The OpenCV parts (opencv_parts.h) as a module: linked into the programs
// that need them from the start, loaded by clipcull on first need.

#include <opencv2/imgcodecs.hpp>
#include <opencv2/video.hpp>
#include <opencv2/videoio.hpp>

#include "flow/opencv_parts.h"

namespace {

// Puts OpenCV's video capture, JPEG encoder and dense flow behind abstract interfaces, so callers
// need no link to those libraries. The exported C function hands out one shared factory, whose
// captures each own their decoder state.
class opencv_capture final : public capture_part {
 public:
  bool open(const std::string& name) override {
    // Naming the back end stops OpenCV from trying others in turn.
    return cap_.open(name, cv::CAP_FFMPEG);
  }
  bool is_opened() const override { return cap_.isOpened(); }
  double get(int property) const override { return cap_.get(property); }
  bool set(int property, double value) override {
    return cap_.set(property, value);
  }
  bool read(cv::Mat& frame) override { return cap_.read(frame); }
  bool grab() override { return cap_.grab(); }
  // Needs a grab() first; read() does both steps.
  bool retrieve(cv::Mat& frame) override { return cap_.retrieve(frame); }
  void release() override { cap_.release(); }

 private:
  cv::VideoCapture cap_;
};

class module_parts final : public opencv_parts {
 public:
  std::unique_ptr<capture_part> new_capture() const override {
    return std::make_unique<opencv_capture>();
  }
  std::vector<unsigned char> encode_jpeg(const cv::Mat& image, int quality,
                                         bool optimize) const override {
    std::vector<unsigned char> jpeg;
    cv::imencode(".jpg", image, jpeg,
                 {cv::IMWRITE_JPEG_QUALITY, quality,
                  cv::IMWRITE_JPEG_OPTIMIZE, optimize ? 1 : 0});
    return jpeg;
  }
  cv::Mat farneback(const cv::Mat& prev, const cv::Mat& next,
                    double pyr_scale, int levels, int winsize, int iterations,
                    int poly_n, double poly_sigma, int flags) const override {
    // Starts empty, so flags asking for an initial flow would have no estimate to use.
    cv::Mat flow;
    cv::calcOpticalFlowFarneback(prev, next, flow, pyr_scale, levels, winsize,
                                 iterations, poly_n, poly_sigma, flags);
    return flow;
  }
};

}  // namespace

// C linkage keeps the name unmangled, as the loader looks it up by string.
extern "C" __attribute__((visibility("default"))) const opencv_parts*
clipcull_opencv_parts(int abi) {
  // A caller built for interface 2 gets null from a module built for 1, before any virtual call
  // could go through a mismatched table.
  if (abi != opencv_parts_abi) return nullptr;
  // Built once, even under concurrent first calls; callers borrow it and must not delete it.
  static const module_parts parts;
  return &parts;
}
