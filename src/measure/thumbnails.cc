#include "measure/thumbnails.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <opencv2/imgproc.hpp>

#include "read/bgr_convert.h"
#include "read/capture.h"
#include "read/clip_file.h"
#include "read/direct_decode.h"
#include "read/engine_context.h"
#include "base/mutex.h"
#include "base/usable_cpus.h"

namespace {

// Nearer than this, decoding forward costs less than a seek, which decodes
// from the keyframe before its target anyway.
constexpr double seek_gap_sec = 2.0;
// A seek aims this far before the frame wanted: the capture turns a time
// into a frame count at the mean rate, which overshoots on variable-rate
// footage; a demuxer may find keyframes by their decoding time, before
// their presentation. Landing early only costs a few decoded frames.
constexpr double seek_lead_sec = 1.0;
// Two times of one frame differ by rounding only; frames lie at least a
// millisecond apart.
constexpr double same_time_sec = 1e-6;

double shown_sec(video_capture& cap) { return cap.position_sec(); }

bool same_time(double a, double b) { return std::abs(a - b) <= same_time_sec; }

// The measured frame shown at `t`, or -1 where none or several are.
long long frame_at(const std::vector<double>& pts_sec, double t) {
  long long found = -1;
  for (std::size_t j = 0; j < pts_sec.size(); ++j) {
    if (!same_time(pts_sec[j], t)) continue;
    if (found >= 0) return -1;
    found = static_cast<long long>(j);
  }
  return found;
}

// What the decodes for pictures may hold at once, counted by an estimate
// for each. A decoder holds frames of its own on every frame thread: ours
// run a thread per CPU the process may use, OpenCV 4.6's capture (for the
// clips our reader leaves to it) one per online CPU whatever the affinity.
// With 15 threads a 4K decode holds some 500 MB, one at a time, and a
// 1080p one some 120 MB, five at once; with 5 threads a 4K decode holds
// some 250 MB, two at once. One decode alone always runs.
constexpr std::size_t decode_budget_bytes = 640u << 20;

// Full-size frames a decoder holds: one per frame thread, the references
// and the one handed out, each counted as a BGR frame for the padding and
// the conversion.
std::size_t decode_estimate_bytes(double width, double height,
                                  int frame_threads) {
  const double w = std::max(1.0, width);
  const double h = std::max(1.0, height);
  return static_cast<std::size_t>((std::max(1, frame_threads) + 4) * w * h * 3);
}

picture_budget& budget() { return the_engine_context().pictures; }

// A share of the budget, waited for and held for a decode's life. A thread
// holds one share at most, so that no two waits hold each other up.
class budget_share {
 public:
  explicit budget_share(std::size_t bytes) : bytes_(bytes) {
    picture_budget& b = budget();
    mutex_lock lock(b.mu);
    while (b.holders > 0 && b.held + bytes_ > decode_budget_bytes)
      b.mu.wait(b.freed);
    b.held += bytes_;
    ++b.holders;
  }
  ~budget_share() {
    picture_budget& b = budget();
    mutex_lock lock(b.mu);
    b.held -= bytes_;
    --b.holders;
    b.freed.notify_all();
  }
  budget_share(const budget_share&) = delete;
  budget_share& operator=(const budget_share&) = delete;

