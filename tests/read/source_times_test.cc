// Every output of clipcull-select against ffprobe's presentation times, one
// row per kind of source: the rates cameras record at, a drop-frame clip
// with a start timecode, variable rates, gaps, containers the capture
// decodes, a sparse AVI, a stream without timestamps and one that starts an
// hour in. Each boundary must be its frame's own time within half a frame.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "exports/edl.h"
#include "exports/source_grid.h"
#include "fixtures.h"
#include "measure/measure.h"
#include "model/clip_measures.h"
#include "model/timecode.h"
#include "shared_tools.h"

namespace {

std::string output_of(const std::string& command) {
  std::string out;
  std::FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) throw std::runtime_error("cannot run " + command);
  char buf[65536];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
    out.append(buf, n);
  ::pclose(p);
  return out;
}

struct source_kind {
  const char* name;               // its extension names the container
  std::vector<std::string> args;  // ffmpeg's, before the output
  frame_rate rate;                // the nominal rate every output must use
  const char* timecode = "";      // the start timecode the clip carries
  void (*edit)(const std::string& path) = nullptr;  // run on the file made
};

// An EBML variable-length integer at `at`: its value and its length.
std::pair<std::uint64_t, std::size_t> ebml_number(const std::string& b,
                                                  std::size_t at) {
  const auto first = static_cast<unsigned char>(b.at(at));
  std::size_t length = 1;
  while (length <= 8 && !(first & (0x80 >> (length - 1)))) ++length;
  std::uint64_t v = first & ((0x80u >> (length - 1)) - 1);
  for (std::size_t k = 1; k < length; ++k)
    v = v << 8 | static_cast<unsigned char>(b.at(at + k));
  return {v, length};
}

// Takes the timestamps from the blocks of a Matroska file's first cluster:
// each block's time, relative to its cluster's, is moved 8 s back, before
// the start of the stream, where the demuxer gives a block none.
void drop_first_cluster_times(const std::string& path) {
  std::string b = read_bytes(path);
  const std::size_t cluster = b.find("\x1f\x43\xb6\x75");
  ASSERT_NE(cluster, std::string::npos);
  const auto [size, size_length] = ebml_number(b, cluster + 4);
  const std::size_t end = cluster + 4 + size_length + size;
  int blocks = 0;
  for (std::size_t at = cluster + 4 + size_length; at < end;) {
    const auto id_byte = static_cast<unsigned char>(b[at]);
    const std::size_t id_length = id_byte & 0x80   ? 1
                                  : id_byte & 0x40 ? 2
                                  : id_byte & 0x20 ? 3
                                                   : 4;
    const auto [body_size, body_length] = ebml_number(b, at + id_length);
    const std::size_t body = at + id_length + body_length;
    if (id_byte == 0xA3) {  // a SimpleBlock: track, int16 time, flags, data
      const std::size_t time_at = body + ebml_number(b, body).second;
      const auto t = static_cast<std::int16_t>(
          static_cast<unsigned char>(b[time_at]) << 8 |
          static_cast<unsigned char>(b[time_at + 1]));
      const auto moved = static_cast<std::uint16_t>(t - 8000);
      b[time_at] = static_cast<char>(moved >> 8);
      b[time_at + 1] = static_cast<char>(moved & 0xFF);
      ++blocks;
    }
    at = body + body_size;
  }
  ASSERT_EQ(blocks, 50);
  write_scratch_file(std::filesystem::path(path).filename(), b);
}

std::vector<std::string> lavfi(const std::string& rate, const char* seconds,
                               std::vector<std::string> more) {
  std::vector<std::string> a = {
      "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=" + rate, "-t", seconds};
  a.insert(a.end(), more.begin(), more.end());
  return a;
}

const std::vector<std::string> h264 = {"-c:v", "libx264", "-pix_fmt",
                                       "yuv420p"};

