#ifndef CLIPCULL_READ_DIRECT_DECODE_H_
#define CLIPCULL_READ_DIRECT_DECODE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "read/clip_file.h"
#include "read/decoder_threads.h"
#include "read/stream_times.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;

// Seconds from `start` to `timestamp`, both in units of num/den seconds
// (0 for a time base that is none): in doubles, since crafted timestamps
// far apart overflow their difference as an int64_t.
double seconds_from_start(std::int64_t timestamp, std::int64_t start, int num,
                          int den);

struct av_frame_deleter {
  void operator()(AVFrame* f) const;
};
using av_frame_ptr = std::unique_ptr<AVFrame, av_frame_deleter>;

// How the capture converts every frame of a clip to BGR: fixed when its
// first frame is retrieved and never updated, so it is carried by each frame.
struct bgr_geometry {
  int coded_width = 0;  // the decoder's coded size: the conversion's size
  int coded_height = 0;
  int format = -1;  // AVPixelFormat of the first decoded frame
  int width = 0;    // the stream's declared size: the part of the
  int height = 0;   // converted image that the read returns
};

inline bool same_geometry(const bgr_geometry& a, const bgr_geometry& b) {
  return a.coded_width == b.coded_width && a.coded_height == b.coded_height &&
         a.format == b.format && a.width == b.width && a.height == b.height;
}

// One decoded frame, still in the decoder's pixel format.
struct decoded_frame {
  av_frame_ptr frame;  // a reference to the decoder's buffers
  bgr_geometry geometry;
  // What the capture's CAP_PROP_POS_MSEC gives right after this frame's
  // read: milliseconds from the stream's start time, 0 when the frame has
  // no timestamp (then has_pts is false). Whether a frame comes out before
  // or after its packet's read, and so whether it has one, depends on the
  // frame threads: on a reader with the capture's count it is the
  // capture's for every frame; with any count, for every frame whose
  // pts_sec is NaN (then 0, from packets with no timestamps).
  double pos_msec = 0;
  bool has_pts = false;
  // The frame's own presentation time in seconds from the stream's start,
  // as the decoder settles it for every frame, including those it hands
  // out without a new packet; NaN when the container gives none.
  double pts_sec = 0;
  // The same time as the stream's own timestamp, in its time base and not
  // moved by its start time; INT64_MIN where the container gives none.
  long long pts = INT64_MIN;
};

enum class read_status {
  frame,        // `out` holds the next frame
  end,          // where the capture's read would fail: no more frames
  unsupported,  // something the direct path does not reproduce: the frames
                // handed out so far are the capture's, the rest must come
                // from a capture that skips them
};

// The decoder thread count the capture sets: every online CPU, whatever the
// process's affinity.
int capture_thread_count();

// Reads a clip the way the FFmpeg back end of cv::VideoCapture does: the
// same demuxer options, the same stream, decoder and decoder settings, the
// same packet loop and end of stream, and the same timestamps; but it hands
// out decoded frames instead of converting each one to BGR on the reading
// thread. Only for clips whose frames are proven to come out identical to
// the capture's; `unsupported()` says why a clip is not one of them.
// Not thread-safe: one thread reads, any threads convert the frames.
class direct_reader {
 public:
  // `how` is what the capture is opened with. Never throws for a clip that
  // does not open; it is then unsupported. The decoder runs
  // `thread_count` frame threads, by default as many as the capture's:
  // their number decides where frames come out behind the packets, which
  // the capture's timestamps (pos_msec) and its handling of a change of
  // picture size depend on. Which pictures come out, in which order, and
  // their own times (pts_sec, pts) do not depend on it: with any count,
  // frame k is the capture's k-th read until the reader gives
  // `unsupported`, which it may do a few frames earlier or later.
  explicit direct_reader(const clip_open& how,
                         int thread_count = capture_thread_count());
  // With the thread count that `threads` chooses from the stream's load,
  // asked once, before the decoder opens.
  direct_reader(const clip_open& how,
                const std::function<int(const stream_load&)>& threads);
  ~direct_reader();
  direct_reader(const direct_reader&) = delete;
  direct_reader& operator=(const direct_reader&) = delete;

  // Empty when the clip may be read directly; otherwise why not, for the
  // debug log.
  const std::string& unsupported() const { return unsupported_; }

  // The next frame, as the capture's next read would give it. After
  // `unsupported` or `end` it returns the same again. Reading a clip that
  // is unsupported from the open gives `unsupported`.
  read_status read(decoded_frame& out);

  // What the capture's CAP_PROP_FPS and CAP_PROP_FRAME_COUNT give for the
  // clip; only for a supported clip.
  double capture_fps() const;
  double capture_frame_count() const;

  // Frames handed out so far.
  long long frames_read() const { return frame_number_; }

  // The frame threads the decoder runs, as it settled them on opening: each
  // holds frames of its own. 1 where it decodes on the reading thread.
  int frame_threads() const;

  // The stream's rates as its open and probe declared them, before any
  // packet was read: read_stream_times' without opening the file again;
  // only for a supported clip.
  const stream_times& declared_clock() const { return declared_clock_; }

  // The stream's declared frame size; only for a supported clip.
  int width() const;
  int height() const;

  // Moves the demuxer to the last keyframe at or before `sec` seconds on
  // the clock of pts_sec and empties the decoder; only once a frame has
  // been read. The frames read next are the clip's own from that keyframe
  // on, but the reader no longer knows which they are: their pos_msec
  // means nothing, and until `renumber` they are not counted against a
  // declared frame count. False where the demuxer cannot seek there; the
  // reader then gives `unsupported`.
  bool seek_before(double sec);

  // After a seek: the frames a read from the start would have handed out
  // by now, as the caller found by the frames' times. The end of a stream
  // that declares its frame count is then where the capture's read ends.
  void renumber(long long frames_read);

 private:
  read_status give_up(const std::string& why);
  void check_supported_stream();

  std::string unsupported_;
  AVFormatContext* ic_ = nullptr;
  AVCodecContext* context_ = nullptr;
  AVPacket* packet_ = nullptr;
  int video_stream_ = -1;
  long long frame_number_ = 0;
  bgr_geometry geometry_;
  stream_times declared_clock_;
  bool given_up_ = false;
  bool counting_ = true;  // frame_number_ counts from the start
};

#endif  // CLIPCULL_READ_DIRECT_DECODE_H_
