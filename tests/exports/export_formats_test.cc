// Each export written from hand-made outcomes and read back by a reader of
// the format's own rules: the frames of the kept segments must come back.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "edl_reader.h"
#include "exports/csv.h"
#include "exports/edl.h"
#include "exports/escape.h"
#include "exports/exports.h"
#include "exports/fcpxml.h"
#include "exports/kdenlive.h"
#include "exports/mlt.h"
#include "exports/otio.h"
#include "exports/review.h"
#include "exports/xmeml.h"
#include "fixtures.h"
#include "outcomes.h"
#include "shared_tools.h"

namespace {

// A clip as the engine would describe it: `frames` decoded frames at
// `fps`, presented at `slots[n]` frame periods (n itself when empty), and
// everything not kept rejected for shake.
clip_outcome clip(const std::string& path, double fps, long long frames,
                  const std::vector<frame_span>& kept,
                  std::string timecode = "",
                  std::vector<long long> slots = {}) {
  return hand_made(path, fps, frames,
                   kept_over(kept, frames, cut_reason::shake),
                   {.timecode = timecode, .slots = slots});
}

// Frames at a steady 25 per second but with 10-14 and 30-31 dropped:
// decoded frame 10 is shown at slot 15.
std::vector<long long> dropped_slots() {
  std::vector<long long> s;
  for (long long n = 0; n < 57; ++n)
    if (!(n >= 10 && n <= 14) && !(n == 30 || n == 31)) s.push_back(n);
  return s;
}

const char* const nasty =
    "/tmp/a \"q\" & <b> 'c'\\d\n\te\xc3\xa9,\xe6\x97\xa5.mov";

// The run most tests export: a constant-rate clip, a failed one, a 29.97
// clip with a drop-frame start timecode just before the hour, a clip with
// dropped frames, and one named with everything that needs escaping.
std::vector<clip_outcome> sample_run() {
  return {
      clip("/footage/a.mp4", 25, 50, {{5, 20}, {30, 45}}),
      failed_outcome("/footage/broken.mp4"),
      clip("/footage/b.mov", 30000.0 / 1001, 200, {{10, 100}}, "00:59:59;28"),
      clip("/footage/vfr.mkv", 25, 50, {{8, 12}, {23, 27}}, "",
           dropped_slots()),
      clip(nasty, 25, 30, {{0, 10}}),
  };
}

// Kept segments of sample_run on their clips' grids: the start slot
// (timecode included) and the number of slots, in timeline order.
struct expected_cut {
  std::string path;
  long long start;
  long long length;
};
const expected_cut sample_cuts[] = {
    {"/footage/a.mp4", 5, 15},
    {"/footage/a.mp4", 30, 15},
    {"/footage/b.mov", 107890 + 10, 90},
    {"/footage/vfr.mkv", 8, 9},   // frames 8, 9 and 10-11 at slots 15-16
    {"/footage/vfr.mkv", 28, 6},  // frames 23-26 at slots 28, 29, 32, 33
    {nasty, 0, 10},
};

// At 25 fps, the rate of most of the sample's clips though not of most of
// its footage (b.mov's 6.7 s at 29.97): these tests count on the 25 fps
// grid. The vote itself is TimelineChoice's.
run_info sample_info() {
  run_info r;
  r.name = "run <1> & \"co\"";
  r.timeline.rate = {25, 1};
  return r;
}

std::string percent_decode(const std::string& url) {
  std::string out;
  for (std::size_t i = 0; i < url.size(); ++i) {
    if (url[i] == '%' && i + 2 < url.size()) {
      out += static_cast<char>(std::stoi(url.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += url[i];
    }
  }
  return out;
}

// A strict JSON reader: just enough to walk an OTIO document.
struct json;
using json_object = std::map<std::string, json>;
using json_array = std::vector<json>;
struct json {
  std::variant<std::nullptr_t, bool, double, std::string,
               std::shared_ptr<json_array>, std::shared_ptr<json_object>>
      v;
  const json& operator[](const std::string& k) const {
    const auto& o = *std::get<std::shared_ptr<json_object>>(v);
    const auto it = o.find(k);
    if (it == o.end()) throw std::runtime_error("no key " + k);
    return it->second;
  }
  const json_array& array() const {
    return *std::get<std::shared_ptr<json_array>>(v);
  }
  double number() const { return std::get<double>(v); }
  const std::string& text() const { return std::get<std::string>(v); }
};

struct json_reader {
  const std::string& s;
  std::size_t at = 0;
  void fail() const {
    throw std::runtime_error("bad JSON at " + std::to_string(at));
  }
  void ws() {
    while (at < s.size() &&
           (s[at] == ' ' || s[at] == '\n' || s[at] == '\t' || s[at] == '\r'))
      ++at;
  }
  bool eat(char c) {
    ws();
    if (at < s.size() && s[at] == c) return ++at, true;
    return false;
  }
  void need(char c) {
    if (!eat(c)) fail();
  }
  std::string string() {
    need('"');
    std::string out;
    while (true) {
      if (at >= s.size()) fail();
      const char c = s[at++];
      if (c == '"') return out;
      if (static_cast<unsigned char>(c) < 0x20) fail();
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at >= s.size()) fail();
      const char e = s[at++];
      const std::string simple = "\"\\/bfnrt", value = "\"\\/\b\f\n\r\t";
      if (const auto k = simple.find(e); k != std::string::npos) {
        out += value[k];
      } else if (e == 'u') {
        const unsigned cp = std::stoul(s.substr(at, 4), nullptr, 16);
        at += 4;
        if (cp >= 0xD800 && cp < 0xE000) fail();  // never written by us
        if (cp < 0x80) {
          out += static_cast<char>(cp);
        } else if (cp < 0x800) {
          out += static_cast<char>(0xC0 | (cp >> 6));
          out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
          out += static_cast<char>(0xE0 | (cp >> 12));
          out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
          out += static_cast<char>(0x80 | (cp & 0x3F));
        }
      } else {
        fail();
      }
    }
  }
  json value() {
    ws();
    if (at >= s.size()) fail();
    const char c = s[at];
    if (c == '{') {
      ++at;
      auto o = std::make_shared<json_object>();
      if (!eat('}')) {
        do {
          ws();
          std::string k = string();
          need(':');
          if (!o->emplace(k, value()).second) fail();
        } while (eat(','));
        need('}');
      }
      return {o};
    }
    if (c == '[') {
      ++at;
      auto a = std::make_shared<json_array>();
      if (!eat(']')) {
        do a->push_back(value());
        while (eat(','));
        need(']');
      }
      return {a};
    }
    if (c == '"') return {string()};
    for (const char* lit : {"null", "true", "false"}) {
      if (s.compare(at, std::strlen(lit), lit) == 0) {
        at += std::strlen(lit);
        if (lit[0] == 'n') return {nullptr};
        return {lit[0] == 't'};
      }
    }
    std::size_t used = 0;
    const double d = std::stod(s.substr(at, 40), &used);
    if (used == 0) fail();
    at += used;
    return {d};
  }
};

json parse_json(const std::string& text) {
  json_reader r{text};
  json v = r.value();
  r.ws();
  if (r.at != text.size()) r.fail();
  return v;
}

// RFC 4180 records of a CSV text.
std::vector<std::vector<std::string>> parse_csv(const std::string& s) {
  std::vector<std::vector<std::string>> rows(1, std::vector<std::string>(1));
  for (std::size_t i = 0; i < s.size(); ++i) {
    std::string& f = rows.back().back();
    if (s[i] == '"' && f.empty()) {
      for (++i;; ++i) {
        if (i >= s.size()) throw std::runtime_error("open quote");
        if (s[i] == '"' && (i + 1 >= s.size() || s[i + 1] != '"')) break;
        if (s[i] == '"') ++i;
        f += s[i];
      }
    } else if (s[i] == ',') {
      rows.back().emplace_back();
    } else if (s.compare(i, 2, "\r\n") == 0) {
      ++i;
      rows.emplace_back(1);
    } else {
      if (s[i] == '"' || s[i] == '\n' || s[i] == '\r')
        throw std::runtime_error("bare quote or line end");
      f += s[i];
    }
  }
  if (rows.back() != std::vector<std::string>(1))
    throw std::runtime_error("no final line end");
  rows.pop_back();
  return rows;
}

int shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

bool well_formed_xml(const std::string& text) {
  const std::string path = write_scratch_file("check.xml", text);
  return shell("xmllint --noout '" + path + "'") == 0;
}

// Start tags of an XML text with their attributes, unescaped.
struct xml_tag {
  std::string name;
  std::map<std::string, std::string> attrs;
};
std::vector<xml_tag> tags_of(const std::string& text) {
  static const std::regex tag(
      R"re(<([A-Za-z][\w:-]*)((\s+[\w:-]+="[^"]*")*)\s*/?>)re");
  static const std::regex attr(R"re(([\w:-]+)="([^"]*)")re");
  std::vector<xml_tag> out;
  for (std::sregex_iterator it(text.begin(), text.end(), tag), end; it != end;
       ++it) {
    xml_tag t{(*it)[1], {}};
    const std::string attrs = (*it)[2];
    for (std::sregex_iterator a(attrs.begin(), attrs.end(), attr); a != end;
         ++a)
      t.attrs[(*a)[1]] = (*a)[2];
    out.push_back(t);
  }
  return out;
}

std::string xml_unescape(std::string s) {
  const std::pair<const char*, const char*> entities[] = {
      {"&lt;", "<"},  {"&gt;", ">"},   {"&quot;", "\""}, {"&apos;", "'"},
      {"&#9;", "\t"}, {"&#10;", "\n"}, {"&#13;", "\r"},  {"&amp;", "&"}};
  for (const auto& [from, to] : entities)
    for (std::size_t at; (at = s.find(from)) != std::string::npos;)
      s.replace(at, std::strlen(from), to);
  return s;
}

// An FCPXML time "a/bs" or "as" as a fraction.
struct ratio {
  long long num, den;
};
ratio fcp_time(const std::string& t) {
  EXPECT_EQ(t.back(), 's') << t;
  const std::size_t slash = t.find('/');
  if (slash == std::string::npos) return {std::stoll(t), 1};
  return {std::stoll(t.substr(0, slash)), std::stoll(t.substr(slash + 1))};
}
// How many frames of `frame` fit `t`; fails when not a whole number.
long long frames_in(const std::string& t, const std::string& frame) {
  const ratio a = fcp_time(t), f = fcp_time(frame);
  const __int128 n = static_cast<__int128>(a.num) * f.den;
  const __int128 d = static_cast<__int128>(a.den) * f.num;
  EXPECT_EQ(n % d, 0) << t << " is off the grid of " << frame;
  return static_cast<long long>(n / d);
}

TEST(OtioExport, ClipsGiveBackTheKeptFramesAndFiles) {
  const json doc = parse_json(otio_text(sample_run(), sample_info()));
  EXPECT_EQ(doc["OTIO_SCHEMA"].text(), "Timeline.1");
  EXPECT_EQ(doc["name"].text(), sample_info().name);
  const json_array& tracks = doc["tracks"]["children"].array();
  // The kept segments alone: the whole clips are the review file's.
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_EQ(tracks[0]["kind"].text(), "Video");
  const json_array& clips = tracks[0]["children"].array();
  ASSERT_EQ(clips.size(), std::size(sample_cuts));
  for (std::size_t i = 0; i < clips.size(); ++i) {
    SCOPED_TRACE(i);
    const json& c = clips[i];
    const expected_cut& want = sample_cuts[i];
    EXPECT_EQ(c["OTIO_SCHEMA"].text(), "Clip.2");
    const json& start = c["source_range"]["start_time"];
    const json& length = c["source_range"]["duration"];
    EXPECT_EQ(start["value"].number(), want.start);
    EXPECT_EQ(length["value"].number(), want.length);
    EXPECT_EQ(start["rate"].number(), length["rate"].number());
    const json& ref =
        c["media_references"][c["active_media_reference_key"].text()];
    EXPECT_EQ(ref["OTIO_SCHEMA"].text(), "ExternalReference.1");
    const std::string url = ref["target_url"].text();
    EXPECT_EQ(url.rfind("file:///", 0), 0u) << url;
    EXPECT_EQ(percent_decode(url.substr(7)), want.path);
    EXPECT_EQ(url.find_first_of(" \"<>\\\n'&,"), std::string::npos) << url;
    // The range lies inside the media, which starts at the timecode.
    const json& avail = ref["available_range"];
    EXPECT_GE(start["value"].number(), avail["start_time"]["value"].number());
    EXPECT_LE(start["value"].number() + length["value"].number(),
              avail["start_time"]["value"].number() +
                  avail["duration"]["value"].number());
  }
  // The rate is the clip's own, 30000/1001 to the last bit.
  EXPECT_EQ(clips[2]["source_range"]["start_time"]["rate"].number(),
            30000.0 / 1001);
}

TEST(CsvExport, RowsGiveBackFramesTimesAndFields) {
  const auto run = sample_run();
  const auto rows = parse_csv(csv_text(run));
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0], (std::vector<std::string>{
                         "path", "kind", "reason", "start_frame", "end_frame",
                         "start_sec", "end_sec", "duration_sec"}));
  std::size_t r = 1;
  for (const clip_outcome& c : run) {
    if (!c.error.empty()) continue;
    // Kept and rejected, in frame order, cover the clip without a gap.
    long long at = 0;
    std::size_t kept = 0;
    for (; r < rows.size() && rows[r][0] == c.path; ++r) {
      SCOPED_TRACE(r);
      ASSERT_EQ(rows[r].size(), 8u);
      const long long begin = std::stoll(rows[r][3]);
      const long long end = std::stoll(rows[r][4]);
      EXPECT_EQ(begin, at);
      at = end;
      if (rows[r][1] == "kept") {
        ASSERT_LT(kept, c.verdict.kept.size());
        EXPECT_EQ(begin, c.verdict.kept[kept].begin);
        EXPECT_EQ(end, c.verdict.kept[kept].end);
        EXPECT_EQ(rows[r][2], "");
        ++kept;
      } else {
        EXPECT_EQ(rows[r][1], "rejected");
        EXPECT_NE(rows[r][2], "");
      }
      // Times are the frames' own presentation times from the first
      // frame, to the microsecond, and durations print as the decimals
      // they stand for (0.6, never 0.6000000000000001).
      const double origin = c.measures.pts_sec[0];
      EXPECT_NEAR(std::stod(rows[r][5]), c.measures.pts_sec[begin] - origin,
                  5e-7);
      if (end < c.measures.decoded_frames) {
        EXPECT_NEAR(std::stod(rows[r][6]), c.measures.pts_sec[end] - origin,
                    5e-7);
      }
      EXPECT_NEAR(std::stod(rows[r][7]),
                  std::stod(rows[r][6]) - std::stod(rows[r][5]), 1.5e-6);
      const std::size_t point = rows[r][7].find('.');
      if (point != std::string::npos) {
        EXPECT_LE(rows[r][7].size() - point - 1, 6u) << rows[r][7];
      }
    }
    EXPECT_EQ(kept, c.verdict.kept.size()) << c.path;
    EXPECT_EQ(at, c.measures.decoded_frames) << c.path;
  }
  EXPECT_EQ(r, rows.size());
  // A kept VFR segment ends at the time of the first frame after it.
  EXPECT_EQ(std::stod(rows[10][6]), 17.0 / 25);
  EXPECT_EQ(rows[10][0] + rows[10][3], "/footage/vfr.mkv8");
}

TEST(EdlExport, OneListPerRateEachReadAtItsOwnRate) {
  // 29.97 with drop first, its start timecode two frames before a dropped
  // minute; then 25; then 29.97 counted without drop.
  clip_outcome b = clip("/f/b.mov", 30000.0 / 1001, 2000,
                        {{0, 10}, {1700, 1900}}, "00:00:59;28");
  b.measures.audio = {true, 2, 48000};
  refresh_clock(b);
  clip_outcome a = clip("/f/a.mp4", 25, 100, {{5, 20}}, "10:00:00:00");
  a.measures.audio = {true, 1, 44100};
  refresh_clock(a);
  const std::vector<clip_outcome> run = {
      b,
      failed_outcome("/f/x.mov"),
      a,
      clip("/f/c.mov", 30000.0 / 1001, 10, {{0, 5}}, "00:59:59:28"),
      clip("/f/vfr.mkv", 25, 50, {{8, 12}}, "", dropped_slots()),
      clip(nasty, 25, 30, {{0, 10}}),
      // Reels come from the names: these three share their first 8.
      clip("/f/A001C003_1.mov", 25, 10, {{0, 5}}),
      clip("/f/A001C003_2.mov", 25, 10, {{0, 5}}),
      clip("/f/A001C002.mov", 25, 10, {{0, 5}}),
      // Another name of those seven letters, then a clip taking its reel:
      // it counts on past the numbers the others took.
      clip("/f/A001C00X.mov", 25, 10, {{0, 5}}),
      clip("/f/A001C00X_1.mov", 25, 10, {{0, 5}}),
  };
  const frame_rate df = {30000, 1001}, pal = {25, 1};
  const struct {
    const char* suffix;
    frame_rate rate;
    const char* fcm;
    struct event {
      const char* reel;
      const char* track;
      const char* src_in;
      const char* src_out;
      const char* name;
    };
    std::vector<event> events;
  } want[] = {
      {"-29.97fps-df",
       df,
       "DROP FRAME",
       {{"B", "AA/V", "00:00:59;28", "00:01:00;10", "b.mov"},
        // 1798+1700, +200 frames
        {"B", "AA/V", "00:01:56;20", "00:02:03;12", "b.mov"}}},
      {"-25fps",
       pal,
       "NON-DROP FRAME",
       {{"A", "B", "10:00:00:05", "10:00:00:20", "a.mp4"},
        {"VFR", "V", "00:00:00:08", "00:00:00:17", "vfr.mkv"},
        {"AQBCDE", "V", "00:00:00:00", "00:00:00:10",
         "a \"q\" & <b> 'c'\\d  e\xc3\xa9,\xe6\x97\xa5.mov"},
        {"A001C003", "V", "00:00:00:00", "00:00:00:05", "A001C003_1.mov"},
        {"A001C002", "V", "00:00:00:00", "00:00:00:05", "A001C003_2.mov"},
        {"A001C004", "V", "00:00:00:00", "00:00:00:05", "A001C002.mov"},
        {"A001C00X", "V", "00:00:00:00", "00:00:00:05", "A001C00X.mov"},
        {"A001C005", "V", "00:00:00:00", "00:00:00:05", "A001C00X_1.mov"}}},
      {"-29.97fps",
       df,
       "NON-DROP FRAME",
       {{"C", "V", "00:59:59:28", "01:00:00:03", "c.mov"}}},
  };
  // The timeline voted: 29.97, b.mov's, holds the most footage, and its
  // lists come first.
  run_info voted = sample_info();
  voted.timeline = {};
  const auto lists = edl_lists(run, voted);
  ASSERT_EQ(lists.size(), std::size(want));
  for (std::size_t l = 0; l < lists.size(); ++l) {
    SCOPED_TRACE(want[l].suffix);
    EXPECT_EQ(lists[l].suffix, want[l].suffix);
    EXPECT_EQ(lists[l].text.substr(0, lists[l].text.find('\n')),
              "TITLE: " + sample_info().name + want[l].suffix);
    std::string fcm;
    const auto events = parse_edl(lists[l].text, want[l].rate, &fcm);
    EXPECT_EQ(fcm, want[l].fcm);
    ASSERT_EQ(events.size(), want[l].events.size());
    std::set<std::string> reels;
    for (std::size_t i = 0; i < events.size(); ++i) {
      SCOPED_TRACE(i);
      const edl_event& e = events[i];
      EXPECT_EQ(e.number, static_cast<int>(i + 1));
      EXPECT_EQ(e.reel, want[l].events[i].reel);
      EXPECT_EQ(e.track, want[l].events[i].track);
      EXPECT_EQ(e.src_in, want[l].events[i].src_in);
      EXPECT_EQ(e.src_out, want[l].events[i].src_out);
      EXPECT_EQ(e.name, want[l].events[i].name);
      EXPECT_EQ(std::filesystem::path(e.file).filename().string(), e.name);
      EXPECT_EQ(e.file.rfind("/f/", 0) == 0 || e.file == one_line(nasty), true);
      EXPECT_LE(e.reel.size(), 8u);
      reels.insert(e.reel);
      if (i > 0 && e.name == events[i - 1].name) {
        EXPECT_EQ(e.reel, events[i - 1].reel);
      }
    }
    // One reel per clip of the list.
    std::set<std::string> names;
    for (const edl_event& e : events) names.insert(e.name);
    EXPECT_EQ(reels.size(), names.size());
  }
}

TEST(EdlExport, ChannelsPastTwoOnTheLineAfterTheEvent) {
  // The track field carries two channels; the third and fourth go on an
  // AUD line, and what a list cannot carry past them is said.
  struct {
    int channels;
    const char* track;
    int last;       // the last channel read back
    bool left_out;  // a note says channels past 4 are not carried
  } rows[] = {
      {1, "B", 2, false},    {2, "AA/V", 2, false}, {3, "AA/V", 3, false},
      {4, "AA/V", 4, false}, {6, "AA/V", 4, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.channels);
    clip_outcome c = clip("/f/s.mov", 25, 100, {{10, 40}, {50, 90}});
    c.measures.audio = {true, r.channels, 48000, 24};
    refresh_clock(c);
    run_info info;
    info.name = "ch";
    const std::vector<edl_list> lists = edl_lists({c}, info);
    ASSERT_EQ(lists.size(), 1u);
    const std::vector<edl_event> events = parse_edl(lists[0].text, {25, 1});
    ASSERT_EQ(events.size(), 2u);
    for (const edl_event& e : events) {
      EXPECT_EQ(e.track, r.track);
      EXPECT_EQ(e.channels, r.last);
    }
    // Said once for the clip, not once an event.
    const std::vector<std::string> want =
        r.left_out ? std::vector<std::string>{"/f/s.mov: its channels 5 to 6 "
                                              "left out: a CMX 3600 event "
                                              "carries four"}
                   : std::vector<std::string>{};
    EXPECT_EQ(lists[0].notes, want);
  }
}

TEST(EdlExport, MoreThan999EventsContinueInANextList) {
  std::vector<frame_span> kept;
  for (long long i = 0; i < 1001; ++i) kept.push_back({2 * i, 2 * i + 1});
  const auto lists =
      edl_lists({clip("/f/long.mp4", 25, 2002, kept)}, sample_info());
  ASSERT_EQ(lists.size(), 2u);
  std::string fcm;
  const auto first = parse_edl(lists[0].text, {25, 1}, &fcm);
  ASSERT_EQ(first.size(), 999u);
  // The second list's record side goes on from the first's.
  const std::string second_text = lists[1].text;
  const std::regex event(R"((\d{3})  \S+ +V +C +(\S+) \S+ (\S+) \S+)");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(second_text, m, event));
  EXPECT_EQ(m[1], "001");
  EXPECT_EQ(m[3], first.back().rec_out);
  EXPECT_EQ(fcm, "NON-DROP FRAME");
  EXPECT_NE(second_text.find(" 00:01:20:00 "), std::string::npos);  // 2000
  EXPECT_EQ(lists[0].suffix, "");
  EXPECT_EQ(lists[1].suffix, "-2");
  EXPECT_EQ(second_text.substr(0, second_text.find('\n')),
            "TITLE: " + sample_info().name + "-2");
}

