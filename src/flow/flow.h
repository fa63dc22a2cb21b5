#ifndef CLIPCULL_FLOW_FLOW_H_
#define CLIPCULL_FLOW_FLOW_H_

#include <memory>
#include <opencv2/core.hpp>
#include <utility>
#include <vector>

// The dense motion field between two working images: OpenCV 4.6's
// calcOpticalFlowFarneback with the parameters below, bit for bit, from a
// code of our own where the CPU has AVX2 and from OpenCV's call elsewhere
// (kernel_choice.h makes the choice).

// Three pyramid levels, each half the one below, counting the working image
// itself; a 15 px averaging box; three iterations a level; a 5 px
// polynomial neighbourhood with a Gaussian of sigma 1.2; no initial field.
struct farneback_params {
  double pyr_scale = 0.5;
  int levels = 3;
  int winsize = 15;
  int iterations = 3;
  int poly_n = 5;
  double poly_sigma = 1.2;
  int flags = 0;

  bool operator==(const farneback_params&) const = default;
};

// A vector's allocator that leaves the floats it makes unset, for buffers
// written whole before they are read.
template <typename T>
struct unset_allocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = unset_allocator<U>;
  };
  unset_allocator() = default;
  template <typename U>
  unset_allocator(const unset_allocator<U>&) noexcept {}
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... A>
  void construct(U* p, A&&... a) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
  }
};

// One pyramid level of a frame: its polynomial expansion, from r[first],
// as the flow's loops keep it: five planes, one per channel, rows packed,
// with room around.
struct flow_level {
  int width = 0;
  int height = 0;
  std::size_t first = 0;
  std::vector<float, unset_allocator<float>> r;
};

struct flow_kernels;

// A grey image made ready for the flow once, whichever side of a pair it
// ends up on: OpenCV blurs, resizes and expands each frame of a pair from
// that frame alone, so one frame's levels serve the pair before it and the
// pair after it alike.
struct flow_frame {
  cv::Mat gray;                    // the CV_8UC1 image itself
  std::vector<flow_level> levels;  // finest first; empty: OpenCV's flow runs
  const flow_kernels* kernels = nullptr;  // the loops that made the levels
};

// The frame's levels for our own flow, or none when OpenCV's call is the
// one to run: no AVX2, another OpenCV than 4.6, not an 8-bit grey image.
flow_frame make_flow_frame(const cv::Mat& gray);

// The field from prev to next (CV_32FC2 of the images' size), as
// calcOpticalFlowFarneback(prev.gray, next.gray, ...) gives it with the
// default farneback_params; OpenCV's own when either frame has no levels or
// their sizes differ.
cv::Mat motion_field(const flow_frame& prev, const flow_frame& next);

// The same for any parameters: ours when they are the default ones and the
// frames allow it, OpenCV's otherwise.
cv::Mat farneback_flow(const cv::Mat& prev_gray, const cv::Mat& gray,
                       const farneback_params& p);

// OpenCV's own field, whatever the CPU.
cv::Mat opencv_farneback_flow(const cv::Mat& prev_gray, const cv::Mat& gray,
                              const farneback_params& p = {});

#endif  // CLIPCULL_FLOW_FLOW_H_