std::vector<std::string> plus(std::vector<std::string> a,
                              const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const std::vector<source_kind>& kinds() {
  static const std::vector<source_kind> k = {
      {"r23976.mp4", lavfi("24000/1001", "3", h264), {24000, 1001}},
      {"r24.mp4", lavfi("24", "3", h264), {24, 1}},
      {"r25.mp4", lavfi("25", "3", h264), {25, 1}},
      {"r2997df.mp4",
       lavfi("30000/1001", "3", plus(h264, {"-timecode", "01:00:00;00"})),
       {30000, 1001},
       "01:00:00;00"},
      {"r50.mp4", lavfi("50", "3", h264), {50, 1}},
      {"r5994.mp4", lavfi("60000/1001", "3", h264), {60000, 1001}},
      // A phone's clip: 30 a second, one frame in seven dropped.
      {"phone.mp4",
       lavfi("30", "3",
             plus({"-vf", "select='not(eq(mod(n,7),3))'", "-fps_mode",
                   "passthrough"},
                  h264)),
       {30, 1}},
      {"gap.mp4",
       lavfi("25", "4",
             plus({"-vf", "select='not(between(t,1.5,2.49))'", "-fps_mode",
                   "passthrough"},
                  h264)),
       {25, 1}},
      // The capture decodes MPEG-TS and HEVC, and reports no time for the
      // frames it flushes at the end.
      {"gap.ts",
       lavfi("25", "4",
             plus({"-vf", "select='not(between(t,1.5,2.49))'", "-fps_mode",
                   "passthrough"},
                  plus(h264, {"-f", "mpegts"}))),
       {25, 1}},
      {"hevc.mp4",
       lavfi("25", "3",
             {"-c:v", "libx265", "-pix_fmt", "yuv420p", "-x265-params",
              "log-level=error"}),
       {25, 1}},
      // Declares 85 frames at 15 a second, of which 34 hold a picture.
      {"sparse.avi",
       lavfi("15", "6",
             {"-vf", "select='lt(t,2)+gt(t,4)*not(mod(n,6))'", "-fps_mode",
              "passthrough", "-c:v", "mpeg4", "-f", "avi"}),
       {15, 1}},
      // The first 2 s without timestamps: 50 frames, a cluster of them.
      {"late-times.mkv",
       lavfi("25", "4", plus(h264, {"-g", "50", "-write_crc32", "0"})),
       {25, 1},
       "",
       drop_first_cluster_times},
      // An elementary stream: no frame has a timestamp.
      {"bare.h264", lavfi("25", "3", plus(h264, {"-f", "h264"})), {25, 1}},
      {"late.mp4",
       lavfi("25", "3", plus(h264, {"-output_ts_offset", "3600"})),
       {25, 1}},
  };
  return k;
}

// The presentation time of every frame as ffprobe decodes it, in seconds
// of the stream; none where it gives N/A.
std::vector<std::optional<double>> probe_times(const std::string& path) {
  const std::string text = output_of(
      "ffprobe -v error -select_streams v:0 -show_entries frame=pts_time -of "
      "csv=p=0 '" +
      path + "'");
  std::vector<std::optional<double>> t;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t nl = text.find('\n', at);
    std::string line = text.substr(at, nl - at);
    at = nl == std::string::npos ? text.size() : nl + 1;
    while (!line.empty() && (line.back() == ',' || line.back() == '\r'))
      line.pop_back();
    if (line.empty()) continue;  // the side data of a frame
    if (line == "N/A")
      t.push_back(std::nullopt);
    else
      t.push_back(std::stod(line));
  }
  return t;
}

