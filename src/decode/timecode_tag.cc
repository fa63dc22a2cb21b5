/*
 * Looks for a clip's start timecode in its container's tags, where tag_of gives an empty string
 * for a missing and a malformed tag alike, so that start_timecode moves on to the next place in
 * either case.
 */
#include "decode/timecode_tag.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

bool digits(const std::string& s, std::size_t at, std::size_t n) {
  if (at + n > s.size()) return false;
  for (std::size_t i = at; i < at + n; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

std::string tag_of(const AVDictionary* metadata) {
  const AVDictionaryEntry* e = av_dict_get(metadata, "timecode", nullptr, 0);
  return e && is_timecode(e->value) ? std::string(e->value) : std::string();
}

struct input_closer {
  AVFormatContext* ic = nullptr;
  ~input_closer() { avformat_close_input(&ic); }
};

}  // namespace

bool is_timecode(const std::string& text) {
  // The length test comes first, so size() - 9 is at least 2; "01:00:00:100" leaves three frame
  // digits to check.
  return text.size() >= 11 && digits(text, 0, 2) && text[2] == ':' &&
         digits(text, 3, 2) && text[5] == ':' && digits(text, 6, 2) &&
         (text[8] == ':' || text[8] == ';') && digits(text, 9, text.size() - 9);
}

std::string start_timecode(const clip_open& how) {
  // A C string ends at its first NUL, so such a name could open a different file.
  if (how.name.find('\0') != std::string::npos) return {};
  input_closer in;
  if (open_demuxer(how, &in.ic) < 0) return {};

  // The stream the capture reads: the first video stream.
  const AVStream* video = nullptr;
  for (unsigned i = 0; i < in.ic->nb_streams && !video; ++i)
    if (in.ic->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
      video = in.ic->streams[i];
  if (video) {
    std::string tc = tag_of(video->metadata);
    if (!tc.empty()) return tc;
  }
  std::string tc = tag_of(in.ic->metadata);
  for (unsigned i = 0; i < in.ic->nb_streams && tc.empty(); ++i)
    tc = tag_of(in.ic->streams[i]->metadata);
  return tc;
}
