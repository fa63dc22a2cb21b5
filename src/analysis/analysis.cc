#include "analysis/analysis.h"

#include "analysis/scan.h"
#include "analysis/segments.h"

clip_result analisar_arquivo(const std::string& file_path, const params& p,
                             double window_sec) {
  // The scan has released the capture by the time it returns.
  return extract_segments(scan_clip(file_path, p, window_sec));
}
