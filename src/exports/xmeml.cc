#include "exports/xmeml.h"

#include <algorithm>

#include "exports/escape.h"
#include "exports/source_grid.h"

namespace {

// <tag>text</tag>, the text escaped.
std::string element(const char* tag, std::string_view text) {
  return std::string("<") + tag + ">" + xml_text(text) + "</" + tag + ">";
}

std::string element(const char* tag, long long value) {
  return element(tag, std::to_string(value));
}

// A rate as FCP 7 writes one: the whole frames of a timecode second, and
// whether the true rate is that times 1000/1001.
std::string rate(frame_rate r) {
  return "<rate>" + element("timebase", nominal_fps(r)) +
         element("ntsc", r.den == 1001 ? "TRUE" : "FALSE") + "</rate>";
}

std::string timecode(long long frames, frame_rate r, bool drop) {
  // At a rate that never drops, asking for drop is ignored, so the text's separator and the
  // displayformat agree.
  const bool df = drop && drop_frame(r);
  return "<timecode>" + rate(r) +
         element("string", timecode_text(frames, r, df)) +
         element("frame", frames) +
         element("displayformat", df ? "DF" : "NDF") + "</timecode>";
}

std::string clipitem_id(std::size_t n) {
  return "clipitem-" + std::to_string(n);
}

// One kept segment placed on the sequence.
struct placed {
  std::size_t clip;   // index into the analysed clips
  grid_range source;  // slots of the source at its own rate
  long long start;    // sequence frames
  long long end;      // exclusive
};

struct source_info {
  const clip_outcome* clip;
  frame_rate rate;  // its grid's
  clip_grid grid;
  std::string file_id;
};

}  // namespace

