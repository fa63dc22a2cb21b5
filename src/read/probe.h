#ifndef CLIPCULL_READ_PROBE_H_
#define CLIPCULL_READ_PROBE_H_

#include <cstdint>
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

// The position of a reader of the open file `fd` that reads by position,
// moved as an AVIO context's seek moves it: `whence` is SEEK_SET, SEEK_CUR
// or SEEK_END, with AVSEEK_FORCE or without, or AVSEEK_SIZE for the file's
// size, `pos` then unmoved. Returns the new position or the size, or a
// negative AVERROR.
std::int64_t seek_descriptor(int fd, std::int64_t& pos, std::int64_t offset,
                             int whence);

#endif  // CLIPCULL_READ_PROBE_H_
