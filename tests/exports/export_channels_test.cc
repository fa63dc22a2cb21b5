// Every channel of a clip's sound in every export: a card of a stereo clip,
// a silent one and a 4-channel 24-bit PCM one run through the built
// clipcull-select, and each file read back as an editor reads it: a strict
// reader and OpenTimelineIO's take the EDL, OpenTimelineIO the OTIO and the
// FCP 7 XML, xmllint the FCPXML against Apple's DTD, melt the Kdenlive
// project, rendered with four channels. OpenTimelineIO's readers and the
// DTD come from ../shared/tools beside the clone (shared_tools.h).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "edl_reader.h"
#include "fixtures.h"
#include "model/timecode.h"
#include "shared_tools.h"

namespace {

// The card's clips, in the order the run takes them (by name); all at
// 29.97, four seconds.
struct channels_clip {
  const char* name;
  int channels;  // 0: no sound
};
constexpr channels_clip channel_card[] = {
    {"a-stereo.mov", 2}, {"b-mute.mp4", 0}, {"c-quad.mov", 4}};

std::vector<std::string> clip_args(const channels_clip& c) {
  std::vector<std::string> a = {"-f", "lavfi", "-i",
                                "testsrc2=size=320x180:rate=30000/1001:d=4"};
  if (c.channels == 2)
    a.insert(a.end(),
             {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:d=4",
              "-c:a", "aac", "-ac", "2"});
  if (c.channels == 4)
    // Channels 1-2 at 440 Hz, 3-4 at 880 Hz, stored as 24-bit PCM.
    a.insert(a.end(),
             {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:d=4",
              "-f", "lavfi", "-i", "sine=frequency=880:sample_rate=48000:d=4",
              "-filter_complex",
              "[1:a]asplit[a][b];[2:a]asplit[c][d];[a][b][c][d]amerge=4[s]",
              "-map", "0:v", "-map", "[s]", "-c:a", "pcm_s24le", "-ac", "4"});
  a.insert(a.end(), {"-c:v", "libx264", "-pix_fmt", "yuv420p"});
  return a;
}

// The card's folder of exports, made once for every test process.
const std::string& channels_run() {
  static const std::string out =
      shared_folder("export-channels",
                    [](const std::string& dir) {
                      const std::string clips = dir + "/card";
                      std::filesystem::create_directories(clips);
                      for (const channels_clip& c : channel_card)
                        copy_into(run_ffmpeg(clip_args(c), c.name), clips);
                      // The spans below are clipcull's judge's.
                      const int status = std::system(
                          (std::string("'") + CLIPCULL_SELECT_BINARY +
                           "' --judge clipcull --no-store -q -o '" + dir +
                           "/out' --name ch '" +
                           clips + "' 2>'" + dir + "/errors'")
                              .c_str());
                      return status == 0 ? std::string()
                                         : "clipcull-select failed: " +
                                               read_bytes(dir + "/errors");
                    }) +
      "/out";
  return out;
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }

// Lines of `text`.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// What OpenTimelineIO's reader of `kind` (otio, edl, xmeml) reads of
// `file`, one line an item: "TRACK_INDEX KIND NAME START DURATION
// CHANNELS", CHANNELS the clip's "source_channels" where it has them.
std::vector<std::string> otio_read(const std::string& tools,
                                   const std::string& kind,
                                   const std::string& file) {
  const std::string script = write_scratch_file("read_channels.py", R"py(
import sys
import opentimelineio as otio
from otio_cmx3600_adapter import cmx_3600
from otio_fcp_adapter import fcp_xml
kind, path = sys.argv[1], sys.argv[2]
text = open(path, encoding='utf-8').read()
if kind == 'otio':
    t = otio.adapters.read_from_string(text, 'otio_json')
    s = t.global_start_time
    print('start', otio.opentime.to_timecode(s, s.rate, True))
elif kind == 'edl':
    t = cmx_3600.read_from_string(text, rate=30000 / 1001)
else:
    t = fcp_xml.read_from_string(text)
for i, track in enumerate(t.tracks):
    for item in track:
        r = item.range_in_parent()
        md = item.metadata.get('clipcull', {})
        name = 'gap' if isinstance(item, otio.schema.Gap) else item.name
        extra = md.get('source_channels', '')
        if kind == 'edl' and name != 'gap':
            extra = ' '.join(item.metadata['cmx_3600'].get('comments', []))
        print(i, track.kind, name, round(r.start_time.value),
              round(r.duration.value), extra)
)py");
  return lines(output_of(otio_python(tools) + " " + quoted(script) + " " +
                         kind + " " + quoted(file)));
}

TEST(ChannelsExport, EveryFormatCarriesEveryChannel) {
  const std::string& out = channels_run();
  const std::string tools = shared_tools();

  // The EDL: channels 3 and 4 on an AUD line after the quad's event, which
  // both readers take.
  const std::string edl = read_bytes(out + "/ch.edl");
  const std::vector<edl_event> events = parse_edl(edl, {30000, 1001});
  ASSERT_EQ(events.size(), 3u) << edl;
  const std::pair<const char*, int> tracks[] = {
      {"AA/V", 2}, {"V", 2}, {"AA/V", 4}};
  for (std::size_t i = 0; i < events.size(); ++i) {
    SCOPED_TRACE(events[i].name);
    EXPECT_EQ(events[i].name, channel_card[i].name);
    EXPECT_EQ(events[i].track, tracks[i].first);
    EXPECT_EQ(events[i].channels, tracks[i].second);
  }

  // FCP 7 XML: the file's bit depth, and a track per channel that
  // OpenTimelineIO keeps each of.
  const std::string xml = read_bytes(out + "/ch.xml");
  const std::regex sound(
      R"re(<file id="[^"]*">\s*<name>([^<]*)</name>(?:(?!</file>)[^])*<audio><samplecharacteristics><depth>(\d+)</depth><samplerate>48000</samplerate></samplecharacteristics><channelcount>(\d)</channelcount>)re");
  std::vector<std::string> depths;
  for (std::sregex_iterator it(xml.begin(), xml.end(), sound), end; it != end;
       ++it)
    depths.push_back((*it)[1].str() + " " + (*it)[2].str() + " " +
                     (*it)[3].str());
  EXPECT_EQ(depths,
            (std::vector<std::string>{"a-stereo.mov 16 2", "c-quad.mov 24 4"}));

  // The FCPXML: each asset's channels, valid by Apple's DTD.
  const std::string fcpxml = read_bytes(out + "/ch.fcpxml");
  for (const char* a :
       {"name=\"a-stereo.mov\"[^>]*audioChannels=\"2\" audioRate=\"48000\"",
        "name=\"c-quad.mov\"[^>]*audioChannels=\"4\" audioRate=\"48000\""}) {
    SCOPED_TRACE(a);
    EXPECT_TRUE(std::regex_search(fcpxml, std::regex(a)));
  }

  // MLT and Kdenlive mix four channels, and melt renders the quad's
  // channels 3 and 4 from the Kdenlive project: it follows the stereo
  // clip's and the silent one's 46 frames each, 3.07 s.
  EXPECT_NE(read_bytes(out + "/ch.mlt")
                .find("<property name=\"shotcut:projectAudioChannels\">4<"),
            std::string::npos);
  EXPECT_NE(
      read_bytes(out + "/ch.kdenlive")
          .find("<property name=\"kdenlive:docproperties.audioChannels\">4<"),
      std::string::npos);
  const std::string wav = scratch_path("ch-kdenlive.wav");
  melt_render(out + "/ch.kdenlive", wav, "channels=4 vn=1");
  for (int c = 0; c < 4; ++c) {
    SCOPED_TRACE(c);
    const std::string level = output_of(
        "ffmpeg -v info -ss 3.2 -i " + quoted(wav) + " -af 'pan=mono|c0=c" +
        std::to_string(c) + ",volumedetect' -f null - 2>&1 | sed -n " +
        "'s/.*max_volume: \\(-*[0-9.]*\\) dB/\\1/p'");
    ASSERT_FALSE(level.empty());
    EXPECT_GT(std::stod(level), -30) << "channel " << c + 1 << " is silent";
  }

  if (tools.empty()) GTEST_SKIP() << shared_tools_missing();
  output_of("xmllint --noout --dtdvalid " +
            quoted(tools + "/fcpxml/FCPXMLv1_9.dtd") + " " +
            quoted(out + "/ch.fcpxml"));
  // Each clip keeps 46 frames: an audio track per pair of channels, each sound
  // under its picture, gaps where a clip has none of the pair.
  EXPECT_EQ(otio_read(tools, "otio", out + "/ch.otio"),
            (std::vector<std::string>{
                "start 01:00:00;00",
                "0 Video a-stereo.mov 0 46 ",
                "0 Video b-mute.mp4 46 46 ",
                "0 Video c-quad.mov 92 46 ",
                "1 Audio a-stereo.mov 0 46 ",
                "1 Audio gap 46 46 ",
                "1 Audio c-quad.mov 92 46 [1, 2]",
                "2 Audio gap 0 46 ",
                "2 Audio gap 46 46 ",
                "2 Audio c-quad.mov 92 46 [3, 4]",
            }));
  // OpenTimelineIO keeps A1 to A4 of the FCP 7 XML: the quad on each, the
  // stereo clip on A1 and A2.
  std::vector<std::string> audio;
  for (const std::string& line : otio_read(tools, "xmeml", out + "/ch.xml"))
    if (line.find(" Audio ") != std::string::npos &&
        line.find(" gap ") == std::string::npos)
      audio.push_back(line);
  EXPECT_EQ(audio, (std::vector<std::string>{
                       "1 Audio a-stereo.mov 0 46 ",
                       "1 Audio c-quad.mov 92 46 ",
                       "2 Audio a-stereo.mov 0 46 ",
                       "2 Audio c-quad.mov 92 46 ",
                       "3 Audio c-quad.mov 92 46 ",
                       "4 Audio c-quad.mov 92 46 ",
                   }));
  // OpenTimelineIO's CMX 3600 reader takes the AUD line as the event's own
  // comment and reads every event.
  const std::vector<std::string> read =
      otio_read(tools, "edl", out + "/ch.edl");
  EXPECT_NE(std::find(read.begin(), read.end(),
                      "0 Video c-quad.mov 92 46 AUD  3    4"),
            read.end())
      << ::testing::PrintToString(read);
}

}  // namespace
