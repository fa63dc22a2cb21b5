/*
 * Turns a measured rate into an exact fraction and converts between frame counts and HH:MM:SS:FF
 * text at such a rate. Both directions of the conversion take the whole-number frame rate and the
 * drop count from the same helpers, so a text written at a rate reads back to the same count
 * within a day. Nothing here keeps state.
 */
#include "model/timecode.h"

#include <cmath>
#include <cstdio>
#include <numeric>

namespace {

// Frame numbers skipped at the start of each minute not divisible by ten.
long long dropped_per_minute(frame_rate r, bool drop) {
  // Nominal 30 gives 2 and nominal 60 gives 4; at any other rate a request to drop is ignored.
  return drop && drop_frame(r) ? nominal_fps(r) / 15 : 0;
}

frame_rate reduced(long long num, long long den) {
  const long long g = std::gcd(num, den);
  return {num / g, den / g};
}

// The best rational approximation of x > 0 with a denominator at most
// max_den, from the continued fraction and its last semiconvergent.
frame_rate closest_fraction(double x, long long max_den) {
  // p1/q1 is the latest convergent and p0/q0 the one before. 12.5 goes through 12/1 to 25/2, where
  // the remainder is zero and the loop ends before dividing by it.
  long long p0 = 0, q0 = 1, p1 = 1, q1 = 0;
  double rest = x;
  for (int i = 0; i < 64; ++i) {
    const double a_d = std::floor(rest);
    if (a_d > 1e15) break;
    const long long a = static_cast<long long>(a_d);
    const long long q2 = q0 + a * q1;
    if (q2 > max_den) {
      // The full step would pass max_den, so take the largest partial step that fits, and keep it
      // only if it lies strictly closer than the last convergent.
      const long long k = (max_den - q0) / q1;
      const long long ps = p0 + k * p1, qs = q0 + k * q1;
      const double es = std::fabs(x - static_cast<double>(ps) / qs);
      const double e1 = std::fabs(x - static_cast<double>(p1) / q1);
      if (k > 0 && es < e1) return reduced(ps, qs);
      break;
    }
    const long long p2 = p0 + a * p1;
    p0 = p1, q0 = q1, p1 = p2, q1 = q2;
    const double frac = rest - a_d;
    if (frac < 1e-12) break;
    rest = 1 / frac;
  }
  return reduced(p1, q1);
}

}  // namespace

frame_rate rate_of(double fps) {
  // No capture runs at a million frames a second: a rate beyond that is a
  // time base mistaken for one.
  if (!(fps > 0) || !(fps <= 1e6)) return {25, 1};
  constexpr long long broadcast[] = {24000, 30000, 48000, 60000, 120000};
  // The tolerance is about half the 0.1% between 24000/1001 and 24, so 23.98 becomes 24000/1001
  // while 23.99 falls through to 24.
  for (long long num : broadcast) {
    const double r = static_cast<double>(num) / 1001;
    if (std::fabs(fps - r) <= 0.0005 * r) return {num, 1001};
  }
  const double whole = std::round(fps);
  if (whole >= 1 && std::fabs(fps - whole) <= 0.0005 * whole)
    return {static_cast<long long>(whole), 1};
  const frame_rate f = closest_fraction(fps, 1001);
  // A rate close to zero can come out as 0/1, which callers could not divide by.
  if (f.num <= 0) return {1, 1001};
  return f;
}

long long convert_frames(long long frames, frame_rate from, frame_rate to) {
  if (from.num == to.num && from.den == to.den) return frames;
  // The products are taken in 128 bits, and adding half the divisor rounds to nearest: 100 frames
  // at 25 become 120 at 30000/1001 (119.88).
  const __int128 n = static_cast<__int128>(frames) * from.den * to.num;
  const __int128 d = static_cast<__int128>(from.num) * to.den;
  return static_cast<long long>((2 * n + d) / (2 * d));
}

std::string rate_label(frame_rate r) {
  char text[64];
  std::snprintf(text, sizeof text, "%.3f",
                static_cast<double>(r.num) / static_cast<double>(r.den));
  // Three decimals guarantee a point, so stripping zeros stops there at the latest: "25.000" ends
  // as "25", never "2".
  std::string s = text;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

long long nominal_fps(frame_rate r) {
  const long long n = (r.num + r.den / 2) / r.den;
  return n < 1 ? 1 : n;
}

bool drop_frame(frame_rate r) {
  return r.den == 1001 && (r.num == 30000 || r.num == 60000);
}

std::string timecode_text(long long frames, frame_rate r, bool drop_asked) {
  const long long fps = nominal_fps(r);
  const long long drop = dropped_per_minute(r, drop_asked);
  if (drop > 0) {
    // Renumber as if every frame number existed, then split plainly.
    const long long per_min = 60 * fps - drop;
    const long long per_10min = 10 * per_min + drop;
    const long long tens = frames / per_10min;
    const long long rest = frames % per_10min;
    frames += 9 * drop * tens;
    // The first minute of each ten keeps its dropped numbers and so is longer by `drop`. At
    // 30000/1001, frame 1799 stays 00:00:59;29 and frame 1800 becomes 1802, shown as 00:01:00;02.
    if (rest > drop) frames += drop * ((rest - drop) / per_min);
  }
  const long long ff = frames % fps;
  const long long total_sec = frames / fps;
  char text[64];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld%c%02lld",
                total_sec / 3600 % 24, total_sec / 60 % 60, total_sec % 60,
                drop > 0 ? ';' : ':', ff);
  return text;
}

std::optional<long long> timecode_frames(std::string_view text, frame_rate r) {
  long long part[4];
  std::size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (at >= text.size()) return std::nullopt;
      const char sep = text[at++];
      if (sep != ':' && !(i == 3 && (sep == ';' || sep == '.')))
        return std::nullopt;
    }
    if (at + 2 > text.size()) return std::nullopt;
    const char a = text[at], b = text[at + 1];
    if (a < '0' || a > '9' || b < '0' || b > '9') return std::nullopt;
    part[i] = (a - '0') * 10 + (b - '0');
    at += 2;
  }
  if (at != text.size()) return std::nullopt;
  const long long fps = nominal_fps(r);
  const long long drop = dropped_per_minute(r, drop_frame_text(text));
  const long long hh = part[0], mm = part[1], ss = part[2], ff = part[3];
  if (mm > 59 || ss > 59 || ff >= fps) return std::nullopt;
  // These numbers are skipped by drop-frame counting, so 00:01:00;00 names no frame, while
  // 00:10:00;00 does.
  if (drop > 0 && ss == 0 && mm % 10 != 0 && ff < drop) return std::nullopt;
  // One drop per minute, less those divisible by ten: 01:00:00;00 at 30000/1001 is 108000 - 2 * 54
  // = 107892.
  const long long minutes = 60 * hh + mm;
  return (3600 * hh + 60 * mm + ss) * fps + ff -
         drop * (minutes - minutes / 10);
}

bool drop_frame_text(std::string_view text) {
  return text.size() >= 3 &&
         (text[text.size() - 3] == ';' || text[text.size() - 3] == '.');
}
