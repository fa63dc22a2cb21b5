#include "exports/mlt.h"

#include <algorithm>
#include <numeric>

#include "exports/escape.h"
#include "exports/source_grid.h"

namespace {

std::string attr(const char* name, std::string_view value) {
  return std::string(" ") + name + "=\"" + xml_text(value) + "\"";
}

std::string attr(const char* name, long long value) {
  return attr(name, std::to_string(value));
}

std::string property(const char* name, std::string_view value) {
  return "    <property" + attr("name", name) + ">" + xml_text(value) +
         "</property>\n";
}

// The sound of V1 summed with the background's (track 0).
std::string mix(const char* id) {
  return std::string("    <transition") + attr("id", id) + ">\n" +
         property("a_track", "0") + property("b_track", "1") +
         property("mlt_service", "mix") + property("always_active", "1") +
         property("sum", "1") + "    </transition>\n";
}

}  // namespace

std::string mlt_text(const std::vector<clip_outcome>& clips,
                     const run_info& run) {
  const clip_outcome* lead = timeline_lead(clips);
  const clip_measures* first = lead ? &lead->measures : nullptr;
  const frame_rate profile = first ? clip_rate(*first) : frame_rate{25, 1};
  const int width = first && first->width > 0 ? first->width : 1920;
  const int height = first && first->height > 0 ? first->height : 1080;
  const int g = std::gcd(width, height);

  std::string producers;
  std::string entries;
  long long length_sum = 0;
  int n = 0;
  for (const clip_outcome& c : clips) {
    if (!c.error.empty()) continue;
    const std::string id = "producer" + std::to_string(n++);
    const frame_rate r = clip_rate(c.measures);
    const long long length =
        std::max(1LL, convert_frames(grid_length(c.measures, r), r, profile));
    producers +=
        "  <producer" + attr("id", id) + attr("in", 0LL) +
        attr("out", length - 1) + ">\n" +
        property("length", std::to_string(length)) + property("eof", "pause") +
        property("resource", c.path) + property("mlt_service", "avformat") +
        property("shotcut:caption", base_name(c.path)) + "  </producer>\n";
    for (const frame_span& s : c.verdict.kept) {
      const grid_range gr = grid_range_of(c.measures, r, s);
      const long long in = convert_frames(gr.in, r, profile);
      const long long out =
          std::max(in, convert_frames(gr.out, r, profile) - 1);
      entries += "    <entry" + attr("producer", id) + attr("in", in) +
                 attr("out", out) + "/>\n";
      length_sum += out - in + 1;
    }
  }
  const long long last = std::max(0LL, length_sum - 1);
  // Shotcut takes the first track of its tractor as the background and
  // mixes the sound of the others into it, as its own projects do; the bin
  // playlist is what its root names. A video track plays its clips' sound.
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<mlt" +
         attr("LC_NUMERIC", "C") + attr("title", run.name) +
         attr("producer", "main_bin") + ">\n  <profile" +
         attr("description", run.name) + attr("width", width) +
         attr("height", height) + attr("progressive", 1) +
         attr("sample_aspect_num", 1) + attr("sample_aspect_den", 1) +
         attr("display_aspect_num", width / g) +
         attr("display_aspect_den", height / g) +
         attr("frame_rate_num", profile.num) +
         attr("frame_rate_den", profile.den) +
         attr("colorspace", height >= 720 ? 709 : 601) + "/>\n" + producers +
         "  <playlist" + attr("id", "main_bin") + ">\n" +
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
         property("shotcut", "1") +
         property("shotcut:projectAudioChannels", "2") + "    <track" +
         attr("producer", "background") + "/>\n    <track" +
         attr("producer", "playlist0") + "/>\n" + mix("transition0") +
         "  </tractor>\n</mlt>\n";
}
