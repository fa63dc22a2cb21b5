/*
 * Builds clip outcomes from a list of pieces, with no video decoded. Each piece gives only its
 * end, so a running start turns the list into adjoining spans. The clock is computed from the
 * measures, so the frame times must be in place before it is made.
 */
#include "outcomes.h"

#include <algorithm>

clip_outcome hand_made(const std::string& path, double fps, long long frames,
                       const std::vector<piece>& pieces,
                       const outcome_options& o) {
  clip_outcome c;
  c.path = path;
  clip_measures& m = c.measures;
  m.fps = fps;
  m.total_frames = frames;
  m.decoded_frames = frames;
  m.width = 320;
  m.height = 180;
  m.timecode = o.timecode;
  for (long long n = 0; n < frames; ++n)
    m.pts_sec.push_back(o.first_pts_sec +
                        static_cast<double>(o.slots.empty() ? n : o.slots[n]) /
                            fps);
  refresh_clock(c);
  judgement& v = c.verdict;
  v.positions = frames;
  // One score for each pair of neighbouring frames; without the test, 0 frames would ask for a
  // huge size.
  if (o.scored && frames > 0)
    v.scores.assign(static_cast<std::size_t>(frames - 1), 0.7f);
  long long begin = 0;
  for (const piece& p : pieces) {
    const frame_span f{begin, p.end};
    begin = p.end;
    if (!p.kept) {
      v.rejected.push_back({f, p.reason});
    } else {
      v.kept.push_back(f);
      if (o.scored)
        v.result.segments.push_back({static_cast<double>(f.begin) / fps,
                                     static_cast<double>(f.end) / fps, 0.9});
    }
    if (!o.scored) continue;
    const bool bad = p.reason == cut_reason::shake ||
                     p.reason == cut_reason::soft_focus ||
                     p.reason == cut_reason::jerky;
    // Score i - 1 belongs to frame i, so frame 0 has none: a piece over frames 10 to 24 fills
    // scores 9 to 23.
    for (long long i = std::max<long long>(f.begin, 1); i < f.end; ++i)
      v.scores[i - 1] = p.kept ? 0.9f : bad ? 0.2f : 0.7f;
  }
  return c;
}

std::vector<piece> kept_over(const std::vector<frame_span>& kept,
                             long long frames, cut_reason head) {
  std::vector<piece> pieces;
  long long at = 0;
  for (const frame_span& s : kept) {
    // Spans 10-20 and 20-30 of 40 frames give the ends 10, 20, 30 and 40: touching spans get no
    // cut between them.
    if (s.begin > at)
      pieces.push_back({s.begin, false, at == 0 ? head : cut_reason::shake});
    pieces.push_back({s.end, true});
    at = s.end;
  }
  if (at < frames) pieces.push_back({frames, false, cut_reason::tail_trim});
  return pieces;
}

void refresh_clock(clip_outcome& c) { c.clock = clock_of(c.measures); }

clip_outcome failed_outcome(const std::string& path) {
  clip_outcome c;
  c.path = path;
  c.error = "Nao foi possivel ler " + path;
  return c;
}
