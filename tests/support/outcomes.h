#ifndef CLIPCULL_TESTS_OUTCOMES_H_
#define CLIPCULL_TESTS_OUTCOMES_H_

#include <string>
#include <vector>

#include "exports/outcome.h"
#include "model/reasons.h"

// The frames of a hand-made clip from where the piece before ended (0 for
// the first) up to `end`, exclusive: kept, or cut for `reason`.
struct piece {
  long long end;
  bool kept;
  cut_reason reason = cut_reason::shake;
};

// What a hand-made outcome holds beyond its frames and pieces.
struct outcome_options {
  std::string timecode = {};  // the container's start timecode
  double first_pts_sec = 0;   // when the first frame is shown
  // Frame n is shown first_pts_sec + slots[n] / fps in; n itself where
  // empty.
  std::vector<long long> slots = {};
  // Scores and segments as the judge leaves them: 0.9 over kept frames,
  // 0.2 over those cut for the picture (shake, soft focus, jerks), 0.7
  // elsewhere; a segment of score 0.9 over each kept piece. None where
  // false.
  bool scored = false;
};

// An outcome as the engine would give it for `frames` decoded frames of
// 320x180 at `fps`, declared as many, judged into `pieces`, which end at
// `frames`, its clock made from its measures. An empty piece is kept as it
// is, an empty span.
clip_outcome hand_made(const std::string& path, double fps, long long frames,
                       const std::vector<piece>& pieces,
                       const outcome_options& o = {});

// Makes the clock of `c` again from its measures, as a run makes it once
// they are final: what a test calls after it changes the measures of an
// outcome, since every export reads the clock and not the measures' times.
void refresh_clock(clip_outcome& c);

// The pieces of a clip of `frames` frames kept over `kept` (in order, apart
// or touching): cut for `head` before the first, for shake between them and
// by the tail trim after the last, with no empty piece.
std::vector<piece> kept_over(const std::vector<frame_span>& kept,
                             long long frames, cut_reason head);

// A clip that could not be read: only its path and the analysis's message.
clip_outcome failed_outcome(const std::string& path);

#endif  // CLIPCULL_TESTS_OUTCOMES_H_
