#include "exports/report_timeline.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/utf8.h"
#include "exports/escape.h"

namespace {

// Vertical layout of the SVG, in its own units.
constexpr double strip_top = 2;
constexpr double strip_height = 26;
constexpr double axis_y = strip_top + strip_height;
constexpr double tick_length = 5;
constexpr double label_y = 44;
constexpr double score_top = 54;
constexpr double score_height = 72;
constexpr double svg_height = score_top + score_height + 4;
// The curve keeps the lowest and the highest score of every slice this wide,
// so that a dip of one frame still shows in an hour-long clip.
constexpr double curve_slice = 2;

std::string coord(double x) { return fixed(x, 2); }

// Seconds in the tightest form that keeps all the digits the report wants.
std::string seconds(double sec) { return fixed(sec, 3); }

// Maps clip time and score to SVG units. length_sec must not be zero, as x divides by it;
// timeline_svg passes 1 for a clip with no length.
struct scale {
  double length_sec;
  double x(double t) const {
    return timeline_left + timeline_width * (t / length_sec);
  }
  static double y(double score) {
    // Scores outside 0 to 1 are pinned to the panel's edge. SVG y grows downwards, hence the 1 -
    // s: a score of 1 lands at 54, 0.5 at 90 and 0 at 126.
    const double s = std::clamp(score, 0.0, 1.0);
    return score_top + score_height * (1 - s);
  }
};

// Picks the smallest listed step that fits the length at most eight times. A 60 s clip is too long
// for a step of 5 (12 steps) and gets 10; a 130 s clip gets 30.
double tick_step(double length_sec) {
  static constexpr double steps[] = {0.1, 0.2, 0.5,  1,    2,    5,
                                     10,  15,  30,   60,   120,  300,
                                     600, 900, 1800, 3600, 7200, 14400};
  for (const double s : steps)
    if (length_sec / s <= 8) return s;
  // Past 8 * 14400 s the step grows in whole multiples of 14400: 200000 s gives ceil(1.74) = 2, so
  // 28800.
  return std::ceil(length_sec / 8 / 14400) * 14400;
}

// Clips under a minute are labelled in seconds, with a decimal only where the step is below 1.
// Longer ones have a step of at least 10 s, so whole seconds are exact enough.
std::string tick_text(double t, double step, double length_sec) {
  if (length_sec < 60) return fixed(t, step < 1 ? 1 : 0) + " s";
  const long long whole = std::llround(t);
  char buf[64];
  if (whole >= 3600)
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", whole / 3600,
                  whole / 60 % 60, whole % 60);
  else
    std::snprintf(buf, sizeof buf, "%lld:%02lld", whole / 60, whole % 60);
  return buf;
}

// One range of the strip: its rectangle, the data the tests and scripts
// read, and the hover text.
void range_rect(std::string& out, const scale& sc, const clip_clock& clock,
                frame_span f, bool kept, cut_reason reason) {
  const time_span t = time_of(clock, f);
  const double start = t.start_sec;
  const double end = t.end_sec;
  const std::string_view colour = kept ? kept_colour : about(reason).colour;
  const std::string label = kept ? "Kept" : std::string(about(reason).label);
  const double x0 = sc.x(start);
  const double x1 = sc.x(end);
  out += "<rect class=\"range ";
  out += kept ? "kept\"" : "rejected\"";
  out += " data-kind=\"";
  out += kept ? "kept" : "rejected";
  out += "\"";
  if (!kept) {
    out += " data-reason=\"";
    out += reason_name(reason);
    out += "\"";
  }
  out += " data-begin=\"" + std::to_string(f.begin) + "\" data-end=\"" +
         std::to_string(f.end) + "\" data-start-sec=\"" + seconds(start) +
         "\" data-end-sec=\"" + seconds(end) + "\" x=\"" + coord(x0) +
         "\" y=\"" + coord(strip_top) + "\" width=\"" + coord(x1 - x0) +
         "\" height=\"" + coord(strip_height) + "\" fill=\"";
  out += colour;
  // The span is half-open, so the hover text names end - 1 as the last frame: a span of 0 to 24
  // reads as frames 0 to 23, while data-end keeps 24.
  out += "\"><title>" + html_escape(label) + ": " + clock_text(start) +
         " \u2013 " + clock_text(end) + " (" + length_text(end - start) +
         ", frames " + std::to_string(f.begin) + "\u2013" +
         std::to_string(f.end - 1) + ")</title></rect>\n";
}