 private:
  std::size_t bytes_;
};

bool known_time(const std::vector<double>& pts_sec, long long k) {
  return k >= 0 && k < static_cast<long long>(pts_sec.size()) &&
         std::isfinite(pts_sec[k]);
}

// Whether frame k lies far enough after frame `at` for a seek to pay.
bool worth_seeking(const std::vector<double>& pts_sec, long long at,
                   long long k) {
  return known_time(pts_sec, k) && known_time(pts_sec, at) &&
         pts_sec[k] - pts_sec[at] > seek_gap_sec;
}

// Reads one clip forward through our own reader, its decoder on a frame
// thread per CPU the process may use; the frames are those of the
// capture's read, the thread count only moving where they come out behind
// the packets. It seeks over long gaps where a frame's own time names it
// among the measured ones; any doubt about where a seek landed, or a
// frame the reader will not give after one, sends the decode back to the
// start, where counting frames is exact. From the start, `unsupported`
// means the capture must take over.
class direct_frames {
 public:
  direct_frames(const clip_file& file, const std::vector<double>& pts_sec)
      : how_(file.how_to_open()), pts_sec_(pts_sec) {
    open();
    if (!supported()) return;
    // Opened, the decoder holds no frame yet; its frames wait for room.
    share_ = std::make_unique<budget_share>(decode_estimate_bytes(
        reader_->width(), reader_->height(), reader_->frame_threads()));
    if (!pts_sec_.empty() && std::isfinite(pts_sec_[0]) &&
        step() == read_status::frame)
      can_seek_ = same_time(frame_.pts_sec, pts_sec_[0]);
  }

  // Whether the clip is one our reader reads; else the capture must.
  bool supported() const { return reader_->unsupported().empty(); }

  // Moves to frame k, at or after the current one: `frame` there, `end`
  // when the decode ends first, `unsupported` when the capture must read
  // the clip from the start.
  read_status go_to(long long k) {
    if (can_seek_ && worth_seeking(pts_sec_, at_, k) && !seek_before(k))
      restart();
    while (at_ < k) {
      const read_status s = step();
      if (s == read_status::frame) continue;
      if (s == read_status::unsupported && seeked_) {
        restart();
        continue;
      }
      return s;
    }
    return read_status::frame;
  }

  cv::Mat picture() { return converter_.convert(frame_, buffer_); }

 private:
  void open() {
    reader_ = std::make_unique<direct_reader>(how_, usable_cpus());
  }

  read_status step() {
    const read_status s = reader_->read(frame_);
    if (s == read_status::frame) ++at_;
    return s;
  }

  // Seeks to before frame k and finds which frame it landed on: two frames
  // in a row must carry the measured times of two neighbours, the first
  // time found once only among the measured ones.
  bool seek_before(long long k) {
    if (!reader_->seek_before(std::max(0.0, pts_sec_[k] - seek_lead_sec)))
      return false;
    seeked_ = true;
    if (reader_->read(frame_) != read_status::frame) return false;
    const long long j = frame_at(pts_sec_, frame_.pts_sec);
    if (j < 0 || j >= k || !known_time(pts_sec_, j + 1)) return false;
    if (reader_->read(frame_) != read_status::frame ||
        !same_time(frame_.pts_sec, pts_sec_[j + 1]))
      return false;
    at_ = j + 1;
    reader_->renumber(at_ + 1);
    return true;
  }

  void restart() {
    frame_.frame.reset();
    reader_.reset();  // one decoder at a time, within the share
    open();
    at_ = -1;
    can_seek_ = false;
    seeked_ = false;
  }

  const clip_open how_;
  const std::vector<double>& pts_sec_;
  std::unique_ptr<budget_share> share_;  // let go after the reader
  std::unique_ptr<direct_reader> reader_;
  decoded_frame frame_;  // the frame last read, at_
  bgr_converter converter_;
  bgr_buffer buffer_;
  long long at_ = -1;
  bool can_seek_ = false;
  bool seeked_ = false;  // since the reader last started from the start
};

// The same through the capture, for the clips our reader leaves to it:
// seeking over long gaps when the capture's times agree with the measured
// ones. Any doubt about where a seek landed sends the decode back to the
// start.
class capture_frames {
 public:
  capture_frames(const clip_file& file, const std::vector<double>& pts_sec)
      : file_(file), pts_sec_(pts_sec) {
    open_capture(file_, cap_);
    // Opened, the decoder holds no frame yet; its frames wait for room.
    share_ = std::make_unique<budget_share>(decode_estimate_bytes(
        cap_.get(cv::CAP_PROP_FRAME_WIDTH), cap_.get(cv::CAP_PROP_FRAME_HEIGHT),
        capture_thread_count()));
    // The capture reports the time of the flushed last frames as 0 and may
    // count from another origin than the measures: its first frame shows
    // whether its times can be trusted at all.
    if (!pts_sec_.empty() && std::isfinite(pts_sec_[0]) && step())
      can_seek_ = same_time(shown_sec(cap_), pts_sec_[0]);
  }

