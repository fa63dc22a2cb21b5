#ifndef CLIPCULL_FLOW_MEDIAN_WINDOW_H_
#define CLIPCULL_FLOW_MEDIAN_WINDOW_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

// A float's bits turned so that their unsigned order is the float's order
// (-0 just under +0, NaNs beyond the infinities).
inline std::uint32_t ordered_key(float f) {
  std::uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b ^ (static_cast<std::uint32_t>(static_cast<std::int32_t>(b) >> 31) |
              0x80000000u);
}

inline constexpr std::uint32_t negative_zero_key = 0x7fffffffu;
inline constexpr std::uint32_t positive_zero_key = 0x80000000u;

// The keys of a NaN: above +inf's or below -inf's.
inline bool nan_key(std::uint32_t k) {
  return k > 0xff800000u || k < 0x007fffffu;
}

// For each component c of a motion field (x, y), the keys from lo[c] to
// lo[c] + span[c].
struct key_window {
  std::uint32_t lo[2];
  std::uint32_t span[2];
};

// What passes over the pixels found: per component the keys under the
// window and those in it, and whether any value was a NaN or -0.
struct window_count {
  std::size_t below[2] = {};
  std::size_t kept[2] = {};
  bool nan = false;
  bool negative_zero = false;
};

// One pass over `n` pixels of interleaved floats (x, y): counts into `count`
// and writes each kept key of component c at kept[c] + count.kept[c],
// which has room for eight more than are kept. The kept keys come in no
// set order. The AVX2 loop gives the same counts and keys as the scalar.
void window_keys_scalar(const float* xy, std::size_t n, const key_window& w,
                        std::uint32_t* const kept[2], window_count& count);
void window_keys_avx2(const float* xy, std::size_t n, const key_window& w,
                      std::uint32_t* const kept[2], window_count& count);

#endif  // CLIPCULL_FLOW_MEDIAN_WINDOW_H_
