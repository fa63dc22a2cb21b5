/*
 * Splits an edit list into events, then checks their timecodes in a second pass, once the lines
 * read have settled the drop mode. Failures go to the running test through EXPECT, as ASSERT
 * cannot be used in a function that returns a value, so the events come back even when a check
 * fails.
 */
#include "edl_reader.h"

#include <gtest/gtest.h>

#include <optional>
#include <regex>

std::vector<edl_event> parse_edl(const std::string& text, frame_rate rate,
                                 std::string* fcm) {
  static const std::regex event(
      R"((\d{3})  (\S{1,8}) +(V|B|AA/V) +(C) +(\S+) (\S+) (\S+) (\S+))");
  std::vector<edl_event> out;
  std::size_t at = 0;
  int line_no = 0;
  bool drop = false;
  while (at < text.size()) {
    const std::size_t nl = text.find('\n', at);
    EXPECT_NE(nl, std::string::npos);
    const std::string line = text.substr(at, nl - at);
    at = nl + 1;
    std::smatch m;
    if (line_no++ == 0) {
      EXPECT_EQ(line.rfind("TITLE: ", 0), 0u) << line;
    } else if (line.rfind("FCM: ", 0) == 0) {
      if (fcm) *fcm = line.substr(5);
      drop = line == "FCM: DROP FRAME";
      EXPECT_TRUE(drop || line == "FCM: NON-DROP FRAME") << line;
      EXPECT_TRUE(!drop || drop_frame(rate)) << line;
    } else if (std::regex_match(line, m, event)) {
      // Name and file start empty; the comment lines after the event fill them in.
      out.push_back(
          {std::stoi(m[1]), m[2], m[3], m[4], m[5], m[6], m[7], m[8], "", ""});
    } else if (line.rfind("* FROM CLIP NAME: ", 0) == 0) {
      EXPECT_FALSE(out.empty());
      if (!out.empty()) out.back().name = line.substr(18);
    } else if (line.rfind("* FROM FILE: ", 0) == 0) {
      EXPECT_FALSE(out.empty());
      if (!out.empty()) out.back().file = line.substr(13);
    } else {
      EXPECT_EQ(line, "") << "stray line";
    }
  }
  // The hour is 107892 frames at 30000/1001 drop frame, 90000 at 25.
  long long record =
      timecode_frames(drop ? "01:00:00;00" : "01:00:00:00", rate).value_or(-1);
  for (const edl_event& e : out) {
    SCOPED_TRACE(e.number);
    long long tc[4];
    const std::string* texts[] = {&e.src_in, &e.src_out, &e.rec_in, &e.rec_out};
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(drop_frame_text(*texts[k]), drop) << *texts[k];
      const std::optional<long long> f = timecode_frames(*texts[k], rate);
      EXPECT_TRUE(f) << *texts[k] << " at " << rate.num << "/" << rate.den;
      // An unreadable timecode counts as -1, so the remaining checks still run.
      tc[k] = f.value_or(-1);
    }
    EXPECT_EQ(tc[2], record) << "the record side has a gap or an overlap";
    EXPECT_EQ(tc[1] - tc[0], tc[3] - tc[2]) << "source and record differ";
    EXPECT_GT(tc[1], tc[0]);
    // Continues from this event's own end, so one gap is not reported again for later events.
    record = tc[3];
    EXPECT_NE(e.name, "") << "no clip name";
    EXPECT_NE(e.file, "") << "no file";
  }
  return out;
}
