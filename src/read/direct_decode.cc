#include "read/direct_decode.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
}

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>

#include "model/clock.h"
#include "read/clip_log.h"

namespace {

// What the fixtures prove identical to the capture, frame for frame. A clip
// outside these sets is read by the capture itself.
constexpr const char* proven_containers[] = {
    "mov,mp4,m4a,3gp,3g2,mj2",
    "matroska,webm",
    "h264",
    "avi",
};
constexpr AVCodecID proven_codecs[] = {
    AV_CODEC_ID_H264,
    AV_CODEC_ID_MPEG4,
    AV_CODEC_ID_MJPEG,
};
constexpr AVPixelFormat proven_formats[] = {
    AV_PIX_FMT_YUV420P,     AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUV422P,
    AV_PIX_FMT_YUVJ422P,    AV_PIX_FMT_YUV444P,  AV_PIX_FMT_YUVJ444P,
    AV_PIX_FMT_YUV420P10LE,
};

template <typename T, std::size_t n>
bool one_of(const T (&set)[n], T x) {
  return std::find(std::begin(set), std::end(set), x) != std::end(set);
}

bool proven_container(const char* name) {
  for (const char* c : proven_containers)
    if (std::strcmp(c, name) == 0) return true;
  return false;
}

// The capture gives up on a read after this many packets of other streams
// and failed decodes; the count starts again at every read.
constexpr int max_attempts = 1 << 9;

double r2d(AVRational r) {
  return r.num == 0 || r.den == 0 ? 0. : (double)r.num / (double)r.den;
}

// The capture's floor under which a rate or a duration counts as none.
constexpr double eps_zero = 0.000025;

// A double converted to int64_t as x86-64 does it: out of range, and NaN,
// give the lowest value.
int64_t to_int64(double x) {
  constexpr double limit = 9223372036854775808.0;  // 2^63
  return x >= -limit && x < limit ? static_cast<int64_t>(x) : INT64_MIN;
}

// What the stream declares of its decode's cost.
stream_load load_of(const AVFormatContext* ic, const AVStream* st) {
  const AVCodecParameters* par = st->codecpar;
  stream_load l;
  const auto format = static_cast<AVPixelFormat>(par->format);
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  l.h264_8bit = par->codec_id == AV_CODEC_ID_H264 && d &&
                d->comp[0].depth == 8 &&
                one_of(proven_formats, format);
  if (d) {
    const double luma = static_cast<double>(par->width) * par->height;
    const int chroma_planes = d->nb_components >= 3 ? 2 : 0;
    l.samples = luma * (1.0 + chroma_planes /
                                  static_cast<double>(1 << (d->log2_chroma_w +
                                                            d->log2_chroma_h)));
  }
  const double rate = par->bit_rate > 0 ? static_cast<double>(par->bit_rate)
                                        : static_cast<double>(ic->bit_rate);
  double fps = r2d(st->avg_frame_rate);
  if (!(fps > eps_zero)) fps = r2d(st->r_frame_rate);
  if (rate > 0 && fps > eps_zero) l.bits_per_frame = rate / fps;
  return l;
}

}  // namespace

double seconds_from_start(std::int64_t timestamp, std::int64_t start, int num,
                          int den) {
  return stream_sec(timestamp, start, rational{num, den});
}

void av_frame_deleter::operator()(AVFrame* f) const { av_frame_free(&f); }

int capture_thread_count() {
  return static_cast<int>(::sysconf(_SC_NPROCESSORS_ONLN));
}

direct_reader::direct_reader(const clip_open& how, int thread_count)
    : direct_reader(how, [thread_count](const stream_load&) {
        return thread_count;
      }) {}