// What a source's frames truly are: seconds from frame 0, a frame without a
// time one frame after the one before; the clip ends a frame after its
// last.
struct truth {
  std::vector<double> t;
  double origin = 0;  // frame 0 in seconds of the stream
  double frame = 0;
  double length = 0;
  // Seconds of a span [b, e): its first frame's time, and where the next
  // frame begins or one frame after its last across a gap.
  double start(long long b) const {
    return b < static_cast<long long>(t.size()) ? t[b] : length;
  }
  double end(long long b, long long e) const {
    const auto n = static_cast<long long>(t.size());
    if (b >= n) return length;
    const long long last = std::min(e, n) - 1;
    if (last + 1 < n && t[last + 1] - t[last] <= frame * 1.0001)
      return t[last + 1];
    return t[last] + frame;
  }
};

truth truth_of(const std::vector<std::optional<double>>& probed, frame_rate r) {
  truth w;
  w.frame = static_cast<double>(r.den) / static_cast<double>(r.num);
  std::size_t first = 0;
  while (first < probed.size() && !probed[first]) ++first;
  w.origin = first < probed.size()
                 ? *probed[first] - static_cast<double>(first) * w.frame
                 : 0;
  for (std::size_t k = 0; k < probed.size(); ++k)
    w.t.push_back(probed[k] ? *probed[k] - w.origin
                            : (k == 0 ? 0 : w.t.back() + w.frame));
  w.length = w.t.back() + w.frame;
  return w;
}

struct span_times {
  long long begin, end;
  double start, stop;
};

double number_after(const std::string& text, const std::string& key) {
  const std::size_t at = text.find(key);
  if (at == std::string::npos) throw std::runtime_error("no " + key);
  return std::stod(text.substr(at + key.size()));
}

// An FCPXML time ("0s", "23/25s", "3003/1000s") in seconds.
double fcpxml_seconds(const std::string& t) {
  const std::size_t slash = t.find('/');
  if (slash == std::string::npos) return std::stod(t);
  return std::stod(t.substr(0, slash)) / std::stod(t.substr(slash + 1));
}

std::vector<std::smatch> all_matches(const std::string& text,
                                     const std::regex& re) {
  std::vector<std::smatch> out;
  for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end;
       ++it)
    out.push_back(*it);
  return out;
}

// Every span a text output gives, from a regex whose groups are the first
// frame, the end frame (`end_is_last`: the last frame instead), the start
// and the end in seconds.
std::vector<span_times> spans_of(const std::string& text, const std::regex& re,
                                 bool end_is_last = false) {
  std::vector<span_times> out;
  for (const std::smatch& m : all_matches(text, re))
    out.push_back({std::stoll(m[1]), std::stoll(m[2]) + (end_is_last ? 1 : 0),
                   std::stod(m[3]), std::stod(m[4])});
  return out;
}

void expect_true_spans(const char* output, const std::vector<span_times>& got,
                       const truth& w, std::size_t want_count) {
  SCOPED_TRACE(output);
  EXPECT_EQ(got.size(), want_count);
  const double half = w.frame / 2;
  for (const span_times& s : got) {
    SCOPED_TRACE("frames " + std::to_string(s.begin) + "-" +
                 std::to_string(s.end));
    EXPECT_NEAR(s.start, w.start(s.begin), half);
    EXPECT_NEAR(s.stop, w.end(s.begin, s.end), half);
    EXPECT_LE(s.start, s.stop);
    EXPECT_LE(s.stop, w.length + 0.0005);  // the listing's three decimals
  }
}

// The stream's timestamps of every frame ffprobe decodes, in its time base,
// and the stream's rates: "pts", then "r_frame_rate avg_frame_rate
// time_base" as fractions.
std::vector<long long> probe_pts(const std::string& path) {
  const std::string text = output_of(
      "ffprobe -v error -select_streams v:0 -show_entries frame=pts -of "
      "csv=p=0 '" +
      path + "'");
  std::vector<long long> pts;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t nl = text.find('\n', at);
    std::string line = text.substr(at, nl - at);
    at = nl == std::string::npos ? text.size() : nl + 1;
    while (!line.empty() && (line.back() == ',' || line.back() == '\r'))
      line.pop_back();
    if (line.empty()) continue;
    pts.push_back(line == "N/A" ? no_pts : std::stoll(line));
  }
  return pts;
}

