// The MLT export rendered by melt, the engine of the editors that open it:
// the rendered frames must be the source's frames of the kept segments, in
// order, on a constant-rate clip and on one whose frames are not evenly
// spaced.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <opencv2/videoio.hpp>
#include <string>
#include <vector>

#include "exports/mlt.h"
#include "exports/source_grid.h"
#include "fixtures.h"

namespace {

constexpr int width = 320, height = 180;

// 25 frames a second that each show their slot on the 25 fps grid as eight
// bands, one bit each; `keep` selects frames by that number, and the rest
// are dropped from the stream with their time left empty.
std::string numbered_clip(const std::string& name, const std::string& keep) {
  return run_ffmpeg(
      {"-f", "lavfi", "-i", "color=c=black:size=320x180:rate=25", "-frames:v",
       "57", "-vf",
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

// The clip as the engine sees it: OpenCV's rate, the container's times.
clip_outcome measured(const std::string& path, std::vector<frame_span> kept) {
  clip_outcome c;
  c.path = path;
  cv::VideoCapture cap(path);
  c.measures.fps = cap.get(cv::CAP_PROP_FPS);
  c.measures.width = width;
  c.measures.height = height;
  const std::string times = output_of(
      "ffprobe -v error -select_streams v -show_entries "
      "frame=pts_time -of csv=p=0 '" +
      path + "'");
  // One time a line; side data of a frame may add an empty line.
  for (std::size_t at = 0; at < times.size();) {
    const std::size_t nl = times.find('\n', at);
    const std::string line = times.substr(at, nl - at);
    if (line.find_first_of("0123456789") != std::string::npos)
      c.measures.pts_sec.push_back(std::stod(line));
    at = nl + 1;
  }
  c.measures.decoded_frames = c.measures.total_frames =
      static_cast<long long>(c.measures.pts_sec.size());
  c.verdict.kept = std::move(kept);
  return c;
}

TEST(MeltRender, ShowsExactlyTheKeptFramesInOrder) {
  const struct {
    const char* name;
    const char* keep;  // frames of the 25 fps grid the stream holds
    std::vector<frame_span> kept;
  } cases[] = {
      {"steady.mp4", "1", {{3, 9}, {40, 52}, {20, 21}, {0, 2}}},
      // Frames 10-14 and 30-31 missing: decoded frame 10 shows slot 15, so a
      // cut placed by frame count would land five frames early.
      {"gaps.mkv",
       "not(between(n\\,10\\,14))*not(between(n\\,30\\,31))",
       {{8, 12}, {23, 27}, {2, 5}, {40, 50}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string src = numbered_clip(c.name, c.keep);
    const clip_outcome clip = measured(src, c.kept);
    const std::vector<long long> source = shown_numbers(src);
    ASSERT_EQ(source.size(), clip.measures.pts_sec.size());

    run_info run;
    run.name = c.name;
    const std::string mlt =
        write_scratch_file(std::string(c.name) + ".mlt", mlt_text({clip}, run));
    const std::string out = scratch_path(std::string(c.name) + "-render.mkv");
    melt_render(mlt, out);
    const std::vector<long long> rendered = shown_numbers(out);

    // Each grid slot of a segment shows the first of its frames at or
    // after that slot: a gap in the source holds no frame of its own.
    std::vector<long long> want;
    for (const frame_span& s : c.kept)
      for (long long f = s.begin; f < s.end; ++f) {
        if (f > s.begin && source[f] == source[f - 1]) continue;
        const long long from = f == s.begin ? source[f] : source[f - 1] + 1;
        for (long long slot = from; slot <= source[f]; ++slot)
          want.push_back(source[f]);
      }
    EXPECT_EQ(rendered, want);

    // Without the repeats: the kept frames, each once, in order.
    std::vector<long long> distinct, kept_frames;
    for (long long n : rendered)
      if (distinct.empty() || distinct.back() != n) distinct.push_back(n);
    for (const frame_span& s : c.kept)
      for (long long f = s.begin; f < s.end; ++f)
        kept_frames.push_back(source[f]);
    EXPECT_EQ(distinct, kept_frames);
  }
}

}  // namespace
