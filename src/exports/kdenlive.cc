#include "exports/kdenlive.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "exports/escape.h"
#include "exports/mlt.h"
#include "exports/report_timeline.h"
#include "exports/review.h"
#include "model/reasons.h"

namespace {

// The value is escaped, so paths and names can be passed raw. Two spaces are added to the given
// indent, so the default puts a property four spaces in.
std::string property(const char* name, std::string_view value,
                     const char* indent = "  ") {
  return std::string(indent) + "  <property" + attr("name", name) + ">" +
         xml_text(value) + "</property>\n";
}

// Kdenlive numbers the bin's clips from 2.
std::string bin_id(std::size_t source) { return std::to_string(source + 2); }

// The document's settings as Kdenlive keeps them on the bin playlist; the
// version is the document format of Kdenlive 22.12.
// Kdenlive keys its caches of a document (timeline previews, proxies) by
// this number, a time in milliseconds when it makes one: here a hash of the
// run's name and clips, the same for the same run, another for another.
std::string document_id(const mlt_timeline& t, const std::string& name) {
  // Unsigned 64-bit arithmetic wraps, which the hash relies on.
  std::uint64_t h = 14695981039346656037ULL;  // 64-bit FNV-1a
  auto mix = [&h](std::string_view s) {
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ULL;
    // Without an end mark the texts would run together, and "ab" then "c" would hash like "a" then
    // "bc". The byte 0xff occurs in no UTF-8 text, so it cannot be mistaken for part of one.
    h = (h ^ 0xff) * 1099511628211ULL;  // ends each text
  };
  mix(name);
  for (const mlt_source& s : t.sources) mix(s.clip->path);
  // The remainder keeps the number to at most 13 digits, the size of a present-day time in
  // milliseconds.
  return std::to_string(h % 10000000000000ULL);
}

// The bin's tags, as Kdenlive keeps a tag: its colour, then its name. A
// bin clip with a kept segment carries the first, one without the second.
constexpr std::string_view kept_tag = kept_colour;
constexpr std::string_view rejected_tag = "#ff0000";

// The document's marker categories, a JSON list as Kdenlive keeps it: one
// per reason at review_category's index, named and coloured as the report
// names and colours it, and one for the kept segments.
std::string marker_categories() {
  std::string out = "[\n";
  auto category = [&out](int index, std::string_view colour,
                         std::string_view name) {
    if (out.size() > 2) out += ",\n";
    out += "    {\n        \"color\": " + json_text(colour) +
           ",\n        \"comment\": " + json_text(name) +
           ",\n        \"index\": " + std::to_string(index) + "\n    }";
  };
  category(0, kept_colour, "Kept");
  for (int i = 0; i < reason_count; ++i) {
    const reason_info& r = about(static_cast<cut_reason>(i));
    category(1 + i, r.colour, r.label);
  }
  return out + "\n]\n";
}

std::string doc_properties(const mlt_timeline& t, bool audio_track,
                           int channels, const std::string& name) {
  const std::pair<const char*, std::string> props[] = {
      {"activeTrack", audio_track ? "2" : "1"},
      {"audioChannels", std::to_string(channels)},
      {"audioTarget", audio_track ? "1" : "-1"},
      {"disablepreview", "0"},
      {"documentid", document_id(t, name)},
      {"enableTimelineZone", "0"},
      {"enableexternalproxy", "0"},
      {"enableproxy", "0"},
      {"generateimageproxy", "0"},
      {"generateproxy", "0"},
      {"guidesCategories", marker_categories()},
      {"kdenliveversion", "22.12.3"},
      {"position", "0"},
      {"scrollPos", "0"},
      {"seekOffset", "30000"},
      {"tag1", std::string(kept_tag) + ":Kept"},
      {"tag2", std::string(rejected_tag) + ":Rejected"},
      {"version", "1.04"},
      {"verticalzoom", "1"},
      {"videoTarget", audio_track ? "2" : "1"},
      {"zonein", "0"},
      {"zoneout", std::to_string(std::max(1LL, t.length))},
      {"zoom", "8"},
  };
  std::string out;
  for (const auto& [name, value] : props)
    out += property(("kdenlive:docproperties." + std::string(name)).c_str(),
                    value);
  return out;
}

// A producer of source `i`: the bin's own, or a track's copy of it that
// gives only the sound or only the picture, as Kdenlive keeps one per track.
// `tests` ends its properties.
std::string producer(const mlt_source& s, std::size_t i, const char* suffix,
                     const std::string& tests) {
  std::string out =
      " <producer" + attr("id", "producer" + std::to_string(i) + suffix) +
      attr("in", 0LL) + attr("out", s.length - 1) + ">\n" +
      property("length", std::to_string(s.length)) + property("eof", "pause") +
      property("resource", s.clip->path) + property("mlt_service", "avformat") +
      property("kdenlive:clipname", base_name(s.clip->path)) +
      property("kdenlive:folderid", "-1") + property("kdenlive:id", bin_id(i));
  return out + tests + " </producer>\n";
}

// One of Kdenlive's tracks: a tractor of two playlists, the first holding
// `entries`, the second empty.
std::string track(const std::string& id, const std::string& first,
                  const std::string& second, const std::string& entries,
                  bool audio, long long length) {
  // The audio mark is repeated on both playlists and on the tractor around them.
  const char* kind = audio ? "  <property name=\"kdenlive:audio_track\">1"
                             "</property>\n"
                           : "";
  // `hide` names the stream the track does not give, hence the opposite of its kind.
  const char* hide = audio ? "video" : "audio";
  std::string out = " <playlist" + attr("id", first) + ">\n" + kind + entries +
                    " </playlist>\n <playlist" + attr("id", second) + ">\n" +
                    kind + " </playlist>\n" + " <tractor" + attr("id", id) +
                    attr("in", 0LL) + attr("out", std::max(0LL, length - 1)) +
                    ">\n" + kind + property("kdenlive:trackheight", "67") +
                    property("kdenlive:timeline_active", "1") +
                    property("kdenlive:collapsed", "0") + "  <track" +
                    attr("hide", hide) + attr("producer", first) +
                    "/>\n  <track" + attr("hide", hide) +
                    attr("producer", second) + "/>\n </tractor>\n";
  return out;
}

// A compositing transition of the main tractor from black_track to track b.
std::string transition(int id, int b, bool audio) {
  // Both tracks are given as positions in the main tractor, so `b` must match the place of the
  // track there.
  std::string out = "  <transition" +
                    attr("id", "transition" + std::to_string(id)) + ">\n" +
                    property("a_track", "0", "  ") +
                    property("b_track", std::to_string(b), "  ");
  if (audio) {
    out += property("mlt_service", "mix", "  ") +
           property("kdenlive_id", "mix", "  ") +
           property("internal_added", "237", "  ") +
           property("always_active", "1", "  ") +
           property("accepts_blanks", "1", "  ") + property("sum", "1", "  ");
  } else {
    out += property("mlt_service", "qtblend", "  ") +
           property("kdenlive_id", "qtblend", "  ") +
           property("internal_added", "237", "  ") +
           property("always_active", "1", "  ");
  }
  return out + "  </transition>\n";
}

}  // namespace

