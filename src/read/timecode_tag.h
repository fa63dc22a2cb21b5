#ifndef CLIPCULL_READ_TIMECODE_TAG_H_
#define CLIPCULL_READ_TIMECODE_TAG_H_

#include <string>

#include "read/clip_file.h"
#include "model/clip_measures.h"

// The start timecode a container states for its clip ("01:00:00:00", or
// "01:00:00;02" for drop-frame), from the `timecode` tag of the video stream
// the capture reads, else of the container, else of another stream (an mp4
// timecode track); empty when none is there or the tag is not a timecode.
// `how` is what the capture is opened with; a clip that does not open has
// no timecode. Reads only the container's header.
std::string start_timecode(const clip_open& how);

// What the container's header says of a clip beside its pictures: the
// start timecode as start_timecode gives it, and the sound of its first
// audio stream (none when it has no audio stream, or one that declares no
// channels or no sample rate). One open of the header serves both.
struct clip_header {
  std::string timecode;
  audio_info audio;
};
clip_header read_clip_header(const clip_open& how);

// Whether `text` reads as HH:MM:SS:FF or HH:MM:SS;FF (two digits each, the
// frames possibly more).
bool is_timecode(const std::string& text);

#endif  // CLIPCULL_READ_TIMECODE_TAG_H_