// OpenTimelineIO's CMX 3600 reader on a list at `rate`: each clip's name,
// source start and duration in frames, one line each; empty without the
// readers beside the project.
std::string otio_cmx_clips(const std::string& list, frame_rate rate) {
  const std::string tools = shared_tools();
  if (tools.empty()) return "";
  const std::string file = write_scratch_file("otio-cmx.edl", list);
  const std::string script = write_scratch_file(
      "otio-cmx.py",
      "import sys\n"
      "from otio_cmx3600_adapter import cmx_3600\n"
      "num, den = map(int, sys.argv[2].split('/'))\n"
      "t = cmx_3600.read_from_string(open(sys.argv[1]).read(), "
      "rate=num / den)\n"
      "for c in t.find_clips():\n"
      "  r = c.source_range\n"
      "  print(c.name, round(r.start_time.value), round(r.duration.value))\n");
  return output_of(otio_python(tools) + " '" + script + "' '" + file + "' " +
                   std::to_string(rate.num) + "/" + std::to_string(rate.den));
}

// What no CMX 3600 list can carry as given: a rate whose frame numbers take
// three digits or that readers refuse, a source timecode across midnight, a
// kept span longer than a record side. Each list, and its review, reads
// strictly and through OpenTimelineIO at its own rate; the notes and what
// was left out name the clip.
TEST(EdlExport, WritesOnlyWhatAListCanHoldAndSaysWhatItChanged) {
  // 24 hours and more between frames 2 and 3 of a 25 fps clip.
  clip_outcome day = clip("/f/day.mp4", 25, 5, {{0, 2}, {2, 5}});
  day.measures.pts_sec = {0, 0.04, 0.08, 86400, 86400.04};
  refresh_clock(day);
  const struct {
    const char* name;
    clip_outcome c;
    frame_rate list;
    bool drops;
    std::vector<std::pair<const char*, const char*>> sources;
    const char* note;      // a part of the one note, or nothing
    const char* left_out;  // a part of what the list left out, or nothing
  } cases[] = {
      {"120 fps",
       clip("/f/fast.mov", 120, 240, {{10, 131}}),
       {60, 1},
       false,
       {{"00:00:00:05", "00:00:01:06"}},  // 65.5 frames rounded up
       "conformed from 120 fps to 60 fps",
       nullptr},
      {"119.88 fps",
       clip("/f/ntsc.mov", 120000.0 / 1001, 100, {{0, 50}}),
       {60000, 1001},
       true,
       {{"00:00:00;00", "00:00:00;25"}},
       "conformed from 119.88 fps to 59.94 fps",
       nullptr},
      {"26.777 fps",
       clip("/f/odd.mov", 26.777, 100, {{27, 81}}),
       {25, 1},
       false,
       // From 25.2 frames, 50.4 long, as every other format counts it
       {{"00:00:01:00", "00:00:03:00"}},
       "conformed from 26.777 fps to 25 fps",
       nullptr},
      {"10 fps",
       clip("/f/ten.avi", 10, 30, {{5, 25}}),
       {30, 1},
       false,
       {{"00:00:00:15", "00:00:02:15"}},
       "conformed from 10 fps to 30 fps",
       nullptr},
      {"15 fps",
       clip("/f/fifteen.avi", 15, 30, {{3, 20}}),
       {30, 1},
       false,
       {{"00:00:00:06", "00:00:01:10"}},
       "conformed from 15 fps to 30 fps",
       nullptr},
      {"midnight",
       clip("/f/night.mov", 25, 60, {{10, 50}}, "23:59:59:00"),
       {25, 1},
       false,
       {{"23:59:59:10", "24:00:00:00"}, {"00:00:00:00", "00:00:01:00"}},
       "crosses midnight",
       nullptr},
      {"midnight, drop frame",
       clip("/f/night.mxf", 30000.0 / 1001, 90, {{0, 60}}, "23:59:59;00"),
       {30000, 1001},
       true,
       {{"23:59:59;00", "24:00:00;00"}, {"00:00:00;00", "00:00:01;00"}},
       "crosses midnight",
       nullptr},
      {"a day kept",
       day,
       {25, 1},
       false,
       {{"00:00:00:00", "00:00:00:02"}},
       nullptr,
       "left out a kept span of 24:00:00.000"},
  };
  bool otio_read = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto lists = edl_lists({c.c}, sample_info());
    ASSERT_EQ(lists.size(), 1u);
    const edl_list& l = lists[0];
    EXPECT_EQ(l.suffix, "");
    EXPECT_EQ(l.rate.num, c.list.num);
    EXPECT_EQ(l.rate.den, c.list.den);
    EXPECT_EQ(l.drops, c.drops);
    std::string fcm;
    const auto events = parse_edl(l.text, c.list, &fcm);
    EXPECT_EQ(fcm, c.drops ? "DROP FRAME" : "NON-DROP FRAME");
    ASSERT_EQ(events.size(), c.sources.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
      EXPECT_EQ(events[i].src_in, c.sources[i].first);
      EXPECT_EQ(events[i].src_out, c.sources[i].second);
      EXPECT_EQ(events[i].file, c.c.path);
    }
    // Said of the clip by its path, once each.
    ASSERT_EQ(l.notes.size(), c.note ? 1u : 0u);
    if (c.note) {
      EXPECT_EQ(l.notes[0].rfind(c.c.path + ": ", 0), 0u) << l.notes[0];
      EXPECT_NE(l.notes[0].find(c.note), std::string::npos) << l.notes[0];
    }
    ASSERT_EQ(l.unwritten.size(), c.left_out ? 1u : 0u);
    if (c.left_out) {
      EXPECT_EQ(l.unwritten[0].rfind(c.c.path + ": ", 0), 0u);
      EXPECT_NE(l.unwritten[0].find(c.left_out), std::string::npos)
          << l.unwritten[0];
    }

    // The review: the clip whole at the same rate, each range's locator
    // inside the event that holds it; the day-long clip no list can hold.
    const auto review = edl_review_lists({c.c}, sample_info());
    ASSERT_EQ(review.size(), 1u);
    const auto whole = parse_edl(review[0].text, c.list);
    EXPECT_EQ(whole.empty(), c.left_out != nullptr);
    EXPECT_EQ(review[0].unwritten.size(), c.left_out ? 1u : 0u);
    std::size_t locators = 0;
    for (const edl_event& e : whole) locators += e.locators.size();
    if (!whole.empty()) {
      EXPECT_EQ(locators,
                c.c.verdict.kept.size() + c.c.verdict.rejected.size());
    }

    // OpenTimelineIO reads the same sources, in frames of the list's rate.
    const std::string read = otio_cmx_clips(l.text, c.list);
    if (read.empty()) continue;
    otio_read = true;
    std::string want;
    for (const edl_event& e : events) {
      const long long in = *timecode_frames(e.src_in, c.list);
      want += e.name + " " + std::to_string(in) + " " +
              std::to_string(*timecode_frames(e.src_out, c.list) - in) + "\n";
    }
    EXPECT_EQ(read, want);
  }
  if (!otio_read)
    std::cout << shared_tools_missing(
                     "otio", "OpenTimelineIO's CMX 3600 reader not run")
              << "\n";
}

