#include "exports/otio.h"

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

// A track of every clip whole, disabled so that it never plays over the
// kept segments, each clip carrying a marker per range (name the label,
// colour the reason's, range in the clip's source time); empty without an
// analysed clip.
std::string otio_review_track(const std::vector<clip_outcome>& clips,
                              const timeline_format& timeline) {
  std::string children;
  for (const clip_outcome& c : clips) {
    if (!c.error.empty()) continue;
    const clip_grid grid = clip_grid_of(c, timeline);
    const otio_clip o = otio_clip_of(c, grid);
    const double rate = o.rate;
    const long long start = o.start;
    const std::string& name = o.name;
    const std::string& available = o.available;
    std::string markers;
    for (const review_range& x : review_ranges(c)) {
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
                      const run_info& run) {
  std::string video;
  std::string audio;
  // The audio track holds a gap as long as each segment without sound, so
  // that every sound stays under its picture.
  std::string silence;
  bool any_sound = false;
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
    for (const frame_span& s : c.verdict.kept) {
      const grid_range g = grid_range_on(c, grid, s);
      auto clip = [&](const std::string& more_metadata) {
        return "\n        {\"OTIO_SCHEMA\": \"Clip.2\", \"name\": " + name +
               ", \"metadata\": {\"clipcull\": {\"first_frame\": " +
               std::to_string(s.begin) +
               ", \"end_frame\": " + std::to_string(s.end) + more_metadata +
               "}}, \"source_range\": " +
               time_range(start + g.in, g.out - g.in, rate) +
               ", \"effects\": [], \"markers\": [], \"enabled\": true"
               ", \"media_references\": {\"DEFAULT_MEDIA\": "
               "{\"OTIO_SCHEMA\": \"ExternalReference.1\", \"name\": " +
               name + ", \"metadata\": {}, \"available_range\": " + available +
               ", \"target_url\": " + json_text(file_url(c.path)) +
               "}}, \"active_media_reference_key\": \"DEFAULT_MEDIA\"}";
      };
      if (!video.empty()) video += ",";
      video += clip("");
      if (!sound.present) {
        if (!silence.empty()) silence += ",";
        silence +=
            "\n        {\"OTIO_SCHEMA\": \"Gap.1\", \"name\": \"\", "
            "\"metadata\": {}, \"source_range\": " +
            time_range(0, g.out - g.in, rate) +
            ", \"effects\": [], \"markers\": [], \"enabled\": true}";
        continue;
      }
      any_sound = true;
      if (!audio.empty() && !silence.empty()) audio += ",";
      audio += silence;
      silence.clear();
      if (!audio.empty()) audio += ",";
      audio +=
          clip(", \"audio_channels\": " + std::to_string(sound.channels) +
               ", \"audio_sample_rate\": " + std::to_string(sound.sample_rate));
    }
  }
  auto track = [](const char* name, const char* kind,
                  const std::string& children) {
    return std::string("      {\"OTIO_SCHEMA\": \"Track.1\", \"name\": \"") +
           name + "\", \"kind\": \"" + kind +
           "\", \"metadata\": {}, \"source_range\": null, \"effects\": "
           "[], \"markers\": [], \"enabled\": true, \"children\": [" +
           children + (children.empty() ? "" : "\n      ") + "]}";
  };
  const std::string name = json_text(run.name);
  // The clips whole with their verdict, last: the kept track stays first.
  const std::string review = otio_review_track(clips, timeline);
  return "{\n  \"OTIO_SCHEMA\": \"Timeline.1\",\n  \"name\": " + name +
         ",\n  \"metadata\": {},\n  \"global_start_time\": null,\n"
         "  \"tracks\": {\n    \"OTIO_SCHEMA\": \"Stack.1\", \"name\": "
         "\"tracks\", \"metadata\": {}, \"source_range\": null, \"effects\": "
         "[], \"markers\": [], \"enabled\": true,\n    \"children\": [\n" +
         track("V1", "Video", video) +
         (any_sound ? ",\n" + track("A1", "Audio", audio) : "") +
         (review.empty() ? "" : ",\n      " + review) + "\n    ]\n  }\n}\n";
}
