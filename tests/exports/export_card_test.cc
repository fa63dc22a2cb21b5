// A card of mixed clips run through the built clipcull-select into every
// format, and each file read back by the program that reads it: melt renders
// the MLT and the Kdenlive project, xmllint parses every XML and checks the
// FCPXML against Apple's DTD, a strict reader takes every EDL at its own
// rate, and OpenTimelineIO's own readers take the OTIO, the EDLs and the
// FCP 7 XML. What they read must be the CSV's kept segments, with the sound
// of the one clip that has it. OpenTimelineIO's readers and the DTD come
// from ../shared/tools beside the clone (shared_tools.h).

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "edl_reader.h"
#include "fixtures.h"
#include "model/timecode.h"
#include "shared_tools.h"

namespace {

struct card_clip {
  const char* name;
  std::vector<std::string> args;  // ffmpeg's, before the output
  frame_rate rate;                // as the exports must count it
  long long start_tc;             // frames of the start timecode at `rate`
  bool sound;
  bool vfr;  // frames not evenly spaced: their cuts may move by one slot
};

const std::vector<card_clip>& card() {
  static const std::vector<card_clip> clips = [] {
    auto video = [](const std::string& rate) {
      return std::vector<std::string>{
          "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=" + rate + ":d=4"};
    };
    auto with = [](std::vector<std::string> a,
                   const std::vector<std::string>& b) {
      a.insert(a.end(), b.begin(), b.end());
      return a;
    };
    const std::vector<std::string> h264 = {"-c:v", "libx264", "-pix_fmt",
                                           "yuv420p"};
    return std::vector<card_clip>{
        {"film.mp4",
         with(video("24000/1001"), h264),
         {24000, 1001},
         0,
         false,
         false},
        {"hevc.ts",
         with(video("25"), {"-c:v", "libx265", "-pix_fmt", "yuv420p",
                            "-x265-params", "log-level=none"}),
         {25, 1},
         0,
         false,
         false},
        {"ntsc.mov",
         with(with(with(video("30000/1001"),
                        {"-f", "lavfi", "-i",
                         "sine=frequency=440:sample_rate=48000:d=4"}),
                   h264),
              {"-c:a", "aac", "-ac", "2", "-timecode", "01:00:00;00"}),
         {30000, 1001},
         107892,
         true,
         false},
        {"pal.mov",
         with(with(video("25"), h264), {"-timecode", "10:00:00:00"}),
         {25, 1},
         900000,
         false,
         false},
        // A phone's clip: 30 a second with a stall of a frame and a half.
        {"phone.mp4",
         with(with(video("30"),
                   {"-vf", "setpts='N/30/TB+if(gte(N,30),0.05/TB,0)'",
                    "-fps_mode", "vfr"}),
              h264),
         {0, 1},  // whatever the stream's clock gives
         0,
         false,
         true},
    };
  }();
  return clips;
}

const card_clip* card_clip_named(const std::string& name) {
  for (const card_clip& c : card())
    if (name == c.name) return &c;
  return nullptr;
}

std::string base(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

// A review file: the clips whole with their verdict, not the kept timeline.
bool is_review(const std::string& path) {
  return base(path).find("-review") != std::string::npos;
}

// A kept segment as the CSV gives it.
struct kept_row {
  std::string path;
  double start_sec;
  double end_sec;
};

// The card, its one run into every format, and what the run said.
struct card_run {
  std::string dir;                     // the card
  std::string out;                     // the exports
  std::vector<std::string> announced;  // the paths the run said
  std::string manifest;                // the set's, as the run said
  std::vector<kept_row> kept;          // from the CSV, in order
};

const card_run& run_card() {
  static const card_run r = [] {
    // Made by the first of the suite's test processes, read by every one.
    const std::string shared =
        shared_folder("export-card", [](const std::string& dir) {
          const std::string clips = dir + "/card";
          std::filesystem::create_directories(clips);
          for (const card_clip& c : card())
            copy_into(run_ffmpeg(c.args, c.name), clips);
          const int status =
              std::system((std::string("'") + CLIPCULL_SELECT_BINARY +
                           "' --no-store --json -q -o '" + dir +
                           "/card-exports' --name card '" + clips + "' >'" +
                           dir + "/run.json' 2>'" + dir + "/errors'")
                              .c_str());
          return status == 0
                     ? std::string()
                     : "clipcull-select failed: " + read_bytes(dir + "/errors");
        });
    card_run r;
    r.dir = shared + "/card";
    r.out = shared + "/card-exports";
    const std::string json = read_bytes(shared + "/run.json");
    static const std::regex exported(
        R"re("type": "export", "format": "[a-z]+", "path": "([^"]*)", "error": null)re");
    for (std::sregex_iterator it(json.begin(), json.end(), exported), end;
         it != end; ++it)
      r.announced.push_back((*it)[1]);
    static const std::regex set_record(
        R"re("type": "set", "name": "[^"]*", "manifest": "([^"]*)")re");
    if (std::smatch m; std::regex_search(json, m, set_record))
      r.manifest = m[1];
    std::istringstream csv(read_bytes(r.out + "/card.csv"));
    std::string line;
    std::getline(csv, line);  // the header
    while (std::getline(csv, line)) {
      std::vector<std::string> f;
      std::stringstream fields(line.substr(0, line.find('\r')));
      for (std::string v; std::getline(fields, v, ',');) f.push_back(v);
      if (f.size() >= 7 && f[1] == "kept")
        r.kept.push_back({f[0], std::stod(f[5]), std::stod(f[6])});
    }
    return r;
  }();
  return r;
}

// Frames counted in a rendered file.
long long frames_of(const std::string& file) {
  return std::stoll(output_of(
      "ffprobe -v error -count_frames -select_streams v -show_entries "
      "stream=nb_read_frames -of csv=p=0 '" +
      file + "'"));
}

// An MLT document read by Python's XML parser, one fact a line: "track
// TRACTOR PRODUCER", "entry PLAYLIST PRODUCER IN OUT KDENLIVE_ID", "blank
// PLAYLIST LENGTH", "producer ID RESOURCE KDENLIVE_ID", "prop OWNER NAME
// VALUE" for the properties of playlists and tractors, "root PRODUCER".
std::vector<std::vector<std::string>> mlt_facts(const std::string& file) {
  static const char* const script = R"py(
import sys
import xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
def prop(e, name):
    for p in e.findall('property'):
        if p.get('name') == name:
            return p.text or ''
    return ''
print('root', root.get('producer'), sep='\t')
for e in root:
    if e.tag == 'producer':
        print('producer', e.get('id'), prop(e, 'resource'), prop(e, 'kdenlive:id'), sep='\t')
    if e.tag in ('playlist', 'tractor'):
        for p in e.findall('property'):
            print('prop', e.get('id'), p.get('name'),
                  ' '.join((p.text or '').split()), sep='\t')
    if e.tag == 'playlist':
        for c in e:
            if c.tag == 'entry':
                print('entry', e.get('id'), c.get('producer'), c.get('in'), c.get('out'), prop(c, 'kdenlive:id'), sep='\t')
            if c.tag == 'blank':
                print('blank', e.get('id'), c.get('length'), sep='\t')
    if e.tag == 'tractor':
        for t in e.findall('track'):
            print('track', e.get('id'), t.get('producer'), sep='\t')
)py";
  const std::string py = write_scratch_file("mlt_facts.py", script);
  std::vector<std::vector<std::string>> out;
  std::istringstream lines(
      output_of("/usr/bin/python3 -I '" + py + "' '" + file + "'"));
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> f;
    std::stringstream fields(line);
    for (std::string v; std::getline(fields, v, '\t');) f.push_back(v);
    if (!line.empty() && line.back() == '\t') f.emplace_back();
    out.push_back(f);
  }
  return out;
}

// An export's clips and gaps as OpenTimelineIO's reader for `kind` (otio,
// edl, xmeml) reads them, one line each: "clip|gap TRACK_KIND TRACK_INDEX
// NAME URL START DURATION RATE CHANNELS".
std::vector<std::vector<std::string>> otio_items(const std::string& tools,
                                                 const std::string& kind,
                                                 const std::string& file,
                                                 double rate = 0) {
  static const char* const script = R"py(
import sys
import opentimelineio as otio
from otio_cmx3600_adapter import cmx_3600
from otio_fcp_adapter import fcp_xml
kind, path = sys.argv[1], sys.argv[2]
text = open(path, encoding='utf-8').read()
if kind == 'otio':
    t = otio.adapters.read_from_string(text, 'otio_json')
elif kind == 'edl':
    t = cmx_3600.read_from_string(text, rate=float(sys.argv[3]))
else:
    t = fcp_xml.read_from_string(text)
for i, track in enumerate(t.tracks):
    if not track.enabled:  # the review of whole clips, which never plays
        continue
    for item in track:
        r = item.source_range
        if isinstance(item, otio.schema.Gap):
            print('gap', track.kind, i, '', '', repr(r.start_time.value),
                  repr(r.duration.value), repr(r.duration.rate), '', sep='\t')
            continue
        md = item.metadata.get('clipcull', {})
        print('clip', track.kind, i, item.name,
              getattr(item.media_reference, 'target_url', ''),
              repr(r.start_time.value), repr(r.duration.value),
              repr(r.start_time.rate), md.get('audio_channels', ''), sep='\t')
)py";
  const std::string py = write_scratch_file("otio_items.py", script);
  std::ostringstream rate_text;
  rate_text.precision(17);
  rate_text << rate;
  const std::string command = otio_python(tools) + " '" + py + "' " + kind +
                              " '" + file + "' " + rate_text.str();
  std::vector<std::vector<std::string>> out;
  std::istringstream lines(output_of(command));
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> f;
    std::stringstream fields(line);
    for (std::string v; std::getline(fields, v, '\t');) f.push_back(v);
    while (f.size() < 9) f.emplace_back();
    out.push_back(f);
  }
  return out;
}

