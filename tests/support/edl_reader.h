#ifndef CLIPCULL_TESTS_EDL_READER_H_
#define CLIPCULL_TESTS_EDL_READER_H_

#include <string>
#include <vector>

#include "model/timecode.h"

struct edl_event {
  int number;
  std::string reel, track, transition, src_in, src_out, rec_in, rec_out, name,
      file;
  // Its locators, "* LOC: TIMECODE COLOUR TEXT", as "TIMECODE TEXT".
  std::vector<std::string> locators = {};
  // The last channel of its sound: 2 from the track field alone, 3 or 4
  // from an "AUD  3" or "AUD  3    4" line right after the event.
  int channels = 2;
};

// One CMX 3600 list as a strict reader at the list's rate reads it: its
// events, its FCM line's value, and every fault found, one line each
// ("stray line: ..."). Faults: a line that is not an event, its channels, a
// clip name, a file, a locator within its event's record side, the header or blank; a
// timecode that is not one of `rate` in the list's drop mode, or whose
// frame field has more than two digits; a record side that does not run on
// from `record_from` (frames at `rate`; 01:00:00:00 when negative) without
// a gap; source and record durations that differ or are not positive; an
// event without its clip name and file.
struct edl_reading {
  std::vector<edl_event> events;
  std::string fcm;
  std::vector<std::string> faults;
};
edl_reading read_edl(const std::string& text, frame_rate rate,
                     long long record_from = -1);

// The events of read_edl, each of its faults a failure of the test.
std::vector<edl_event> parse_edl(const std::string& text, frame_rate rate,
                                 std::string* fcm = nullptr);

#endif  // CLIPCULL_TESTS_EDL_READER_H_
