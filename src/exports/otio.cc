#include "exports/otio.h"

#include <algorithm>

#include "exports/escape.h"
#include "exports/review.h"
#include "exports/source_grid.h"
#include "output/records.h"

namespace {

// What every OpenTimelineIO clip of an analysed clip says of it: its rate,
// its first frame on the grid, its name and the range of the whole file.
struct otio_clip {
  double rate;
  long long start;
  std::string name;
  std::string available;
};

// A clip of a rate that SMPTE timecode knows keeps it; one of another is
// counted on the timeline's grid, as OpenTimelineIO's to_timecode refuses
// any other rate.
otio_clip otio_clip_of(const clip_outcome& c, const clip_grid& grid) {
  const double rate = value_of(grid.rate);
  const long long start = grid.start_frame;
  return {rate, start, json_text(base_name(c.path)),
          time_range(start, grid.length, rate)};
}

// A marker per range of `marks` over clip `c` (name the label, colour the
// reason's, range in the clip's source time on its grid `grid`, from
// `start`).
std::string otio_markers(const std::vector<review_range>& marks,
                         const clip_outcome& c, const clip_grid& grid,
                         long long start) {
  const double rate = value_of(grid.rate);
  std::string markers;
  for (const review_range& x : marks) {
    if (!markers.empty()) markers += ", ";
    const std::string_view colour = x.colour;
    // The range twice: readers before OpenTimelineIO 0.18 take a
    // Marker.2's "marked_range", and 0.19 upgrades a Marker.2 from the
    // key of the first version, "range", failing without it.
    const grid_range g = convert_range(x.grid, c.clock.rate, grid.rate);
    const std::string range = time_range(start + g.in, g.out - g.in, rate);
    markers +=
        "{\"OTIO_SCHEMA\": \"Marker.2\", \"name\": " + json_text(x.label) +
        ", \"metadata\": {\"clipcull\": {\"kind\": \"" +
        std::string(review_kind_word(x.what)) + "\", \"reason\": " +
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
        json_text(std::string(review_kind_word(x.what)) + ": " +
                  std::string(x.label)) +
        "}";
  }
  return markers;
}

// The timeline's start, 01:00:00:00 at its rate (01:00:00;00 where it
// drops frame numbers), as the EDL's record side and the FCPXML sequence
// start there.
std::string global_start(const timeline_format& t) {
  const bool drops = t.drops && drop_frame(t.rate);
  const long long start =
      timecode_frames(drops ? "01:00:00;00" : "01:00:00:00", t.rate)
          .value_or(0);
  return rational_time(start, value_of(t.rate));
}

// A Timeline.1 document named `name` over `tracks` (Track.1 texts, each
// indented as a child of the stack).
// The document up to its first track, and after its last.
std::string timeline_head(const std::string& name, const std::string& start) {
  return "{\n  \"OTIO_SCHEMA\": \"Timeline.1\",\n  \"name\": " +
         json_text(name) +
         ",\n  \"metadata\": {},\n  \"global_start_time\": " + start +
         ",\n  \"tracks\": {\n    \"OTIO_SCHEMA\": \"Stack.1\", \"name\": "
         "\"tracks\", \"metadata\": {}, \"source_range\": null, \"effects\": "
         "[], \"markers\": [], \"enabled\": true,\n    \"children\": [\n";
}
constexpr const char* timeline_tail = "\n    ]\n  }\n}\n";

}  // namespace

std::string rational_time(long long value, double rate) {
  return "{\"OTIO_SCHEMA\": \"RationalTime.1\", \"rate\": " +
         format_double(rate) +
         ", \"value\": " + format_double(static_cast<double>(value)) + "}";
}

std::string time_range(long long start, long long duration, double rate) {
  return "{\"OTIO_SCHEMA\": \"TimeRange.1\", \"duration\": " +
         rational_time(duration, rate) +
         ", \"start_time\": " + rational_time(start, rate) + "}";
}