TEST(CardExports, EveryFileSaidAndEveryXmlParses) {
  const card_run& r = run_card();
  ASSERT_EQ(r.kept.size(), card().size()) << "one kept segment a clip";
  std::set<std::string> written, said(r.announced.begin(), r.announced.end());
  for (const auto& e : std::filesystem::directory_iterator(r.out))
    written.insert(e.path().string());
  EXPECT_EQ(said.size(), r.announced.size()) << "a file said twice";
  EXPECT_EQ(r.manifest, r.out + "/.card.clipset");
  said.insert(r.manifest);
  EXPECT_EQ(said, written);
  for (const char* name :
       {"card.mlt", "card.kdenlive", "card.xml", "card.fcpxml", "card.html"})
    EXPECT_EQ(written.count(r.out + "/" + name), 1u) << name;

  for (const char* name :
       {"card.mlt", "card.kdenlive", "card.xml", "card.fcpxml"}) {
    SCOPED_TRACE(name);
    output_of("xmllint --noout '" + r.out + "/" + name + "'");
  }
  // The FCPXML: ntsc.mov's asset with its sound, the sequence from
  // 01:00:00:00 at 25, the rate of most of the footage (hevc.ts and
  // pal.mov), as the EDLs.
  const std::string fcpxml = read_bytes(r.out + "/card.fcpxml");
  const std::regex sound(
      R"re(<asset [^>]*name="([^"]*)"[^>]*hasAudio="1" audioSources="1" audioChannels="2" audioRate="48000")re");
  std::vector<std::string> with_sound;
  for (std::sregex_iterator it(fcpxml.begin(), fcpxml.end(), sound), end;
       it != end; ++it)
    with_sound.push_back((*it)[1]);
  EXPECT_EQ(with_sound, std::vector<std::string>{"ntsc.mov"});
  EXPECT_NE(fcpxml.find("tcStart=\"3600s\""), std::string::npos);

  const std::string tools = shared_tools("fcpxml/FCPXMLv1_9.dtd");
  if (tools.empty()) {
    GTEST_SKIP() << shared_tools_missing(
        "fcpxml/FCPXMLv1_9.dtd",
        "the FCPXML is not checked against Apple's DTD");
  }
  output_of("xmllint --noout --dtdvalid '" + tools +
            "/fcpxml/FCPXMLv1_9.dtd' '" + r.out + "/card.fcpxml'");
}

// The MLT and the Kdenlive project: melt renders as many frames as their
// timelines list, each entry is the CSV's segment to the nearest frame of
// the profile, and Kdenlive finds every timeline clip in its bin and the
// sound of the clip that has it on an audio track under its picture.
TEST(CardExports, MeltRendersTheKeptFramesOfMltAndKdenlive) {
  const card_run& r = run_card();
  ASSERT_EQ(r.kept.size(), card().size());
  // The rate of most of the footage, 25 (hevc.ts and pal.mov), sets the
  // profile, whichever clip comes first.
  const frame_rate profile = {25, 1};
  const double frame_sec =
      static_cast<double>(profile.den) / static_cast<double>(profile.num);

  struct doc {
    const char* name;
    const char* video_playlist;
    const char* audio_playlist;  // nullptr: the video track plays the sound
  } docs[] = {{"card.mlt", "playlist0", nullptr},
              {"card.kdenlive", "playlist2", "playlist0"}};
  std::vector<std::vector<long long>> ranges_of_doc;
  for (const doc& d : docs) {
    SCOPED_TRACE(d.name);
    const std::string file = r.out + "/" + d.name;
    const auto facts = mlt_facts(file);
    std::map<std::string, std::string> resource, bin_id;
    std::set<std::string> bin_ids;
    std::vector<std::vector<std::string>> video, audio, main_tracks;
    long long leading_blank = 0;
    for (const auto& f : facts) {
      if (f[0] == "root") {
        EXPECT_EQ(f[1], "main_bin");
      } else if (f[0] == "producer") {
        resource[f[1]] = f[2];
        bin_id[f[1]] = f[3];
      } else if (f[0] == "entry" && f[1] == "main_bin") {
        bin_ids.insert(bin_id[f[2]]);
      } else if (f[0] == "entry" && f[1] == d.video_playlist) {
        video.push_back(f);
      } else if (f[0] == "entry" && d.audio_playlist &&
                 f[1] == d.audio_playlist) {
        audio.push_back(f);
      } else if (f[0] == "blank" && d.audio_playlist &&
                 f[1] == d.audio_playlist && audio.empty()) {
        leading_blank += std::stoll(f[2]);
      } else if (f[0] == "track") {
        main_tracks.push_back(f);
      }
    }
    // The main tractor is the last one; its first track is the background.
    ASSERT_FALSE(main_tracks.empty());
    const std::string main = main_tracks.back()[1];
    std::vector<std::string> first_tracks;
    for (const auto& t : main_tracks)
      if (t[1] == main) first_tracks.push_back(t[2]);
    EXPECT_EQ(first_tracks.front(),
              d.audio_playlist ? "black_track" : "background");

    ASSERT_EQ(video.size(), r.kept.size());
    long long listed = 0;
    std::vector<long long> ranges;
    for (std::size_t i = 0; i < video.size(); ++i) {
      SCOPED_TRACE(i);
      const auto& e = video[i];
      EXPECT_EQ(resource[e[2]], r.kept[i].path);
      const long long in = std::stoll(e[3]), out = std::stoll(e[4]);
      listed += out - in + 1;
      ranges.push_back(in);
      ranges.push_back(out);
      // Placed by the nearest frames of the profile: within one of them.
      EXPECT_NEAR(in * frame_sec, r.kept[i].start_sec, frame_sec);
      EXPECT_NEAR((out + 1) * frame_sec, r.kept[i].end_sec, frame_sec);
      if (d.audio_playlist) {
        // The bin reference Kdenlive looks for.
        EXPECT_EQ(e[5], bin_id[e[2]]);
        EXPECT_EQ(bin_ids.count(e[5]), 1u) << e[2] << " has no bin entry";
      }
    }
    ranges_of_doc.push_back(ranges);
    if (d.audio_playlist) {
      // ntsc.mov alone has sound: one audio entry under its picture.
      ASSERT_EQ(audio.size(), 1u);
      std::size_t k = 0;
      while (k < r.kept.size() && base(r.kept[k].path) != "ntsc.mov") ++k;
      ASSERT_LT(k, r.kept.size());
      EXPECT_EQ(resource[audio[0][2]], r.kept[k].path);
      EXPECT_EQ(audio[0][3], video[k][3]);
      EXPECT_EQ(audio[0][4], video[k][4]);
      EXPECT_EQ(bin_ids.count(audio[0][5]), 1u);
      long long before = 0;
      for (std::size_t j = 0; j < k; ++j)
        before += std::stoll(video[j][4]) - std::stoll(video[j][3]) + 1;
      EXPECT_EQ(leading_blank, before);
    }
    const std::string rendered =
        scratch_path(std::string(d.name) + "-render.mkv");
    melt_render(file, rendered);
    EXPECT_EQ(frames_of(rendered), listed);
  }
  EXPECT_EQ(ranges_of_doc[0], ranges_of_doc[1]);
}

// Every EDL: one rate to a list, read strictly at that rate, with the CSV's
// segments of that rate's clips and the sound of the one that has it.
TEST(CardExports, EveryEdlReadsAtItsOwnRate) {
  const card_run& r = run_card();
  ASSERT_EQ(r.kept.size(), card().size());
  std::size_t events = 0;
  std::set<std::string> lists;
  for (const std::string& path : r.announced) {
    if (path.size() < 4 || path.compare(path.size() - 4, 4, ".edl") != 0)
      continue;
    if (is_review(path)) continue;  // the clips whole, read below
    SCOPED_TRACE(path);
    lists.insert(base(path));
    const std::string text = read_bytes(path);
    // The list's rate is its first event's clip's.
    const std::smatch m = [&] {
      std::smatch m;
      static const std::regex file(R"(\* FROM FILE: (\S+))");
      std::regex_search(text, m, file);
      return m;
    }();
    ASSERT_FALSE(m.empty());
    const card_clip* first = card_clip_named(base(m[1]));
    ASSERT_NE(first, nullptr);
    if (first->vfr) continue;  // its rate is the stream clock's
    const auto read = parse_edl(text, first->rate);
    for (const edl_event& e : read) {
      SCOPED_TRACE(e.name);
      const card_clip* c = card_clip_named(e.name);
      ASSERT_NE(c, nullptr);
      EXPECT_EQ(c->rate.num, first->rate.num);
      EXPECT_EQ(c->rate.den, first->rate.den);
      EXPECT_EQ(e.track, c->sound ? "AA/V" : "V");
      const kept_row* row = nullptr;
      for (const kept_row& k : r.kept)
        if (k.path == e.file) row = &k;
      ASSERT_NE(row, nullptr) << e.file;
      const double fps = static_cast<double>(c->rate.num) / c->rate.den;
      EXPECT_EQ(*timecode_frames(e.src_in, c->rate),
                c->start_tc + std::llround(row->start_sec * fps));
      EXPECT_EQ(*timecode_frames(e.src_out, c->rate),
                c->start_tc + std::llround(row->end_sec * fps));
      ++events;
    }
  }
  // 23.976, 25, 29.97 drop-frame and the phone's own rate.
  EXPECT_EQ(lists.size(), 4u);
  EXPECT_EQ(lists.count("card-25fps.edl"), 1u);
  EXPECT_EQ(lists.count("card-29.97fps-df.edl"), 1u);
  EXPECT_EQ(lists.count("card-23.976fps.edl"), 1u);
  EXPECT_EQ(events, card().size() - 1);
}

// OpenTimelineIO's own readers: the OTIO, each EDL and the FCP 7 XML give
// back the CSV's clips with their files, in points and lengths, and the
// sound of ntsc.mov on an audio track.
TEST(CardExports, OpenTimelineIoReadsBackTheClipsRangesAndSound) {
  const std::string tools = shared_tools();
  if (tools.empty()) GTEST_SKIP() << shared_tools_missing();
  const card_run& r = run_card();
  ASSERT_EQ(r.kept.size(), card().size());
  // The rate each clip is read at: the card's, and the phone's as the OTIO
  // gives it.
  std::map<std::string, double> rate_of;
  for (const card_clip& c : card())
    if (!c.vfr) rate_of[c.name] = static_cast<double>(c.rate.num) / c.rate.den;

  // A clip read back against its CSV row: the same file and in point; a
  // length within a frame where the format counts it on another clock.
  auto check = [&](const std::vector<std::string>& item, const kept_row& row,
                   bool exact_length) {
    const std::string name = base(row.path);
    SCOPED_TRACE(name);
    const card_clip* c = card_clip_named(name);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(item[3], name);
    EXPECT_NE(item[4].find(row.path), std::string::npos) << item[4];
    const double rate = std::stod(item[7]);
    if (c->vfr) {
      // Its rate is the stream clock's, whole where the format needs one.
      EXPECT_NEAR(rate, 29.85, 0.16);
      return;
    }
    EXPECT_NEAR(rate, rate_of[name], 1e-3);
    const double fps = rate_of[name];
    EXPECT_NEAR(std::stod(item[5]),
                c->start_tc + std::llround(row.start_sec * fps), 1e-6);
    EXPECT_NEAR(
        std::stod(item[6]),
        std::llround(row.end_sec * fps) - std::llround(row.start_sec * fps),
        exact_length ? 1e-6 : 1.0);
  };
  auto clips_of = [](const std::vector<std::vector<std::string>>& items,
                     const char* kind, const char* index = nullptr) {
    std::vector<std::vector<std::string>> out;
    for (const auto& i : items)
      if (i[0] == "clip" && i[1] == kind && (!index || i[2] == index))
        out.push_back(i);
    return out;
  };
  std::size_t ntsc = 0;
  while (ntsc < r.kept.size() && base(r.kept[ntsc].path) != "ntsc.mov") ++ntsc;
  ASSERT_LT(ntsc, r.kept.size());

  {
    SCOPED_TRACE("otio");
    const auto items = otio_items(tools, "otio", r.out + "/card.otio");
    const auto video = clips_of(items, "Video");
    ASSERT_EQ(video.size(), r.kept.size());
    for (std::size_t i = 0; i < video.size(); ++i)
      check(video[i], r.kept[i], true);
    const auto audio = clips_of(items, "Audio");
    ASSERT_EQ(audio.size(), 1u);
    check(audio[0], r.kept[ntsc], true);
    EXPECT_EQ(audio[0][8], "2");
  }
  {
    SCOPED_TRACE("xmeml");
    const auto items = otio_items(tools, "xmeml", r.out + "/card.xml");
    const auto video = clips_of(items, "Video");
    ASSERT_EQ(video.size(), r.kept.size());
    for (std::size_t i = 0; i < video.size(); ++i)
      // Lengths come back on the sequence's clock, 25 here.
      check(video[i], r.kept[i],
            card_clip_named(base(r.kept[i].path))->rate.num == 25);
    const auto audio = clips_of(items, "Audio");
    ASSERT_EQ(audio.size(), 1u);
    check(audio[0], r.kept[ntsc], false);
  }
  for (const std::string& path : r.announced) {
    if (path.compare(path.size() - 4, 4, ".edl") != 0) continue;
    if (is_review(path)) continue;
    SCOPED_TRACE(path);
    const std::string text = read_bytes(path);
    std::smatch m;
    static const std::regex file(R"(\* FROM FILE: (\S+))");
    ASSERT_TRUE(std::regex_search(text, m, file));
    const card_clip* first = card_clip_named(base(m[1]));
    ASSERT_NE(first, nullptr);
    if (first->vfr) continue;
    const auto items = otio_items(tools, "edl", path, rate_of[first->name]);
    const auto video = clips_of(items, "Video");
    ASSERT_FALSE(video.empty());
    for (const auto& v : video) {
      const kept_row* row = nullptr;
      for (const kept_row& k : r.kept)
        if (v[4] == k.path || base(k.path) == v[3]) row = &k;
      ASSERT_NE(row, nullptr) << v[3];
      check(v, *row, true);
    }
    // Sound on A1 and A2 for ntsc.mov, nothing for the others.
    const auto sound = clips_of(items, "Audio");
    EXPECT_EQ(sound.size(), first->sound ? 2u : 0u);
    for (const auto& a : sound) check(a, r.kept[ntsc], true);
  }
}

}  // namespace

namespace {

// A card of mixed rates as a phone, an action camera and a camcorder leave
// it: most of its footage at 29.97, though a 50 fps clip sorts first, the
// 29.97 footage mostly 1080p, a phone's 26.777 clip, a 120 fps one and a
// 29.97 clip that dropped frames 10 and 11.
struct mixed_clip {
  const char* name;
  std::vector<std::string> args;
  frame_rate rate;  // its nominal rate
};

const std::vector<mixed_clip>& mixed_card() {
  static const std::vector<mixed_clip> clips = [] {
    auto video = [](const std::string& size, const std::string& rate,
                    const std::string& sec) {
      return std::vector<std::string>{
          "-f",       "lavfi",
          "-i",       "testsrc2=size=" + size + ":rate=" + rate + ":d=" + sec,
          "-c:v",     "libx264",
          "-pix_fmt", "yuv420p"};
    };
    std::vector<std::string> drops = video("320x180", "30000/1001", "2.5");
    drops.insert(drops.end(), {"-vf", "select='not(between(n,10,11))'",
                               "-fps_mode", "passthrough"});
    return std::vector<mixed_clip>{
        {"mixed-a50.mp4", video("320x180", "50", "3"), {50, 1}},
        {"mixed-b1080.mp4",
         video("1920x1080", "30000/1001", "3"),
         {30000, 1001}},
        {"mixed-c-drops.mp4", drops, {30000, 1001}},
        {"mixed-d-phone.mp4", video("320x180", "26.777", "3"), {26777, 1000}},
        {"mixed-e120.mp4", video("320x180", "120", "2.5"), {120, 1}},
    };
  }();
  return clips;
}

// A kept segment as the run's JSON says it: its clip, its slots on the
// clip's nominal grid and its decoded frames.
struct mixed_kept {
  std::string name;
  frame_rate rate;
  long long start_slot, end_slot;
  long long start_frame, end_frame;
  double start_sec;
};

struct mixed_run {
  std::string dir;    // the card
  std::string out;    // the exports of the run that voted
  std::string asked;  // the exports of a run given --timeline
  std::string json;   // what the voting run printed
  std::string asked_json;
  std::vector<mixed_kept> kept;  // in the card's order
};

const mixed_run& run_mixed_card() {
  static const mixed_run r = [] {
    const std::string shared =
        shared_folder("export-mixed-card", [](const std::string& dir) {
          const std::string clips = dir + "/card";
          std::filesystem::create_directories(clips);
          for (const mixed_clip& c : mixed_card())
            copy_into(run_ffmpeg(c.args, c.name), clips);
          for (const auto& [out, more] :
               {std::pair<std::string, std::string>{"voted", ""},
                {"asked", " --timeline 1280x720@25"}}) {
            const std::string command =
                std::string("'") + CLIPCULL_SELECT_BINARY +
                "' --no-store --json -q --window-sec 0.5 -o '" + dir + "/" +
                out + "' --name mixed" + more + " '" + clips + "' >'" + dir +
                "/" + out + ".json' 2>'" + dir + "/errors'";
            if (std::system(command.c_str()) != 0)
              return "clipcull-select failed: " + read_bytes(dir + "/errors");
          }
          return std::string();
        });
    mixed_run r;
    r.dir = shared + "/card";
    r.out = shared + "/voted";
    r.asked = shared + "/asked";
    r.json = read_bytes(shared + "/voted.json");
    r.asked_json = read_bytes(shared + "/asked.json");
    static const std::regex clip_line(
        R"re(\{"type": "clip", "path": "[^"]*/([^"/]+)", [^\n]*"rate": "(\d+)/(\d+)"[^\n]*"segments": \[([^\]]*)\])re");
    static const std::regex segment(
        R"re("start_frame": (\d+), "end_frame": (\d+), [^}]*"start_sec": ([0-9.e-]+), [^}]*"start_slot": (\d+), "end_slot": (\d+))re");
    for (std::sregex_iterator it(r.json.begin(), r.json.end(), clip_line), end;
         it != end; ++it) {
      const std::string segments = (*it)[4];
      for (std::sregex_iterator s(segments.begin(), segments.end(), segment);
           s != end; ++s)
        r.kept.push_back({(*it)[1],
                          {std::stoll((*it)[2]), std::stoll((*it)[3])},
                          std::stoll((*s)[4]),
                          std::stoll((*s)[5]),
                          std::stoll((*s)[1]),
                          std::stoll((*s)[2]),
                          std::stod((*s)[3])});
    }
    return r;
  }();
  return r;
}

bool same_rate(frame_rate a, frame_rate b) {
  return a.num == b.num && a.den == b.den;
}

// A kept segment on a grid of rate `to`, as an editor conforms it: its
// start and its length each to the nearest frame of `to`.
std::pair<long long, long long> conformed(const mixed_kept& k, frame_rate to) {
  const long long in = convert_frames(k.start_slot, k.rate, to);
  return {in,
          std::max(1LL, convert_frames(k.end_slot - k.start_slot, k.rate, to))};
}

// The grid a clip's frames are counted on in a timeline of rate `t`: its
// own where editors hold it, else the timeline's.
frame_rate grid_of(const mixed_kept& k, frame_rate t) {
  return k.rate.den == 1000 || same_rate(k.rate, {120, 1}) ? t : k.rate;
}

TEST(MixedCardExports, TheTimelineIsTheMostFootagesAndSaysWhatItConformed) {
  const mixed_run& r = run_mixed_card();
  ASSERT_EQ(r.kept.size(), mixed_card().size()) << r.json;
  // 5.5 s at 29.97 against 3 s at 50 and at 26.777 and 2.5 s at 120; of
  // the 29.97 footage, 3 s at 1080p against 2.5 s at 320x180.
  static const std::regex timeline(
      R"re(\{"type": "timeline", "rate": "30000/1001", "width": 1920, "height": 1080, "drop_frame": true, "rate_from": "footage", "size_from": "footage", [^\n]*"conformed": \[\{"path": "[^"]*/mixed-d-phone.mp4", "rate": "26777/1000"\}, \{"path": "[^"]*/mixed-e120.mp4", "rate": "120/1"\}\]\})re");
  EXPECT_TRUE(std::regex_search(r.json, timeline)) << r.json;
  // The dropped frames: the slots every editor shows, two past the frames
  // decoded, on the clip's 29.97 grid at its times.
  for (const mixed_kept& k : r.kept) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(k.start_slot, std::llround(k.start_sec * value_of(k.rate)));
    EXPECT_EQ(k.start_slot - k.start_frame,
              k.name == "mixed-c-drops.mp4" ? 2 : 0);
  }
  // The profile, the sequences and the FCPXML's own format are the
  // timeline's, whatever the first clip's.
  for (const char* name : {"mixed.mlt", "mixed.kdenlive"}) {
    SCOPED_TRACE(name);
    const std::string text = read_bytes(r.out + "/" + name);
    EXPECT_NE(text.find(" width=\"1920\" height=\"1080\""), std::string::npos);
    EXPECT_NE(text.find("frame_rate_num=\"30000\" frame_rate_den=\"1001\""),
              std::string::npos);
  }
  const std::string xml = read_bytes(r.out + "/mixed.xml");
  EXPECT_NE(xml.find("<sequence id=\"sequence-1\">\n    <name>mixed</name>"),
            std::string::npos);
  EXPECT_NE(xml.find("<format><samplecharacteristics><rate><timebase>30"
                     "</timebase><ntsc>TRUE</ntsc></rate><width>1920</width>"
                     "<height>1080</height>"),
            std::string::npos);
  // No rate no editor holds is written anywhere: no timebase 27 or 120.
  EXPECT_EQ(xml.find("<timebase>27<"), std::string::npos);
  EXPECT_EQ(xml.find("<timebase>120<"), std::string::npos);
  const std::string fcpxml = read_bytes(r.out + "/mixed.fcpxml");
  EXPECT_NE(fcpxml.find("<format id=\"r1\" frameDuration=\"1001/30000s\" "
                        "width=\"1920\" height=\"1080\"/>"),
            std::string::npos);
  EXPECT_EQ(fcpxml.find("26777"), std::string::npos);
  EXPECT_EQ(fcpxml.find("frameDuration=\"1/120s\""), std::string::npos);
  const std::string tools = shared_tools("fcpxml/FCPXMLv1_9.dtd");
  if (!tools.empty())
    output_of("xmllint --noout --dtdvalid '" + tools +
              "/fcpxml/FCPXMLv1_9.dtd' '" + r.out + "/mixed.fcpxml'");
  for (const char* name : {"mixed.mlt", "mixed.kdenlive", "mixed.xml"})
    output_of("xmllint --noout '" + r.out + "/" + name + "'");
  // The EDLs: a list per rate CMX 3600 carries, the timeline's first;
  // 26.777 and 120 conformed to 25 and 60, and each said.
  std::vector<std::string> edls;
  static const std::regex edl(
      R"re("type": "export", "format": "edl", "path": "[^"]*/([^"/]+)")re");
  for (std::sregex_iterator it(r.json.begin(), r.json.end(), edl), end;
       it != end; ++it)
    edls.push_back((*it)[1]);
  EXPECT_EQ(edls, (std::vector<std::string>{
                      "mixed-29.97fps-df.edl", "mixed-50fps.edl",
                      "mixed-25fps.edl", "mixed-60fps.edl",
                      "mixed-review-29.97fps-df.edl", "mixed-review-50fps.edl",
                      "mixed-review-25fps.edl", "mixed-review-60fps.edl"}));
  EXPECT_NE(
      r.json.find("\"format\": \"edl\", \"path\": \"" + r.out +
                  "/mixed-25fps.edl\", \"note\": \"" + r.dir +
                  "/mixed-d-phone.mp4: conformed from 26.777 fps to 25 fps"),
      std::string::npos);
}

