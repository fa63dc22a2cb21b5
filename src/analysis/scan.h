#ifndef CLIPCULL_ANALYSIS_SCAN_H_
#define CLIPCULL_ANALYSIS_SCAN_H_

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>
#include <optional>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/capture.h"
#include "analysis/score.h"
#include "analysis/segments.h"

// Frame counts of a clip, each the truncated double product of the frame
// rate and a duration. Throws std::runtime_error when a product is not
// finite; a finite product beyond the range saturates.
struct frame_counts {
  long long window_frames;  // >= 1
  long long margin_frames;
  long long edge_frames;
};
frame_counts derive_counts(double fps, double window_sec, const params& p);

// The verdict of one full window from its frames' scores and the component
// medians of their fields, in frame order.
bool window_verdict(const std::vector<double>& scores,
                    const std::vector<double>& flows_x,
                    const std::vector<double>& flows_y, const params& p);

// The window being filled and the verdicts of the closed ones. Scored frames
// go in strictly in decode order, from frame 1 on; frame 0 is never scored
// and holds entry 0 from the start.
struct window_accumulator {
  long long window_frames = 1;         // >= 1
  std::vector<bool> frame_good{true};  // entry i is decoded frame i
  std::vector<double> win_scores;      // fewer than window_frames between calls
  std::vector<double> win_flows_x;
  std::vector<double> win_flows_y;
};

// Adds the next scored frame with the component medians of its field; when
// the window is full, appends its verdict window_frames times and empties it.
void add_scored_frame(window_accumulator& acc, double score, double med_x,
                      double med_y, const params& p);

// Opens the capture on a local regular file only, and fills in what the
// clip declares and the frame counts derived from it; the verdicts are left
// empty. Throws "Nao foi possivel ler <path>" for anything that is not a
// readable clip.
scan_result open_clip(const std::string& file_path, const params& p,
                      double window_sec, cv::VideoCapture& cap);

// Reads frame 0; throws "Primeiro frame invalido" when it does not decode.
void read_first_frame(cv::VideoCapture& cap, cv::Mat& frame);

// A decoded BGR frame as the 320x180 grey working image; `full_gray` is
// scratch for the full-size grey image, reused when its size fits.
cv::Mat reduce_frame(const cv::Mat& frame, cv::Mat& full_gray);

// The motion field from prev_gray to gray, measured: its component medians
// and the parts of the score that need no other pair.
frame_measure measure_pair(const cv::Mat& prev_gray, const cv::Mat& gray,
                           const params& p);

// The in-order end of a scan: each pair's score is finished against the
// pair before it, and the windows fill in decode order.
struct scan_tail {
  window_accumulator windows;
  std::optional<frame_measure> prev;  // none before the first pair
};
void add_pair(scan_tail& t, const frame_measure& m, const params& p);

// The scan's result once the last pair is in.
scan_result finish_scan(scan_result r, scan_tail& t);

// One frame after the other on the calling thread: the reference that the
// pipelined scan matches bit for bit.
scan_result scan_clip_serial(const std::string& file_path, const params& p,
                             double window_sec);

// Opens the clip, decodes every frame once in order and writes every closed
// window's verdict: one thread decodes, a pool sized to the CPUs the process
// may use measures the pairs, and the calling thread finishes the scores in
// order. Throws with "Nao foi possivel ler <path>" or "Primeiro frame
// invalido", or with the message of whatever failed inside; the work of
// every thread has ended and the capture is released before it returns or
// throws. The threads themselves stay for the next clip.
scan_result scan_clip(const std::string& file_path, const params& p,
                      double window_sec);

#endif  // CLIPCULL_ANALYSIS_SCAN_H_
