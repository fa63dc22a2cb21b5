#ifndef CLIPCULL_MEASURE_THUMBNAILS_H_
#define CLIPCULL_MEASURE_THUMBNAILS_H_

#include <opencv2/core.hpp>
#include <string>
#include <vector>

// Quality of the report's pictures (libjpeg's 0 to 100 scale).
inline constexpr int thumbnail_jpeg_quality = 70;

// `frame` (BGR) as a JPEG `width` pixels wide at its aspect ratio.
std::string encode_thumbnail(const cv::Mat& frame, int width);

// Small JPEG pictures of chosen frames of a clip. Frame k is the k-th frame
// a decode from the start gives, frame 0 first, as the measures count them,
// whatever the timestamps say. `pts_sec` are those frames' presentation
// times as measured (clip_measures::pts_sec): they only let the decode seek
// instead of reading every frame from the start, and may be empty.
//
// The decode runs a frame thread per CPU the calling thread may use, and
// waits its turn within a memory budget shared by every such decode of the
// process; a clip our own reader leaves to the capture is decoded on the
// capture's threads, one per online CPU.
//
// Returns one JPEG per position, `width` pixels wide at the frame's aspect
// ratio, or an empty string for a position the decode never reaches. Throws
// "Nao foi possivel ler <path>" when the clip does not open.
std::vector<std::string> grab_thumbnails(
    const std::string& file_path, const std::vector<long long>& frame_positions,
    const std::vector<double>& pts_sec, int width);

#endif  // CLIPCULL_MEASURE_THUMBNAILS_H_
