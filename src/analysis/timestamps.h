#ifndef CLIPCULL_ANALYSIS_TIMESTAMPS_H_
#define CLIPCULL_ANALYSIS_TIMESTAMPS_H_

#include <string>
#include <vector>

// The presentation times of the frames of a clip's first video stream, the
// stream the capture decodes, in seconds from the stream's start, earliest
// first: a decoder hands out frames in this order, so entry k is decoded
// frame k's. Read from the container's packets alone, without decoding.
// Empty when the container cannot be read or a packet carries no time; such
// a clip's times are unknown.
std::vector<double> presentation_times(const std::string& file_path);

#endif  // CLIPCULL_ANALYSIS_TIMESTAMPS_H_
