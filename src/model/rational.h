#ifndef CLIPCULL_MODEL_RATIONAL_H_
#define CLIPCULL_MODEL_RATIONAL_H_

// A rate or a time base as a fraction: frames per second, or seconds per
// tick, = num / den. A rate the stream does not give reads 0/1; the rates
// the exports place clips on are in lowest terms.
struct rational {
  long long num = 0;
  long long den = 1;
};

// The name the exports and their timecodes know the rate of a grid by.
using frame_rate = rational;

// The fraction as a double: num / den, both converted first.
inline double value_of(rational r) {
  return static_cast<double>(r.num) / static_cast<double>(r.den);
}

#endif  // CLIPCULL_MODEL_RATIONAL_H_
