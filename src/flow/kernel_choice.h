#ifndef CLIPCULL_FLOW_KERNEL_CHOICE_H_
#define CLIPCULL_FLOW_KERNEL_CHOICE_H_

#include <string>
#include <vector>

struct flow_kernels;

// Which loops run on this CPU: every choice made at run time between a
// SIMD loop and another way to the same bytes, in one place, made once per
// process from the CPU's instruction sets and the OpenCV it runs with. It
// lives in the flow room, which holds most of those loops and sees
// OpenCV, so that read (the grey image) and measure (the medians) ask it
// too. Nothing outside the process moves it, no environment, file or
// option; within it only use_flow_kernels does, for the tests and
// benchmarks that hold our flow's sets to one another.
//
// - Our own flow rather than OpenCV's calcOpticalFlowFarneback where the
//   CPU has AVX2 and the OpenCV is 4.6, the one whose field ours repeats
//   bit for bit; any other version may compute it otherwise.
// - Of our flow's loops, the AVX-512 set (F and DQ) where the CPU has IFMA
//   as well, as every one since Ice Lake and Zen 4 does: the earlier ones
//   lower their clock for wide vectors, for every thread on the core. The
//   AVX2 set otherwise. Both give the same field.
// - The grey image straight from a frame's 4:2:0 planes by the AVX2 rows
//   of gray_planes.h where the CPU has AVX2, else by way of its BGR
//   conversion, which gives the same bytes. Whether this process's swscale
//   makes the grey those rows make is found in the read room
//   (gray_row_matches_converter), which sees FFmpeg.
// - The medians' window pass (median_window.h) by its AVX2 loop where the
//   CPU has AVX2, else the scalar one: the same counts and keys.
// - A pair's consistency counts (measure/pixel_passes.h) by their AVX2
//   loop where the CPU has AVX2, else the scalar one: the same counts.
struct kernel_choice {
  bool own_flow = false;
  // The sets of our flow's loops this CPU runs, fastest first; empty where
  // our flow does not run.
  std::vector<const flow_kernels*> flow_sets;
  bool avx2_gray_rows = false;
  bool avx2_median_window = false;
  bool avx2_pixel_passes = false;
};

// This process's choice, made on the first call, from any thread.
const kernel_choice& the_kernel_choice();

// The set of our flow's loops that runs: the fastest unless
// use_flow_kernels picked another. Only where our flow runs.
const flow_kernels& running_flow_kernels();

// The names of flow_sets, fastest first ("avx512", "avx2").
std::vector<std::string> flow_kernel_sets();

// Runs our flow with the named set from then on, in every thread: for
// tests and benchmarks that hold the sets to OpenCV and to each other.
// False, and nothing changes, when the CPU cannot run it.
bool use_flow_kernels(const std::string& name);

#endif  // CLIPCULL_FLOW_KERNEL_CHOICE_H_