TEST(FcpxmlExport, TimesOnTheGridAndEveryRefNamed) {
  const std::string text = fcpxml_text(sample_run(), sample_info());
  ASSERT_TRUE(well_formed_xml(text)) << text;
  const auto tags = tags_of(text);
  std::map<std::string, const xml_tag*> ids;
  for (const xml_tag& t : tags)
    if (t.attrs.count("id")) ids[t.attrs.at("id")] = &t;
  const xml_tag* sequence = nullptr;
  std::vector<const xml_tag*> clips;
  int events = 0;
  for (const xml_tag& t : tags) {
    // The second event holds the clips whole, for review.
    if (t.name == "event") ++events;
    for (const char* key : {"ref", "format"}) {
      if (!t.attrs.count(key)) continue;
      ASSERT_TRUE(ids.count(t.attrs.at(key))) << t.name << " " << key;
      EXPECT_NE(std::isalpha(t.attrs.at(key)[0]), 0);
    }
    if (t.name == "sequence") sequence = &t;
    if (t.name == "asset-clip" && events == 1) clips.push_back(&t);
    if (t.name == "fcpxml") {
      EXPECT_EQ(t.attrs.at("version"), "1.9");
    }
    if (t.name == "asset") {
      EXPECT_EQ(ids[t.attrs.at("format")]->name, "format");
    }
  }
  ASSERT_NE(sequence, nullptr);
  const std::string seq_frame =
      ids.at(sequence->attrs.at("format"))->attrs.at("frameDuration");
  EXPECT_EQ(seq_frame, "1/25s");
  EXPECT_EQ(sequence->attrs.at("tcFormat"), "NDF");
  ASSERT_EQ(clips.size(), std::size(sample_cuts));
  // The spine counts from the sequence's start, 01:00:00:00 as the EDL's.
  long long offset = frames_in(sequence->attrs.at("tcStart"), seq_frame);
  EXPECT_EQ(offset, 25 * 3600);
  for (std::size_t i = 0; i < clips.size(); ++i) {
    SCOPED_TRACE(i);
    const xml_tag& c = *clips[i];
    const xml_tag& asset = *ids.at(c.attrs.at("ref"));
    const std::string frame =
        ids.at(asset.attrs.at("format"))->attrs.at("frameDuration");
    EXPECT_EQ(frames_in(c.attrs.at("offset"), seq_frame), offset);
    offset += frames_in(c.attrs.at("duration"), seq_frame);
    EXPECT_EQ(frames_in(c.attrs.at("start"), frame), sample_cuts[i].start);
    frames_in(asset.attrs.at("start"), frame);
    frames_in(asset.attrs.at("duration"), frame);
    // The in point lies inside the asset.
    EXPECT_GE(frames_in(c.attrs.at("start"), frame),
              frames_in(asset.attrs.at("start"), frame));
    // The asset's first child, its media-rep, holds the file.
    const xml_tag& rep = tags[&asset - &tags[0] + 1];
    EXPECT_EQ(rep.name, "media-rep");
    const std::string src = xml_unescape(rep.attrs.at("src"));
    EXPECT_EQ(percent_decode(src.substr(7)), sample_cuts[i].path);
    EXPECT_EQ(xml_unescape(c.attrs.at("name")),
              std::filesystem::path(sample_cuts[i].path).filename().string());
  }
  EXPECT_EQ(clips[2]->attrs.at("tcFormat"), "DF");
  EXPECT_EQ(ids.at(ids.at(clips[2]->attrs.at("ref"))->attrs.at("format"))
                ->attrs.at("frameDuration"),
            "1001/30000s");
  // 90 frames at 29.97 last 75 frames of 1/25 s, to the nearest.
  EXPECT_EQ(clips[2]->attrs.at("duration"), "3s");
  EXPECT_EQ(frames_in(sequence->attrs.at("duration"), seq_frame),
            offset - 25 * 3600);
}

