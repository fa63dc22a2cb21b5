#ifndef CLIPCULL_DECODE_PROBE_H_
#define CLIPCULL_DECODE_PROBE_H_

#include <string>

// The demuxers a clip may be read by, as FFmpeg's format_whitelist takes
// them: those of clip containers, elementary streams and single still
// images, each reading the one file it is given.
extern const char* const clip_formats;

// Chooses the demuxer of the file open at `fd` from its content, as the
// FFmpeg back end would, reads its headers through it and checks its frame
// sizes (check_frame_sizes); returns the demuxer's name. Throws
// "Nao foi possivel ler <file_path>" for a content that is not a clip
// container, an elementary stream or a still image, or that does not open.
// Reads by position: the descriptor's offset stays where it was.
std::string probe_clip(int fd, const std::string& file_path);

#endif  // CLIPCULL_DECODE_PROBE_H_
