// The dense flow: two grey images made from the input, our field against
// OpenCV's calcOpticalFlowFarneback, byte for byte. Mostly the working size
// (320x180), sometimes another; the later image is the earlier one moved,
// brightened or replaced, so that both tiny and huge motions come up.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "check.h"
#include "flow/flow.h"
#include "flow/kernel_choice.h"

namespace {

// An image of `size` from the provider's bytes, repeated when they run
// out, optionally smoothed so that the flow has gradients to follow.
cv::Mat image_from(FuzzedDataProvider& in, cv::Size size) {
  const std::vector<std::uint8_t> bytes =
      in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<int>(1, 512));
  cv::Mat m(size, CV_8UC1);
  const std::size_t n = bytes.empty() ? 1 : bytes.size();
  const int stride = in.ConsumeIntegralInRange<int>(1, 64);
  for (int y = 0; y < m.rows; ++y)
    for (int x = 0; x < m.cols; ++x)
      m.at<std::uint8_t>(y, x) =
          bytes.empty() ? 0
                        : bytes[(static_cast<std::size_t>(y) * stride +
                                 static_cast<std::size_t>(x)) % n];
  const int blur = in.ConsumeIntegralInRange<int>(0, 3);
  if (blur > 0) cv::GaussianBlur(m, m, cv::Size(0, 0), blur * 1.5);
  return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  FuzzedDataProvider in(data, size);
  cv::Size s(320, 180);
  if (in.ConsumeBool()) {
    // One statement each: the order of a call's arguments is the
    // compiler's, and an input must mean the same pair to every build.
    s.width = in.ConsumeIntegralInRange<int>(1, 400);
    s.height = in.ConsumeIntegralInRange<int>(1, 240);
  }
  const cv::Mat prev = image_from(in, s);
  cv::Mat next;
  switch (in.ConsumeIntegralInRange<int>(0, 2)) {
    case 0: {  // moved by up to a third of the image, in 1/64 px steps
      const double dx = in.ConsumeIntegralInRange<int>(-64 * 100, 64 * 100) / 64.0;
      const double dy = in.ConsumeIntegralInRange<int>(-64 * 60, 64 * 60) / 64.0;
      const cv::Mat t = (cv::Mat_<double>(2, 3) << 1, 0, dx, 0, 1, dy);
      cv::warpAffine(prev, next, t, s, cv::INTER_LINEAR, cv::BORDER_REFLECT);
      break;
    }
    case 1:  // brighter or darker, saturating
      prev.convertTo(next, CV_8U, 1.0,
                     in.ConsumeIntegralInRange<int>(-255, 255));
      break;
    default:
      next = image_from(in, s);
  }
  const cv::Mat want = opencv_farneback_flow(prev, next);
  // Every set of our loops that this CPU runs.
  static const std::vector<std::string> sets = flow_kernel_sets();
  for (const std::string& set : sets) {
    FUZZ_CHECK(use_flow_kernels(set));
    const cv::Mat got =
        motion_field(make_flow_frame(prev), make_flow_frame(next));
    FUZZ_CHECK(got.type() == want.type() && got.size() == want.size());
    FUZZ_CHECK(got.isContinuous() && want.isContinuous());
    FUZZ_CHECK(std::memcmp(got.data, want.data,
                           want.total() * want.elemSize()) == 0);
  }
  return 0;
}