TEST(MltExport, WellFormedWithAnEntryPerKeptSegment) {
  const std::string text = mlt_text(sample_run(), sample_info());
  ASSERT_TRUE(well_formed_xml(text)) << text;
  const auto tags = tags_of(text);
  // Playlists hold entries and nothing nests in them.
  std::map<std::string, std::vector<const xml_tag*>> entries_of;
  std::vector<std::string> tractor_tracks;
  std::map<std::string, const xml_tag*> ids;
  std::string playlist;
  for (const xml_tag& t : tags) {
    if (t.attrs.count("id")) ids[t.attrs.at("id")] = &t;
    if (t.name == "playlist") playlist = t.attrs.at("id");
    if (t.name == "entry") entries_of[playlist].push_back(&t);
    if (t.name == "track") tractor_tracks.push_back(t.attrs.at("producer"));
    if (t.name == "profile") {
      EXPECT_EQ(t.attrs.at("frame_rate_num"), "25");
      EXPECT_EQ(t.attrs.at("frame_rate_den"), "1");
      EXPECT_EQ(t.attrs.at("width"), "320");
    }
  }
  // Shotcut's layout: the root names the bin, the tractor's first track is
  // a black background as long as the timeline, V1 comes next.
  EXPECT_EQ(tags[0].attrs.at("producer"), "main_bin");
  EXPECT_TRUE(ids.count("main_bin"));
  ASSERT_EQ(tractor_tracks,
            (std::vector<std::string>{"background", "playlist0"}));
  const std::vector<const xml_tag*>& entries = entries_of["playlist0"];
  ASSERT_EQ(entries.size(), std::size(sample_cuts));
  ASSERT_EQ(entries_of["background"].size(), 1u);
  EXPECT_EQ(entries_of["background"][0]->attrs.at("producer"), "black");
  long long length = 0;
  for (const xml_tag* e : entries)
    length +=
        std::stoll(e->attrs.at("out")) - std::stoll(e->attrs.at("in")) + 1;
  EXPECT_EQ(entries_of["background"][0]->attrs.at("out"),
            std::to_string(length - 1));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(i);
    const xml_tag& e = *entries[i];
    ASSERT_TRUE(ids.count(e.attrs.at("producer")));
    const long long in = std::stoll(e.attrs.at("in"));
    const long long out = std::stoll(e.attrs.at("out"));
    // The 29.97 clip comes onto the 25 profile by time; the rest by frame.
    if (i == 2) {
      EXPECT_EQ(in, 8);    // 10 frames of 1001/30000 s, 8.3 of 1/25 s
      EXPECT_EQ(out, 82);  // up to 100 frames, 83.4
    } else {
      EXPECT_EQ(in, sample_cuts[i].start);
      EXPECT_EQ(out - in + 1, sample_cuts[i].length);  // out is inclusive
    }
  }
  EXPECT_NE(text.find("<property name=\"resource\">/tmp/a &quot;q&quot; &amp; "
                      "&lt;b&gt; &apos;c&apos;\\d&#10;&#9;e\xc3\xa9,"),
            std::string::npos);
  EXPECT_NE(text.find("<property name=\"shotcut\">1</property>"),
            std::string::npos);
}