// A soft-focus flag: a band across the lower part of its kept range, hatched
// in the reason's colour so that the green of the kept range still shows
// through. The hatching is drawn line by line rather than by a pattern,
// which would need an id unique in the whole document.
void flag_band(std::string& out, const scale& sc, const clip_clock& clock,
               frame_span f, cut_reason reason) {
  const reason_info& r = about(reason);
  const time_span t = time_of(clock, f);
  const double x0 = sc.x(t.start_sec);
  const double x1 = sc.x(t.end_sec);
  const double top = strip_top + strip_height / 2;
  const double bottom = strip_top + strip_height;
  const double h = bottom - top;
  constexpr double step = 5;  // between the 45-degree lines
  out += "<g class=\"flag\" data-kind=\"flag\" data-reason=\"";
  out += r.name;
  out += "\" data-begin=\"";
  out += std::to_string(f.begin);
  out += "\" data-end=\"";
  out += std::to_string(f.end);
  out += "\" data-start-sec=\"" + seconds(t.start_sec) + "\" data-end-sec=\"" +
         seconds(t.end_sec) + "\"><title>" + html_escape(r.label) +
         " (flagged, kept): " + clock_text(t.start_sec) + " \u2013 " +
         clock_text(t.end_sec) + "</title>";
  out += "<rect x=\"" + coord(x0) + "\" y=\"" + coord(top) + "\" width=\"" +
         coord(x1 - x0) + "\" height=\"" + coord(h) +
         "\" fill=\"#ffffff\" fill-opacity=\"0.35\" stroke=\"";
  out += r.colour;
  out += "\" stroke-width=\"1\"/>";
  // Each line rises from (c + t, bottom) to (c + t + h, top) for t in
  // [0, h]: cut to the band's sides.
  out += "<path stroke=\"";
  out += r.colour;
  out += "\" stroke-width=\"1.5\" d=\"";
  for (double c = x0 - h; c < x1; c += step) {
    const double t0 = std::max(0.0, x0 - c);
    const double t1 = std::min(h, x1 - c);
    if (t0 >= t1) continue;
    out += 'M';
    out += coord(c + t0) + " " + coord(bottom - t0);
    out += 'L';
    out += coord(c + t1) + " " + coord(bottom - t1);
  }
  out += "\"/></g>\n";
}

void axis(std::string& out, const scale& sc) {
  const double step = tick_step(sc.length_sec);
  out += "<g class=\"axis\" stroke=\"#666\" stroke-width=\"1\">";
  out += "<line x1=\"" + coord(timeline_left) + "\" y1=\"" + coord(axis_y) +
         "\" x2=\"" + coord(timeline_left + timeline_width) + "\" y2=\"" +
         coord(axis_y) + "\"/>";
  std::string labels;
  // Counted in steps, not summed, so that the last tick lands on its time.
  for (long long k = 0;; ++k) {
    const double t = static_cast<double>(k) * step;
    // The slack lets in a last tick that rounding puts just past the end: with a length of 0.3 and
    // a step of 0.1, 3 * 0.1 comes out slightly above 0.3.
    if (t > sc.length_sec * (1 + 1e-9)) break;
    const double x = sc.x(t);
    out += "<line x1=\"" + coord(x) + "\" y1=\"" + coord(axis_y) + "\" x2=\"" +
           coord(x) + "\" y2=\"" + coord(axis_y + tick_length) + "\"/>";
    labels += "<text x=\"" + coord(x) + "\" y=\"" + coord(label_y) + "\">" +
              tick_text(t, step, sc.length_sec) + "</text>";
  }
  out +=
      "</g>\n<g class=\"ticks\" font-size=\"11\" text-anchor=\"middle\" "
      "fill=\"#333\">" +
      labels + "</g>\n";
}

