/*
 * Reads an edit list in two passes and collects faults instead of stopping at the first. The first
 * pass tells lines apart by their form and attaches channels, names, files and locators to the
 * latest event. The second turns timecodes into frames and follows the record side from one event
 * to the next. Timecodes wait for it because the drop mode they are checked against comes from the
 * FCM line.
 */
#include "edl_reader.h"

#include <optional>
#include <regex>

// No test framework here: the exports fuzz target reads lists with it too.
edl_reading read_edl(const std::string& text, frame_rate rate,
                     long long record_from) {
  // Matched against the whole line, so trailing text makes an event a stray line; three digits
  // keep std::stoi in range.
  static const std::regex event(
      R"((\d{3})  (\S{1,8}) +(V|B|AA/V) +(C) +(\S+) (\S+) (\S+) (\S+))");
  static const std::regex locator(
      R"(\* LOC: (\S+) (?:RED|GREEN|BLUE|CYAN|MAGENTA|YELLOW|BLACK|WHITE) +(\S.*))");
  // HH:MM:SS:FF with no more digits anywhere: a third frame digit is what
  // a reader of two-digit fields refuses.
  static const std::regex two_digits(R"(\d\d:\d\d:\d\d[:;.]\d\d)");
  edl_reading r;
  auto fault = [&](const std::string& what) { r.faults.push_back(what); };
  std::size_t at = 0;
  int line_no = 0;
  bool drop = false;
  while (at < text.size()) {
    const std::size_t nl = text.find('\n', at);
    if (nl == std::string::npos) {
      fault("a last line without its end");
      break;
    }
    const std::string line = text.substr(at, nl - at);
    at = nl + 1;
    std::smatch m;
    // The counter moves on every line, so only the first can be the title; a later one ends up as
    // a stray line.
    if (line_no++ == 0) {
      if (line.rfind("TITLE: ", 0) != 0) fault("no title: " + line);
    } else if (line.rfind("FCM: ", 0) == 0) {
      r.fcm = line.substr(5);
      drop = line == "FCM: DROP FRAME";
      if (!drop && line != "FCM: NON-DROP FRAME") fault("bad FCM: " + line);
      if (drop && !drop_frame(rate)) fault("drop frame at this rate: " + line);
    } else if (std::regex_match(line, m, event)) {
      r.events.push_back(
          {std::stoi(m[1]), m[2], m[3], m[4], m[5], m[6], m[7], m[8], "", ""});
    } else if (line == "AUD  3" || line == "AUD  3    4") {
      if (r.events.empty()) fault("channels before any event");
      if (!r.events.empty()) {
        // An empty name shows that the clip name line has not come yet; track V has no sound to
        // give channels to.
        if (!r.events.back().name.empty() || r.events.back().track == "V")
          fault("channels not right after an event with sound: " + line);
        r.events.back().channels = line == "AUD  3" ? 3 : 4;
      }
    } else if (line.rfind("* FROM CLIP NAME: ", 0) == 0) {
      if (r.events.empty()) fault("a clip name before any event");
      if (!r.events.empty()) r.events.back().name = line.substr(18);
    } else if (line.rfind("* FROM FILE: ", 0) == 0) {
      if (r.events.empty()) fault("a file before any event");
      if (!r.events.empty()) r.events.back().file = line.substr(13);
    } else if (std::regex_match(line, m, locator)) {
      if (r.events.empty()) fault("a locator before any event");
      if (!r.events.empty())
        r.events.back().locators.push_back(m[1].str() + " " + m[2].str());
    } else if (!line.empty()) {
      fault("stray line: " + line);
    }
  }
  long long record =
      record_from >= 0
          ? record_from
          : timecode_frames(drop ? "01:00:00;00" : "01:00:00:00", rate)
                .value_or(-1);
  const std::string at_rate =
      " at " + std::to_string(rate.num) + "/" + std::to_string(rate.den);
  // A timecode of the list, its frames; nothing (and a fault) when it is
  // not one.
  auto frames_of = [&](const std::string& where, const std::string& tc) {
    // This check and the next do not return, so one bad timecode can give several faults and still
    // yield its frames.
    if (!std::regex_match(tc, two_digits))
      fault(where + ": not two digits a field: " + tc);
    if (drop_frame_text(tc) != drop)
      fault(where + ": drop mode not the list's: " + tc);
    const std::optional<long long> f = timecode_frames(tc, rate);
    if (!f) fault(where + ": not a timecode" + at_rate + ": " + tc);
    return f;
  };
  for (const edl_event& e : r.events) {
    const std::string where = "event " + std::to_string(e.number);
    std::optional<long long> tc[4];
    const std::string* texts[] = {&e.src_in, &e.src_out, &e.rec_in, &e.rec_out};
    for (int k = 0; k < 4; ++k) tc[k] = frames_of(where, *texts[k]);
    // A skipped event leaves record at the end of the last event whose four timecodes could be
    // read.
    if (!tc[0] || !tc[1] || !tc[2] || !tc[3]) continue;
    if (*tc[2] != record)
      fault(where + ": the record side has a gap or an overlap");
    if (*tc[1] - *tc[0] != *tc[3] - *tc[2])
      fault(where + ": source and record differ");
    if (*tc[1] <= *tc[0]) fault(where + ": the source does not run forward");
    // Going on from the event's own end reports a gap once. At 25 fps an event ending at
    // 01:00:02:00 sets 90050, where the next must start.
    record = *tc[3];
    for (const std::string& l : e.locators) {
      const std::optional<long long> f =
          frames_of(where, l.substr(0, l.find(' ')));
      // The record range is half open: for 90000 to 90050, a locator at 90049 fits and one at
      // 90050 does not.
      if (f && *f < *tc[2]) fault(where + ": a locator before its event: " + l);
      if (f && *f >= *tc[3]) fault(where + ": a locator after its event: " + l);
    }
    if (e.name.empty()) fault(where + ": no clip name");
    if (e.file.empty()) fault(where + ": no file");
  }
  return r;
}