direct_reader::direct_reader(
    const clip_open& how,
    const std::function<int(const stream_load&)>& threads) {
  if (how.name.find('\0') != std::string::npos) {
    unsupported_ = "a NUL byte in the name";
    return;
  }
  ic_ = avformat_alloc_context();
  packet_ = av_packet_alloc();
  if (!ic_ || !packet_) {
    unsupported_ = "out of memory";
    return;
  }
  // What the demuxer and the decoder say is the clip's being opened now,
  // even once the clip before it is current again (clip_log.h).
  file_log_context(ic_);
  // The capture would also read decoder settings ("video_codec",
  // "avdiscard") from its options; a clip's open options never hold any.
  const void* const filed = ic_;
  if (open_demuxer(how, &ic_) < 0) {  // ic_ is freed and null
    forget_log_context(filed);
    unsupported_ = "the demuxer does not open it";
    return;
  }
  if (avformat_find_stream_info(ic_, nullptr) < 0) {
    unsupported_ = "no stream information";
    return;
  }
  for (unsigned i = 0; i < ic_->nb_streams; ++i) {
    if (ic_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
      video_stream_ = static_cast<int>(i);
      break;
    }
  }
  if (video_stream_ < 0) {
    unsupported_ = "no video stream";
    return;
  }
  AVStream* st = ic_->streams[video_stream_];
  declared_clock_ = declared_rates(st);
  const AVCodecParameters* par = st->codecpar;
  const AVCodec* codec = avcodec_find_decoder(par->codec_id);
  if (!codec) {
    unsupported_ = "no decoder";
    return;
  }
  context_ = avcodec_alloc_context3(codec);
  if (!context_) {
    unsupported_ = "out of memory";
    return;
  }
  // Each frame thread logs through its own copy of the context, which
  // keeps `opaque`: that is how its words are told for this clip's.
  context_->opaque = context_;
  file_log_context(context_);
  context_->thread_count = threads(load_of(ic_, st));
  if (avcodec_parameters_to_context(context_, par) < 0 ||
      avcodec_open2(context_, codec, nullptr) < 0) {
    unsupported_ = "the decoder does not open";
    return;
  }
  // The capture puts the container's size back where the decoder changed it.
  if (par->width && context_->width != par->width) context_->width = par->width;
  if (par->height && context_->height != par->height)
    context_->height = par->height;
  check_supported_stream();
}

void direct_reader::check_supported_stream() {
  AVStream* st = ic_->streams[video_stream_];
  const AVCodecParameters* par = st->codecpar;
  if (!proven_container(ic_->iformat->name)) {
    unsupported_ = std::string("container ") + ic_->iformat->name;
    return;
  }
  if (!one_of(proven_codecs, par->codec_id)) {
    unsupported_ = std::string("codec ") + avcodec_get_name(par->codec_id);
    return;
  }
  // The capture turns frames by the display matrix; the direct path only
  // reads clips it would not turn.
  if (const uint8_t* m =
          av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, nullptr)) {
    const double angle =
        av_display_rotation_get(reinterpret_cast<const int32_t*>(m));
    if (!(std::lrint(angle) == 0)) {
      unsupported_ = "rotation";
      return;
    }
  }
  if (par->width <= 0 || par->height <= 0) unsupported_ = "no frame size";
}

direct_reader::~direct_reader() {
  // Forgotten once freed: the decoder's threads may speak until joined.
  const void* const filed_codec = context_;
  const void* const filed_ic = ic_;
  av_packet_free(&packet_);
  avcodec_free_context(&context_);
  avformat_close_input(&ic_);
  forget_log_context(filed_codec);
  forget_log_context(filed_ic);
}

double direct_reader::capture_fps() const {
  const AVStream* st = ic_->streams[video_stream_];
  double fps = r2d(st->avg_frame_rate);
  if (fps < eps_zero) fps = 1.0 / r2d(st->time_base);
  return fps;
}

double direct_reader::capture_frame_count() const {
  const AVStream* st = ic_->streams[video_stream_];
  int64_t nbf = st->nb_frames;
  if (nbf == 0) {
    double sec = (double)ic_->duration / (double)AV_TIME_BASE;
    if (sec < eps_zero) sec = (double)st->duration * r2d(st->time_base);
    nbf = to_int64(std::floor(sec * capture_fps() + 0.5));
  }
  return (double)nbf;
}

int direct_reader::frame_threads() const {
  return (context_->active_thread_type & FF_THREAD_FRAME) != 0
             ? std::max(1, context_->thread_count)
             : 1;
}

int direct_reader::width() const {
  return ic_->streams[video_stream_]->codecpar->width;
}

int direct_reader::height() const {
  return ic_->streams[video_stream_]->codecpar->height;
}

bool direct_reader::seek_before(double sec) {
  if (given_up_ || !unsupported_.empty()) return false;
  if (frame_number_ == 0) {
    give_up("a seek before the first frame");
    return false;
  }
  const AVStream* st = ic_->streams[video_stream_];
  const int64_t start = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
  const double units = r2d(st->time_base);
  const int64_t target =
      units > 0 ? to_int64(std::floor(static_cast<double>(start) + sec / units))
                : INT64_MIN;
  av_packet_unref(packet_);
  if (target == INT64_MIN ||
      av_seek_frame(ic_, video_stream_, target, AVSEEK_FLAG_BACKWARD) < 0) {
    give_up("a seek that failed");
    return false;
  }
  avcodec_flush_buffers(context_);
  counting_ = false;
  return true;
}

