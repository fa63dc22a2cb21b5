#ifndef CLIPCULL_BENCH_LABELLED_SCORE_H_
#define CLIPCULL_BENCH_LABELLED_SCORE_H_

// The arithmetic of the labelled benchmark: a verdict's frames against a
// clip's truth. A frame counts as cut where it lies outside every kept
// segment; neutral frames count for nothing.
#include <string>
#include <vector>

enum truth_label { neutral = -1, keep = 0, cut = 1 };

struct truth_frame {
  double time_sec;
  truth_label label;
  std::string reason;  // of a cut: shake, jolt, whip, drift
  int soft;            // 1 soft, 0 sharp, -1 neither
  std::string kind;    // what the frame shows
};

// The span a person would cut, seconds, [start, end).
struct truth_event {
  std::string reason;
  double start_sec, end_sec;
};

struct clip_truth {
  std::string name, group, split;
  double duration_sec = 0;
  std::vector<truth_frame> frames;
  std::vector<truth_event> events;
};

// A judge's verdict per frame of one clip.
struct clip_verdict {
  std::vector<char> cut;
  std::vector<std::string> reason;  // of each cut frame, "" where kept
  std::vector<char> flag;           // soft focus flagged or cut for it
};

// Whether a judge's reason names the fault the truth has: "jerky" is the
// older judge's word for a jolt.
bool reason_agrees(const std::string& truth, const std::string& judged);

// The start and end error, seconds, of the cut that covers an event: the
// run of cut frames overlapping it, frame i lasting [t_i, t_i+1) and the
// last frame until the clip's end. Empty when no frame of the event is cut.
std::vector<double> edge_errors(const clip_truth& t, const clip_verdict& v,
                                const truth_event& e);

// The share of a time grid (step_sec apart, over the shortest clip) where
// every rendering of one path is cut alike.
double rate_agreement(const std::vector<const clip_truth*>& truths,
                      const std::vector<const clip_verdict*>& verdicts,
                      double step_sec);

// Value at quantile q (0..1) of the samples, linearly interpolated; NaN
// when there are none.
double quantile(std::vector<double> v, double q);

struct kind_count {
  long frames = 0, cut = 0;
};

// Everything summed over the clips added.
struct score_sheet {
  long tp = 0, fp = 0, fn = 0, tn = 0;
  long keep_frames = 0, keep_cut = 0;
  long reason_frames = 0, reason_agreed = 0;
  long soft_frames = 0, soft_flagged = 0;
  long sharp_frames = 0, sharp_flagged = 0;
  long dark_frames = 0, dark_flagged = 0;
  // Clips soft in every frame, and those of them flagged over at least
  // 80 % of their frames: a clip soft from start to end said as such.
  int soft_clips = 0, soft_clips_said = 0;
  std::vector<std::string> kinds;
  std::vector<kind_count> by_kind;
  std::vector<double> edge_sec;
  // Events by reason: how many, how many cut over at least half their
  // frames with the reason of most of those frames agreeing.
  std::vector<std::string> event_reasons;
  std::vector<int> events, events_cut_with_reason;
  int events_missed = 0;

  void add(const clip_truth& t, const clip_verdict& v);
  double precision() const;
  double recall() const;
  double f1() const;
  kind_count& of_kind(const std::string& k);
};

#endif  // CLIPCULL_BENCH_LABELLED_SCORE_H_
