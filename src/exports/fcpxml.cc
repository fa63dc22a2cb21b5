#include "exports/fcpxml.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "exports/escape.h"
#include "exports/review.h"
#include "exports/source_grid.h"

namespace {

struct format_key {
  frame_rate rate;
  int width;
  int height;
  bool operator==(const format_key& o) const {
    return rate.num == o.rate.num && rate.den == o.rate.den &&
           width == o.width && height == o.height;
  }
};

// "r1", "r2", ...: XML IDs start with a letter.
std::string resource_id(std::size_t n) {
  std::string id = "r";
  id += std::to_string(n);
  return id;
}

// The sound of an asset as its file has it; nothing for a clip without.
std::string sound_attrs(const audio_info& a) {
  if (!a.present) return "";
  return attr("hasAudio", "1") + attr("audioSources", "1") +
         attr("audioChannels", std::to_string(a.channels)) +
         attr("audioRate", std::to_string(a.sample_rate));
}

// The decimal digits of a wide integer.
std::string wide_text(__int128 v) {
  if (v >= std::numeric_limits<long long>::min() &&
      v <= std::numeric_limits<long long>::max())
    return std::to_string(static_cast<long long>(v));
  const bool negative = v < 0;
  unsigned __int128 u = negative ? -static_cast<unsigned __int128>(v)
                                 : static_cast<unsigned __int128>(v);
  std::string digits;
  for (; u > 0; u /= 10) digits.insert(digits.begin(), char('0' + u % 10));
  return negative ? "-" + digits : digits;
}

// One analysed clip as the writer declared it.
struct fcpxml_review_clip {
  const clip_outcome* clip;
  clip_grid grid;      // the rate its times are counted at
  bool drops;          // whether its timecode drops frame numbers
  std::string asset;   // its asset's id
  std::string format;  // its format's id
};

// An event named after the run holding every clip whole, rated favourite
// over each kept segment and reject over each cut range (its reason in the
// note), a keyword over each range of a reason the judge saw in the picture
// (shake, soft focus, ...: what a person acts on; the trims, the margin and
// the like are in the ratings alone, so that their keyword collections do
// not bury those), an excessive-shake analysis marker over each shake
// range, and a marker over each soft-focus flag; times in the clip's source
// time.
std::string fcpxml_review_event(const std::vector<fcpxml_review_clip>& clips,
                                const std::string& run_name) {
  std::string collections;
  std::vector<cut_reason> named;
  std::string items;
  for (const fcpxml_review_clip& rc : clips) {
    const clip_outcome& c = *rc.clip;
    const frame_rate r = rc.grid.rate;
    const long long start = rc.grid.start_frame;
    auto span = [&](const grid_range& clip_range) {
      const grid_range g = convert_range(clip_range, c.clock.rate, r);
      return attr("start", fcpxml_time(start + g.in, r)) +
             attr("duration", fcpxml_time(g.out - g.in, r));
    };
    items += "      <asset-clip" + attr("ref", rc.asset) +
             attr("offset", "0s") + attr("name", base_name(c.path)) +
             attr("start", fcpxml_time(start, r)) +
             attr("duration", fcpxml_time(rc.grid.length, r)) +
             attr("format", rc.format) +
             attr("tcFormat", rc.drops ? "DF" : "NDF") + ">\n";
    for (const review_range& x : review_ranges(c)) {
      const std::string label(x.label);
      const std::string at = span(x.grid);
      const bool keyword =
          x.what != review_range::kind::kept && about(x.reason).seen_in_picture;
      if (keyword &&
          std::find(named.begin(), named.end(), x.reason) == named.end()) {
        named.push_back(x.reason);
        collections +=
            "      <keyword-collection" + attr("name", label) + "/>\n";
      }
      switch (x.what) {
        case review_range::kind::kept:
          items += "        <rating" + attr("name", label) +
                   attr("value", "favorite") + at + "/>\n";
          break;
        case review_range::kind::cut:
          items += "        <rating" + attr("name", label) +
                   attr("value", "reject") + at + attr("note", label) + "/>\n";
          if (keyword)
            items += "        <keyword" + at + attr("value", label) +
                     attr("note", "cut") + "/>\n";
          // A jolt is shake in one bump, as Final Cut's analysis has it.
          if (x.reason == cut_reason::shake || x.reason == cut_reason::jolt)
            items += "        <analysis-marker" + at +
                     "><stabilization-type value=\"excessiveShake\"/>"
                     "</analysis-marker>\n";
          break;
        case review_range::kind::flag:
          items += "        <marker" + at + attr("value", label) +
                   attr("note", "flagged in a kept segment") + "/>\n";
          if (keyword)
            items += "        <keyword" + at + attr("value", label) +
                     attr("note", "flagged") + "/>\n";
          break;
      }
    }
    items += "      </asset-clip>\n";
  }
  return "    <event" + attr("name", run_name + " review") + ">\n" +
         collections + items + "    </event>\n";
}

}  // namespace