// Appends from back to front: the grey panel, the kept shading, the dashed line at 0.5, then the
// curve, so that nothing here covers the curve.
void score_panel(std::string& out, const scale& sc, const clip_outcome& clip,
                 const clip_clock& clock) {
  const double left = timeline_left;
  const double right = timeline_left + timeline_width;
  out += "<g class=\"score-frame\">";
  out += "<rect class=\"panel\" x=\"" + coord(left) + "\" y=\"" +
         coord(score_top) + "\" width=\"" + coord(timeline_width) +
         "\" height=\"" + coord(score_height) + "\" fill=\"#f5f5f5\"/>";
  // The kept ranges shaded behind the curve tie it to the strip above.
  for (const frame_span& f : clip.verdict.kept) {
    const time_span t = time_of(clock, f);
    const double x0 = sc.x(t.start_sec);
    const double x1 = sc.x(t.end_sec);
    out += "<rect x=\"" + coord(x0) + "\" y=\"" + coord(score_top) +
           "\" width=\"" + coord(x1 - x0) + "\" height=\"" +
           coord(score_height) + "\" fill=\"";
    out += kept_colour;
    out += "\" fill-opacity=\"0.12\"/>";
  }
  const double half = scale::y(0.5);
  out += "<line class=\"threshold\" x1=\"" + coord(left) + "\" y1=\"" +
         coord(half) + "\" x2=\"" + coord(right) + "\" y2=\"" + coord(half) +
         "\" stroke=\"#b00\" stroke-width=\"1\" stroke-dasharray=\"4 3\"/>";
  out += "<g font-size=\"10\" text-anchor=\"end\" fill=\"#333\">";
  for (const double s : {1.0, 0.5, 0.0})
    out += "<text x=\"" + coord(left - 4) + "\" y=\"" +
           coord(scale::y(s) + 3.5) + "\">" + (s == 0.5 ? "0.5" : fixed(s, 0)) +
           "</text>";
  out += "</g></g>\n";

  // Frame i's score sits at index i - 1; frames without a decoded picture
  // have none.
  const std::vector<float>& scores = clip.verdict.scores;
  // Bounded by both the scores and the clock's times, so that a frame is plotted only if it has a
  // score and a time.
  const long long last =
      std::min<long long>(static_cast<long long>(scores.size()),
                          static_cast<long long>(clock.time_sec.size()) - 1);
  std::string points;
  long long slice = -1;
  long long lo = 0, hi = 0;  // frames of the slice's lowest and highest score
  // Writes the finished slice's one or two points in frame order, whichever of low and high came
  // first, so the curve does not double back. slice is -1 until the first usable score, when there
  // is nothing to write.
  auto flush = [&] {
    if (slice < 0) return;
    auto point = [&](long long i) {
      points += fixed(sc.x(time_at(clock, i)), 1) + "," +
                fixed(scale::y(scores[i - 1]), 1) + " ";
    };
    point(std::min(lo, hi));
    if (lo != hi) point(std::max(lo, hi));
  };
  for (long long i = 1; i <= last; ++i) {
    // An unusable score adds no point, and the line runs straight on to the next finite one. Left
    // in, a NaN that opened a slice would stay as lo and hi, since comparisons with it are false.
    if (!std::isfinite(scores[i - 1])) continue;
    const long long s = static_cast<long long>(
        std::floor((sc.x(time_at(clock, i)) - timeline_left) / curve_slice));
    if (s != slice) {
      flush();
      slice = s;
      lo = hi = i;
    } else {
      if (scores[i - 1] < scores[lo - 1]) lo = i;
      if (scores[i - 1] > scores[hi - 1]) hi = i;
    }
  }
  // The loop flushes only on entering a new slice, so the last one is still pending here.
  flush();
  if (!points.empty()) {
    points.pop_back();
    out +=
        "<polyline class=\"score\" fill=\"none\" stroke=\"#1f4e79\" "
        "stroke-width=\"1.2\" stroke-linejoin=\"round\" points=\"" +
        points + "\"/>\n";
  }
}

}  // namespace

