#include "decode/capture.h"

#include "judge/clip_failure.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string_view>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/mem.h>
}

namespace {

// 2^63: the first double above the range of long long.
constexpr double count_limit = 9223372036854775808.0;

bool fits_count(double x) {
  return std::isfinite(x) && x < count_limit && x >= -count_limit;
}

// The FFmpeg back end takes its open options from this variable at every
// open. Other threads (the decoders', the JPEG encoder's) read the
// environment at any moment, and adding or removing a variable may move
// the whole table under them, while giving one a new value swaps a single
// pointer and frees nothing: so the variable is made once, by
// set_up_decoding_process before any thread, and from then on only its
// value changes. Each open sets it, which also keeps the user's own
// options out of every open.
constexpr const char* capture_options_name = "OPENCV_FFMPEG_CAPTURE_OPTIONS";

}  // namespace

void make_capture_options_variable() {
  ::setenv(capture_options_name, "", 1);
}

namespace {

void set_capture_options(const std::string& options) {
  if (::setenv(capture_options_name, options.c_str(), 1) != 0)
    throw std::runtime_error("Nao foi possivel configurar a leitura de video");
}

// Holds the variable for one open at a time, with that clip's options,
// and empties it after: the options name this one clip's demuxer, and
// left behind they would steer a later capture opened by another way.
class capture_options_scope {
 public:
  explicit capture_options_scope(const std::string& options) : hold_(lock()) {
    set_capture_options(options);
  }
  ~capture_options_scope() { ::setenv(capture_options_name, "", 1); }
  capture_options_scope(const capture_options_scope&) = delete;
  capture_options_scope& operator=(const capture_options_scope&) = delete;