std::string fraction(rational r) {
  return std::to_string(r.num) + "/" + std::to_string(r.den);
}

TEST(SourceTimes, MeasuresHoldEveryFramesTimestampWhicheverPathDecodes) {
  for (const source_kind& kind : kinds()) {
    SCOPED_TRACE(kind.name);
    const std::string clip =
        run_ffmpeg(kind.args, std::string("pts-") + kind.name);
    if (kind.edit) kind.edit(clip);
    const clip_measures m = measure_clip(clip);
    EXPECT_EQ(m.pts, probe_pts(clip));
    // MPEG-TS lists the stream once more in its program: the first is it.
    const std::string rates = output_of(
        "ffprobe -v error -select_streams v:0 -show_entries "
        "stream=r_frame_rate,avg_frame_rate,time_base -of "
        "default=nw=1:nk=1 '" +
        clip + "' | head -3");
    EXPECT_EQ(fraction(m.r_frame_rate) + "\n" + fraction(m.avg_frame_rate) +
                  "\n" + fraction(m.time_base) + "\n",
              rates);
  }
}

TEST(SourceTimes, EveryOutputGivesEachFrameItsOwnTime) {
  const std::string binary = CLIPCULL_SELECT_BINARY;
  for (const source_kind& kind : kinds()) {
    SCOPED_TRACE(kind.name);
    const std::string clip = run_ffmpeg(kind.args, kind.name);
    if (kind.edit) kind.edit(clip);
    const truth w = truth_of(probe_times(clip), kind.rate);
    const double half = w.frame / 2;
    const auto n = static_cast<long long>(w.t.size());
    const std::string dir = scratch_path(std::string("times-") + kind.name);
    const std::string run = binary +
                            " --no-store -q --window-sec 0.5 --name t -o '" +
                            dir + "' '" + clip + "'";
    const std::string json = output_of(run + " --json");

    // JSON: the clip, its kept and rejected spans in both clocks.
    const std::string clip_line = json.substr(0, json.find('\n'));
    ASSERT_NE(clip_line.find("\"type\": \"clip\""), std::string::npos) << json;
    EXPECT_EQ(number_after(clip_line, "\"frames\": "), n);
    EXPECT_NE(clip_line.find("\"rate\": \"" + std::to_string(kind.rate.num) +
                             "/" + std::to_string(kind.rate.den) + "\""),
              std::string::npos)
        << clip_line;
    EXPECT_NEAR(number_after(clip_line, "\"duration_sec\": "), w.length, half);
    const std::regex json_span(
        "\\{\"start_frame\": (\\d+), \"end_frame\": (\\d+), \"start_pts\": "
        "([-0-9.e]+), \"end_pts\": ([-0-9.e]+), \"start_sec\": ([-0-9.e]+), "
        "\"end_sec\": ([-0-9.e]+)");
    std::vector<span_times> json_sec, json_pts;
    for (const std::smatch& m : all_matches(clip_line, json_span)) {
      const long long b = std::stoll(m[1]), e = std::stoll(m[2]);
      json_pts.push_back(
          {b, e, std::stod(m[3]) - w.origin, std::stod(m[4]) - w.origin});
      json_sec.push_back({b, e, std::stod(m[5]), std::stod(m[6])});
    }
    const std::size_t spans = json_sec.size();
    ASSERT_GE(spans, 3u) << clip_line;
    expect_true_spans("json seconds", json_sec, w, spans);
    expect_true_spans("json stream times", json_pts, w, spans);
    // The spans tile the clip's frames, from its first frame to its end; a
    // frame dropped between two spans leaves its time to neither.
    std::vector<span_times> tiled = json_sec;
    std::sort(tiled.begin(), tiled.end(),
              [](const span_times& a, const span_times& b) {
                return a.begin < b.begin;
              });
    EXPECT_EQ(tiled.front().start, 0);
    for (std::size_t i = 1; i < tiled.size(); ++i) {
      EXPECT_EQ(tiled[i].begin, tiled[i - 1].end);
      EXPECT_GE(tiled[i].start, tiled[i - 1].stop) << tiled[i].begin;
    }
    EXPECT_NEAR(tiled.back().stop, w.length, 1e-6);
    std::vector<span_times> kept;
    const std::size_t seg_from = clip_line.find("\"segments\": [");
    const std::string segments = clip_line.substr(
        seg_from, clip_line.find("\"rejected\": [") - seg_from);
    for (const std::smatch& m : all_matches(segments, json_span))
      kept.push_back({std::stoll(m[1]), std::stoll(m[2]), std::stod(m[5]),
                      std::stod(m[6])});
    ASSERT_FALSE(kept.empty()) << clip_line;

    // The text listing, to its three decimals: its frames are slots of the
    // nominal grid, as the JSON's start_slot and end_slot, and the decoded
    // frames follow where they differ.
    const std::string listing =
        output_of(binary + " --no-store -q --window-sec 0.5 '" + clip + "'");
    const std::regex json_slots(
        "\"end_sec\": [-0-9.e]+, \"start_slot\": "
        "(\\d+), \"end_slot\": (\\d+)");
    std::vector<std::pair<long long, long long>> slots;
    for (const std::smatch& m : all_matches(clip_line, json_slots))
      slots.push_back({std::stoll(m[1]), std::stoll(m[2])});
    std::vector<span_times> listed;
    std::vector<std::pair<long long, long long>> listed_slots;
    for (const std::smatch& m :
         all_matches(listing, std::regex("(?:keep|cut ) frames +(\\d+)-(\\d+) +"
                                         "([0-9.]+)-([0-9.]+) s[^\\n(]*"
                                         "(?:\\(decoded (\\d+)-(\\d+)\\))?"))) {
      listed_slots.push_back({std::stoll(m[1]), std::stoll(m[2]) + 1});
      const bool moved = m[5].matched;
      listed.push_back({std::stoll(moved ? m[5] : m[1]),
                        std::stoll(moved ? m[6] : m[2]) + 1, std::stod(m[3]),
                        std::stod(m[4])});
    }
    expect_true_spans("listing", listed, w, spans);
    // The same ranges in the JSON's order: kept, then rejected.
    std::vector<std::pair<long long, long long>> sorted_json = slots;
    std::sort(sorted_json.begin(), sorted_json.end());
    std::sort(listed_slots.begin(), listed_slots.end());
    EXPECT_EQ(listed_slots, sorted_json);
    EXPECT_NEAR(number_after(listing, "frames, "), w.length, half) << listing;

    // CSV: the same spans, and each duration its end less its start.
    const std::string csv = read_bytes(dir + "/t.csv");
    const std::regex csv_row(
        ",(?:kept|rejected),[a-z_]*,(\\d+),(\\d+),([0-9.]+),([0-9.]+),"
        "([0-9.e-]+)\r\n");
    expect_true_spans("csv", spans_of(csv, csv_row), w, spans);
    for (const std::smatch& m : all_matches(csv, csv_row)) {
      EXPECT_GE(std::stod(m[5]), 0) << m[0];
      EXPECT_NEAR(std::stod(m[5]), std::stod(m[4]) - std::stod(m[3]), 2e-6)
          << m[0];
      EXPECT_LE(std::string(m[5]).size(), 9u) << m[0];  // no 0.12000000001
    }

    // Each kept span on the timelines: its slots at the nominal rate, or
    // where no editor holds a clip at that rate (15) on the grid of the
    // timeline's (30, the rate its footage counts at).
    const frame_rate grid =
        clip_rate_held(kind.rate) ? kind.rate : edl_rate(kind.rate);
    const double rate = static_cast<double>(grid.num) / grid.den;
    auto expect_kept = [&](const char* output,
                           const std::vector<span_times>& got) {
      std::vector<span_times> with_frames = got;
      for (std::size_t i = 0; i < with_frames.size() && i < kept.size(); ++i) {
        with_frames[i].begin = kept[i].begin;
        with_frames[i].end = kept[i].end;
      }
      expect_true_spans(output, with_frames, w, kept.size());
    };

    // OTIO: source ranges within the available range, at the nominal rate.
    // The kept track only: the review track after it holds the clip whole.
    const std::string otio_text = read_bytes(dir + "/t.otio");
    const std::string otio =
        otio_text.substr(0, otio_text.find("\"name\": \"Review\""));
    const std::regex otio_range(
        "\"(source|available)_range\": \\{\"OTIO_SCHEMA\": \"TimeRange.1\", "
        "\"duration\": \\{\"OTIO_SCHEMA\": \"RationalTime.1\", \"rate\": "
        "([0-9.e]+), \"value\": ([0-9.e]+)\\}, \"start_time\": "
        "\\{\"OTIO_SCHEMA\": \"RationalTime.1\", \"rate\": ([0-9.e]+), "
        "\"value\": ([0-9.e]+)\\}");
    std::vector<span_times> otio_spans;
    const long long tc_start = convert_frames(
        timecode_frames(kind.timecode, kind.rate).value_or(0), kind.rate, grid);
    for (const std::smatch& m : all_matches(otio, otio_range)) {
      EXPECT_DOUBLE_EQ(std::stod(m[2]), rate) << m[0];
      const double start = std::stod(m[5]) - tc_start;
      const double length = std::stod(m[3]);
      if (m[1] == "available") {
        EXPECT_EQ(start, 0);
        EXPECT_NEAR(length / rate, w.length, half);
      } else {
        otio_spans.push_back({0, 0, start / rate, (start + length) / rate});
      }
    }
    expect_kept("otio", otio_spans);

    // FCPXML: the clip's frame duration, its asset, its asset-clips.
    const std::string fcpxml = read_bytes(dir + "/t.fcpxml");
    EXPECT_NE(fcpxml.find("frameDuration=\"" +
                          (grid.den == 1 ? "1/" + std::to_string(grid.num)
                                         : std::to_string(grid.den) + "/" +
                                               std::to_string(grid.num)) +
                          "s\""),
              std::string::npos)
        << fcpxml;
    std::smatch asset;
    ASSERT_TRUE(std::regex_search(
        fcpxml, asset,
        std::regex(
            "<asset [^>]*start=\"([0-9/]+)s\" duration=\"([0-9/]+)s\"")));
    const double asset_start = fcpxml_seconds(asset[1]);
    EXPECT_NEAR(asset_start, tc_start / rate, 1e-9);
    EXPECT_NEAR(fcpxml_seconds(asset[2]), w.length, half);
    std::vector<span_times> fcp_spans;
    // The spine's clips: the review event after it holds the clip whole.
    const std::string spine = fcpxml.substr(0, fcpxml.find("</spine>"));
    for (const std::smatch& m :
         all_matches(spine, std::regex("<asset-clip [^>]*start=\"([0-9/]+)s\" "
                                       "duration=\"([0-9/]+)s\""))) {
      const double start = fcpxml_seconds(m[1]) - asset_start;
      fcp_spans.push_back({0, 0, start, start + fcpxml_seconds(m[2])});
    }
    expect_kept("fcpxml", fcp_spans);
    EXPECT_NE(fcpxml.find(std::string("tcFormat=\"") +
                          (drop_frame(kind.rate) ? "DF" : "NDF") + "\""),
              std::string::npos);

    // EDL: source timecodes at the list's rate (the nominal one, or the
    // one a list of it conforms to: 30 for 15), from the clip's own start.
    const std::string edl = read_bytes(dir + "/t.edl");
    const frame_rate list = edl_rate(kind.rate);
    const double list_fps = static_cast<double>(list.num) / list.den;
    const long long list_start = convert_frames(tc_start, grid, list);
    std::vector<span_times> edl_spans;
    for (const std::smatch& m : all_matches(
             edl, std::regex(
                      "\\d{3}  \\S+ +\\S+ +C +(\\S+) (\\S+) (\\S+) (\\S+)"))) {
      const auto in = timecode_frames(std::string(m[1]), list);
      const auto out = timecode_frames(std::string(m[2]), list);
      ASSERT_TRUE(in && out) << m[0];
      edl_spans.push_back({0, 0, (*in - list_start) / list_fps,
                           (*out - list_start) / list_fps});
    }
    expect_kept("edl", edl_spans);

    // MLT: a profile of the timeline's rate (the nominal one where a
    // timeline runs at it); in and out are frames of it.
    const std::string mlt = read_bytes(dir + "/t.mlt");
    EXPECT_NE(
        mlt.find("frame_rate_num=\"" + std::to_string(grid.num) +
                 "\" frame_rate_den=\"" + std::to_string(grid.den) + "\""),
        std::string::npos);
    EXPECT_NEAR(number_after(mlt, "<property name=\"length\">") / rate,
                w.length, half);
    std::vector<span_times> mlt_spans;
    for (const std::smatch& m :
         all_matches(mlt, std::regex("<entry producer=\"producer\\d+\" "
                                     "in=\"(\\d+)\" out=\"(\\d+)\""))) {
      mlt_spans.push_back(
          {0, 0, std::stod(m[1]) / rate, (std::stod(m[2]) + 1) / rate});
    }
    expect_kept("mlt", mlt_spans);

    // The report: its ranges, and the clip's length.
    const std::string html = read_bytes(dir + "/t.html");
    expect_true_spans(
        "report",
        spans_of(html,
                 std::regex("data-begin=\"(\\d+)\" data-end=\"(\\d+)\" "
                            "data-start-sec=\"([0-9.]+)\" data-end-sec=\"([0-"
                            "9.]+)\"")),
        w, spans);
    std::smatch svg;
    ASSERT_TRUE(std::regex_search(
        html, svg,
        std::regex(
            "<svg class=\"timeline\"[^>]*data-length-sec=\"([0-9.]+)\"")));
    EXPECT_NEAR(std::stod(svg[1]), w.length, half);
  }
}

