#include "exports/mlt.h"

#include <algorithm>
#include <numeric>

#include "exports/escape.h"
#include "exports/source_grid.h"

namespace {

std::string property(const char* name, std::string_view value) {
  return "    <property" + attr("name", name) + ">" + xml_text(value) +
         "</property>\n";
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
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<mlt" +
         attr("LC_NUMERIC", "C") + attr("title", run.name) +
         attr("producer", "tractor0") + ">\n  <profile" +
         attr("description", run.name) + attr("width", width) +
         attr("height", height) + attr("progressive", 1) +
         attr("sample_aspect_num", 1) + attr("sample_aspect_den", 1) +
         attr("display_aspect_num", width / g) +
         attr("display_aspect_den", height / g) +
         attr("frame_rate_num", profile.num) +
         attr("frame_rate_den", profile.den) +
         attr("colorspace", height >= 720 ? 709 : 601) + "/>\n" + producers +
         "  <playlist" + attr("id", "playlist0") + ">\n" +
         property("shotcut:video", "1") + property("shotcut:name", "V1") +
         entries + "  </playlist>\n  <tractor" + attr("id", "tractor0") +
         attr("title", run.name) + attr("in", 0LL) +
         attr("out", std::max(0LL, length_sum - 1)) + ">\n" +
         property("shotcut", "1") + "    <track" +
         attr("producer", "playlist0") +
         "/>\n"
         "  </tractor>\n</mlt>\n";
}