std::string fcpxml_time(long long frames, frame_rate r) {
  if (frames == 0) return "0s";
  // A frame far out on a timeline of another rate, after a wild
  // timestamp, times the denominator is past 64 bits.
  __int128 num = static_cast<__int128>(frames) * r.den;
  __int128 den = r.num;
  __int128 a = num < 0 ? -num : num, b = den;
  while (b != 0) a = std::exchange(b, a % b);
  num /= a, den /= a;
  if (den == 1) return wide_text(num) + "s";
  return wide_text(num) + "/" + wide_text(den) + "s";
}

std::string fcpxml_text(const std::vector<clip_outcome>& clips,
                        const run_info& run) {
  std::vector<format_key> formats;
  std::string resources;
  std::string spine;
  auto format_id = [&](const format_key& k) {
    for (std::size_t i = 0; i < formats.size(); ++i)
      if (formats[i] == k) return resource_id(i + 1);
    formats.push_back(k);
    return resource_id(formats.size());
  };
  // The timeline's format comes first: the sequence takes r1. A clip of a
  // rate editors hold keeps its own inside it; one of another is counted
  // on the timeline's grid.
  const timeline_format timeline = timeline_of(clips, run.timeline);
  format_id({timeline.rate, timeline.width, timeline.height});
  std::vector<std::string> format_of_clip;
  for (const clip_outcome& c : clips) {
    if (!c.error.empty()) continue;
    format_of_clip.push_back(format_id(
        {clip_grid_of(c, timeline).rate, c.measures.width, c.measures.height}));
  }
  // Assets are numbered after the formats.
  std::size_t next_id = formats.size() + 1;
  for (std::size_t i = 0; i < formats.size(); ++i) {
    const format_key& f = formats[i];
    resources += "    <format" + attr("id", resource_id(i + 1)) +
                 attr("frameDuration", fcpxml_time(1, f.rate)) +
                 attr("width", std::to_string(f.width)) +
                 attr("height", std::to_string(f.height)) + "/>\n";
  }
  const frame_rate seq_rate = timeline.rate;
  const bool seq_drops = timeline.drops;
  // A sequence starts at 01:00:00:00, as the EDL's record side does, and
  // its spine counts from there.
  const long long seq_start =
      timecode_frames(seq_drops ? "01:00:00;00" : "01:00:00:00", seq_rate)
          .value_or(0);
  long long offset = 0;  // sequence frames
  std::size_t k = 0;
  std::vector<fcpxml_review_clip> review;
  for (const clip_outcome& c : clips) {
    if (!c.error.empty()) continue;
    const std::string& fmt = format_of_clip[k++];
    const std::string asset = resource_id(next_id++);
    const clip_grid grid = clip_grid_of(c, timeline);
    const frame_rate r = grid.rate;
    const long long start = grid.start_frame;
    const bool drops = grid.conformed ? seq_drops : c.clock.drops;
    const std::string name(base_name(c.path));
    review.push_back({&c, grid, drops, asset, fmt});
    resources += "    <asset" + attr("id", asset) + attr("name", name) +
                 attr("start", fcpxml_time(start, r)) +
                 attr("duration", fcpxml_time(grid.length, r)) +
                 attr("hasVideo", "1") + sound_attrs(c.measures.audio) +
                 attr("format", fmt) + ">\n" + "      <media-rep" +
                 attr("kind", "original-media") +
                 attr("src", file_url(c.path)) + "/>\n    </asset>\n";
    for (const frame_span& s : c.verdict.kept) {
      const grid_range g = grid_range_on(c, grid, s);
      // The spine counts sequence frames; a clip of another rate lasts the
      // nearest whole number of them.
      const long long length =
          std::max(1LL, convert_frames(g.out - g.in, r, seq_rate));
      spine +=
          "            <asset-clip" + attr("ref", asset) +
          attr("offset", fcpxml_time(seq_start + offset, seq_rate)) +
          attr("name", name) + attr("start", fcpxml_time(start + g.in, r)) +
          attr("duration", fcpxml_time(length, seq_rate)) +
          attr("format", fmt) + attr("tcFormat", drops ? "DF" : "NDF") + "/>\n";
      offset += length;
    }
  }
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE fcpxml>\n"
      "<fcpxml version=\"1.9\">\n  <resources>\n" +
      resources + "  </resources>\n  <library>\n    <event" +
      attr("name", run.name) + ">\n      <project" + attr("name", run.name) +
      ">\n        <sequence" + attr("format", "r1");
  out += attr("duration", fcpxml_time(offset, seq_rate)) +
         attr("tcStart", fcpxml_time(seq_start, seq_rate)) +
         attr("tcFormat", seq_drops ? "DF" : "NDF") + ">\n          <spine>\n" +
         spine +
         "          </spine>\n        </sequence>\n      </project>\n"
         "    </event>\n";
  // Beside the project, the clips whole with the verdict on them.
  if (!review.empty()) out += fcpxml_review_event(review, run.name);
  out += "  </library>\n</fcpxml>\n";
  return out;
}
