/*
 * Opens a clip's container without decoding it and takes two things from that one open: a start
 * timecode out of the metadata tags and the sound of the first audio stream. start_timecode is the
 * same read with the sound dropped. A step that fails leaves its part of the result empty, so
 * callers get no error to handle.
 */
#include "read/timecode_tag.h"

#include <algorithm>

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

bool declared(const AVCodecParameters* p) {
  return p->ch_layout.nb_channels > 0 && p->sample_rate > 0;
}

// The sound of the first audio stream. An mp4 or a mov header declares it;
// a stream that does not (MPEG-TS has no header) is probed from its first
// packets, which only such a clip pays for.
audio_info first_audio(AVFormatContext* ic) {
  const AVStream* audio = nullptr;
  for (unsigned i = 0; i < ic->nb_streams && !audio; ++i)
    if (ic->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
      audio = ic->streams[i];
  if (!audio) return {};
  if (!declared(audio->codecpar) && avformat_find_stream_info(ic, nullptr) < 0)
    return {};
  // Read after the probe, which fills in what the stream did not declare.
  const AVCodecParameters* p = audio->codecpar;
  if (!declared(p)) return {};
  // 24-bit samples stored in 32 bits count as 24; with neither figure above 0 the depth is 0.
  const int bits = p->bits_per_raw_sample > 0 ? p->bits_per_raw_sample
                                              : p->bits_per_coded_sample;
  return {true, p->ch_layout.nb_channels, p->sample_rate, std::max(bits, 0)};
}

struct input_closer {
  AVFormatContext* ic = nullptr;
  // Runs on every return of read_clip_header; FFmpeg accepts a null context here, so a failed open
  // needs no case of its own.
  ~input_closer() { avformat_close_input(&ic); }
};

}  // namespace

bool is_timecode(const std::string& text) {
  // The length of 11 leaves at least two digits for the frames: 01:00:00:123 passes, 01:00:00:1
  // does not.
  return text.size() >= 11 && digits(text, 0, 2) && text[2] == ':' &&
         digits(text, 3, 2) && text[5] == ':' && digits(text, 6, 2) &&
         (text[8] == ':' || text[8] == ';') && digits(text, 9, text.size() - 9);
}

std::string start_timecode(const clip_open& how) {
  return read_clip_header(how).timecode;
}

clip_header read_clip_header(const clip_open& how) {
  clip_header h;
  // A C string ends at its first NUL, so such a name would stand for another file.
  if (how.name.find('\0') != std::string::npos) return h;
  input_closer in;
  if (open_demuxer(how, &in.ic) < 0) return h;

  h.audio = first_audio(in.ic);

  // The stream the capture reads: the first video stream.
  const AVStream* video = nullptr;
  for (unsigned i = 0; i < in.ic->nb_streams && !video; ++i)
    if (in.ic->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
      video = in.ic->streams[i];
  if (video) h.timecode = tag_of(video->metadata);
  if (h.timecode.empty()) h.timecode = tag_of(in.ic->metadata);
  for (unsigned i = 0; i < in.ic->nb_streams && h.timecode.empty(); ++i)
    h.timecode = tag_of(in.ic->streams[i]->metadata);
  return h;
}
