#include "exports/review.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>

#include "exports/edl.h"
#include "exports/escape.h"
#include "exports/fcpxml.h"
#include "exports/mlt.h"
#include "exports/otio.h"
#include "exports/report_timeline.h"
#include "exports/xmeml.h"
#include "output/records.h"

namespace {

const char* kind_word(review_range::kind k) {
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

// The clip with one kept span over all its decoded frames and nothing else
// of its verdict, for the writers of the kept-segment timeline to lay out
// whole. The measures' frame times come along; the pairs and pictures do
// not.
clip_outcome whole(const clip_outcome& c) {
  clip_outcome w;
  w.path = c.path;
  w.error = c.error;
  const clip_measures& m = c.measures;
  w.measures.fps = m.fps;
  w.measures.total_frames = m.total_frames;
  w.measures.decoded_frames = m.decoded_frames;
  w.measures.width = m.width;
  w.measures.height = m.height;
  w.measures.timecode = m.timecode;
  w.measures.pts_sec = m.pts_sec;
  w.measures.time_base = m.time_base;
  w.measures.r_frame_rate = m.r_frame_rate;
  w.measures.avg_frame_rate = m.avg_frame_rate;
  w.measures.pts = m.pts;
  w.measures.audio = m.audio;
  if (c.error.empty())
    w.verdict.kept.push_back({0, std::max<long long>(m.decoded_frames, 1)});
  w.verdict.positions = m.decoded_frames;
  return w;
}

std::vector<clip_outcome> whole_clips(const std::vector<clip_outcome>& clips) {
  std::vector<clip_outcome> out;
  out.reserve(clips.size());
  for (const clip_outcome& c : clips) out.push_back(whole(c));
  return out;
}

struct rgb {
  double r, g, b;  // 0 to 1
};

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
constexpr named_hue edl_hues[] = {
    {"RED", 0},    {"YELLOW", 60},   {"GREEN", 120}, {"CYAN", 180},
    {"BLUE", 240}, {"MAGENTA", 300}, {"RED", 360},
};

// Kdenlive 22.12's marker types, by number, as its colours.
constexpr std::string_view kdenlive_type_colours[] = {
    "#9b59b6", "#3daee9", "#1abc9c", "#1cdc9a", "#c9ce3b",
    "#fdbc4b", "#f39c1f", "#f47750", "#da4453"};

double hue_of(const rgb& c) {
  const double hi = std::max({c.r, c.g, c.b});
  const double chroma = hi - std::min({c.r, c.g, c.b});
  if (chroma <= 0) return 0;
  if (hi == c.r) return 60 * std::fmod((c.g - c.b) / chroma + 6, 6.0);
  if (hi == c.g) return 60 * ((c.b - c.r) / chroma + 2);
  return 60 * ((c.r - c.g) / chroma + 4);
}

// The Kdenlive type of the nearest hue; greys, which it has none of, blue.
int kdenlive_type(std::string_view hex) {
  const rgb c = parse_hex(hex);
  const double hi = std::max({c.r, c.g, c.b});
  if (hi <= 0 || (hi - std::min({c.r, c.g, c.b})) / hi < 0.15) return 1;
  const double hue = hue_of(c);
  int best = 0;
  double best_distance = 1e9;
  for (int t = 0; t < 9; ++t) {
    const double d =
        std::abs(hue_of(parse_hex(kdenlive_type_colours[t])) - hue);
    const double around = std::min(d, 360 - d);
    if (around < best_distance) best = t, best_distance = around;
  }
  return best;
}

// "Shake (cut, 24 frames)": a point marker's text for a range.
std::string range_text(const review_range& x) {
  return std::string(review_label(x)) + " (" + kind_word(x.what) + ", " +
         std::to_string(x.grid.out - x.grid.in) + " frames)";
}

}  // namespace

std::string shotcut_clock_time(long long frames, frame_rate r) {
  const long long ms = millis_of(frames, r);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld.%03lld", ms / 3600000,
                ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
  return buf;
}

std::vector<review_range> review_ranges(const clip_outcome& c) {
  std::vector<review_range> out;
  if (!c.error.empty()) return out;
  const clip_measures& m = c.measures;
  const clip_clock clock = clock_of(m);
  const long long decoded = std::max<long long>(m.decoded_frames, 1);
  auto add = [&](review_range::kind k, cut_reason reason, frame_span f) {
    if (f.begin >= f.end || f.begin >= decoded) return;
    out.push_back({k, reason, f, grid_range_of(clock, f)});
  };
  for (const frame_span& s : c.verdict.kept)
    add(review_range::kind::kept, cut_reason::shake, s);
  for (const rejected_span& s : c.verdict.rejected)
    add(review_range::kind::cut, s.reason, s.frames);
  for (const frame_span& s : c.soft_focus)
    add(review_range::kind::flag, cut_reason::soft_focus, s);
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
      if (d < best_distance) best = h.name, best_distance = d;
    }
  };
  if (names == colour_names::otio)
    pick(otio_hues);
  else
    pick(edl_hues);
  return best;
}

