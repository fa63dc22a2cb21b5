#ifndef CLIPCULL_TESTS_EDL_READER_H_
#define CLIPCULL_TESTS_EDL_READER_H_

#include <string>
#include <vector>

#include "exports/timecode.h"

struct edl_event {
  int number;
  std::string reel, track, transition, src_in, src_out, rec_in, rec_out, name,
      file;
};

// Events of one CMX 3600 list, read as a strict reader at the list's rate
// would: fails on any line that is not an event, a clip name, a file, the
// header or blank; on a timecode that is not one of `rate` in the list's
// drop mode; on a record side that does not run on from 01:00:00:00 without
// a gap; on source and record durations that differ; and on an event
// without its clip name and file.
std::vector<edl_event> parse_edl(const std::string& text, frame_rate rate,
                                 std::string* fcm = nullptr);

#endif  // CLIPCULL_TESTS_EDL_READER_H_
