/*
 * Settles one rate and size for a run's timeline, each analysed clip voting with its seconds, then
 * maps clip frames onto it. The result of timeline_of feeds clip_grid_of, which decides whether a
 * clip keeps its own rate, and the grid that gives feeds grid_range_on. Clips with an error text
 * are passed over in the votes, the notes and the spans. No state is held between calls.
 */
#include "exports/source_grid.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>

#include "exports/edl.h"

namespace {

constexpr frame_rate timeline_rates[] = {{24000, 1001}, {24, 1}, {25, 1},
                                         {30000, 1001}, {30, 1}, {50, 1},
                                         {60000, 1001}, {60, 1}};

// Compares the terms, not the quotient: 50/2 does not match 25/1, so a rate has to come in the
// form the table writes it.
bool same(frame_rate a, frame_rate b) {
  return a.num == b.num && a.den == b.den;
}

// A clip's footage counted at the rate a timeline may run at that holds it.
frame_rate vote_rate(const clip_outcome& c) {
  const frame_rate r = c.clock.rate;
  // 48 fps takes the second branch: a clip may keep that rate, yet it is not in the timeline
  // table.
  return timeline_rate(r) ? r : edl_rate(r);
}

// A clip that fails this still votes on the rate; it only has no say in the size.
bool usable_size(const clip_outcome& c) {
  return c.measures.width > 0 && c.measures.height > 0;
}

}  // namespace

bool timeline_rate(frame_rate r) {
  for (const frame_rate& s : timeline_rates)
    if (same(s, r)) return true;
  return false;
}

std::string timeline_rates_text() {
  std::string out;
  for (const frame_rate& s : timeline_rates)
    out += (out.empty() ? "" : ", ") + rate_label(s);
  return out;
}

bool clip_rate_held(frame_rate r) {
  return timeline_rate(r) || same(r, {48, 1}) || same(r, {48000, 1001});
}

// Goes over the clips twice, because the size vote and the drop-frame choice both need the rate
// settled first.
timeline_format timeline_of(const std::vector<clip_outcome>& clips,
                            const timeline_request& asked) {
  timeline_format t;
  // Footage by rate and by size, each in the order its first clip comes.
  struct rate_vote {
    frame_rate rate;
    double sec;
  };
  std::vector<rate_vote> rates;
  for (const clip_outcome& c : clips) {
    if (!c.error.empty()) continue;
    t.total_sec += c.clock.length_sec;
    const frame_rate r = vote_rate(c);
    auto it = std::find_if(rates.begin(), rates.end(),
                           [&](const rate_vote& v) { return same(v.rate, r); });
    if (it == rates.end()) {
      rates.push_back({r, 0});
      // push_back may move the storage, so the iterator is taken anew.
      it = rates.end() - 1;
    }
    it->sec += c.clock.length_sec;
  }
  t.rate_asked = asked.rate.num > 0;
  if (t.rate_asked) {
    t.rate = asked.rate;
  } else if (!rates.empty()) {
    const rate_vote* best = &rates.front();
    // Strictly more, so a tie stays with the earlier entry: 10 s at 25 fps followed by 10 s at 30
    // gives 25.
    for (const rate_vote& v : rates)
      if (v.sec > best->sec) best = &v;
    t.rate = best->rate;
  }
  // Stays 0 when an asked rate got no clip's vote.
  for (const rate_vote& v : rates)
    if (same(v.rate, t.rate)) t.rate_sec = v.sec;

  // The size: among the clips at the timeline's rate, else among all.
  const bool any_at_rate =
      std::any_of(clips.begin(), clips.end(), [&](const clip_outcome& c) {
        return c.error.empty() && usable_size(c) && same(vote_rate(c), t.rate);
      });
  struct size_vote {
    int width, height;
    double sec;
  };
  std::vector<size_vote> sizes;
  const clip_outcome* first_at_rate = nullptr;
  for (const clip_outcome& c : clips) {
    if (!c.error.empty()) continue;
    // Tests the clip's own rate, not the one it votes for, so a conformed clip never decides the
    // drop-frame setting.
    if (first_at_rate == nullptr && same(c.clock.rate, t.rate))
      first_at_rate = &c;
    if (!usable_size(c) || (any_at_rate && !same(vote_rate(c), t.rate)))
      continue;
    const int w = c.measures.width, h = c.measures.height;
    auto it = std::find_if(sizes.begin(), sizes.end(), [&](const size_vote& v) {
      return v.width == w && v.height == h;
    });
    if (it == sizes.end()) {
      sizes.push_back({w, h, 0});
      it = sizes.end() - 1;
    }
    it->sec += c.clock.length_sec;
  }
  // Both sides are needed; a width without a height leaves the size to the vote.
  t.size_asked = asked.width > 0 && asked.height > 0;
  if (t.size_asked) {
    t.width = asked.width;
    t.height = asked.height;
  } else if (!sizes.empty()) {
    const size_vote* best = &sizes.front();
    for (const size_vote& v : sizes)
      if (v.sec > best->sec) best = &v;
    t.width = best->width;
    t.height = best->height;
  }
  t.drops = drop_frame(t.rate) &&
            (first_at_rate == nullptr || first_at_rate->clock.drops);
  return t;
}

std::string timeline_text(const timeline_format& t) {
  return std::to_string(t.width) + "x" + std::to_string(t.height) + " at " +
         rate_label(t.rate) + " fps" + (t.drops ? " (drop frame)" : "");
}

clip_grid clip_grid_of(const clip_outcome& c, const timeline_format& t) {
  const clip_clock& clock = c.clock;
  if (clip_rate_held(clock.rate))
    return {clock.rate, false, clock.start_frame, grid_length(clock)};
  return {
      t.rate, true, convert_frames(clock.start_frame, clock.rate, t.rate),
      std::max(1LL, convert_frames(grid_length(clock), clock.rate, t.rate))};
}

grid_range convert_range(grid_range g, frame_rate from, frame_rate to) {
  if (same(from, to)) return g;
  const long long in = convert_frames(g.in, from, to);
  // The length is converted by itself, so it does not depend on where the range starts. Slots 8 to
  // 9 at 120 fps become 2 to 3 at 30: the start is 2, and the length of 0.25 rounds to 0 and is
  // raised to 1.
  return {in, in + std::max(1LL, convert_frames(g.out - g.in, from, to))};
}

grid_range grid_range_on(const clip_outcome& c, const clip_grid& g,
                         frame_span span) {
  // For a clip that keeps its rate both rates are equal and the range passes through unchanged.
  return convert_range(grid_range_of(c.clock, span), c.clock.rate, g.rate);
}

std::vector<std::string> conformed_notes(const std::vector<clip_outcome>& clips,
                                         const timeline_format& t) {
  std::vector<std::string> out;
  for (const clip_outcome& c : clips) {
    if (!c.error.empty() || !clip_grid_of(c, t).conformed) continue;
    out.push_back(c.path + ": conformed from " + rate_label(c.clock.rate) +
                  " fps to the timeline's " + rate_label(t.rate) +
                  " fps: its times kept, its frames counted at " +
                  rate_label(t.rate) + " (no editor holds a clip at " +
                  rate_label(c.clock.rate) + ")");
  }
  return out;
}

std::vector<frame_span> timeline_spans(const clip_outcome& c, bool whole) {
  if (!c.error.empty()) return {};
  // May be empty for an analysed clip too, when nothing of it was kept.
  if (!whole) return c.verdict.kept;
  return {{0, std::max<long long>(c.measures.decoded_frames, 1)}};
}