// Runs a Python program with OpenTimelineIO importable from `tools`.
std::string run_otio_program(const std::string& tools,
                             const std::string& program) {
  const std::string script = write_scratch_file("otio-read.py", program);
  return output_of(otio_python(tools) + " '" + script + "' 2>&1");
}

TEST(SourceTimes, EditorsReadersFindEachKeptFrameAtItsTime) {
  const std::string tools = shared_tools();
  if (tools.empty() || shared_tools("fcpxml/FCPXMLv1_9.dtd").empty())
    GTEST_SKIP() << shared_tools_missing();
  const std::string binary = CLIPCULL_SELECT_BINARY;
  for (const source_kind& kind : kinds()) {
    SCOPED_TRACE(kind.name);
    const std::string clip =
        run_ffmpeg(kind.args, std::string("readers-") + kind.name);
    if (kind.edit) kind.edit(clip);
    const truth w = truth_of(probe_times(clip), kind.rate);
    const std::string dir =
        scratch_path(std::string("readers-out-") + kind.name);
    const std::string json =
        output_of(binary +
                  " --no-store -q --json --window-sec 0.5 --name t "
                  "--format otio,fcpxml,edl -o '" +
                  dir + "' '" + clip + "'");
    std::vector<span_times> kept;
    const std::string clip_line = json.substr(0, json.find('\n'));
    const std::size_t from = clip_line.find("\"segments\": [");
    const std::string segments =
        clip_line.substr(from, clip_line.find("\"rejected\": [") - from);
    for (const std::smatch& m : all_matches(
             segments,
             std::regex("\"start_frame\": (\\d+), \"end_frame\": (\\d+)")))
      kept.push_back({std::stoll(m[1]), std::stoll(m[2]), 0, 0});
    ASSERT_FALSE(kept.empty()) << json;

    // Each clip's source range and available range as OpenTimelineIO reads
    // them, its timecode as it writes it, and the EDL as its CMX reader
    // reads it at the clip's rate; seconds from the start timecode.
    const double rate = static_cast<double>(kind.rate.num) / kind.rate.den;
    // SMPTE timecode knows no 15 fps: OpenTimelineIO writes none. Its CMX
    // reader takes every list, each at a rate SMPTE knows (30 for 15).
    const frame_rate list = edl_rate(kind.rate);
    const std::string out = run_otio_program(
        tools,
        "import opentimelineio as otio\n"
        "from otio_cmx3600_adapter import cmx_3600\n"
        "rate = " +
        std::to_string(kind.rate.num) + "/" + std::to_string(kind.rate.den) +
        "\n"
        "smpte = otio.opentime.RationalTime.is_valid_timecode_rate(rate)\n"
        "t = otio.adapters.read_from_file('" +
        dir +
        "/t.otio')\n"
        "kept = [tr for tr in t.tracks if tr.enabled]\n"
        "for c in [c for tr in kept for c in tr.find_clips()]:\n"
        "  r = c.source_range\n"
        "  a = c.media_reference.available_range\n"
        "  z = a.start_time.to_seconds()\n"
        "  if smpte: otio.opentime.to_timecode(r.start_time)\n"
        "  print('otio', r.start_time.to_seconds() - z,\n"
        "        r.end_time_exclusive().to_seconds() - z,\n"
        "        a.duration.to_seconds())\n"
        "e = cmx_3600.read_from_string(open('" +
        dir + "/t.edl').read(), rate=" + std::to_string(list.num) + "/" +
        std::to_string(list.den) +
        ")\n"
        "for c in e.find_clips():\n"
        "  print('edl', c.source_range.start_time.to_seconds(),\n"
        "        c.source_range.end_time_exclusive().to_seconds())\n");
    const double tc_start =
        static_cast<double>(
            timecode_frames(kind.timecode, kind.rate).value_or(0)) /
        rate;
    std::vector<span_times> otio_spans, edl_spans;
    for (const std::smatch& m :
         all_matches(out, std::regex("otio (\\S+) (\\S+) (\\S+)"))) {
      otio_spans.push_back({0, 0, std::stod(m[1]), std::stod(m[2])});
      EXPECT_NEAR(std::stod(m[3]), w.length, w.frame / 2);
    }
    for (const std::smatch& m :
         all_matches(out, std::regex("edl (\\S+) (\\S+)")))
      edl_spans.push_back(
          {0, 0, std::stod(m[1]) - tc_start, std::stod(m[2]) - tc_start});
    ASSERT_EQ(otio_spans.size(), kept.size()) << out;
    for (std::size_t i = 0; i < otio_spans.size() && i < kept.size(); ++i) {
      otio_spans[i].begin = kept[i].begin;
      otio_spans[i].end = kept[i].end;
    }
    expect_true_spans("OpenTimelineIO", otio_spans, w, kept.size());
    ASSERT_EQ(edl_spans.size(), kept.size()) << out;
    for (std::size_t i = 0; i < edl_spans.size(); ++i) {
      edl_spans[i].begin = kept[i].begin;
      edl_spans[i].end = kept[i].end;
    }
    expect_true_spans("CMX 3600 reader", edl_spans, w, kept.size());
    EXPECT_EQ(output_of("xmllint --noout --dtdvalid '" + tools +
                        "/fcpxml/FCPXMLv1_9.dtd' '" + dir +
                        "/t.fcpxml' 2>&1 && echo valid"),
              "valid\n");
  }
}

}  // namespace
