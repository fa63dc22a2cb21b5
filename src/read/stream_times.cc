/*
 * Collects a clip's declared rates and, on request, its video packets' times, and completes a
 * clip_measures with them. add_stream_clock takes the rates found at the clip's open unless a
 * frame lacks its time; read_stream_times then demuxes the file again, without decoding. A failure
 * there leaves fields at their defaults rather than throwing.
 */
#include "read/stream_times.h"

#include <algorithm>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace {

struct input_closer {
  AVFormatContext* ic = nullptr;
  // Runs on every return; avformat_close_input accepts the null left when nothing was opened.
  ~input_closer() { avformat_close_input(&ic); }
};

struct packet_freer {
  AVPacket* p = av_packet_alloc();
  ~packet_freer() { av_packet_free(&p); }
};

// FFmpeg gives an unknown rate as 0/1 or 0/0: both become the default rational, so no zero
// denominator gets through.
rational rational_of(AVRational r) {
  if (r.num <= 0 || r.den <= 0) return {};
  return {r.num, r.den};
}

}  // namespace

stream_times declared_rates(const AVStream* st) {
  stream_times t;
  t.time_base = rational_of(st->time_base);
  t.r_frame_rate = rational_of(st->r_frame_rate);
  t.avg_frame_rate = rational_of(st->avg_frame_rate);
  return t;
}

stream_times read_stream_times(const clip_open& how, bool packets) {
  stream_times t;
  // A C string ends at its first NUL, so such a name would be cut short.
  if (how.name.find('\0') != std::string::npos) return t;
  input_closer in;
  if (open_demuxer(how, &in.ic) < 0) return t;
  if (avformat_find_stream_info(in.ic, nullptr) < 0) return t;
  int video = -1;
  for (unsigned i = 0; i < in.ic->nb_streams && video < 0; ++i)
    if (in.ic->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
      video = static_cast<int>(i);
  if (video < 0) return t;
  t = declared_rates(in.ic->streams[video]);
  if (!packets) return t;

  packet_freer pkt;
  if (!pkt.p) return t;
  bool all_known = true;
  while (av_read_frame(in.ic, pkt.p) >= 0) {
    // An empty packet (a dropped frame in AVI) and one the demuxer marks
    // for discarding decode to no picture.
    if (pkt.p->stream_index == video && pkt.p->size > 0 &&
        (pkt.p->flags & AV_PKT_FLAG_DISCARD) == 0) {
      long long pts = pkt.p->pts != AV_NOPTS_VALUE ? pkt.p->pts : pkt.p->dts;
      if (pts == AV_NOPTS_VALUE) {
        pts = no_pts;
        all_known = false;
      }
      t.packet_pts.push_back(pts);
    }
    // Skipped packets too: the next av_read_frame overwrites the packet without freeing its data.
    av_packet_unref(pkt.p);
  }
  // Packets come in decoding order, frames in presentation order: times 0, 3, 1, 2 become 0, 1, 2,
  // 3. With one unknown, sorting would move the no_pts entry from its place, so the order stays as
  // read.
  if (all_known) std::sort(t.packet_pts.begin(), t.packet_pts.end());
  return t;
}

void add_stream_clock(const clip_open& how, clip_measures& m,
                      const stream_times* opened) {
  const bool missing =
      std::find(m.pts.begin(), m.pts.end(), no_pts) != m.pts.end();
  // Between two clips of a batch nothing decodes: a second open and probe
  // of the file there held up every clip by milliseconds.
  const stream_times t =
      opened && !missing ? *opened : read_stream_times(how, missing);
  m.time_base = t.time_base;
  m.r_frame_rate = t.r_frame_rate;
  m.avg_frame_rate = t.avg_frame_rate;
  // Frame i is paired with entry i, and only gaps are filled; frames beyond the shorter list keep
  // no_pts.
  const std::size_t known = std::min(m.pts.size(), t.packet_pts.size());
  for (std::size_t i = 0; i < known; ++i)
    if (m.pts[i] == no_pts) m.pts[i] = t.packet_pts[i];
}
