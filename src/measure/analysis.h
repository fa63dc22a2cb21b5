#ifndef CLIPCULL_MEASURE_ANALYSIS_H_
#define CLIPCULL_MEASURE_ANALYSIS_H_

#include <string>

#include "judge/params.h"
#include "judge/segments.h"

// Decodes and judges one clip. Throws std::exception (or cv::Exception) with
// the message of whatever failed; the capture never outlives the call.
clip_result analisar_arquivo(const std::string& file_path, const params& p,
                             double window_sec);

// Names the clip the next analysis after the coming one will read (empty:
// none), so that it is opened and its first frames decoded while the last
// pairs of the coming one are measured. Holds for that one coming analysis
// only. A failure found early is kept for that clip's own turn and thrown
// there as it would have been; a clip opened ahead and then not analysed
// next is let go at the next analysis. Memory stays bounded: no more than
// that one clip ahead, its frames within the frame budget of a decode.
void expect_next_clip(const std::string& file_path);

#endif  // CLIPCULL_MEASURE_ANALYSIS_H_