// What xmllint finds at an XPath of a document: a string(), a count().
std::string xpath(const std::string& file, const std::string& expr) {
  std::string out =
      output_of("xmllint --xpath \"" + expr + "\" '" + file + "'");
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(XmemlExport, ClipitemsOnTheirClocksFilesOnceSoundOnItsChannels) {
  std::vector<clip_outcome> run = sample_run();
  run[2].measures.audio = {true, 2, 48000};  // b.mov, 29.97 drop-frame
  refresh_clock(run[2]);
  const std::string file =
      write_scratch_file("run.xml", xmeml_text(run, sample_info()));
  ASSERT_TRUE(well_formed_xml(read_bytes(file)));
  // The sequence at the lead clip's 25, from 01:00:00:00.
  EXPECT_EQ(xpath(file, "string(/xmeml/@version)"), "5");
  EXPECT_EQ(xpath(file, "string(//sequence/rate/timebase)"), "25");
  EXPECT_EQ(xpath(file, "string(//sequence/rate/ntsc)"), "FALSE");
  EXPECT_EQ(xpath(file, "string(//sequence/timecode/string)"), "01:00:00:00");
  EXPECT_EQ(xpath(file, "string(//sequence/timecode/frame)"), "90000");
  const std::string video = "//sequence/media/video/track/clipitem";
  ASSERT_EQ(xpath(file, "count(" + video + ")"),
            std::to_string(std::size(sample_cuts)));
  long long at = 0;
  for (std::size_t i = 0; i < std::size(sample_cuts); ++i) {
    SCOPED_TRACE(i);
    const std::string item = video + "[" + std::to_string(i + 1) + "]";
    const long long start =
        std::stoll(xpath(file, "string(" + item + "/start)"));
    const long long end = std::stoll(xpath(file, "string(" + item + "/end)"));
    EXPECT_EQ(start, at);  // the sequence runs on without a gap
    at = end;
    const long long in = std::stoll(xpath(file, "string(" + item + "/in)"));
    const long long out = std::stoll(xpath(file, "string(" + item + "/out)"));
    // In and out on the source's own clock, from its first frame.
    const long long tc = i == 2 ? 107890 : 0;
    EXPECT_EQ(in, sample_cuts[i].start - tc);
    EXPECT_EQ(out - in, sample_cuts[i].length);
    // 90 frames at 29.97 last 75 of the sequence's 25.
    EXPECT_EQ(end - start, i == 2 ? 75 : sample_cuts[i].length);
    // Each file described once, by id after that.
    const std::string id = xpath(file, "string(" + item + "/file/@id)");
    EXPECT_EQ(xpath(file, "count(//file[@id='" + id + "'][pathurl])"), "1");
    EXPECT_EQ(
        percent_decode(
            xpath(file, "string(//file[@id='" + id + "']/pathurl)").substr(16)),
        sample_cuts[i].path);
  }
  EXPECT_EQ(xpath(file, "string(//sequence/duration)"), std::to_string(at));
  // b.mov's start timecode as it is written, counted with drop.
  const std::string b = "//file[name='b.mov']";
  EXPECT_EQ(xpath(file, "string(" + b + "/timecode/string)"), "00:59:59;28");
  EXPECT_EQ(xpath(file, "string(" + b + "/timecode/frame)"), "107890");
  EXPECT_EQ(xpath(file, "string(" + b + "/timecode/displayformat)"), "DF");
  EXPECT_EQ(xpath(file, "string(" + b + "/media/audio/channelcount)"), "2");
  EXPECT_EQ(xpath(file, "count(//file[media/audio])"), "1");
  // Its two channels on two audio tracks, under its picture and linked to it.
  EXPECT_EQ(xpath(file, "count(//sequence/media/audio/track)"), "2");
  for (const char* t : {"1", "2"}) {
    SCOPED_TRACE(t);
    const std::string a =
        std::string("//sequence/media/audio/track[") + t + "]/clipitem";
    ASSERT_EQ(xpath(file, "count(" + a + ")"), "1");
    EXPECT_EQ(xpath(file, "string(" + a + "/sourcetrack/trackindex)"), t);
    for (const char* key : {"start", "end", "in", "out"})
      EXPECT_EQ(xpath(file, "string(" + a + "/" + key + ")"),
                xpath(file, "string(" + video + "[3]/" + key + ")"));
    EXPECT_EQ(xpath(file, "string(" + a + "/file/@id)"),
              xpath(file, "string(" + video + "[3]/file/@id)"));
    EXPECT_EQ(xpath(file, "count(//clipitem[@id=" + a + "/link/linkclipref])"),
              "3");
  }
}

TEST(KdenliveExport, EveryTimelineClipHasItsBinEntry) {
  std::vector<clip_outcome> run = sample_run();
  run[2].measures.audio = {true, 2, 48000};  // b.mov
  refresh_clock(run[2]);
  const std::string file =
      write_scratch_file("run.kdenlive", kdenlive_text(run, sample_info()));
  ASSERT_TRUE(well_formed_xml(read_bytes(file)));
  EXPECT_EQ(xpath(file, "string(/mlt/@producer)"), "main_bin");
  EXPECT_EQ(xpath(file,
                  "string(//playlist[@id='main_bin']/property[@name="
                  "'kdenlive:docproperties.version'])"),
            "1.04");
  // Every producer a timeline entry names carries a kdenlive:id that a
  // producer listed in main_bin has: Kdenlive drops the others.
  const std::string timeline_ids =
      "//playlist[@id!='main_bin']/entry/property[@name='kdenlive:id']";
  const std::string bin_ids =
      "//producer[@id=//playlist[@id='main_bin']/entry/@producer]/"
      "property[@name='kdenlive:id']";
  EXPECT_EQ(xpath(file, "count(" + timeline_ids + ")"), "7");  // 6 + sound
  EXPECT_EQ(
      xpath(file, "count(" + timeline_ids + "[not(. = " + bin_ids + ")])"),
      "0");
  EXPECT_EQ(xpath(file,
                  "count(//producer[@id=//playlist[@id!='main_bin']/"
                  "entry/@producer][not(property[@name='kdenlive:id'] "
                  "= " +
                      bin_ids + ")])"),
            "0");
  EXPECT_EQ(xpath(file, "count(//playlist[@id='main_bin']/entry)"), "4");
  // The main tractor: black_track, the audio track, the video track.
  EXPECT_EQ(xpath(file, "string(/mlt/tractor[last()]/track[1]/@producer)"),
            "black_track");
  EXPECT_EQ(xpath(file, "count(/mlt/tractor[last()]/track)"), "3");
  EXPECT_EQ(xpath(file,
                  "string(//tractor[@id='tractor0']/property[@name="
                  "'kdenlive:audio_track'])"),
            "1");
  // b.mov's sound after a blank as long as the two a.mp4 segments.
  EXPECT_EQ(xpath(file, "string(//playlist[@id='playlist0']/blank/@length)"),
            "30");
  EXPECT_EQ(xpath(file, "count(//playlist[@id='playlist0']/entry)"), "1");
}

TEST(MltExport, EntriesOfAnotherRateLastWhatTheFcpxmlSpineGivesThem) {
  // A 25 fps timeline holding 29.97 segments: [2, 5) starts at 1.67 and
  // ends at 4.17 profile frames, so rounding its in and out apart gives it
  // 2 frames, and its 3 frames of 1001/30000 s last 2.5025 of 1/25 s.
  const std::vector<clip_outcome> run = {
      clip("/f/a.mp4", 25, 50, {{0, 10}}),
      clip("/f/b.mov", 30000.0 / 1001, 300, {{2, 5}, {14, 44}, {100, 107}}),
  };
  std::vector<long long> spine_lengths;
  // Spine durations in seconds, N/Ds or Ns: frames of 1/25 s.
  const std::regex duration(
      "<asset-clip [^>]*duration=\"(\\d+)(?:/(\\d+))?s\"");
  // The spine's clips only: the review event after it holds them whole.
  const std::string text = fcpxml_text(run, sample_info());
  const std::string fcpxml = text.substr(0, text.find("</spine>"));
  for (std::sregex_iterator it(fcpxml.begin(), fcpxml.end(), duration), end;
       it != end; ++it) {
    const long long den = (*it)[2].matched ? std::stoll((*it)[2]) : 1;
    spine_lengths.push_back(std::stoll((*it)[1]) * 25 / den);
  }
  std::vector<long long> mlt_lengths;
  for (const xml_tag& t : tags_of(mlt_text(run, sample_info())))
    if (t.name == "entry" && t.attrs.at("producer").starts_with("producer"))
      mlt_lengths.push_back(std::stoll(t.attrs.at("out")) -
                            std::stoll(t.attrs.at("in")) + 1);
  EXPECT_EQ(mlt_lengths, (std::vector<long long>{10, 3, 25, 6}));
  EXPECT_EQ(mlt_lengths, spine_lengths);
}

TEST(Timeline, TakesItsRateFromTheMostFootageNotTheFirstClip) {
  // The 25 fps clip comes first with 2 s, the 29.97 one holds 3.3 s: the
  // timeline is all 29.97, in every format.
  const std::vector<clip_outcome> run = {
      failed_outcome("/f/x.mov"),
      clip("/f/pal.mp4", 25, 50, {}),
      clip("/f/ntsc.mov", 30000.0 / 1001, 100, {{10, 40}}),
  };
  run_info voted = sample_info();
  voted.timeline = {};
  const std::string mlt = mlt_text(run, voted);
  EXPECT_NE(mlt.find("frame_rate_num=\"30000\" frame_rate_den=\"1001\""),
            std::string::npos);
  EXPECT_NE(mlt.find("<entry producer=\"producer1\" in=\"10\" out=\"39\"/>"),
            std::string::npos);
  std::string fcm;
  const auto lists = edl_lists(run, voted);
  ASSERT_EQ(lists.size(), 1u);
  const auto events = parse_edl(lists[0].text, {30000, 1001}, &fcm);
  EXPECT_EQ(fcm, "DROP FRAME");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].rec_out, "01:00:01;00");
  int fcp_events = 0;
  for (const xml_tag& t : tags_of(fcpxml_text(run, voted))) {
    if (t.name == "event") ++fcp_events;
    if (t.name == "format" && t.attrs.at("id") == "r1") {
      EXPECT_EQ(t.attrs.at("frameDuration"), "1001/30000s");
    }
    if (t.name == "sequence") {
      EXPECT_EQ(t.attrs.at("format"), "r1");
      EXPECT_EQ(t.attrs.at("tcFormat"), "DF");
    }
    if (t.name == "asset-clip" && fcp_events == 1) {
      EXPECT_EQ(t.attrs.at("duration"), "1001/1000s");
    }
  }
}