std::string fcpxml_review_event(const std::vector<fcpxml_review_clip>& clips,
                                const std::string& run_name) {
  std::string collections;
  std::vector<cut_reason> named;
  std::string items;
  for (const fcpxml_review_clip& rc : clips) {
    const clip_outcome& c = *rc.clip;
    const clip_clock clock = clock_of(c.measures);
    const frame_rate r = clock.rate;
    const long long start = clock.start_frame;
    auto span = [&](const grid_range& g) {
      return attr("start", fcpxml_time(start + g.in, r)) +
             attr("duration", fcpxml_time(g.out - g.in, r));
    };
    items += "      <asset-clip" + attr("ref", rc.asset) +
             attr("offset", "0s") + attr("name", base_name(c.path)) +
             attr("start", fcpxml_time(start, r)) +
             attr("duration", fcpxml_time(grid_length(clock), r)) +
             attr("format", rc.format) +
             attr("tcFormat", clock.drops ? "DF" : "NDF") + ">\n";
    for (const review_range& x : review_ranges(c)) {
      const std::string label(review_label(x));
      const std::string at = span(x.grid);
      if (x.what != review_range::kind::kept &&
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
          items += "        <keyword" + at + attr("value", label) +
                   attr("note", "cut") + "/>\n";
          if (x.reason == cut_reason::shake)
            items += "        <analysis-marker" + at +
                     "><stabilization-type value=\"excessiveShake\"/>"
                     "</analysis-marker>\n";
          break;
        case review_range::kind::flag:
          items += "        <marker" + at + attr("value", label) +
                   attr("note", "flagged in a kept segment") + "/>\n";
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

std::string otio_review_track(const std::vector<clip_outcome>& clips) {
  std::string children;
  for (const clip_outcome& c : clips) {
    if (!c.error.empty()) continue;
    const clip_clock clock = clock_of(c.measures);
    const frame_rate r = clock.rate;
    const double rate = value_of(r);
    const long long start = clock.start_frame;
    const std::string name = json_text(base_name(c.path));
    const std::string available = time_range(start, grid_length(clock), rate);
    std::string markers;
    for (const review_range& x : review_ranges(c)) {
      if (!markers.empty()) markers += ", ";
      const std::string_view colour = review_colour(x);
      // The range twice: readers before OpenTimelineIO 0.18 take a
      // Marker.2's "marked_range", and 0.19 upgrades a Marker.2 from the
      // key of the first version, "range", failing without it.
      const std::string range =
          time_range(start + x.grid.in, x.grid.out - x.grid.in, rate);
      markers += "{\"OTIO_SCHEMA\": \"Marker.2\", \"name\": " +
                 json_text(review_label(x)) +
                 ", \"metadata\": {\"clipcull\": {\"kind\": \"" +
                 kind_word(x.what) + "\", \"reason\": " +
                 (x.what == review_range::kind::kept
                      ? std::string("null")
                      : json_text(reason_name(x.reason))) +
                 ", \"colour\": " + json_text(colour) +
                 ", \"first_frame\": " + std::to_string(x.frames.begin) +
                 ", \"end_frame\": " + std::to_string(x.frames.end) +
                 "}}, \"color\": \"" +
                 std::string(named_colour(colour, colour_names::otio)) +
                 "\", \"marked_range\": " + range + ", \"range\": " + range +
                 ", \"comment\": " +
                 json_text(std::string(kind_word(x.what)) + ": " +
                           std::string(review_label(x))) +
                 "}";
    }
    if (!children.empty()) children += ",";
    children += "\n        {\"OTIO_SCHEMA\": \"Clip.2\", \"name\": " + name +
                ", \"metadata\": {}, \"source_range\": " + available +
                ", \"effects\": [], \"markers\": [" + markers +
                "], \"enabled\": true"
                ", \"media_references\": {\"DEFAULT_MEDIA\": "
                "{\"OTIO_SCHEMA\": \"ExternalReference.1\", \"name\": " +
                name + ", \"metadata\": {}, \"available_range\": " + available +
                ", \"target_url\": " + json_text(file_url(c.path)) +
                "}}, \"active_media_reference_key\": \"DEFAULT_MEDIA\"}";
  }
  if (children.empty()) return "";
  return "{\"OTIO_SCHEMA\": \"Track.1\", \"name\": \"Review\", \"kind\": "
         "\"Video\", \"metadata\": {\"clipcull\": {\"review\": true}}, "
         "\"source_range\": null, \"effects\": [], \"markers\": [], "
         "\"enabled\": false, \"children\": [" +
         children + "\n      ]}";
}

std::vector<review_list> edl_review_lists(
    const std::vector<clip_outcome>& clips, const run_info& run) {
  // The lists of the clips whole, as edl_lists writes any list (one rate to
  // a list, reels, sound, files), with the locators after each event's
  // comments: a range's locator goes with the event that holds its start,
  // counted on the list's grid as the event's source is.
  run_info review = run;
  review.name = run.name + "-review";
  const std::vector<clip_outcome> wholes = whole_clips(clips);
  auto locators = [&](const edl_event_place& p) {
    const clip_outcome& c = clips[p.clip];
    const clip_clock clock = clock_of(c.measures);
    const frame_rate r = clock.rate;
    const grid_range all = grid_range_of(
        clock, {0, std::max<long long>(c.measures.decoded_frames, 1)});
    const long long first = convert_frames(all.in, r, p.rate);
    const long long last =
        std::max(first, convert_frames(all.out, r, p.rate) - 1);
    std::string text;
    for (const review_range& x : review_ranges(c)) {
      const long long at =
          std::clamp(convert_frames(x.grid.in, r, p.rate), first, last);
      if (at < p.source_in || at >= p.source_out) continue;
      char head[96];
      std::snprintf(
          head, sizeof head, "* LOC: %s %-7s ",
          timecode_text(p.record_in + at - p.source_in, p.rate, p.drops)
              .c_str(),
          std::string(named_colour(review_colour(x), colour_names::edl))
              .c_str());
      text += head + one_line(range_text(x)) + "\n";
    }
    return text;
  };
  std::vector<review_list> out;
  for (edl_list& list : edl_lists(wholes, review, locators))
    out.push_back({"-review" + list.suffix, std::move(list.text), list.rate,
                   list.drops, std::move(list.notes),
                   std::move(list.unwritten)});
  return out;
}

std::string mlt_review_text(const std::vector<clip_outcome>& clips,
                            const run_info& run) {
  const std::vector<clip_outcome> wholes = whole_clips(clips);
  run_info review = run;
  review.name = run.name + " review";
  std::string text = mlt_text(wholes, review);
  // Positions on the timeline as mlt_text lays the whole clips end to end:
  // one entry per clip, in the order of the clips.
  const mlt_timeline t = mlt_timeline_of(wholes);
  std::string markers;
  int n = 0;
  long long offset = 0;
  std::size_t k = 0;
  for (const clip_outcome& c : clips) {
    if (!c.error.empty()) continue;
    if (k >= t.entries.size()) break;
    const mlt_entry& e = t.entries[k++];
    const frame_rate r = clock_of(c.measures).rate;
    for (const review_range& x : review_ranges(c)) {
      const long long a = convert_frames(x.grid.in, r, t.profile);
      const long long b =
          std::max(a, convert_frames(x.grid.out, r, t.profile) - 1);
      const long long start = offset + std::clamp(a, e.in, e.out) - e.in;
      const long long end = offset + std::clamp(b, e.in, e.out) - e.in;
      std::string colour(review_colour(x));
      for (char& ch : colour) ch = static_cast<char>(std::toupper(ch));
      markers += "      <properties" + attr("name", std::to_string(n++)) +
                 ">\n        <property name=\"text\">" +
                 xml_text(std::string(review_label(x)) + " (" +
                          kind_word(x.what) + ")") +
                 "</property>\n        <property name=\"start\">" +
                 shotcut_clock_time(start, t.profile) +
                 "</property>\n        <property name=\"end\">" +
                 shotcut_clock_time(end, t.profile) +
                 "</property>\n        <property name=\"color\">" + colour +
                 "</property>\n      </properties>\n";
    }
    offset += e.out - e.in + 1;
  }
  if (markers.empty()) return text;
  // Shotcut keeps its markers on the main tractor, beside its own mark.
  const std::string mark = "<property name=\"shotcut\">1</property>\n";
  const std::size_t at = text.find(mark);
  if (at == std::string::npos) return text;
  text.insert(at + mark.size(), "    <properties name=\"shotcut:markers\">\n" +
                                    markers + "    </properties>\n");
  return text;
}

std::string xmeml_review_text(const std::vector<clip_outcome>& clips,
                              const run_info& run) {
  run_info review = run;
  review.name = run.name + " review";
  std::string text = xmeml_text(whole_clips(clips), review);
  // The sequence's picture track holds one clipitem per clip, in order;
  // each gets its markers, in source frames, before it closes.
  const std::size_t video = text.find("      <video>\n        <format>");
  if (video == std::string::npos) return text;
  std::size_t video_end = text.find("      </video>\n", video);
  const std::string close = "        </clipitem>\n";
  std::size_t at = video;
  for (const clip_outcome& c : clips) {
    if (!c.error.empty()) continue;
    const std::size_t end = text.find(close, at);
    if (end == std::string::npos || end > video_end) break;
    std::string markers;
    for (const review_range& x : review_ranges(c))
      markers += "          <marker><name>" + xml_text(review_label(x)) +
                 "</name><comment>" +
                 xml_text(std::string(kind_word(x.what)) + ", " +
                          std::to_string(x.grid.out - x.grid.in) + " frames") +
                 "</comment><in>" + std::to_string(x.grid.in) + "</in><out>" +
                 std::to_string(x.grid.out) + "</out></marker>\n";
    text.insert(end, markers);
    video_end += markers.size();
    at = end + markers.size() + close.size();
  }
  return text;
}

std::string kdenlive_clip_markers(const clip_outcome& c, frame_rate profile) {
  // Kdenlive keeps one marker to a frame: ranges that start on the same
  // frame share one.
  struct mark {
    long long pos;
    std::string comment;
    int type;
  };
  std::vector<mark> marks;
  const frame_rate r = clock_of(c.measures).rate;
  for (const review_range& x : review_ranges(c)) {
    const long long pos = convert_frames(x.grid.in, r, profile);
    if (!marks.empty() && marks.back().pos == pos) {
      marks.back().comment += "; " + range_text(x);
      continue;
    }
    marks.push_back({pos, range_text(x), kdenlive_type(review_colour(x))});
  }
  if (marks.empty()) return "";
  std::string out = "[";
  for (std::size_t i = 0; i < marks.size(); ++i) {
    out += i == 0 ? "\n" : ",\n";
    out += "    {\"comment\": " + json_text(marks[i].comment) +
           ", \"pos\": " + std::to_string(marks[i].pos) +
           ", \"type\": " + std::to_string(marks[i].type) + "}";
  }
  return out + "\n]\n";
}
