#ifndef CLIPCULL_FLOW_FLOW_KERNELS_H_
#define CLIPCULL_FLOW_FLOW_KERNELS_H_

#include <cstddef>

// The three loops of the dense flow that take its time, written for AVX2 in
// flow_avx2.cc and called only when the CPU has it; flow_avx512.cc has
// AVX-512 versions of those that gain by it. Every one repeats
// OpenCV 4.6's calcOpticalFlowFarneback (box-filtered, no flags) operation
// for operation: the same float and double choices, the same order of every
// sum, so that the field comes out bit for bit the same. Images are planes
// of `width` x `height` floats, rows packed. A polynomial expansion is kept
// as five such planes, one per channel; laid out as OpenCV's, five floats a
// pixel, it is followed by eight floats of room that the vector loads may
// read past its last pixel.
//
// Plain pointers and no standard library: an inline function instantiated
// in an AVX2 file could be the copy the linker keeps for the whole program.

// The polynomial expansion's Gaussian and its inverse Gram matrix's terms,
// as OpenCV derives them from poly_n and poly_sigma.
struct poly_kernel {
  static constexpr int max_n = 8;  // poly_n up to 17
  int n = 0;                       // half the neighbourhood
  float g[max_n + 1] = {};         // g[k] for k = 0..n; g[-k] == g[k]
  float xg[max_n + 1] = {};        // k * g[k]
  float xxg[max_n + 1] = {};       // k * k * g[k]
  double ig11 = 0, ig03 = 0, ig33 = 0, ig55 = 0;
};

// OpenCV's FarnebackUpdateMatrices for rows [y0, y1): the five planes of M
// from the expansions of the two frames and the field (flow_x, flow_y).
// Row y of channel c goes to m[c] + (y - y0) * width.
void update_matrices_avx2(const float* r0, const float* r1,
                          const float* flow_x, const float* flow_y, int width,
                          int height, int y0, int y1, float* const m[5]);

// Where the solve finds the rows of M: `make` makes every row up to y that
// is not made yet, in order; `rows` gives the five channels of row y, made
// already.
struct m_rows {
  void (*make)(const m_rows& self, int y);
  void (*rows)(const m_rows& self, int y, const float* channels[5]);
  void* context;
};

// OpenCV's FarnebackUpdateFlow_Blur without its matrix update: the field
// solved from M averaged over a block_size box. Row y of M is made before
// the field's row y - block_size / 2, and so from the field before the
// solve. `scratch` holds 10 * (width + block_size + 2) doubles.
void solve_flow_avx2(const m_rows& m, int width, int height, int block_size,
                     double* scratch, float* flow_x, float* flow_y);

// OpenCV's FarnebackPolyExp of `src` into `r`, as five planes, one per
// channel, each width * height floats, one after the other; `scratch` holds
// 3 * (width + 2 * n) floats. The planes are
// preceded by planes_lead floats of room and followed by width +
// planes_tail, which the loads of whole vectors may read.
void poly_expand_planes_avx2(const float* src, int width, int height,
                             const poly_kernel& k, float* r, float* scratch);
inline constexpr int planes_lead = 32;
inline constexpr int planes_tail = 32;

// The horizontal part of the expansion for one row, from the three vertical
// sums (padded by n on each side) into r, channel c at r + c * step: the
// pixels from 0 up to the count it returns, the rest left to the caller.
using expand_row_fn = int (*)(const float* row0, const float* row1,
                              const float* row2, int width,
                              const poly_kernel& k, float* r, std::size_t step);

// poly_expand_planes_avx2 with `wide` (when not null) taking each row's
// first pixels.
void poly_expand_planes_with(const float* src, int width, int height,
                             const poly_kernel& k, float* r, float* scratch,
                             expand_row_fn wide);

// poly_expand_planes_avx2 with AVX-512 (F and DQ), sixteen pixels at a time
// in the horizontal part.
void poly_expand_planes_avx512(const float* src, int width, int height,
                               const poly_kernel& k, float* r, float* scratch);

// The five planes of `n` pixels from `planes`, as five floats a pixel into
// `pixels`, which has eight floats of room after them.
void interleave_planes_avx2(const float* planes, std::size_t n,
                            float* pixels);

// update_matrices_avx2 with AVX-512 (F and DQ), sixteen pixels at a time,
// for expansions kept as planes (r0, r1); r1_pixels is r1 as five floats a
// pixel, for the sample points that the planes do not serve. Only for
// images at least planes_min_width pixels wide and two rows high.
void update_matrices_planes_avx512(const float* r0, const float* r1,
                                   const float* r1_pixels,
                                   const float* flow_x, const float* flow_y,
                                   int width, int height, int y0, int y1,
                                   float* const m[5]);
inline constexpr int planes_min_width = 26;

// The same with AVX2, eight pixels at a time, under the same conditions.
void update_matrices_planes_avx2(const float* r0, const float* r1,
                                 const float* r1_pixels, const float* flow_x,
                                 const float* flow_y, int width, int height,
                                 int y0, int y1, float* const m[5]);

// One set of the loops, as the flow calls them.
struct flow_kernels {
  const char* name;
  void (*poly_expand)(const float* src, int width, int height,
                      const poly_kernel& k, float* r, float* scratch);
  // r0 and r1 as planes; r1_pixels, r1 as five floats a pixel.
  void (*update_matrices)(const float* r0, const float* r1,
                          const float* r1_pixels, const float* flow_x,
                          const float* flow_y, int width, int height, int y0,
                          int y1, float* const m[5]);
  void (*solve_flow)(const m_rows& m, int width, int height, int block_size,
                     double* scratch, float* flow_x, float* flow_y);
};

#endif  // CLIPCULL_FLOW_FLOW_KERNELS_H_