std::string html_escape(std::string_view text) {
  // Bytes that are not UTF-8 become U+FFFD, as the XML writers have them;
  // so do the characters an HTML page must not hold (controls other than
  // tab and line ends, and noncharacters), which a file name may.
  const std::string utf8 = decode_utf8(text);
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t at = 0; at < utf8.size();) {
    const utf8_char u = read_utf8(utf8, at);
    const std::string_view bytes(utf8.data() + at, u.size);
    at += u.size;
    const char32_t c = u.code;
    switch (c) {
      case '&':
        out += "&amp;";
        continue;
      case '<':
        out += "&lt;";
        continue;
      case '>':
        out += "&gt;";
        continue;
      case '"':
        out += "&quot;";
        continue;
      case '\'':
        out += "&#39;";
        continue;
      default:
        break;
    }
    const bool control = (c < 0x20 && c != '\t' && c != '\n' && c != '\r') ||
                         (c >= 0x7F && c <= 0x9F);
    const bool nonchar = (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE;
    if (control || nonchar)
      out += "\xEF\xBF\xBD";  // U+FFFD
    else
      out += bytes;
  }
  return out;
}

std::string clock_text(double sec) {
  // Rounds to whole hundredths before splitting, so that a carry reaches the minutes: 59.996 s
  // becomes 6000 and prints as 1:00.00, not 0:60.00. Negative times print as zero.
  const long long cs = std::llround(std::max(sec, 0.0) * 100);
  const long long s = cs / 100;
  char buf[64];
  if (s >= 3600)
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld.%02lld", s / 3600,
                  s / 60 % 60, s % 60, cs % 100);
  else
    std::snprintf(buf, sizeof buf, "%lld:%02lld.%02lld", s / 60, s % 60,
                  cs % 100);
  return buf;
}

std::string length_text(double sec) {
  if (sec < 59.995) return fixed(std::max(sec, 0.0), 2) + " s";
  return clock_text(sec);
}

std::string timeline_svg(const clip_outcome& clip) {
  const clip_clock& clock = clip.clock;
  const double length = clock.length_sec;
  const scale sc{length > 0 ? length : 1};
  std::string out = "<svg class=\"timeline\" viewBox=\"0 0 1000 " +
                    coord(svg_height) + "\" data-length-sec=\"" +
                    seconds(length) +
                    "\" role=\"img\" aria-label=\"Timeline of kept and "
                    "rejected ranges and the frame score\">\n";
  out += "<g class=\"strip\">\n";
  const long long n = clip.verdict.positions;
  auto fits = [&](frame_span f) {
    return f.begin >= 0 && f.begin < f.end && f.end <= n;
  };
  for (const frame_span& f : clip.verdict.kept)
    if (fits(f)) range_rect(out, sc, clock, f, true, cut_reason::shake);
  for (const rejected_span& r : clip.verdict.rejected)
    if (fits(r.frames)) range_rect(out, sc, clock, r.frames, false, r.reason);
  for (const frame_span& f : clip.soft_focus)
    if (fits(f)) flag_band(out, sc, clock, f, clip.soft_flag);
  out += "</g>\n";
  axis(out, sc);
  score_panel(out, sc, clip, clock);
  out += "</svg>";
  return out;
}
