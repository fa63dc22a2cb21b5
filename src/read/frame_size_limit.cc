#include "read/frame_size_limit.h"

#include <memory>
#include <string>
#include <vector>

#include "model/clip_failure.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/mem.h>
}

namespace {

struct codec_deleter {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct parser_deleter {
  void operator()(AVCodecParserContext* p) const { av_parser_close(p); }
};
struct packet_deleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};

struct frame_size {
  long long width = 0;
  long long height = 0;
};

// Codecs whose parser reads the frame size from the sequence header. Their
// decoders size tables by it before any frame buffer, so the size is
// taken from the parser alone.
bool parser_gives_size(AVCodecID id) {
  switch (id) {
    case AV_CODEC_ID_H264:
    case AV_CODEC_ID_HEVC:
    case AV_CODEC_ID_MPEG1VIDEO:
    case AV_CODEC_ID_MPEG2VIDEO:
    case AV_CODEC_ID_AV1:
      return true;
    default:
      return false;
  }
}

// What the bitstream of one video stream declares as it is read: the
// parser's reading of the sequence header for the codecs above; for the
// others, the size the decoder asks its first frame buffer for, a request
// always refused, so that nothing is allocated at that size and no pixel
// is decoded.
class bitstream_size {
 public:
  explicit bitstream_size(const AVCodecParameters* par) {
    if (parser_gives_size(par->codec_id)) {
      parser_.reset(av_parser_init(par->codec_id));
      if (!parser_) return;
      // Packets come whole from the demuxer: each is parsed as it comes.
      parser_->flags |= PARSER_FLAG_COMPLETE_FRAMES;
      codec_.reset(avcodec_alloc_context3(nullptr));
      if (!codec_ || avcodec_parameters_to_context(codec_.get(), par) < 0)
        parser_.reset();
      return;
    }
    const AVCodec* decoder = avcodec_find_decoder(par->codec_id);
    if (!decoder) return;
    codec_.reset(avcodec_alloc_context3(decoder));
    if (!codec_ || avcodec_parameters_to_context(codec_.get(), par) < 0) {
      codec_.reset();
      return;
    }
    codec_->thread_count = 1;
    // The refused buffer fails the packet, which the decoder reports: this
    // context's messages are made less important than any level shows,
    // rather than the process's one level changed under other threads.
    // FFmpeg's logger keeps a level's low byte alone: 100 moves every level
    // (0 to AV_LOG_TRACE, 56) above AV_LOG_TRACE and still within it.
    codec_->log_level_offset = 100;
    codec_->opaque = &asked_;
    codec_->get_buffer2 = refuse_buffer;
    if (avcodec_open2(codec_.get(), decoder, nullptr) < 0) codec_.reset();
  }

  // Whether this stream's size can be read at all.
  bool readable() const { return parser_ != nullptr || codec_ != nullptr; }

  frame_size add(const AVPacket& pkt) {
    if (!parser_) {
      if (!codec_) return {};
      // The refused buffer fails the packet, which the decoder would report;
      // the size is what it asked for.
      if (avcodec_send_packet(codec_.get(), &pkt) >= 0) {
        AVFrame* frame = av_frame_alloc();
        while (frame && avcodec_receive_frame(codec_.get(), frame) >= 0)
          av_frame_unref(frame);
        av_frame_free(&frame);
      }
      return asked_;
    }
    const std::uint8_t* data = pkt.data;
    int left = pkt.size;
    frame_size largest;
    while (left > 0) {
      std::uint8_t* out = nullptr;
      int out_size = 0;
      const int used =
          av_parser_parse2(parser_.get(), codec_.get(), &out, &out_size, data,
                           left, pkt.pts, pkt.dts, pkt.pos);
      if (used <= 0) break;
      data += used;
      left -= used;
      largest = larger(largest, {parser_->coded_width, parser_->coded_height});
      largest = larger(largest, {parser_->width, parser_->height});
    }
    return largest;
  }

 private:
  static int refuse_buffer(AVCodecContext* c, AVFrame* frame, int) {
    auto* asked = static_cast<frame_size*>(c->opaque);
    *asked = larger(*asked, {frame->width, frame->height});
    return AVERROR(EINVAL);
  }

  static frame_size larger(frame_size a, frame_size b) {
    return a.width * a.height >= b.width * b.height ? a : b;
  }

  frame_size asked_;
  std::unique_ptr<AVCodecContext, codec_deleter> codec_;
  std::unique_ptr<AVCodecParserContext, parser_deleter> parser_;
};

void require_size_within_limit(frame_size s) {
  if (s.width * s.height <= max_frame_pixels) return;
  throw clip_failure(failure_kind::frame_too_large,
                     "Resolucao acima do limite: " + std::to_string(s.width) +
                         "x" + std::to_string(s.height) + " (maximo " +
                         std::to_string(max_frame_pixels) + " pixels)");
}

// The packets read to find each video stream's declared size; the sequence
// header of a stream comes with its first key frame.
constexpr int size_packets = 64;

}  // namespace

void check_frame_sizes(AVFormatContext* ctx) {
  std::vector<std::unique_ptr<bitstream_size>> sizes(ctx->nb_streams);
  int open = 0;
  for (unsigned i = 0; i < ctx->nb_streams; ++i) {
    const AVCodecParameters* par = ctx->streams[i]->codecpar;
    if (par->codec_type != AVMEDIA_TYPE_VIDEO) continue;
    require_size_within_limit({par->width, par->height});
    auto s = std::make_unique<bitstream_size>(par);
    if (!s->readable()) continue;
    sizes[i] = std::move(s);
    ++open;
  }
  std::unique_ptr<AVPacket, packet_deleter> pkt(av_packet_alloc());
  if (!pkt) throw std::bad_alloc();
  for (int n = 0; open > 0 && n < size_packets; ++n) {
    if (av_read_frame(ctx, pkt.get()) < 0) return;
    const int i = pkt->stream_index;
    if (i >= 0 && static_cast<unsigned>(i) < sizes.size() && sizes[i]) {
      const frame_size s = sizes[i]->add(*pkt);
      require_size_within_limit(s);
      if (s.width > 0 && s.height > 0) {
        sizes[i].reset();
        --open;
      }
    }
    av_packet_unref(pkt.get());
  }
}