  // Moves to frame k, at or after the current one; false when the decode
  // ends first.
  bool go_to(long long k) {
    if (can_seek_ && worth_seeking(pts_sec_, at_, k) && !seek_before(k))
      restart();
    while (at_ < k)
      if (!step()) return false;
    return at_ == k;
  }

  cv::Mat picture() {
    cv::Mat frame;
    cap_.retrieve(frame);
    return frame;
  }

 private:
  bool step() {
    if (!cap_.grab()) return false;
    ++at_;
    return true;
  }

  // Seeks to before frame k and finds which frame it landed on: two frames
  // in a row must carry the measured times of two neighbours, which the
  // flushed frames' zeros never do.
  bool seek_before(long long k) {
    cap_.seek_sec(std::max(0.0, pts_sec_[k] - seek_lead_sec));
    if (!cap_.grab()) return false;
    const long long j = frame_at(pts_sec_, shown_sec(cap_));
    if (j < 0 || j >= k || !known_time(pts_sec_, j + 1)) return false;
    if (!cap_.grab() || !same_time(shown_sec(cap_), pts_sec_[j + 1]))
      return false;
    at_ = j + 1;
    return true;
  }

  void restart() {
    cap_.release();
    open_capture(file_, cap_);
    at_ = -1;
    can_seek_ = false;
  }

  const clip_file& file_;
  const std::vector<double>& pts_sec_;
  std::unique_ptr<budget_share> share_;  // let go after the capture
  video_capture cap_;
  long long at_ = -1;  // the frame last grabbed
  bool can_seek_ = false;
};

}  // namespace

std::string encode_thumbnail(const cv::Mat& frame, int width) {
  const int height =
      std::max(1, static_cast<int>(std::lround(static_cast<double>(frame.rows) *
                                               width / frame.cols)));
  cv::Mat small;
  cv::resize(frame, small, cv::Size(width, height), 0, 0, cv::INTER_AREA);
  const std::vector<unsigned char> jpeg =
      opencv().encode_jpeg(small, thumbnail_jpeg_quality, true);
  return std::string(jpeg.begin(), jpeg.end());
}

std::vector<std::string> grab_thumbnails(
    const std::string& file_path, const std::vector<long long>& frame_positions,
    const std::vector<double>& pts_sec, int width) {
  std::vector<std::string> jpegs(frame_positions.size());
  std::vector<std::size_t> order(frame_positions.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](auto a, auto b) {
    return frame_positions[a] < frame_positions[b];
  });

  // The capture and every start again of our reader open this very file.
  const clip_file file(file_path);
  std::unique_ptr<direct_frames> direct =
      std::make_unique<direct_frames>(file, pts_sec);
  std::unique_ptr<capture_frames> capture;
  // Our reader and its share go before the capture waits for a share of
  // its own: one decoder at a time, one share at a time.
  auto to_the_capture = [&] {
    direct.reset();
    capture = std::make_unique<capture_frames>(file, pts_sec);
  };
  if (!direct->supported()) to_the_capture();
  const std::size_t none = order.size();
  std::size_t previous = none;  // the last position served
  for (const std::size_t i : order) {
    const long long k = frame_positions[i];
    if (k < 0) continue;
    if (previous != none && frame_positions[previous] == k) {
      jpegs[i] = jpegs[previous];
      continue;
    }
    cv::Mat frame;
    if (direct) {
      const read_status s = direct->go_to(k);
      if (s == read_status::end) break;
      if (s == read_status::frame)
        frame = direct->picture();
      else
        to_the_capture();
    }
    if (capture) {
      if (!capture->go_to(k)) break;
      frame = capture->picture();
    }
    if (!frame.empty()) jpegs[i] = encode_thumbnail(frame, width);
    previous = i;
  }
  return jpegs;
}
