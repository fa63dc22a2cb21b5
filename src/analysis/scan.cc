#include "analysis/scan.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>
#include <opencv2/videoio.hpp>
#include <optional>
#include <stdexcept>

#include "analysis/capture.h"
#include "analysis/score.h"
#include "analysis/sum.h"

namespace {

// 2^63: the first double above the range of long long.
constexpr double count_limit = 9223372036854775808.0;

// fps times a duration, truncated toward zero. A finite product beyond the
// range saturates: such a window never closes, which is what its length
// means for any clip.
long long count_frames(double fps, double sec, const char* what) {
  const double product = fps * sec;
  if (!std::isfinite(product)) {
    char buf[128];
    std::snprintf(buf, sizeof buf,
                  "Contagem de frames nao finita: fps %g x %s %g", fps, what,
                  sec);
    throw std::runtime_error(buf);
  }
  if (product >= count_limit) return LLONG_MAX;
  if (product < -count_limit) return LLONG_MIN;
  return static_cast<long long>(product);
}

}  // namespace

frame_counts derive_counts(double fps, double window_sec, const params& p) {
  frame_counts c;
  c.window_frames = std::max(1LL, count_frames(fps, window_sec, "window_sec"));
  c.margin_frames = count_frames(fps, p.margin_sec, "margin_sec");
  c.edge_frames = count_frames(fps, p.edge_ignore_sec, "edge_ignore_sec");
  return c;
}

bool window_verdict(const std::vector<double>& scores,
                    const std::vector<double>& flows_x,
                    const std::vector<double>& flows_y, const params& p) {
  const auto good = std::count_if(scores.begin(), scores.end(),
                                  [](double s) { return s >= 0.5; });
  const double ratio =
      static_cast<double>(good) / static_cast<double>(scores.size());
  bool approved = ratio >= p.approval_ratio;
  // Net drift over the window: medians of opposite sign cancel.
  const double cum_x = compensated_sum(flows_x);
  const double cum_y = compensated_sum(flows_y);
  const double cumulative = std::sqrt(cum_x * cum_x + cum_y * cum_y);
  if (cumulative > p.cumulative_threshold) approved = false;
  return approved;
}

void add_scored_frame(window_accumulator& acc, double score, double med_x,
                      double med_y, const params& p) {
  acc.win_scores.push_back(score);
  acc.win_flows_x.push_back(med_x);
  acc.win_flows_y.push_back(med_y);
  if (static_cast<long long>(acc.win_scores.size()) < acc.window_frames) return;
  const bool approved =
      window_verdict(acc.win_scores, acc.win_flows_x, acc.win_flows_y, p);
  acc.frame_good.insert(acc.frame_good.end(), acc.win_scores.size(), approved);
  acc.win_scores.clear();
  acc.win_flows_x.clear();
  acc.win_flows_y.clear();
}

scan_result open_clip(const std::string& file_path, const params& p,
                      double window_sec, cv::VideoCapture& cap) {
  const clip_declared d = open_capture(file_path, cap);
  const double fps = d.fps;

  scan_result r;
  r.fps = fps;
  r.total_frames = d.total_frames;
  r.window_sec = window_sec;
  const frame_counts c = derive_counts(fps, window_sec, p);
  r.window_frames = c.window_frames;
  r.margin_frames = c.margin_frames;
  r.edge_frames = c.edge_frames;
  return r;
}

void read_first_frame(cv::VideoCapture& cap, cv::Mat& frame) {
  if (!cap.read(frame)) throw std::runtime_error("Primeiro frame invalido");
}

cv::Mat reduce_frame(const cv::Mat& frame, cv::Mat& full_gray) {
  // Grey first, at full size, then stretched to the working size whatever
  // the frame's aspect ratio. The grey conversion is per pixel, so strips of
  // under 2^16 pixels give the same image; OpenCV converts a strip that
  // small on the calling thread, which leaves its own pool to the decoder
  // while several pipeline workers reduce at once.
  full_gray.create(frame.rows, frame.cols, CV_8UC1);
  const int step = std::max(1, ((1 << 16) - 1) / std::max(1, frame.cols));
  for (int y = 0; y < frame.rows; y += step) {
    const cv::Range rows(y, std::min(frame.rows, y + step));
    cv::Mat out = full_gray.rowRange(rows);
    cv::cvtColor(frame.rowRange(rows), out, cv::COLOR_BGR2GRAY);
  }
  cv::Mat small;
  cv::resize(full_gray, small, cv::Size(320, 180), 0, 0, cv::INTER_LINEAR);
  return small;
}

frame_measure measure_pair(const cv::Mat& prev_gray, const cv::Mat& gray,
                           const params& p) {
  cv::Mat flow;  // a field of its own per pair
  cv::calcOpticalFlowFarneback(prev_gray, gray, flow, 0.5, 3, 15, 3, 5, 1.2, 0);
  return measure_frame(flow, gray, p);
}

void add_pair(scan_tail& t, const frame_measure& m, const params& p) {
  const double score = finish_score(m, t.prev ? &*t.prev : nullptr, p);
  add_scored_frame(t.windows, score, m.med_x, m.med_y, p);
  // Carried across window boundaries: the first pair of a window jerks
  // against the last pair of the window before.
  t.prev = m;
}

scan_result finish_scan(scan_result r, scan_tail& t) {
  r.frame_good = std::move(t.windows.frame_good);
  r.unfinished = static_cast<long long>(t.windows.win_scores.size());
  return r;
}

scan_result scan_clip_serial(const std::string& file_path, const params& p,
                             double window_sec) {
  // cap's destructor releases the capture on every way out, errors included.
  cv::VideoCapture cap;
  scan_result r = open_clip(file_path, p, window_sec, cap);
  cv::Mat frame;
  cv::Mat full_gray;  // reused from frame to frame
  read_first_frame(cap, frame);
  // Farneback needs two frames: the first one only primes prev_gray.
  cv::Mat prev_gray = reduce_frame(frame, full_gray);

  scan_tail t;
  t.windows.window_frames = r.window_frames;
  // A failed read ends the clip like the end of the stream: the frames that
  // did not decode are settled against the declared count later.
  while (cap.read(frame)) {
    cv::Mat gray = reduce_frame(frame, full_gray);
    add_pair(t, measure_pair(prev_gray, gray, p), p);
    prev_gray = gray;
  }
  return finish_scan(std::move(r), t);
}
