// The MLT export rendered by melt, the engine of the editors that open it:
// the rendered frames must be the source's frames of the kept segments, in
// order, on a constant-rate clip and on one whose frames are not evenly
// spaced.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "measure/measure.h"
#include "model/clock.h"
#include "exports/mlt.h"
#include "fixtures.h"
#include "outcomes.h"

namespace {

constexpr int width = 320, height = 180;

// Frames at `rate` that each show their slot on its grid as eight bands,
// one bit each; `keep` selects frames by that number, and the rest are
// dropped from the stream with their time left empty.
std::string numbered_clip(const std::string& name, const std::string& keep,
                          int rate = 25, int frames = 57) {
  return run_ffmpeg(
      {"-f", "lavfi", "-i",
       "color=c=black:size=320x180:rate=" + std::to_string(rate), "-frames:v",
       std::to_string(frames), "-vf",
       "format=gray,geq=lum='if(bitand(N\\,pow(2\\,floor(X/40)))\\,235\\,16)',"
       "format=yuv420p,select='" +
           keep + "'",
       "-fps_mode", "vfr", "-c:v", "libx264", "-qp", "0", "-pix_fmt",
       "yuv420p"},
      name);
}

// The number every decoded frame of a file shows.
std::vector<long long> shown_numbers(const std::string& path) {
  const std::string raw =
      output_of("ffmpeg -nostdin -v error -i '" + path +
                "' -fps_mode passthrough -f rawvideo -pix_fmt gray -");
  const std::size_t frame = width * height;
  EXPECT_EQ(raw.size() % frame, 0u);
  std::vector<long long> out;
  for (std::size_t at = 0; at + frame <= raw.size(); at += frame) {
    long long n = 0;
    for (int bit = 0; bit < 8; ++bit) {
      const auto v = static_cast<unsigned char>(
          raw[at + (height / 2) * width + bit * 40 + 20]);
      if (v > 128) n |= 1LL << bit;
    }
    out.push_back(n);
  }
  return out;
}

// The clip as the engine measures it: its rates and its frames' times.
clip_outcome measured(const std::string& path, std::vector<frame_span> kept) {
  clip_outcome c;
  c.path = path;
  c.measures = measure_clip(path);
  refresh_clock(c);
  c.verdict.kept = std::move(kept);
  return c;
}

// A numbered clip, the frames it keeps, and the kept spans to render.
struct render_case {
  const char* name;
  const char* keep;  // frames of the grid the stream holds
  std::vector<frame_span> kept;
  int rate = 25;
  int frames = 57;
};

// The rate melt counts a source's frames at, as its XML consumer reports
// it for the source alone; 0 where it reports none.
double melt_source_rate(const std::string& path) {
  const std::string xml =
      output_of("melt -quiet '" + path + "' -consumer xml 2>/dev/null");
  const std::string key = "meta.media.0.stream.frame_rate\">";
  const std::size_t at = xml.find(key);
  return at == std::string::npos ? 0 : std::atof(xml.c_str() + at + key.size());
}

// What melt renders of the clip's MLT export, and the numbers the source's
// frames show.
struct render_result {
  std::vector<long long> source, rendered;
};

render_result render_export(const render_case& c, const std::string& src) {
  const clip_outcome clip = measured(src, c.kept);
  render_result r;
  r.source = shown_numbers(src);
  EXPECT_EQ(r.source.size(), clip.measures.pts_sec.size());
  EXPECT_EQ(clip.clock.rate.num, c.rate);

  run_info run;
  run.name = c.name;
  const std::string mlt =
      write_scratch_file(std::string(c.name) + ".mlt", mlt_text({clip}, run));
  const std::string out = scratch_path(std::string(c.name) + "-render.mkv");
  melt_render(mlt, out);
  r.rendered = shown_numbers(out);
  return r;
}

// The rendered frames without their repeats.
std::vector<long long> distinct(const std::vector<long long>& frames) {
  std::vector<long long> out;
  for (long long n : frames)
    if (out.empty() || out.back() != n) out.push_back(n);
  return out;
}

// Each grid slot of the kept segments and the frame it must show: the
// first of the segment's frames at or after that slot, so that a gap in
// the source holds no frame of its own. `segment` says whose slot it is.
struct slot {
  long long frame;
  std::size_t segment;
};
std::vector<slot> grid_slots(const render_case& c,
                             const std::vector<long long>& source) {
  std::vector<slot> out;
  for (std::size_t k = 0; k < c.kept.size(); ++k) {
    const frame_span& s = c.kept[k];
    if (s.end > static_cast<long long>(source.size())) {
      ADD_FAILURE() << "the source holds " << source.size() << " frames";
      return {};
    }
    for (long long f = s.begin; f < s.end; ++f) {
      if (f > s.begin && source[f] == source[f - 1]) continue;
      const long long from = f == s.begin ? source[f] : source[f - 1] + 1;
      for (long long n = from; n <= source[f]; ++n)
        out.push_back({source[f], k});
    }
  }
  return out;
}

void expect_kept_frames_rendered(const render_case& c, const std::string& src) {
  const render_result r = render_export(c, src);
  std::vector<long long> want;
  for (const slot& s : grid_slots(c, r.source)) want.push_back(s.frame);
  EXPECT_EQ(r.rendered, want);

  // Without the repeats: the kept frames, each once, in order, and no
  // frame that was cut.
  std::vector<long long> kept_frames;
  for (const frame_span& s : c.kept)
    for (long long f = s.begin; f < s.end; ++f)
      kept_frames.push_back(r.source[f]);
  EXPECT_EQ(distinct(r.rendered), kept_frames);
}

TEST(MeltRender, ShowsExactlyTheKeptFramesInOrder) {
  const render_case cases[] = {
      {"steady.mp4", "1", {{3, 9}, {40, 52}, {20, 21}, {0, 2}}},
      // Frames 10-14 and 30-31 missing: decoded frame 10 shows slot 15, so a
      // cut placed by frame count would land five frames early.
      {"gaps.mkv",
       "not(between(n\\,10\\,14))*not(between(n\\,30\\,31))",
       {{8, 12}, {23, 27}, {2, 5}, {40, 50}}},
  };
  for (const render_case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_kept_frames_rendered(
        c, numbered_clip(c.name, c.keep, c.rate, c.frames));
  }
}

TEST(MeltRender, PlacesAPhonesVariableRateClipOnItsNominalGrid) {
  // 30 a second with a frame dropped in every seven and six in a row: on
  // average 24.1 a second, which no editor offers. On the 30 fps grid every
  // kept frame has a slot of its own.
  const render_case c = {"phone.mp4",
                         "not(eq(mod(n\\,7)\\,3))*not(between(n\\,60\\,65))",
                         {{3, 20}, {30, 50}, {52, 53}, {60, 72}},
                         30,
                         90};
  const std::string src = numbered_clip(c.name, c.keep, c.rate, c.frames);
  // MLT before 7.30 counts a source's frames at its average rate, where
  // frames 1/30 s apart share a count; from 7.30 it counts at the stream's
  // r_frame_rate, the grid the export writes.
  const double counted = melt_source_rate(src);
  if (std::fabs(counted - c.rate) > 0.001 * c.rate) {
    // Such a melt cannot tell apart two frames closer than one frame at
    // the average rate, and shows only the first. What it can show must
    // still be right: every slot filled, each segment starting on its own
    // first frame, and no slot showing a frame of another segment or one
    // that was cut.
    const render_result r = render_export(c, src);
    const std::vector<slot> want = grid_slots(c, r.source);
    ASSERT_EQ(r.rendered.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
      const frame_span& s = c.kept[want[i].segment];
      SCOPED_TRACE("slot " + std::to_string(i));
      if (i == 0 || want[i - 1].segment != want[i].segment) {
        EXPECT_EQ(r.rendered[i], r.source[s.begin]);
      }
      EXPECT_GE(r.rendered[i], r.source[s.begin]);
      EXPECT_LE(r.rendered[i], r.source[s.end - 1]);
      EXPECT_TRUE(std::find(r.source.begin() + s.begin,
                            r.source.begin() + s.end,
                            r.rendered[i]) != r.source.begin() + s.end);
    }
    GTEST_SKIP() << "this melt counts the clip's frames at " << counted
                 << " fps, its average rate, not at its own " << c.rate
                 << ": its cuts and lengths are right, but that every kept "
                    "frame shows once needs a melt that counts at "
                 << c.rate;
  }
  expect_kept_frames_rendered(c, src);
}

}  // namespace
