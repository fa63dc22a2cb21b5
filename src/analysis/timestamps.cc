/*
 * Opens a container with libavformat, picks its first video stream, collects one tick per packet
 * of it, then sorts the ticks and scales them to seconds. The two deleters tie the context and the
 * packet to scope, so the early returns release them too.
 */
#include "analysis/timestamps.h"

#include <algorithm>
#include <cstdint>
#include <memory>

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

struct input_closer {
  void operator()(AVFormatContext* ic) const { avformat_close_input(&ic); }
};
struct packet_freer {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};

}  // namespace

std::vector<double> presentation_times(const std::string& file_path) {
  // The same guard as the capture's: the local file and nothing it names.
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  AVFormatContext* opened = nullptr;
  const int err = avformat_open_input(&opened, ("file:" + file_path).c_str(),
                                      nullptr, &options);
  // Opening leaves the options it did not consume in the dictionary, so it is freed before the
  // error check, on both paths.
  av_dict_free(&options);
  if (err < 0) return {};
  const std::unique_ptr<AVFormatContext, input_closer> ic(opened);

  int video = -1;
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    if (video < 0 &&
        ic->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
      video = static_cast<int>(i);
    } else {
      ic->streams[i]->discard = AVDISCARD_ALL;  // their data is not read
    }
  }
  if (video < 0) return {};

  std::vector<std::int64_t> ticks;
  const std::unique_ptr<AVPacket, packet_freer> packet(av_packet_alloc());
  if (!packet) return {};
  bool unknown = false;
  while (av_read_frame(ic.get(), packet.get()) >= 0) {
    if (packet->stream_index == video) {
      const std::int64_t t =
          packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
      if (t == AV_NOPTS_VALUE) unknown = true;
      ticks.push_back(t);
    }
    // The packet is reused, so its data reference is dropped on each turn, for other streams'
    // packets too.
    av_packet_unref(packet.get());
  }
  if (unknown) return {};
  // Packets come in decode order, which differs from presentation order when frames are reordered:
  // 0, 3, 1, 2 becomes 0, 1, 2, 3.
  std::sort(ticks.begin(), ticks.end());

  const AVStream* st = ic->streams[video];
  // With a time base of 1/1000 and a start of 40, tick 80 gives 0.04 s.
  const std::int64_t origin = st->start_time != AV_NOPTS_VALUE ? st->start_time
                              : ticks.empty()                  ? 0
                                                               : ticks.front();
  const double tick_sec = av_q2d(st->time_base);
  std::vector<double> times;
  times.reserve(ticks.size());
  for (const std::int64_t t : ticks)
    times.push_back(static_cast<double>(t - origin) * tick_sec);
  return times;
}