std::string kdenlive_text(const std::vector<clip_outcome>& clips,
                          const run_info& run) {
  const mlt_timeline t =
      mlt_timeline_of(clips, timeline_of(clips, run.timeline));
  bool any_sound = false;
  for (const mlt_entry& e : t.entries)
    any_sound = any_sound || t.sources[e.source].clip->measures.audio.present;

  std::string bin;
  std::string bin_entries;
  std::string track_producers;
  for (std::size_t i = 0; i < t.sources.size(); ++i) {
    const mlt_source& s = t.sources[i];
    // The verdict on the whole clip, as the bin clip's own markers, and
    // what became of it as its rating and tag: five stars and "Kept" with
    // a kept segment, one star and "Rejected" without (Kdenlive counts
    // half stars, 0 to 10).
    const std::string markers = kdenlive_clip_markers(*s.clip, t.profile);
    const bool kept = !s.clip->verdict.kept.empty();
    bin += producer(
        s, i, "",
        (markers.empty() ? "" : property("kdenlive:markers", markers)) +
            property("kdenlive:rating", kept ? "10" : "2") +
            property("kdenlive:tags", kept ? kept_tag : rejected_tag));
    bin_entries += "  <entry" +
                   attr("producer", "producer" + std::to_string(i)) +
                   attr("in", 0LL) + attr("out", s.length - 1) + "/>\n";
    track_producers += producer(s, i, "_video",
                                "  <property name=\"set.test_audio\">1"
                                "</property>\n  <property "
                                "name=\"set.test_image\">0</property>\n");
    if (s.clip->measures.audio.present)
      track_producers += producer(s, i, "_audio",
                                  "  <property name=\"set.test_audio\">0"
                                  "</property>\n  <property "
                                  "name=\"set.test_image\">1</property>\n");
  }

  // The audio track leaves a blank where a segment has no sound, so that
  // every segment stays under its picture.
  std::string video_entries;
  std::string audio_entries;
  long long blank = 0;
  // Each segment with sound: its picture and its sound, one AVSplit group,
  // as Kdenlive groups a clip's two halves when it places one, so that a
  // click on either selects both. A leaf names its clip by the track's
  // place among the tracks (the audio track first, 0) and the clip's first
  // frame on the timeline.
  std::string groups;
  long long position = 0;
  for (const mlt_entry& e : t.entries) {
    if (t.sources[e.source].clip->measures.audio.present) {
      auto leaf = [&](int track) {
        return "            {\n                \"data\": \"" +
               std::to_string(track) + ":" + std::to_string(position) +
               "\",\n                \"leaf\": \"clip\",\n"
               "                \"type\": \"Leaf\"\n            }";
      };
      groups += std::string(groups.empty() ? "" : ",\n") +
                "    {\n        \"children\": [\n" + leaf(1) + ",\n" + leaf(0) +
                "\n        ],\n        \"type\": \"AVSplit\"\n    }";
    }
    position += e.out - e.in + 1;
  }
  groups = "[\n" + groups + (groups.empty() ? "" : "\n") + "]\n";
  // The document mixes as many channels as the widest sound has, of the
  // counts Kdenlive offers (2, 4, 6), so that none is folded down.
  int channels = 2;
  for (const mlt_source& s : t.sources) {
    const audio_info& a = s.clip->measures.audio;
    if (a.present && a.channels > 2)
      channels = std::max(channels, a.channels > 4 ? 6 : 4);
  }
  for (const mlt_entry& e : t.entries) {
    const mlt_source& s = t.sources[e.source];
    const std::string entry_tail =
        attr("in", e.in) + attr("out", e.out) + ">\n" +
        property("kdenlive:id", bin_id(e.source), "   ") + "  </entry>\n";
    const std::string n = std::to_string(e.source);
    video_entries +=
        "  <entry" + attr("producer", "producer" + n + "_video") + entry_tail;
    if (s.clip->measures.audio.present) {
      if (blank > 0)
        audio_entries += "  <blank" + attr("length", blank) + "/>\n";
      blank = 0;
      audio_entries +=
          "  <entry" + attr("producer", "producer" + n + "_audio") + entry_tail;
    } else {
      blank += e.out - e.in + 1;
    }
  }

  const long long last = std::max(0LL, t.length - 1);
  std::string tracks;
  std::string main_tracks = "  <track producer=\"black_track\"/>\n";
  std::string transitions;
  int b = 1;
  if (any_sound) {
    tracks += track("tractor0", "playlist0", "playlist1", audio_entries, true,
                    t.length);
    main_tracks += "  <track producer=\"tractor0\"/>\n";
    transitions += transition(0, b++, true);
  }
  tracks += track("tractor1", "playlist2", "playlist3", video_entries, false,
                  t.length);
  main_tracks += "  <track producer=\"tractor1\"/>\n";
  transitions += transition(1, b, false);

  return "<?xml version='1.0' encoding='utf-8'?>\n<mlt" +
         attr("LC_NUMERIC", "C") + attr("producer", "main_bin") +
         attr("version", "7.12.0") + ">\n" + mlt_profile(t, run.name) + bin +
         " <playlist" + attr("id", "main_bin") + ">\n" +
         doc_properties(t, any_sound, channels, run.name) +
         property("kdenlive:docproperties.groups", groups) +
         property("kdenlive:expandedFolders", "") +
         property("kdenlive:documentnotes", "") + property("xml_retain", "1") +
         bin_entries + " </playlist>\n <producer" + attr("id", "black_track") +
         attr("in", 0LL) + attr("out", last) + ">\n" +
         property("length", "2147483647") + property("eof", "continue") +
         property("resource", "black") + property("aspect_ratio", "1") +
         property("mlt_service", "color") +
         property("mlt_image_format", "rgba") +
         property("set.test_audio", "0") + " </producer>\n" + track_producers +
         tracks + " <tractor" + attr("id", "tractor2") + attr("in", 0LL) +
         attr("out", last) + ">\n" + main_tracks + transitions +
         " </tractor>\n</mlt>\n";
}