std::string xmeml_text(const std::vector<clip_outcome>& clips,
                       const run_info& run, const review_marks& marks) {
  const bool whole = static_cast<bool>(marks);
  const timeline_format timeline = timeline_of(clips, run.timeline);
  const frame_rate seq_rate = timeline.rate;
  const bool seq_drops = timeline.drops;
  const int width = timeline.width;
  const int height = timeline.height;

  std::vector<source_info> sources;
  std::vector<placed> segments;
  int audio_tracks = 0;
  long long at = 0;
  for (const clip_outcome& c : clips) {
    if (!c.error.empty()) continue;
    // A clip of a rate editors hold keeps it inside the sequence's; one of
    // another is counted on the sequence's grid.
    const clip_grid grid = clip_grid_of(c, timeline);
    const frame_rate r = grid.rate;
    sources.push_back(
        {&c, r, grid, "file-" + std::to_string(sources.size() + 1)});
    const std::vector<frame_span> spans = timeline_spans(c, whole);
    if (c.measures.audio.present && !spans.empty())
      audio_tracks = std::max(audio_tracks, c.measures.audio.channels);
    for (const frame_span& s : spans) {
      const grid_range g = grid_range_on(c, grid, s);
      const long long length =
          std::max(1LL, convert_frames(g.out - g.in, r, seq_rate));
      segments.push_back({sources.size() - 1, g, at, at + length});
      at += length;
    }
  }

  // Clipitem ids: the video ones first, then track by track the audio ones;
  // a segment's clipitems (video, then channel 1, 2, ...) link to each
  // other by id, track and place on the track, from 1.
  struct item {
    std::size_t id;
    int track;  // 0 video, k the audio track of channel k
    std::size_t index;
  };
  std::vector<std::vector<std::size_t>> on_track(audio_tracks + 1);
  std::vector<std::vector<item>> items_of(segments.size());
  std::size_t next_id = 1;
  for (int t = 0; t <= audio_tracks; ++t)
    for (std::size_t i = 0; i < segments.size(); ++i) {
      const audio_info& a = sources[segments[i].clip].clip->measures.audio;
      if (t > 0 && (!a.present || a.channels < t)) continue;
      on_track[t].push_back(i);
      items_of[i].push_back({next_id++, t, on_track[t].size()});
    }

  std::vector<bool> described(sources.size(), false);
  auto file = [&](std::size_t k, const std::string& indent) {
    const source_info& s = sources[k];
    if (described[k]) return "<file id=\"" + s.file_id + "\"/>";
    described[k] = true;
    const clip_measures& m = s.clip->measures;
    const clip_clock& clock = s.clip->clock;
    const bool drops = s.grid.conformed ? seq_drops : clock.drops;
    const std::string url = file_url(s.clip->path);
    std::string out =
        "<file id=\"" + s.file_id + "\">\n" + indent + "  " +
        element("name", base_name(s.clip->path)) + "\n" + indent + "  " +
        element("pathurl", "file://localhost" + url.substr(7)) + "\n" + indent +
        "  " + rate(s.rate) + "\n" + indent + "  " +
        element("duration", s.grid.length) + "\n" + indent + "  " +
        timecode(s.grid.start_frame, s.rate, drops) + "\n" + indent +
        "  <media>\n" + indent + "    <video><samplecharacteristics>" +
        rate(s.rate) + element("width", m.width) + element("height", m.height) +
        "</samplecharacteristics></video>\n";
    if (m.audio.present)
      out += indent + "    <audio><samplecharacteristics>" +
             element("depth", m.audio.bits > 0 ? m.audio.bits : 16) +
             element("samplerate", m.audio.sample_rate) +
             "</samplecharacteristics>" +
             element("channelcount", m.audio.channels) + "</audio>\n";
    return out + indent + "  </media>\n" + indent + "</file>";
  };

  // The clipitem of segment i on track t.
  auto clipitem = [&](std::size_t i, int t) {
    const placed& p = segments[i];
    const source_info& s = sources[p.clip];
    const std::string in = "          ";
    std::string out =
        "        <clipitem id=\"" + clipitem_id(items_of[i][t].id) + "\">\n" +
        in + element("name", base_name(s.clip->path)) + "\n" + in +
        element("enabled", "TRUE") + "\n" + in +
        element("duration", s.grid.length) + "\n" + in + rate(s.rate) + "\n" +
        in + element("start", p.start) + "\n" + in + element("end", p.end) +
        "\n" + in + element("in", p.source.in) + "\n" + in +
        element("out", p.source.out) + "\n" + in + file(p.clip, in) + "\n";
    if (t > 0)
      out += in + "<sourcetrack>" + element("mediatype", "audio") +
             element("trackindex", t) + "</sourcetrack>\n";
    if (items_of[i].size() > 1)
      for (const item& k : items_of[i])
        out += in + "<link>" + element("linkclipref", clipitem_id(k.id)) +
               element("mediatype", k.track == 0 ? "video" : "audio") +
               element("trackindex", std::max(1, k.track)) +
               element("clipindex", static_cast<long long>(k.index)) +
               (k.track == 0 ? "" : element("groupindex", 1)) + "</link>\n";
    if (whole && t == 0)
      for (const review_range& x : marks(*s.clip)) {
        const grid_range g = convert_range(x.grid, s.clip->clock.rate, s.rate);
        out +=
            in + "<marker>" + element("name", x.label) +
            element("comment", std::string(review_kind_word(x.what)) + ", " +
                                   std::to_string(g.out - g.in) + " frames") +
            element("in", g.in) + element("out", g.out) + "</marker>\n";
      }
    return out + "        </clipitem>\n";
  };

  std::string video = "      <video>\n        <format><samplecharacteristics>" +
                      rate(seq_rate) + element("width", width) +
                      element("height", height) +
                      "</samplecharacteristics></format>\n      <track>\n";
  for (std::size_t n = 0; n < on_track[0].size(); ++n)
    video += clipitem(on_track[0][n], 0);
  video += "      </track>\n      </video>\n";

  std::string audio =
      "      <audio>\n        " + element("numOutputChannels", 2) + "\n";
  for (int t = 1; t <= audio_tracks; ++t) {
    audio += "      <track";
    // One track per channel. A stereo pair's two are marked as channels of
    // one sound, as Premiere writes them, and read as one track; wider
    // sound's are left apart, each read as a track of its own, where one
    // exploded group of them would be read as its first track alone.
    if (audio_tracks == 2)
      audio += " currentExplodedTrackIndex=\"" + std::to_string(t - 1) +
               "\" totalExplodedTrackCount=\"" + std::to_string(audio_tracks) +
               "\"";
    audio += ">\n";
    for (std::size_t n = 0; n < on_track[t].size(); ++n)
      audio += clipitem(on_track[t][n], t);
    audio += "      </track>\n";
  }
  audio += "      </audio>\n";

  const long long seq_start =
      timecode_frames(
          seq_drops && drop_frame(seq_rate) ? "01:00:00;00" : "01:00:00:00",
          seq_rate)
          .value_or(0);
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE xmeml>\n"
         "<xmeml version=\"5\">\n  <sequence id=\"sequence-1\">\n    " +
         element("name", run.name) + "\n    " + element("duration", at) +
         "\n    " + rate(seq_rate) + "\n    " +
         timecode(seq_start, seq_rate, seq_drops) + "\n    <media>\n" + video +
         audio + "    </media>\n  </sequence>\n</xmeml>\n";
}

std::string xmeml_review_text(const std::vector<clip_outcome>& clips,
                              const run_info& run) {
  run_info review = run;
  review.name = run.name + " review";
  return xmeml_text(clips, review, review_ranges);
}
