/*
 * Turns a clip's verdict into one ordered list of labelled, coloured ranges, and supplies the
 * text, clock times and colour names to go with them. review_ranges gathers the kept, rejected and
 * soft-focus spans, places each on the frame grid through the clip's clock, and fills in its label
 * and colour. named_colour reduces a hex colour to the nearest name in one of two vocabularies,
 * working by hue once greys are set aside. Nothing here keeps state between calls.
 */
#include "exports/review.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "exports/report_timeline.h"

namespace {

struct rgb {
  double r, g, b;  // 0 to 1
};

// Anything but a seven-character string starting with '#' leaves v at 0 and so yields black.
rgb parse_hex(std::string_view hex) {
  unsigned v = 0;
  if (hex.size() == 7 && hex[0] == '#')
    std::sscanf(std::string(hex.substr(1)).c_str(), "%6x", &v);
  return {((v >> 16) & 0xFF) / 255.0, ((v >> 8) & 0xFF) / 255.0,
          (v & 0xFF) / 255.0};
}

struct named_hue {
  std::string_view name;
  double hue;  // degrees
};

// The hues of each set of names; PURPLE and PINK are OpenTimelineIO's.
constexpr named_hue otio_hues[] = {
    {"RED", 0},    {"ORANGE", 30}, {"YELLOW", 60},  {"GREEN", 120},
    {"CYAN", 180}, {"BLUE", 240},  {"PURPLE", 270}, {"MAGENTA", 300},
    {"PINK", 330}, {"RED", 360},
};
// RED stands at both ends because distances are plain differences that don't wrap: hue 350 is 10
// from the second RED, but 350 from the first.
constexpr named_hue edl_hues[] = {
    {"RED", 0},    {"YELLOW", 60},   {"GREEN", 120}, {"CYAN", 180},
    {"BLUE", 240}, {"MAGENTA", 300}, {"RED", 360},
};

double hue_of(const rgb& c) {
  const double hi = std::max({c.r, c.g, c.b});
  const double chroma = hi - std::min({c.r, c.g, c.b});
  if (chroma <= 0) return 0;
  // Adding 6 before fmod keeps the hue non-negative when blue exceeds green: a ratio of -0.5
  // becomes 5.5, hence 330 degrees.
  if (hi == c.r) return 60 * std::fmod((c.g - c.b) / chroma + 6, 6.0);
  if (hi == c.g) return 60 * ((c.b - c.r) / chroma + 2);
  return 60 * ((c.r - c.g) / chroma + 4);
}

}  // namespace

std::string_view review_kind_word(review_range::kind k) {
  switch (k) {
    case review_range::kind::kept:
      return "kept";
    case review_range::kind::cut:
      return "cut";
    case review_range::kind::flag:
      return "flag";
  }
  return "";
}

std::string review_range_text(const review_range& x) {
  return std::string(x.label) + " (" + std::string(review_kind_word(x.what)) +
         ", " + std::to_string(x.grid.out - x.grid.in) + " frames)";
}

std::string shotcut_clock_time(long long frames, frame_rate r) {
  const long long ms = millis_of(frames, r);
  char buf[40];
  // Hours are not wrapped at 24; 3723004 ms prints as 01:02:03.004.
  std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld.%03lld", ms / 3600000,
                ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
  return buf;
}

std::vector<review_range> review_ranges(const clip_outcome& c) {
  std::vector<review_range> out;
  if (!c.error.empty()) return out;
  const clip_measures& m = c.measures;
  const clip_clock& clock = c.clock;
  // At least 1, so a span starting at frame 0 still passes when no frame was counted as decoded.
  const long long decoded = std::max<long long>(m.decoded_frames, 1);
  auto add = [&](review_range::kind k, cut_reason reason, frame_span f) {
    if (f.begin >= f.end || f.begin >= decoded) return;
    review_range r{k, reason, f, grid_range_of(clock, f), {}, {}};
    // Label and colour are looked up from r's kind and reason, which must be set by then. For kept
    // ranges the reason is a filler that neither lookup reads.
    r.label = review_label(r);
    r.colour = review_colour(r);
    out.push_back(r);
  };
  for (const frame_span& s : c.verdict.kept)
    add(review_range::kind::kept, cut_reason::shake, s);
  for (const rejected_span& s : c.verdict.rejected)
    add(review_range::kind::cut, s.reason, s.frames);
  for (const frame_span& s : c.soft_focus)
    add(review_range::kind::flag, c.soft_flag, s);
  // Stability matters for equal starts: a flag stays after the kept range it begins with.
  std::stable_sort(out.begin(), out.end(),
                   [](const review_range& a, const review_range& b) {
                     return a.frames.begin < b.frames.begin;
                   });
  return out;
}

std::string_view review_label(const review_range& r) {
  if (r.what == review_range::kind::kept) return "Kept";
  return about(r.reason).label;
}

std::string_view review_colour(const review_range& r) {
  if (r.what == review_range::kind::kept) return kept_colour;
  return about(r.reason).colour;
}

std::string_view named_colour(std::string_view hex, colour_names names) {
  const rgb c = parse_hex(hex);
  const double hi = std::max({c.r, c.g, c.b});
  const double lo = std::min({c.r, c.g, c.b});
  const double chroma = hi - lo;
  const double saturation = hi > 0 ? chroma / hi : 0;
  // Near-greys have no useful hue, so brightness alone decides.
  if (saturation < 0.15) return hi < 0.6 ? "BLACK" : "WHITE";
  const double hue = hue_of(c);
  const bool reddish = hue < 20 || hue > 280;
  if (names == colour_names::otio && saturation < 0.4 && hi > 0.75 && reddish)
    return "PINK";
  std::string_view best;
  double best_distance = 1e9;
  const auto pick = [&](const auto& hues) {
    for (const named_hue& h : hues) {
      const double d = std::abs(h.hue - hue);
      // Strict comparison lets the earlier entry win a tie: hue 30 in edl_hues gives RED, not
      // YELLOW.
      if (d < best_distance) best = h.name, best_distance = d;
    }
  };
  if (names == colour_names::otio)
    pick(otio_hues);
  else
    pick(edl_hues);
  return best;
}
