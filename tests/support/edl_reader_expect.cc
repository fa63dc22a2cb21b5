/*
 * Turns each fault into a non-fatal failure, so the test goes on with the events read.
 */
#include <gtest/gtest.h>

#include "edl_reader.h"

std::vector<edl_event> parse_edl(const std::string& text, frame_rate rate,
                                 std::string* fcm) {
  edl_reading r = read_edl(text, rate);
  for (const std::string& f : r.faults) ADD_FAILURE() << f;
  if (fcm) *fcm = r.fcm;
  return std::move(r.events);
}