TEST(Escape, EveryFormatKeepsNastyTextInItsPlace) {
  EXPECT_EQ(xml_text("a&<>\"'\t\n\r\x01\xef\xbf\xbe\xff\xc3\xa9"),
            "a&amp;&lt;&gt;&quot;&apos;&#9;&#10;&#13;\xef\xbf\xbd\xef\xbf\xbd"
            "\xef\xbf\xbd\xc3\xa9");
  EXPECT_EQ(json_text("a\"\\\n\x01\xff\xc3\xa9"),
            "\"a\\\"\\\\\\n\\u0001\xef\xbf\xbd\xc3\xa9\"");
  EXPECT_EQ(csv_field("plain \xff"), "plain \xff");
  EXPECT_EQ(csv_field("a,\"b\"\r\n"), "\"a,\"\"b\"\"\r\n\"");
  EXPECT_EQ(one_line("a\r\nb\tc\x7f"), "a  b c ");
  EXPECT_EQ(file_url("/a b/%é~-._/x?#&+"),
            "file:///a%20b/%25%C3%A9~-._/x%3F%23%26%2B");
  EXPECT_EQ(base_name("/a/b.mov"), "b.mov");
  EXPECT_EQ(base_name("b.mov"), "b.mov");
}

TEST(ParseFormats, OrderKeptDuplicatesDroppedUnknownRefused) {
  EXPECT_EQ(parse_formats("edl,otio,edl,csv"),
            (std::vector<export_format>{export_format::edl, export_format::otio,
                                        export_format::csv}));
  EXPECT_EQ(parse_formats("otio,fcpxml,edl,mlt,csv,html").size(), 6u);
  for (const char* bad : {"", "otio,", ",otio", "OTIO", "xml", "otio,,csv"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(parse_formats(bad), std::invalid_argument);
  }
  try {
    parse_formats("otio,fcp");
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("'fcp'"), std::string::npos);
  }
  const std::pair<const char*, const char*> extensions[] = {
      {"otio", ".otio"}, {"fcpxml", ".fcpxml"}, {"xmeml", ".xml"},
      {"edl", ".edl"},   {"mlt", ".mlt"},       {"kdenlive", ".kdenlive"},
      {"csv", ".csv"},   {"html", ".html"},
  };
  for (const auto& [name, extension] : extensions) {
    SCOPED_TRACE(name);
    const auto f = parse_formats(name);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(format_extension(f[0]), extension);
  }
}

