#ifndef CLIPCULL_SELECT_WALK_H_
#define CLIPCULL_SELECT_WALK_H_

#include <string>
#include <string_view>
#include <vector>

// True when the file name ends in the extension of a video container
// (".mp4", ".MOV", ".mts", ...), whatever its case.
bool has_video_extension(std::string_view name);

// The clips named on the command line, in order, each once.
struct walk_result {
  std::vector<std::string> clips;          // absolute, lexically normal paths
  std::vector<std::string> problems;       // a folder that could not be read
  std::vector<std::string> empty_folders;  // as given, holding no video
};

// A path that is a folder stands for the video files under it, found
// recursively and sorted by path; hidden files and folders (a name starting
// with '.') are skipped and symbolic links to folders are not followed.
// Any other path is a clip, tried even when its name is no video's or it is
// missing, so that it fails with its own message. A clip reached twice is
// kept at its first place.
walk_result collect_clips(const std::vector<std::string>& paths);

#endif  // CLIPCULL_SELECT_WALK_H_
