#include "decode/thumbnails.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "decode/capture.h"
#include "decode/mutex.h"

namespace {

// Nearer than this, decoding forward costs less than a seek, which decodes
// from the keyframe before its target anyway.
constexpr double seek_gap_sec = 2.0;
// A seek aims this far before the frame wanted: the capture turns a time
// into a frame count at the mean rate, which overshoots on variable-rate
// footage, and landing early only costs a few decoded frames.
constexpr double seek_lead_sec = 1.0;
// Two times of one frame differ by rounding only; frames lie at least a
// millisecond apart.
constexpr double same_time_sec = 1e-6;

double shown_sec(const cv::VideoCapture& cap) {
  return cap.get(cv::CAP_PROP_POS_MSEC) / 1000;
}

bool same_time(double a, double b) { return std::abs(a - b) <= same_time_sec; }

// The measured frame shown at `t`, or -1.
long long frame_at(const std::vector<double>& pts_sec, double t) {
  for (std::size_t j = 0; j < pts_sec.size(); ++j)
    if (same_time(pts_sec[j], t)) return static_cast<long long>(j);
  return -1;
}

// What the decodes for pictures may hold at once, counted by an estimate
// for each: OpenCV 4.6's capture runs a frame thread per online CPU
// whatever the process may use (sysconf, not sched_getaffinity), each with
// frames of its own. A 4K decode then holds some 500 MB: one at a time; at
// 1080p some 120 MB, five at once. One decode alone always runs.
constexpr std::size_t decode_budget_bytes = 640u << 20;

// Full-size frames a capture's decoder holds: one per frame thread, the
// references and the one handed out, each counted as a BGR frame for the
// padding and the conversion.
std::size_t decode_estimate_bytes(const cv::VideoCapture& cap) {
  const auto online = std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN));
  const double w = std::max(1.0, cap.get(cv::CAP_PROP_FRAME_WIDTH));
  const double h = std::max(1.0, cap.get(cv::CAP_PROP_FRAME_HEIGHT));
  return static_cast<std::size_t>((online + 4) * w * h * 3);
}

// The budget's holders, every field under `mu`.
struct decode_budget {
  mutex mu;
  std::condition_variable freed;
  std::size_t held GUARDED_BY(mu) = 0;
  int holders GUARDED_BY(mu) = 0;
};

decode_budget& budget() {
  static decode_budget* const b = new decode_budget;  // its holders' threads
  return *b;                                          // may outlive statics
}

// A share of the budget, waited for and held for a decode's life.
class budget_share {
 public:
  explicit budget_share(std::size_t bytes) : bytes_(bytes) {
    decode_budget& b = budget();
    mutex_lock lock(b.mu);
    while (b.holders > 0 && b.held + bytes_ > decode_budget_bytes)
      b.mu.wait(b.freed);
    b.held += bytes_;
    ++b.holders;
  }
  ~budget_share() {
    decode_budget& b = budget();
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

// Reads one clip forward, seeking over long gaps when the capture's times
// agree with the measured ones. Any doubt about where a seek landed sends
// the decode back to the start, where counting frames is exact.
class frame_reader {
 public:
  frame_reader(const std::string& file_path, const std::vector<double>& pts_sec)
      : file_path_(file_path), pts_sec_(pts_sec) {
    open_capture(file_path_, cap_);
    // Opened, the decoder holds no frame yet; its frames wait for room.
    share_ = std::make_unique<budget_share>(decode_estimate_bytes(cap_));
    // The capture reports the time of the flushed last frames as 0 and may
    // count from another origin than the measures: its first frame shows
    // whether its times can be trusted at all.
    if (!pts_sec_.empty() && std::isfinite(pts_sec_[0]) && step())
      can_seek_ = same_time(shown_sec(cap_), pts_sec_[0]);
  }

  // Moves to frame k, at or after the current one; false when the decode
  // ends first.
  bool go_to(long long k) {
    if (can_seek_ && worth_seeking(k) && !seek_before(k)) restart();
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

  bool known_time(long long k) const {
    return k >= 0 && k < static_cast<long long>(pts_sec_.size()) &&
           std::isfinite(pts_sec_[k]);
  }

  bool worth_seeking(long long k) const {
    return known_time(k) && known_time(at_) &&
           pts_sec_[k] - pts_sec_[at_] > seek_gap_sec;
  }

  // Seeks to before frame k and finds which frame it landed on: two frames
  // in a row must carry the measured times of two neighbours, which the
  // flushed frames' zeros never do.
  bool seek_before(long long k) {
    cap_.set(cv::CAP_PROP_POS_MSEC,
             std::max(0.0, pts_sec_[k] - seek_lead_sec) * 1000);
    if (!cap_.grab()) return false;
    const long long j = frame_at(pts_sec_, shown_sec(cap_));
    if (j < 0 || j >= k || !known_time(j + 1)) return false;
    if (!cap_.grab() || !same_time(shown_sec(cap_), pts_sec_[j + 1]))
      return false;
    at_ = j + 1;
    return true;
  }

  void restart() {
    cap_.release();
    open_capture(file_path_, cap_);
    at_ = -1;
    can_seek_ = false;
  }

  const std::string& file_path_;
  const std::vector<double>& pts_sec_;
  std::unique_ptr<budget_share> share_;  // let go after the capture
  cv::VideoCapture cap_;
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
  std::vector<unsigned char> jpeg;
  cv::imencode(".jpg", small, jpeg,
               {cv::IMWRITE_JPEG_QUALITY, thumbnail_jpeg_quality,
                cv::IMWRITE_JPEG_OPTIMIZE, 1});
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

  frame_reader reader(file_path, pts_sec);
  const std::size_t none = order.size();
  std::size_t previous = none;  // the last position served
  for (const std::size_t i : order) {
    const long long k = frame_positions[i];
    if (k < 0) continue;
    if (previous != none && frame_positions[previous] == k) {
      jpegs[i] = jpegs[previous];
      continue;
    }
    if (!reader.go_to(k)) break;
    const cv::Mat frame = reader.picture();
    if (!frame.empty()) jpegs[i] = encode_thumbnail(frame, width);
    previous = i;
  }
  return jpegs;
}