std::vector<std::string> files_in(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(WriteExports, OneFilePerFormatInAMadeFolder) {
  const std::string dir = scratch_path("exports/new/deeper");
  run_info info;
  info.name = "run1";
  const auto formats = parse_formats("otio,fcpxml,edl,mlt,csv");
  const auto results = write_exports(sample_run(), info, dir, formats);
  // The sample mixes 25 and 29.97: one EDL per rate, each file its result,
  // the timeline's first (29.97, which holds most of the footage).
  const std::pair<export_format, const char*> want[] = {
      {export_format::otio, "run1.otio"},
      {export_format::otio, "run1-review.otio"},
      {export_format::fcpxml, "run1.fcpxml"},
      {export_format::edl, "run1-29.97fps-df.edl"},
      {export_format::edl, "run1-25fps.edl"},
      {export_format::edl, "run1-review-29.97fps-df.edl"},
      {export_format::edl, "run1-review-25fps.edl"},
      {export_format::mlt, "run1.mlt"},
      {export_format::mlt, "run1-review.mlt"},
      {export_format::csv, "run1.csv"},
  };
  ASSERT_EQ(results.size(), std::size(want));
  for (std::size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(results[i].format, want[i].first);
    EXPECT_EQ(results[i].error, "");
    EXPECT_EQ(results[i].path, dir + "/" + want[i].second);
  }
  EXPECT_EQ(files_in(dir),
            (std::vector<std::string>{
                ".run1.clipset", "run1-25fps.edl", "run1-29.97fps-df.edl",
                "run1-review-25fps.edl", "run1-review-29.97fps-df.edl",
                "run1-review.mlt", "run1-review.otio", "run1.csv",
                "run1.fcpxml", "run1.mlt", "run1.otio"}));
  EXPECT_EQ(read_bytes(dir + "/run1.csv"), csv_text(sample_run()));
  // A second run replaces the set whole: the empty run's one run1.edl in
  // place of the lists of each rate, which are removed, and said so.
  const auto again = write_exports({}, info, dir, formats);
  EXPECT_EQ(read_bytes(dir + "/run1.csv"), csv_text({}));
  EXPECT_EQ(files_in(dir),
            (std::vector<std::string>{".run1.clipset", "run1-review.edl",
                                      "run1-review.mlt", "run1-review.otio",
                                      "run1.csv", "run1.edl", "run1.fcpxml",
                                      "run1.mlt", "run1.otio"}));
  std::vector<std::string> removed;
  for (const export_result& r : again)
    if (r.removed) removed.push_back(r.path);
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, (std::vector<std::string>{
                         dir + "/run1-25fps.edl", dir + "/run1-29.97fps-df.edl",
                         dir + "/run1-review-25fps.edl",
                         dir + "/run1-review-29.97fps-df.edl"}));
}