std::string otio_text(const std::vector<clip_outcome>& clips,
                      const run_info& run, const review_marks& marks) {
  const bool whole = static_cast<bool>(marks);
  // The widest sound of a clip on the timeline: one audio track per pair of
  // its channels, A1 channels 1 and 2, A2 channels 3 and 4, ...
  int pairs = 0;
  for (const clip_outcome& c : clips)
    if (!timeline_spans(c, whole).empty() && c.measures.audio.present)
      pairs = std::max(pairs, (std::max(c.measures.audio.channels, 1) + 1) / 2);
  std::string video;
  std::vector<std::string> audio(pairs);
  // Each audio track holds a gap as long as each segment without sound on
  // it, so that every sound stays under its picture; a track's trailing
  // gaps are left out.
  std::vector<std::string> silence(pairs);
  const timeline_format timeline = timeline_of(clips, run.timeline);
  for (const clip_outcome& c : clips) {
    if (!c.error.empty()) continue;
    const clip_grid grid = clip_grid_of(c, timeline);
    const otio_clip o = otio_clip_of(c, grid);
    const double rate = o.rate;
    const long long start = o.start;
    const std::string& name = o.name;
    const std::string& available = o.available;
    const audio_info& sound = c.measures.audio;
    // A clip laid out whole carries its marks, on its picture.
    const std::string markers =
        whole ? otio_markers(marks(c), c, grid, start) : std::string();
    for (const frame_span& s : timeline_spans(c, whole)) {
      const grid_range g = grid_range_on(c, grid, s);
      auto clip = [&](const std::string& more_metadata,
                      const std::string& clip_markers) {
        return "\n        {\"OTIO_SCHEMA\": \"Clip.2\", \"name\": " + name +
               ", \"metadata\": {\"clipcull\": {\"first_frame\": " +
               std::to_string(s.begin) +
               ", \"end_frame\": " + std::to_string(s.end) + more_metadata +
               "}}, \"source_range\": " +
               time_range(start + g.in, g.out - g.in, rate) +
               ", \"effects\": [], \"markers\": [" + clip_markers +
               "], \"enabled\": true"
               ", \"media_references\": {\"DEFAULT_MEDIA\": "
               "{\"OTIO_SCHEMA\": \"ExternalReference.1\", \"name\": " +
               name + ", \"metadata\": {}, \"available_range\": " + available +
               ", \"target_url\": " + json_text(file_url(c.path)) +
               "}}, \"active_media_reference_key\": \"DEFAULT_MEDIA\"}";
      };
      if (!video.empty()) video += ",";
      video += clip("", markers);
      for (int k = 0; k < pairs; ++k) {
        const int first = 2 * k + 1;  // the pair's first channel, from 1
        if (!sound.present || std::max(sound.channels, 1) < first) {
          if (!silence[k].empty()) silence[k] += ",";
          silence[k] +=
              "\n        {\"OTIO_SCHEMA\": \"Gap.1\", \"name\": \"\", "
              "\"metadata\": {}, \"source_range\": " +
              time_range(0, g.out - g.in, rate) +
              ", \"effects\": [], \"markers\": [], \"enabled\": true}";
          continue;
        }
        if (!audio[k].empty() && !silence[k].empty()) audio[k] += ",";
        audio[k] += silence[k];
        silence[k].clear();
        if (!audio[k].empty()) audio[k] += ",";
        // A stereo or mono sound says only its channels and rate, as
        // before; wider sound says which of its channels the track carries.
        std::string which;
        if (sound.channels > 2) {
          which = ", \"source_channels\": [" + std::to_string(first);
          if (first + 1 <= sound.channels)
            which += ", " + std::to_string(first + 1);
          which += "]";
        }
        audio[k] +=
            clip(", \"audio_channels\": " + std::to_string(sound.channels) +
                     ", \"audio_sample_rate\": " +
                     std::to_string(sound.sample_rate) + which,
                 "");
      }
    }
  }
  // Each track appended to the document in place and then let go of: the
  // document is a run's largest string, and is held once.
  std::string out = timeline_head(run.name, global_start(timeline));
  // Room for every track's children and a little for the tracks' own
  // text, so that the document is not copied as it grows.
  std::size_t room = out.size() + 256;
  room += video.size() + 256;
  for (const std::string& a : audio) room += a.size() + 256;
  out.reserve(room);
  auto track = [&out](const std::string& name, const char* kind,
                      std::string& children) {
    out += "      {\"OTIO_SCHEMA\": \"Track.1\", \"name\": \"" + name +
           "\", \"kind\": \"" + kind +
           "\", \"metadata\": {}, \"source_range\": null, \"effects\": "
           "[], \"markers\": [], \"enabled\": true, \"children\": [";
    out += children;
    out += children.empty() ? "" : "\n      ";
    out += "]}";
    std::string().swap(children);
  };
  track("V1", "Video", video);
  for (int k = 0; k < pairs; ++k) {
    out += ",\n";
    track("A" + std::to_string(k + 1), "Audio", audio[k]);
  }
  out += timeline_tail;
  return out;
}

std::string otio_review_text(const std::vector<clip_outcome>& clips,
                             const run_info& run) {
  run_info review = run;
  review.name = run.name + " review";
  return otio_text(clips, review, review_ranges);
}
