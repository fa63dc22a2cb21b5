/*
 * Builds an MLT XML project, with Shotcut's own properties, from the analysed clips.
 * mlt_timeline_of first reduces the clips to sources and entries counted in frames of the
 * timeline's rate, and mlt_text then writes those lists out as producers, playlist entries and
 * markers. An entry refers to its source by index, and the same index forms the producer's id, so
 * both lists must keep their order between the two steps. The Kdenlive export shares
 * mlt_timeline_of and mlt_profile.
 */
#include "exports/mlt.h"

#include <algorithm>
#include <cctype>
#include <numeric>

#include "exports/escape.h"
#include "exports/source_grid.h"

namespace {

std::string property(const char* name, std::string_view value) {
  return "    <property" + attr("name", name) + ">" + xml_text(value) +
         "</property>\n";
}

// The sound of V1 summed with the background's (track 0).
std::string mix(const char* id) {
  // The track numbers follow the order of the track elements in mlt_text's tractor: background is
  // 0, playlist0 is 1.
  return std::string("    <transition") + attr("id", id) + ">\n" +
         property("a_track", "0") + property("b_track", "1") +
         property("mlt_service", "mix") + property("always_active", "1") +
         property("sum", "1") + "    </transition>\n";
}

}  // namespace

// Each source keeps a pointer into `clips`, so that vector must outlive the result and stay
// unchanged. A clip without spans still becomes a source, with no entries.
mlt_timeline mlt_timeline_of(const std::vector<clip_outcome>& clips,
                             const timeline_format& timeline, bool whole) {
  mlt_timeline t;
  t.profile = timeline.rate;
  t.width = timeline.width;
  t.height = timeline.height;
  t.length = 0;
  for (const clip_outcome& c : clips) {
    // A failed clip takes no source, so a source's index can be lower than its clip's index in
    // `clips`.
    if (!c.error.empty()) continue;
    const clip_clock& clock = c.clock;
    const frame_rate r = clock.rate;
    // At least one frame, because the writers give a producer's last frame as length - 1.
    t.sources.push_back(
        {&c, std::max(1LL, convert_frames(grid_length(clock), r, t.profile))});
    for (const frame_span& s : timeline_spans(c, whole)) {
      // The start and the length each rounded once, as the EDL and the
      // FCPXML round them: rounding the end apart could lose a frame.
      const grid_range gr = grid_range_of(clock, s);
      const long long in = convert_frames(gr.in, r, t.profile);
      // gr.out is exclusive and an entry's out inclusive: at equal rates, 10 to 25 becomes in 10,
      // out 24, which is 15 frames. A span that rounds to nothing still holds one frame, so in
      // never passes out.
      const long long out =
          in + std::max(1LL, convert_frames(gr.out - gr.in, r, t.profile)) - 1;
      t.entries.push_back({t.sources.size() - 1, in, out});
      t.length += out - in + 1;
    }
  }
  return t;
}

// The display aspect is the frame size in lowest terms, pixels being square: 1920x1080 has a
// divisor of 120 and gives 16:9. Width and height must not both be zero, since the divisor would
// be zero too.
std::string mlt_profile(const mlt_timeline& t, const std::string& description) {
  const int g = std::gcd(t.width, t.height);
  return "  <profile" + attr("description", description) +
         attr("width", t.width) + attr("height", t.height) +
         attr("progressive", 1) + attr("sample_aspect_num", 1) +
         attr("sample_aspect_den", 1) +
         attr("display_aspect_num", t.width / g) +
         attr("display_aspect_den", t.height / g) +
         attr("frame_rate_num", t.profile.num) +
         attr("frame_rate_den", t.profile.den) +
         attr("colorspace", t.height >= 720 ? 709 : 601) + "/>\n";
}