TEST(WriteExports, AFailingFormatLeavesTheOthersAndNoHalfFile) {
  const std::string dir = scratch_path("exports/partial");
  run_info info;
  info.name = "r";
  // A folder where the CSV should go: that file alone is not written, and
  // what stands there is left as it is.
  std::filesystem::create_directories(dir + "/r.csv");
  const auto results =
      write_exports(sample_run(), info, dir, parse_formats("otio,csv,mlt"));
  ASSERT_EQ(results.size(), 5u);  // the OTIO's and MLT's review files too
  EXPECT_EQ(results[0].error, "");
  EXPECT_EQ(results[1].error, "");
  EXPECT_EQ(results[2].error,
            "it exists and is no export set's file; left as it is");
  EXPECT_EQ(results[3].error, "");
  EXPECT_EQ(results[4].error, "");
  EXPECT_EQ(files_in(dir), (std::vector<std::string>{
                               ".r.clipset", "r-review.mlt", "r-review.otio",
                               "r.csv", "r.mlt", "r.otio"}));
  EXPECT_TRUE(std::filesystem::is_directory(dir + "/r.csv"));

  // No folder can be made under a regular file: every format says so.
  const std::string file = write_scratch_file("exports-file", "x");
  for (const export_result& r : write_exports(sample_run(), info, file + "/sub",
                                              parse_formats("otio,edl")))
    EXPECT_NE(r.error, "");
}

TEST(WriteExports, LongEdlSpillsIntoNumberedFiles) {
  std::vector<frame_span> kept;
  for (long long i = 0; i < 1000; ++i) kept.push_back({2 * i, 2 * i + 1});
  const std::string dir = scratch_path("exports/long");
  run_info info;
  info.name = "big";
  const auto results = write_exports({clip("/f/long.mp4", 25, 2000, kept)},
                                     info, dir, {export_format::edl});
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].error, "");
  EXPECT_EQ(results[0].path, dir + "/big.edl");
  EXPECT_EQ(results[1].error, "");
  EXPECT_EQ(results[1].path, dir + "/big-2.edl");
  EXPECT_EQ(results[2].error, "");
  EXPECT_EQ(results[2].path, dir + "/big-review.edl");
  EXPECT_EQ(files_in(dir),
            (std::vector<std::string>{".big.clipset", "big-2.edl",
                                      "big-review.edl", "big.edl"}));
}

}  // namespace
