// The built binary run as the front-end runs it, on clips whose verdicts
// follow from how they were made: paths in, records out.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "fixtures.h"
#include "process.h"

namespace {

const std::string& still_clip() {
  static const std::string path = texture_clip("still.mp4", "scale=320:180");
  return path;
}

std::string progress(int idx, int total, const char* pct, const char* file,
                     const char* eta) {
  return "PROGRESS:{\"idx\": " + std::to_string(idx) +
         ", \"total\": " + std::to_string(total) + ", \"pct\": " + pct +
         ", \"file\": \"" + file + "\", \"eta_sec\": " + eta + "}";
}

std::string segment_line(const std::string& path, const char* start,
                         const char* end) {
  return "SEGMENT:{\"file_path\": \"" + path + "\", \"start_sec\": " + start +
         ", \"end_sec\": " + end + ", \"score\": 1.0}";
}

std::string file_done(const std::string& path, int approved,
                      const char* rejected, const char* total) {
  return "FILE_DONE:{\"file_path\": \"" + path +
         "\", \"approved\": " + std::to_string(approved) +
         ", \"rejected_sec\": " + rejected + ", \"duracao_total\": " + total +
         "}";
}

// The records of a one-clip batch around the clip's own lines.
std::vector<std::string> one_clip(const std::string& name,
                                  std::vector<std::string> body) {
  std::vector<std::string> lines = {
      progress(0, 1, "0.0", name.c_str(), "null")};
  lines.insert(lines.end(), body.begin(), body.end());
  lines.push_back(progress(1, 1, "100.0", name.c_str(), "0"));
  lines.push_back(progress(1, 1, "100.0", "", "0"));
  return lines;
}

TEST(EndToEnd, SteadyClipIsOneSegmentBetweenTheTrims) {
  const std::string& clip = still_clip();
  const process_result r = run_clipcull({}, clip + "\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(lines_of(r.out),
            one_clip("still.mp4", {segment_line(clip, "0.92", "8.4"),
                                   file_done(clip, 1, "2.5", "10.0")}));
}

TEST(EndToEnd, ShakeIsCutOutWithItsMargin) {
  // Frames 100 to 137 jump by tens of pixels in both directions; the
  // windows holding them (frames 75-111 and 112-148) go, and the margin
  // takes three more frames on each side.
  const std::string clip =
      texture_clip("shake.mp4",
                   "scale=400:225,crop=320:180:"
                   "'if(between(n,100,137),40+30*sin(1.6*n),40)':"
                   "'if(between(n,100,137),22+20*cos(1.5*n),22)'");
  const process_result r = run_clipcull({}, clip + "\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(lines_of(r.out),
            one_clip("shake.mp4", {segment_line(clip, "0.92", "2.88"),
                                   segment_line(clip, "6.08", "8.4"),
                                   file_done(clip, 2, "5.7", "10.0")}));
}

TEST(EndToEnd, SlowPanPassesLenientAndDriftsTooFarWhenStrict) {
  // One pixel per frame at 1280x720 is a quarter of a pixel at the working
  // size: 9.25 px over a 37-frame window, within level 1's drift limit of 22
  // and beyond level 10's 5.
  const std::string clip = texture_clip("pan.mp4", "crop=1280:720:x='n':y=0");
  struct {
    const char* level;
    std::vector<std::string> body;
  } cases[] = {
      {"1",
       {segment_line(clip, "0.68", "8.32"), file_done(clip, 1, "2.4", "10.0")}},
      {"10", {file_done(clip, 0, "10.0", "10.0")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    const process_result r =
        run_clipcull({"--agressividade", c.level}, clip + "\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(lines_of(r.out), one_clip("pan.mp4", c.body));
  }
}

TEST(EndToEnd, BadClipsDoNotStopTheBatch) {
  const std::string& good = still_clip();
  const std::string missing = scratch_path("missing.mp4");
  std::string noise;
  for (int i = 0; i < 4096; ++i) noise += static_cast<char>((i * 7919) % 251);
  const std::string corrupt = write_scratch_file("corrupt.mp4", noise);
  const process_result r = run_clipcull(
      {}, good + "\n" + missing + "\n" + corrupt + "\n" + good + "\n");
  EXPECT_EQ(r.status, 0);
  // The estimates depend on the machine's speed; everything else does not.
  std::vector<std::string> lines;
  for (const std::string& line : lines_of(r.out))
    lines.push_back(std::regex_replace(line, std::regex("\"eta_sec\": [0-9]+"),
                                       "\"eta_sec\": N"));
  const std::vector<std::string> want = {
      progress(0, 4, "0.0", "still.mp4", "null"),
      segment_line(good, "0.92", "8.4"),
      file_done(good, 1, "2.5", "10.0"),
      progress(1, 4, "25.0", "still.mp4", "N"),
      progress(1, 4, "25.0", "missing.mp4", "null"),
      "ERROR:{\"file_path\": \"" + missing +
          "\", \"msg\": \"Nao foi possivel ler " + missing +
          "\", \"path_diag\": \"" + missing + "\"}",
      file_done(missing, 0, "0.0", "0.0"),
      progress(2, 4, "50.0", "corrupt.mp4", "null"),
      "ERROR:{\"file_path\": \"" + corrupt +
          "\", \"msg\": \"Nao foi possivel ler " + corrupt +
          "\", \"path_diag\": \"" + corrupt + "\"}",
      file_done(corrupt, 0, "0.0", "0.0"),
      progress(3, 4, "75.0", "still.mp4", "null"),
      segment_line(good, "0.92", "8.4"),
      file_done(good, 1, "2.5", "10.0"),
      progress(4, 4, "100.0", "still.mp4", "N"),
      progress(4, 4, "100.0", "", "N"),
  };
  EXPECT_EQ(lines, want);
}

}  // namespace