// Every reader finds each clip's kept frames where the run says: on the
// clip's own grid where editors hold its rate, else on the timeline's, and
// melt renders them all.
TEST(MixedCardExports, EveryReaderFindsTheKeptFramesOnTheTimeline) {
  const mixed_run& r = run_mixed_card();
  ASSERT_EQ(r.kept.size(), mixed_card().size()) << r.json;
  const frame_rate ntsc = {30000, 1001};

  // MLT and Kdenlive: every entry conformed to the 29.97 profile.
  for (const auto& [name, playlist] :
       {std::pair<const char*, const char*>{"mixed.mlt", "playlist0"},
        {"mixed.kdenlive", "playlist2"}}) {
    SCOPED_TRACE(name);
    std::vector<std::vector<std::string>> entries;
    for (const auto& f : mlt_facts(r.out + "/" + name))
      if (f[0] == "entry" && f[1] == playlist) entries.push_back(f);
    ASSERT_EQ(entries.size(), r.kept.size());
    long long listed = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      SCOPED_TRACE(r.kept[i].name);
      const auto [in, length] = conformed(r.kept[i], ntsc);
      EXPECT_EQ(std::stoll(entries[i][3]), in);
      EXPECT_EQ(std::stoll(entries[i][4]), in + length - 1);
      listed += length;
    }
    const std::string rendered = scratch_path(std::string(name) + ".mkv");
    melt_render(r.out + "/" + name, rendered);
    EXPECT_EQ(frames_of(rendered), listed);
  }

  const std::string tools = shared_tools();
  if (tools.empty()) GTEST_SKIP() << shared_tools_missing();
  // OpenTimelineIO's readers of the OTIO and the FCP 7 XML: each clip's in
  // point and rate on its grid; its length on it too, or on the sequence's
  // clock in FCP 7 XML.
  for (const char* kind : {"otio", "xmeml"}) {
    SCOPED_TRACE(kind);
    const std::string file =
        r.out + (std::string(kind) == "otio" ? "/mixed.otio" : "/mixed.xml");
    std::vector<std::vector<std::string>> video;
    for (const auto& i : otio_items(tools, kind, file))
      if (i[0] == "clip" && i[1] == "Video") video.push_back(i);
    ASSERT_EQ(video.size(), r.kept.size());
    for (std::size_t i = 0; i < video.size(); ++i) {
      const mixed_kept& k = r.kept[i];
      SCOPED_TRACE(k.name);
      EXPECT_EQ(video[i][3], k.name);
      const frame_rate grid = grid_of(k, ntsc);
      const auto [in, length] = conformed(k, grid);
      EXPECT_NEAR(std::stod(video[i][7]), value_of(grid), 1e-2);
      EXPECT_DOUBLE_EQ(std::stod(video[i][5]), static_cast<double>(in));
      EXPECT_NEAR(std::stod(video[i][6]), static_cast<double>(length),
                  std::string(kind) == "otio" ? 1e-9 : 1.0);
    }
  }
  // Each EDL at its own rate: source ins on its grid.
  for (const auto& [list, rate] :
       {std::pair<const char*, frame_rate>{"mixed-29.97fps-df.edl", ntsc},
        {"mixed-50fps.edl", {50, 1}},
        {"mixed-25fps.edl", {25, 1}},
        {"mixed-60fps.edl", {60, 1}}}) {
    SCOPED_TRACE(list);
    const auto items =
        otio_items(tools, "edl", r.out + "/" + list, value_of(rate));
    std::size_t found = 0;
    for (const auto& i : items) {
      if (i[0] != "clip" || i[1] != "Video") continue;
      for (const mixed_kept& k : r.kept)
        if (k.name == i[3]) {
          ++found;
          EXPECT_DOUBLE_EQ(std::stod(i[5]), static_cast<double>(convert_frames(
                                                k.start_slot, k.rate, rate)))
              << k.name;
        }
    }
    EXPECT_EQ(found, same_rate(rate, ntsc) ? 2u : 1u);
  }
}

