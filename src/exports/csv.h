#ifndef CLIPCULL_EXPORTS_CSV_H_
#define CLIPCULL_EXPORTS_CSV_H_

#include <string>
#include <vector>

#include "exports/outcome.h"

// A CSV table (RFC 4180, CRLF line ends, a header row): for every analysed
// clip its kept segments and rejected ranges in frame order, each with
// path, kind ("kept" or "rejected"), reason (empty when kept), start and
// end frame (end exclusive), start and end second from the frames'
// presentation times, and duration in seconds.
std::string csv_text(const std::vector<clip_outcome>& clips);

#endif  // CLIPCULL_EXPORTS_CSV_H_
