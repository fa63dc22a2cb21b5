#include "read/probe.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "read/clip_file.h"
#include "read/clip_log.h"
#include "read/frame_size_limit.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/mem.h>
}

// The demuxers of clip containers, elementary streams and single still
// images. Each reads the one file it is given. Left out on purpose: image2
// (expands a name into a numbered sequence of other files), hls, dash and
// concat (open the files their text lists), and every device.
const char* const clip_formats =
    "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,avi,mpegts,mpeg,mxf,flv,asf,ogg,"
    "dv,nut,ivf,obu,av1,h264,hevc,m4v,mpegvideo,vc1,mjpeg,yuv4mpegpipe,gif,"
    "png_pipe,jpeg_pipe,bmp_pipe,tiff_pipe,webp_pipe,gif_pipe";

namespace {

bool allowed_format(const AVInputFormat* fmt) {
  return fmt != nullptr && av_match_list(fmt->name, clip_formats, ',') > 0;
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
  return seek_descriptor(s->fd, s->pos, offset, whence);
}

struct io_deleter {
  void operator()(AVIOContext* pb) const {
    av_freep(&pb->buffer);
    avio_context_free(&pb);
  }
};
struct format_deleter {
  void operator()(AVFormatContext* ctx) const {
    const void* const filed = ctx;
    avformat_close_input(&ctx);
    forget_log_context(filed);
  }
};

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

}  // namespace

std::int64_t seek_descriptor(int fd, std::int64_t& pos, std::int64_t offset,
                             int whence) {
  struct stat st;
  // AVSEEK_FORCE may come with any of them.
  const int how = whence & ~AVSEEK_FORCE;
  if (how == AVSEEK_SIZE || how == SEEK_END) {
    if (::fstat(fd, &st) != 0) return AVERROR(errno);
    if (how == AVSEEK_SIZE) return st.st_size;
  }
  switch (how) {
    case SEEK_SET:
      break;
    case SEEK_CUR:
      offset += pos;
      break;
    case SEEK_END:
      offset += st.st_size;
      break;
    default:
      return AVERROR(EINVAL);
  }
  if (offset < 0) return AVERROR(EINVAL);
  pos = offset;
  return offset;
}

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
    throw unreadable_clip(file_path);
  const bool still_by_name = std::strcmp(fmt->name, "image2") == 0;
  if (still_by_name ? !image_content(pb.get()) : !allowed_format(fmt))
    throw unreadable_clip(file_path);

  AVFormatContext* raw = avformat_alloc_context();
  if (!raw) throw std::bad_alloc();
  raw->pb = pb.get();
  file_log_context(raw);
  // On failure the context is freed, the caller's I/O context is not.
  const void* const filed = raw;
  if (avformat_open_input(&raw, name.c_str(), fmt, nullptr) < 0) {
    forget_log_context(filed);
    throw unreadable_clip(file_path);
  }
  std::unique_ptr<AVFormatContext, format_deleter> ctx(raw);
  check_frame_sizes(ctx.get());

  // The first of the demuxer's names selects it: "mov" for "mov,mp4,...".
  const std::string names = fmt->name;
  return names.substr(0, names.find(','));
}
