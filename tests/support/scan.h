#ifndef CLIPCULL_TESTS_SCAN_H_
#define CLIPCULL_TESTS_SCAN_H_

#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "measure/analysis.h"
#include "judge/segments.h"

// The reference scan: one frame after the other on the calling thread,
// each pair scored with score_frame on its real motion field. It is the
// yardstick that measure_clip and judge_clip together match bit for bit,
// and the baseline of the benchmarks.

// A frame's score from its field, the previous field (nullptr when there is
// none) and its working-size grey image.
double score_frame(const cv::Mat& flow, const cv::Mat* prev_flow,
                   const cv::Mat& gray, const params& p);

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

// Scores pair k from its field, the field of pair k-1 (nullptr for pair 1)
// and frame k's grey image, and adds it to the windows.
void add_pair(window_accumulator& acc, const cv::Mat& flow,
              const cv::Mat* prev_flow, const cv::Mat& gray, const params& p);

// The windows of a clip whose pairs are scored already: scores[k - 1] and
// the component medians med_x[k - 1], med_y[k - 1] belong to pair k. The
// scores depend on the level alone, so they serve every window length.
scan_result scan_scored(double fps, long long total_frames,
                        const std::vector<double>& scores,
                        const std::vector<double>& med_x,
                        const std::vector<double>& med_y, const params& p,
                        double window_sec);

// Opens the clip and scans it frame by frame. Throws like measure_clip.
scan_result scan_clip_serial(const std::string& file_path, const params& p,
                             double window_sec);

#endif  // CLIPCULL_TESTS_SCAN_H_
