/*
 * Probes the CPU and the OpenCV version once, keeps the result in a function-local static, and
 * serves every query about the flow's loops from it. A set picked by name is held apart in an
 * atomic and wins over the front of the list. The list holds pointers to constants of static
 * storage, so they stay good for the whole process. The running set may be asked for only where
 * own_flow is true, since otherwise the list is empty and has no front.
 */
#include "flow/kernel_choice.h"

#include <atomic>
#include <opencv2/core/utility.hpp>

#include "flow/flow_kernels.h"

namespace {

const flow_kernels avx2_kernels{"avx2", poly_expand_planes_avx2,
                                update_matrices_planes_avx2, solve_flow_avx2};
const flow_kernels avx512_kernels{"avx512", poly_expand_planes_avx512,
                                  update_matrices_planes_avx512,
                                  solve_flow_avx2};

kernel_choice choose() {
  kernel_choice c;
  const bool avx2 = __builtin_cpu_supports("avx2");
  c.own_flow = avx2 && cv::getVersionMajor() == 4 && cv::getVersionMinor() == 6;
  if (c.own_flow) {
    if (__builtin_cpu_supports("avx512f") &&
        __builtin_cpu_supports("avx512dq") &&
        __builtin_cpu_supports("avx512ifma"))
      c.flow_sets.push_back(&avx512_kernels);
    // Pushed after the AVX-512 set, because the front of the list is the default.
    c.flow_sets.push_back(&avx2_kernels);
  }
  c.avx2_gray_rows = avx2;
  c.avx2_median_window = avx2;
  c.avx2_pixel_passes = avx2;
  return c;
}

// The set use_flow_kernels picked, or null for the fastest.
std::atomic<const flow_kernels*> picked_flow_kernels{nullptr};

}  // namespace

const kernel_choice& the_kernel_choice() {
  static const kernel_choice c = choose();
  return c;
}

const flow_kernels& running_flow_kernels() {
  const flow_kernels* k = picked_flow_kernels.load(std::memory_order_relaxed);
  return k ? *k : *the_kernel_choice().flow_sets.front();
}

std::vector<std::string> flow_kernel_sets() {
  std::vector<std::string> names;
  for (const flow_kernels* k : the_kernel_choice().flow_sets)
    names.emplace_back(k->name);
  return names;
}

bool use_flow_kernels(const std::string& name) {
  for (const flow_kernels* k : the_kernel_choice().flow_sets) {
    if (name == k->name) {
      // Relaxed order is enough: the pointer leads to a constant table, with no other data to
      // publish.
      picked_flow_kernels.store(k, std::memory_order_relaxed);
      return true;
    }
  }
  return false;
}