 private:
  static std::mutex& lock() {
    static std::mutex m;
    return m;
  }
  std::lock_guard<std::mutex> hold_;
};

clip_failure unreadable(const std::string& file_path) {
  // A message ends at its first NUL on its way to the record, which would
  // name a different, shorter path: such a byte is shown as \0 instead.
  std::string shown;
  for (const char c : file_path) {
    if (c == '\0')
      shown += "\\0";
    else
      shown += c;
  }
  return clip_failure(failure_kind::unreadable, "Nao foi possivel ler " + shown);
}

// The demuxers of clip containers, elementary streams and single still
// images. Each reads the one file it is given. Left out on purpose: image2
// (expands a name into a numbered sequence of other files), hls, dash and
// concat (open the files their text lists), and every device.
constexpr const char* allowed_formats =
    "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,avi,mpegts,mpeg,mxf,flv,asf,ogg,"
    "dv,nut,ivf,obu,av1,h264,hevc,m4v,mpegvideo,vc1,mjpeg,yuv4mpegpipe,gif,"
    "png_pipe,jpeg_pipe,bmp_pipe,tiff_pipe,webp_pipe,gif_pipe";

bool allowed_format(const AVInputFormat* fmt) {
  return fmt != nullptr && av_match_list(fmt->name, allowed_formats, ',') > 0;
}

// Pseudo file systems whose "regular files" are kernel interfaces: reading
// one may block forever (/proc/kmsg), read another process's memory or
// consume what it reads.
bool pseudo_file_system(const struct statfs& fs) {
  switch (static_cast<unsigned long>(fs.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case SELINUX_MAGIC:
    case SMACK_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case BPF_FS_MAGIC:
    case PSTOREFS_MAGIC:
    case EFIVARFS_MAGIC:
    case DEVPTS_SUPER_MAGIC:
    case BINFMTFS_MAGIC:
    case 0x62656570:  // configfs
    case 0x65735543:  // fusectl
      return true;
    default:
      return false;
  }
}

// The content is probed under a neutral name with the path's extension:
// probes weigh the extension as they would for the path itself, and no
// pattern in the name ("take%d.png") makes a sequence out of it.
std::string probe_name(const std::string& file_path) {
  const std::size_t dot = file_path.rfind('.');
  if (dot == std::string::npos) return "file:clip";
  return "file:clip" + file_path.substr(dot);
}

// Reads the held descriptor by position, so that the probe leaves no
// offset behind.
struct descriptor_source {
  int fd;
  std::int64_t pos = 0;
};

int read_source(void* opaque, std::uint8_t* buf, int size) {
  auto* s = static_cast<descriptor_source*>(opaque);
  ssize_t n;
  do {
    n = ::pread(s->fd, buf, static_cast<std::size_t>(size), s->pos);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return AVERROR(errno);
  if (n == 0) return AVERROR_EOF;
  s->pos += n;
  return static_cast<int>(n);
}

std::int64_t seek_source(void* opaque, std::int64_t offset, int whence) {
  auto* s = static_cast<descriptor_source*>(opaque);
  struct stat st;
  if ((whence & ~AVSEEK_FORCE) == AVSEEK_SIZE || whence == SEEK_END) {
    if (::fstat(s->fd, &st) != 0) return AVERROR(errno);
    if ((whence & ~AVSEEK_FORCE) == AVSEEK_SIZE) return st.st_size;
  }
  switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET:
      break;
    case SEEK_CUR:
      offset += s->pos;
      break;
    case SEEK_END:
      offset += st.st_size;
      break;
    default:
      return AVERROR(EINVAL);
  }
  if (offset < 0) return AVERROR(EINVAL);
  s->pos = offset;
  return offset;
}

struct io_deleter {
  void operator()(AVIOContext* pb) const {
    av_freep(&pb->buffer);
    avio_context_free(&pb);
  }
};
struct format_deleter {
  void operator()(AVFormatContext* ctx) const { avformat_close_input(&ctx); }
};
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
      const int level = av_log_get_level();
      av_log_set_level(AV_LOG_QUIET);
      if (avcodec_send_packet(codec_.get(), &pkt) >= 0) {
        AVFrame* frame = av_frame_alloc();
        while (frame && avcodec_receive_frame(codec_.get(), frame) >= 0)
          av_frame_unref(frame);
        av_frame_free(&frame);
      }
      av_log_set_level(level);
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

// Refuses a clip whose frame size, as its container or the first headers
// of its bitstream declare it, is above the limit. A size given only in
// frame data further on is for the decoder to meet.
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

// Whether the first bytes are those of an image some single-image reader
// knows. The image-sequence reader is chosen by the name's extension alone
// when the content's own probe is not yet sure (a JPEG's first 2 kB), and
// would then take any text named like an image for one.
bool image_content(AVIOContext* pb) {
  constexpr int probe_bytes = 2048;
  std::vector<std::uint8_t> buf(probe_bytes + AVPROBE_PADDING_SIZE);
  const int got = avio_read(pb, buf.data(), probe_bytes);
  avio_seek(pb, 0, SEEK_SET);
  if (got <= 0) return false;
  AVProbeData pd{};
  pd.filename = "";
  pd.buf = buf.data();
  pd.buf_size = got;
  void* it = nullptr;
  while (const AVInputFormat* f = av_demuxer_iterate(&it)) {
    const std::string_view n = f->name;
    if (n.ends_with("_pipe") && f->read_probe && allowed_format(f) &&
        f->read_probe(&pd) > 0)
      return true;
  }
  return false;
}

// Chooses the demuxer from the content as the FFmpeg back end would, and
// reads the headers through it. Throws for a content that is not a clip
// container, an elementary stream or a still image, or that does not open.
std::string probe_clip(int fd, const std::string& file_path) {
  descriptor_source source{fd};
  constexpr int buffer_size = 32768;
  auto* buffer = static_cast<std::uint8_t*>(av_malloc(buffer_size));
  if (!buffer) throw std::bad_alloc();
  std::unique_ptr<AVIOContext, io_deleter> pb(avio_alloc_context(
      buffer, buffer_size, 0, &source, read_source, nullptr, seek_source));
  if (!pb) {
    av_free(buffer);
    throw std::bad_alloc();
  }
  const std::string name = probe_name(file_path);
  const AVInputFormat* fmt = nullptr;
  if (av_probe_input_buffer2(pb.get(), &fmt, name.c_str(), nullptr, 0, 0) < 0 ||
      fmt == nullptr)
    throw unreadable(file_path);
  const bool still_by_name = std::strcmp(fmt->name, "image2") == 0;
  if (still_by_name ? !image_content(pb.get()) : !allowed_format(fmt))
    throw unreadable(file_path);

  AVFormatContext* raw = avformat_alloc_context();
  if (!raw) throw std::bad_alloc();
  raw->pb = pb.get();
  // On failure the context is freed, the caller's I/O context is not.
  if (avformat_open_input(&raw, name.c_str(), fmt, nullptr) < 0)
    throw unreadable(file_path);
  std::unique_ptr<AVFormatContext, format_deleter> ctx(raw);
  check_frame_sizes(ctx.get());

  // The first of the demuxer's names selects it: "mov" for "mov,mp4,...".
  const std::string names = fmt->name;
  return names.substr(0, names.find(','));
}

}  // namespace

long long declared_frames(double fps, double frame_count,
                          const std::string& file_path) {
  // A capture that did not open reports 0 for both.
  if (fps <= 0) throw unreadable(file_path);
  const bool count_fits = fits_count(frame_count);
  if (count_fits && static_cast<long long>(frame_count) == 0)
    throw unreadable(file_path);
  if (!std::isfinite(fps))
    throw std::runtime_error("Frame rate invalido em " + file_path);
  if (!count_fits)
    throw std::runtime_error("Contagem de frames invalida em " + file_path);
  return static_cast<long long>(frame_count);
}

clip_file::clip_file(const std::string& file_path) : path_(file_path) {
  // A NUL byte would make the open name a different, shorter path.
  if (file_path.find('\0') != std::string::npos) throw unreadable(file_path);
  // The name is resolved once, to an inode that is only looked at: opening
  // a FIFO would block, opening a device may act on it. What is checked is
  // then what is read, whatever is renamed over the path meanwhile.
  const int where = ::open(file_path.c_str(), O_PATH | O_CLOEXEC);
  if (where < 0) throw unreadable(file_path);
  struct stat st;
  struct statfs fs;
  const bool regular = ::fstat(where, &st) == 0 && S_ISREG(st.st_mode) &&
                       ::fstatfs(where, &fs) == 0 && !pseudo_file_system(fs);
  if (regular) {
    // Opening the descriptor's own name reopens that inode, checked to be
    // a regular file, never the path again; non-blocking all the same.
    const std::string held = "/proc/self/fd/" + std::to_string(where);
    fd_ = ::open(held.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  }
  ::close(where);
  if (fd_ < 0) throw unreadable(file_path);
  struct stat opened;
  if (::fstat(fd_, &opened) != 0 || !S_ISREG(opened.st_mode) ||
      opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
    ::close(fd_);
    throw unreadable(file_path);
  }
  try {
    format_ = probe_clip(fd_, file_path);
  } catch (...) {
    ::close(fd_);
    throw;
  }
  // A still known by its extension only is read by the image-sequence
  // reader, which finds an image's type from its name and opens that name
  // itself: it gets the path, read literally. Its content was checked
  // through the descriptor; a FIFO renamed over the path between the last
  // check and that open would still block it.
  if (format_ == "image2")
    name_ = "file:" + file_path;
  else
    name_ = "file:/proc/self/fd/" + std::to_string(fd_);
}

clip_file::~clip_file() { ::close(fd_); }

std::vector<std::pair<std::string, std::string>> clip_file::open_options()
    const {
  // Only local files, also for names a container refers to; only the
  // demuxers of single-file clips, also for nested ones; and the demuxer
  // already chosen, so that nothing is probed again under the held name.
  if (format_ != "image2")
    return {{"protocol_whitelist", "file"},
            {"format_whitelist", allowed_formats},
            {"input_format", format_}};
  // A still known by its extension only: that one reader, patterns off.
  return {{"protocol_whitelist", "file"},
          {"format_whitelist", "image2"},
          {"input_format", format_},
          {"pattern_type", "none"}};
}

bool clip_file::path_names_held_file() const {
  const int where = ::open(path_.c_str(), O_PATH | O_CLOEXEC);
  if (where < 0) return false;
  struct stat now;
  struct stat held;
  const bool same = ::fstat(where, &now) == 0 && ::fstat(fd_, &held) == 0 &&
                    S_ISREG(now.st_mode) && now.st_dev == held.st_dev &&
                    now.st_ino == held.st_ino;
  ::close(where);
  return same;
}

std::string clip_file::capture_options() const {
  std::string text;
  for (const auto& [key, value] : open_options()) {
    if (!text.empty()) text += '|';
    text += key + ';' + value;
  }
  return text;
}

clip_declared open_capture(const clip_file& file, cv::VideoCapture& cap) {
  {
    const capture_options_scope options(file.capture_options());
    // A name that is the path itself is checked again just before the
    // open, which narrows the window for a rename to the open alone.
    if (file.name() == "file:" + file.path() && !file.path_names_held_file())
      throw unreadable(file.path());
    cap.open(file.name(), cv::CAP_FFMPEG);
  }
  const double fps = cap.get(cv::CAP_PROP_FPS);
  const double frame_count = cap.get(cv::CAP_PROP_FRAME_COUNT);
  return clip_declared{fps, declared_frames(fps, frame_count, file.path())};
}

clip_declared open_capture(const std::string& file_path,
                           cv::VideoCapture& cap) {
  // Once open, the capture reads through a descriptor of its own, opened
  // from the held one's name: the file need only be held for the open.
  const clip_file file(file_path);
  return open_capture(file, cap);
}
