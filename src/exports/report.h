#ifndef CLIPCULL_EXPORTS_REPORT_H_
#define CLIPCULL_EXPORTS_REPORT_H_

#include <string>
#include <vector>

#include "exports/outcome.h"

// Writes the self-contained HTML report of a run to `path`: a summary, then
// one row per clip in list order. Decodes a few frames of every analysed
// clip again for its pictures; a clip that no longer opens gets its row and
// the reason it has none. Throws std::runtime_error when the file cannot be
// written.
void write_html_report(const std::vector<clip_outcome>& clips,
                       const run_info& run, const std::string& path);

#endif  // CLIPCULL_EXPORTS_REPORT_H_