// `marks` decides two things: when set, it is passed on as `whole` to choose the spans, and its
// ranges are written as markers; when empty, neither happens. Producers are written ahead of the
// playlists that name them.
std::string mlt_text(const std::vector<clip_outcome>& clips,
                     const run_info& run, const review_marks& marks) {
  const mlt_timeline t = mlt_timeline_of(
      clips, timeline_of(clips, run.timeline), static_cast<bool>(marks));
  std::string producers;
  for (std::size_t i = 0; i < t.sources.size(); ++i) {
    const mlt_source& s = t.sources[i];
    producers += "  <producer" + attr("id", "producer" + std::to_string(i)) +
                 attr("in", 0LL) + attr("out", s.length - 1) + ">\n" +
                 property("length", std::to_string(s.length)) +
                 property("eof", "pause") + property("resource", s.clip->path) +
                 property("mlt_service", "avformat") +
                 property("shotcut:caption", base_name(s.clip->path)) +
                 "  </producer>\n";
  }
  std::string entries;
  for (const mlt_entry& e : t.entries)
    entries += "    <entry" +
               attr("producer", "producer" + std::to_string(e.source)) +
               attr("in", e.in) + attr("out", e.out) + "/>\n";
  // The last frame, inclusive. An empty timeline gives 0, which leaves the black background one
  // frame long.
  const long long last = std::max(0LL, t.length - 1);
  // Shotcut keeps its markers on the main tractor, beside its own mark;
  // a marker's ends are the frames of the timeline its range starts and
  // ends on, held within the range's entry.
  std::string markers;
  if (marks) {
    int n = 0;
    // Timeline position of the current entry's first frame.
    long long offset = 0;
    for (const mlt_entry& e : t.entries) {
      const clip_outcome& c = *t.sources[e.source].clip;
      const frame_rate r = c.clock.rate;
      for (const review_range& x : marks(c)) {
        const long long a = convert_frames(x.grid.in, r, t.profile);
        // The range's end is exclusive, hence the - 1; the max keeps a range that rounds to
        // nothing from ending before it starts.
        const long long b =
            std::max(a, convert_frames(x.grid.out, r, t.profile) - 1);
        // From clip frames to timeline frames: with offset 50 and an entry of 100 to 199, frame
        // 120 lands on 70, while frame 90 is held to 100 and lands on 50.
        const long long start = offset + std::clamp(a, e.in, e.out) - e.in;
        const long long end = offset + std::clamp(b, e.in, e.out) - e.in;
        std::string colour(x.colour);
        for (char& ch : colour) ch = static_cast<char>(std::toupper(ch));
        // The count runs on across entries, so that no two markers share a name.
        markers += "      <properties" + attr("name", std::to_string(n++)) +
                   ">\n        <property name=\"text\">" +
                   xml_text(std::string(x.label) + " (" +
                            std::string(review_kind_word(x.what)) + ")") +
                   "</property>\n        <property name=\"start\">" +
                   shotcut_clock_time(start, t.profile) +
                   "</property>\n        <property name=\"end\">" +
                   shotcut_clock_time(end, t.profile) +
                   "</property>\n        <property name=\"color\">" + colour +
                   "</property>\n      </properties>\n";
      }
      // Needed for an entry without markers too, or later ones would be placed early.
      offset += e.out - e.in + 1;
    }
    if (!markers.empty())
      markers = "    <properties name=\"shotcut:markers\">\n" + markers +
                "    </properties>\n";
  }
  // The project mixes as many channels as the widest sound has, of the
  // counts Shotcut offers (1, 2, 4, 6), so that none is folded down.
  int channels = 2;
  // Three channels give 4 and five give 6, while mono or stereo stays at 2. Sources with no entry
  // on the timeline count as well.
  for (const mlt_source& s : t.sources) {
    const audio_info& a = s.clip->measures.audio;
    if (a.present && a.channels > 2)
      channels = std::max(channels, a.channels > 4 ? 6 : 4);
  }
  // Shotcut takes the first track of its tractor as the background and
  // mixes the sound of the others into it, as its own projects do; the bin
  // playlist is what its root names. A video track plays its clips' sound.
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<mlt" +
         attr("LC_NUMERIC", "C") + attr("title", run.name) +
         attr("producer", "main_bin") + ">\n" + mlt_profile(t, run.name) +
         producers + "  <playlist" + attr("id", "main_bin") + ">\n" +
         property("xml_retain", "1") + "  </playlist>\n  <producer" +
         attr("id", "black") + attr("in", 0LL) + attr("out", last) + ">\n" +
         property("length", std::to_string(last + 1)) +
         property("eof", "pause") + property("resource", "0") +
         property("aspect_ratio", "1") + property("mlt_service", "color") +
         property("mlt_image_format", "rgba") +
         property("set.test_audio", "0") + "  </producer>\n  <playlist" +
         attr("id", "background") + ">\n    <entry" +
         attr("producer", "black") + attr("in", 0LL) + attr("out", last) +
         "/>\n  </playlist>\n" + "  <playlist" + attr("id", "playlist0") +
         ">\n" + property("shotcut:video", "1") +
         property("shotcut:name", "V1") + entries +
         "  </playlist>\n  <tractor" + attr("id", "tractor0") +
         attr("title", run.name) + attr("in", 0LL) + attr("out", last) + ">\n" +
         property("shotcut", "1") + markers +
         property("shotcut:projectAudioChannels", std::to_string(channels)) +
         "    <track" + attr("producer", "background") + "/>\n    <track" +
         attr("producer", "playlist0") + "/>\n" + mix("transition0") +
         "  </tractor>\n</mlt>\n";
}

std::string mlt_review_text(const std::vector<clip_outcome>& clips,
                            const run_info& run) {
  // A copy, so the caller's run keeps its name; the changed one reaches the project's title,
  // profile description and tractor title.
  run_info review = run;
  review.name = run.name + " review";
  return mlt_text(clips, review, review_ranges);
}
