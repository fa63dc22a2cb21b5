#ifndef CLIPCULL_EXPORTS_REPORT_H_
#define CLIPCULL_EXPORTS_REPORT_H_

#include <string>
#include <vector>

#include "exports/outcome.h"

// The self-contained HTML report of a run: a summary, then one row per clip
// in list order. Decodes a few frames of every analysed clip again for its
// pictures (run_info::thumbnails); a clip that no longer opens gets its row
// and the reason it has none.
std::string report_html(const std::vector<clip_outcome>& clips,
                        const run_info& run);

#endif  // CLIPCULL_EXPORTS_REPORT_H_