int review_category(const review_range& x) {
  if (x.what == review_range::kind::kept) return 0;
  return 1 + static_cast<int>(x.reason);
}

std::string kdenlive_clip_markers(const clip_outcome& c, frame_rate profile) {
  // Kdenlive keeps one marker to a frame: ranges that start on the same
  // frame share one, in the category of the first, which names the reason
  // and colours it. Kdenlive 22.12 draws a bin clip's markers on each of its
  // timeline clips, one on the frame after a clip's end too, its label
  // running on over the next clip: the ranges that start where a kept
  // segment ends, the margin and the trims, are left unmarked (their
  // edges are the clips' own, and the FCPXML and the report carry them),
  // and the ranges of what the picture shows, a kept segment's start and
  // its flags are marked, each under its reason's label.
  struct mark {
    long long pos;
    std::string comment;
    int type;
  };
  std::vector<mark> marks;
  const frame_rate r = c.clock.rate;
  for (const review_range& x : review_ranges(c)) {
    const long long pos = convert_frames(x.grid.in, r, profile);
    if (x.what == review_range::kind::cut && !about(x.reason).seen_in_picture)
      continue;
    if (!marks.empty() && marks.back().pos == pos) {
      marks.back().comment += " + " + std::string(x.label);
      continue;
    }
    marks.push_back({pos, std::string(x.label), review_category(x)});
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
