#include "scan.h"

#include <algorithm>
#include <cmath>

#include "read/capture.h"
#include "flow/flow.h"
#include "judge/judge.h"
#include "measure/measure.h"
#include "judge/score.h"
#include "judge/sum.h"

namespace {

scan_result begin_scan(double fps, long long total_frames, const params& p,
                       double window_sec) {
  scan_result r;
  r.fps = fps;
  r.total_frames = total_frames;
  r.window_sec = window_sec;
  const frame_counts c = derive_counts(fps, window_sec, p);
  r.window_frames = c.window_frames;
  r.margin_frames = c.margin_frames;
  r.edge_frames = c.edge_frames;
  return r;
}

scan_result finish_scan(scan_result r, window_accumulator& acc) {
  r.frame_good = std::move(acc.frame_good);
  r.unfinished = static_cast<long long>(acc.win_scores.size());
  return r;
}

}  // namespace

double score_frame(const cv::Mat& flow, const cv::Mat* prev_flow,
                   const cv::Mat& gray, const params& p) {
  const double med_x = component_median(flow, 0);
  const double med_y = component_median(flow, 1);
  frame_components c;
  c.s_motion = steadiness(med_x, med_y, p);
  c.s_jerk = 1.0;  // the first pair of a clip has nothing to jerk against
  if (prev_flow != nullptr) {
    c.s_jerk = smoothness(med_x, med_y, component_median(*prev_flow, 0),
                          component_median(*prev_flow, 1), p);
  }
  c.s_blur = sharpness(laplacian_variance(gray), p);
  // The medians are single-precision values: they narrow back exactly.
  const long long consistent = count_consistent(
      flow, static_cast<float>(med_x), static_cast<float>(med_y),
      deviation_limit(p.motion_threshold));
  c.s_consistency =
      consistency(consistent, static_cast<long long>(flow.total()));
  return weighted_score(c);
}

bool window_verdict(const std::vector<double>& scores,
                    const std::vector<double>& flows_x,
                    const std::vector<double>& flows_y, const params& p) {
  const auto good = std::count_if(scores.begin(), scores.end(),
                                  [](double s) { return s >= good_score; });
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

void add_pair(window_accumulator& acc, const cv::Mat& flow,
              const cv::Mat* prev_flow, const cv::Mat& gray, const params& p) {
  // The first pair of a window is scored against the last pair of the
  // window before: the previous field crosses window boundaries.
  const double score = score_frame(flow, prev_flow, gray, p);
  add_scored_frame(acc, score, component_median(flow, 0),
                   component_median(flow, 1), p);
}

scan_result scan_scored(double fps, long long total_frames,
                        const std::vector<double>& scores,
                        const std::vector<double>& med_x,
                        const std::vector<double>& med_y, const params& p,
                        double window_sec) {
  scan_result r = begin_scan(fps, total_frames, p, window_sec);
  window_accumulator acc;
  acc.window_frames = r.window_frames;
  for (std::size_t i = 0; i < scores.size(); ++i)
    add_scored_frame(acc, scores[i], med_x[i], med_y[i], p);
  return finish_scan(std::move(r), acc);
}

scan_result scan_clip_serial(const std::string& file_path, const params& p,
                             double window_sec) {
  // cap's destructor releases the capture on every way out, errors included.
  video_capture cap;
  const clip_declared d = open_capture(file_path, cap);
  scan_result r = begin_scan(d.fps, d.total_frames, p, window_sec);
  cv::Mat frame;
  cv::Mat full_gray;  // reused from frame to frame
  read_first_frame(cap, frame);
  // Farneback needs two frames: the first one only primes prev_gray.
  cv::Mat prev_gray = reduce_frame(frame, full_gray);
  cv::Mat prev_flow;

  window_accumulator acc;
  acc.window_frames = r.window_frames;
  // A failed read ends the clip like the end of the stream: the frames that
  // did not decode are settled against the declared count later.
  while (cap.read(frame)) {
    cv::Mat gray = reduce_frame(frame, full_gray);
    // OpenCV's own flow: this scan is the reference the pipeline's own
    // flow is held to.
    cv::Mat flow = opencv_farneback_flow(prev_gray, gray);
    add_pair(acc, flow, prev_flow.empty() ? nullptr : &prev_flow, gray, p);
    prev_gray = gray;
    prev_flow = flow;
  }
  return finish_scan(std::move(r), acc);
}