void direct_reader::renumber(long long frames_read) {
  frame_number_ = frames_read;
  counting_ = true;
}

read_status direct_reader::give_up(const std::string& why) {
  given_up_ = true;
  if (unsupported_.empty()) unsupported_ = why;
  return read_status::unsupported;
}

read_status direct_reader::read(decoded_frame& out) {
  if (given_up_ || !unsupported_.empty()) return give_up(unsupported_);
  AVStream* st = ic_->streams[video_stream_];
  // A stream that declares its frame count gives at most one frame more.
  if (counting_ && st->nb_frames > 0 && frame_number_ > st->nb_frames)
    return read_status::end;

  av_frame_ptr picture(av_frame_alloc());
  if (!picture) return give_up("out of memory");
  // The capture asks the decoder for a frame before it reads a packet, and
  // keeps no timestamp for a frame that comes out that way.
  bool valid = avcodec_receive_frame(context_, picture.get()) >= 0;
  bool from_packet = false;
  int count_errs = 0;
  while (!valid) {
    av_packet_unref(packet_);
    int ret = av_read_frame(ic_, packet_);
    if (ret == AVERROR(EAGAIN)) continue;
    if (ret == AVERROR_EOF) {
      // An empty packet drains the decoder.
      packet_->data = nullptr;
      packet_->size = 0;
      packet_->stream_index = video_stream_;
    } else if (ret < 0) {
      return give_up("a read error");
    }
    if (packet_->stream_index != video_stream_) {
      av_packet_unref(packet_);
      if (++count_errs > max_attempts) return read_status::end;
      continue;
    }
    if (avcodec_send_packet(context_, packet_) < 0) {
      if (ret == AVERROR_EOF) return read_status::end;  // drained
      return give_up("a packet the decoder refused");
    }
    ret = avcodec_receive_frame(context_, picture.get());
    if (ret >= 0) {
      valid = true;
      from_packet = true;
    } else if (ret == AVERROR_EOF) {
      return read_status::end;  // the next packet would be refused
    } else if (ret != AVERROR(EAGAIN)) {
      // The capture counts a failed decode and goes on; the frames after it
      // are not proven.
      return give_up("a decoding error");
    }
  }

  if (picture->decode_error_flags != 0 ||
      (picture->flags & AV_FRAME_FLAG_CORRUPT) != 0)
    return give_up("a damaged frame");
  if (!picture->data[0] || picture->hw_frames_ctx)
    return give_up("a frame without data");

  // The capture fixes its conversion at the first frame; a later frame in
  // another format or coded size would be converted with a stale one.
  if (frame_number_ == 0) {
    geometry_ = {context_->coded_width, context_->coded_height, picture->format,
                 st->codecpar->width, st->codecpar->height};
    if (!one_of(proven_formats, static_cast<AVPixelFormat>(geometry_.format))) {
      const char* name =
          av_get_pix_fmt_name(static_cast<AVPixelFormat>(geometry_.format));
      return give_up(std::string("pixel format ") + (name ? name : "none"));
    }
    if (geometry_.width > geometry_.coded_width ||
        geometry_.height > geometry_.coded_height)
      return give_up("a frame larger than the decoder's");
  } else if (picture->format != geometry_.format ||
             context_->coded_width != geometry_.coded_width ||
             context_->coded_height != geometry_.coded_height) {
    return give_up("a change of frame format");
  }

  ++frame_number_;
  // The timestamp the capture reports: the frame's own, unless it is 0 or
  // missing, then its packet's decoding time; from the stream's start time,
  // with the capture's wrap-around when the stream has none.
  out.has_pts = false;
  out.pos_msec = 0;
  if (from_packet) {
    const int64_t pts = picture->pts != AV_NOPTS_VALUE && picture->pts != 0
                            ? picture->pts
                            : picture->pkt_dts;
    if (pts != AV_NOPTS_VALUE) {
      const auto from_start = static_cast<int64_t>(
          static_cast<uint64_t>(pts) - static_cast<uint64_t>(st->start_time));
      out.pos_msec = (double)from_start * r2d(st->time_base) * 1000;
      out.has_pts = true;
    }
  }
  out.pts_sec = std::numeric_limits<double>::quiet_NaN();
  out.pts = picture->best_effort_timestamp;
  if (picture->best_effort_timestamp != AV_NOPTS_VALUE) {
    const int64_t start = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
    out.pts_sec = seconds_from_start(picture->best_effort_timestamp, start,
                                     st->time_base.num, st->time_base.den);
  }
  out.frame = std::move(picture);
  out.geometry = geometry_;
  return read_status::frame;
}