// --timeline over the vote: the profile and the sequences at what it asks,
// the 29.97 clips in their own rate inside it and the phone's on its grid;
// a rate no timeline runs at is refused before anything is read.
TEST(MixedCardExports, TimelineAskedOverridesTheVoteAndABadOneIsRefused) {
  const mixed_run& r = run_mixed_card();
  EXPECT_NE(r.asked_json.find(
                "{\"type\": \"timeline\", \"rate\": \"25/1\", \"width\": 1280, "
                "\"height\": 720, \"drop_frame\": false, \"rate_from\": "
                "\"asked\", \"size_from\": \"asked\""),
            std::string::npos)
      << r.asked_json;
  const std::string mlt = read_bytes(r.asked + "/mixed.mlt");
  EXPECT_NE(mlt.find(" width=\"1280\" height=\"720\""), std::string::npos);
  EXPECT_NE(mlt.find("frame_rate_num=\"25\" frame_rate_den=\"1\""),
            std::string::npos);
  const std::string xml = read_bytes(r.asked + "/mixed.xml");
  EXPECT_NE(xml.find("<format><samplecharacteristics><rate><timebase>25"
                     "</timebase><ntsc>FALSE</ntsc></rate><width>1280</width>"
                     "<height>720</height>"),
            std::string::npos);
  // No clipitem at 27: the phone's kept in point on the 25 grid.
  EXPECT_EQ(xml.find("<timebase>27<"), std::string::npos);
  for (const mixed_kept& k : r.kept) {
    if (k.name != "mixed-d-phone.mp4") continue;
    EXPECT_NE(xml.find("<in>" + std::to_string(conformed(k, {25, 1}).first) +
                       "</in>"),
              std::string::npos);
  }

  const std::string out = scratch_path("refused-timeline");
  const std::string err = scratch_path("refused-timeline.err");
  const int status =
      std::system((std::string("'") + CLIPCULL_SELECT_BINARY +
                   "' --no-store -q --timeline 26.777 -o '" + out + "' '" +
                   r.dir + "' >/dev/null 2>'" + err + "'")
                      .c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_NE(read_bytes(err).find("--timeline: 26.777 fps is a rate no "
                                 "editor's timeline runs at"),
            std::string::npos)
      << read_bytes(err);
  EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
