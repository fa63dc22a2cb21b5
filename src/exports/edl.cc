/*
 * Sorts the kept segments into groups by rate and drop mode, then prints each group as one or more
 * edit lists. A group carries its running state from clip to clip: the record position, the event
 * count and the reel names given out. Segments are appended in the order of the clips. Headers and
 * suffixes are added only after the last one, since a suffix names the rate only when there turn
 * out to be several groups.
 */
#include "exports/edl.h"

#include <cstdio>
#include <map>
#include <set>

#include "exports/escape.h"
#include "exports/source_grid.h"

namespace {

std::string header(const std::string& title, bool drop) {
  return "TITLE: " + one_line(title) +
         "\nFCM: " + (drop ? "DROP FRAME" : "NON-DROP FRAME") + "\n\n";
}

// "25", "23.976", "29.97": the rate to three decimals, trailing zeros
// dropped.
std::string rate_label(frame_rate r) {
  char text[64];
  std::snprintf(text, sizeof text, "%.3f",
                static_cast<double>(r.num) / static_cast<double>(r.den));
  // Three decimals always leave a point, so the stripping of zeros stops there: 30.000 becomes
  // "30." and then "30", while 23.976 stays whole.
  std::string s = text;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

// The clips of one rate and drop mode, and the lists they fill.
struct rate_group {
  frame_rate rate;
  bool drops;
  std::vector<std::string> lists;
  int events = 0;  // in the last list
  // Frame count at which the next event starts on the record side; it carries on across lists.
  long long record = 0;
  std::map<std::string, std::string> reel_of;  // by path
  std::set<std::string> reels;
};

// A reel name from the clip's file name: its letters, digits and '_' before
// the extension, upper case, at most 8; a number at its end where another
// clip of the group has it already.
std::string reel_for(rate_group& g, const std::string& path) {
  const auto known = g.reel_of.find(path);
  if (known != g.reel_of.end()) return known->second;
  std::string stem(base_name(path));
  const std::size_t dot = stem.rfind('.');
  // A dot in first place does not count as an extension, so ".mov" gives MOV rather than an empty
  // stem.
  if (dot != std::string::npos && dot > 0) stem.resize(dot);
  std::string base;
  for (char c : stem) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') base += c;
  }
  if (base.empty()) base = "CLIP";
  std::string reel = base.substr(0, 8);
  // The number replaces the tail once the name is full: INTERVIEW gives INTERVIE, then INTERVI2,
  // and INTERV10 for the tenth such clip.
  for (int n = 2; g.reels.count(reel); ++n) {
    const std::string digits = std::to_string(n);
    reel = base.substr(0, 8 - digits.size()) + digits;
  }
  g.reels.insert(reel);
  g.reel_of[path] = reel;
  return reel;
}

const char* channels(const audio_info& a) {
  if (!a.present) return "V";
  return a.channels == 1 ? "B" : "AA/V";
}

}  // namespace

std::vector<edl_list> edl_lists(const std::vector<clip_outcome>& clips,
                                const run_info& run) {
  std::vector<rate_group> groups;
  // The returned reference lasts only until the next new group, since push_back may move the
  // vector's elements.
  auto group_of = [&](frame_rate r, bool drops) -> rate_group& {
    for (rate_group& g : groups)
      if (g.rate.num == r.num && g.rate.den == r.den && g.drops == drops)
        return g;
    rate_group g{r, drops, {}, 0, 0, {}, {}};
    g.record =
        timecode_frames(drops ? "01:00:00;00" : "01:00:00:00", r).value_or(0);
    groups.push_back(std::move(g));
    return groups.back();
  };
  // The first rate's group exists even in a run that keeps nothing.
  if (const clip_outcome* lead = timeline_lead(clips)) {
    const clip_clock clock = clock_of(lead->measures);
    group_of(clock.rate, clock.drops);
  }

  for (const clip_outcome& c : clips) {
    if (!c.error.empty()) continue;
    const clip_clock clock = clock_of(c.measures);
    const frame_rate r = clock.rate;
    const long long start = clock.start_frame;
    const bool drops = clock.drops;
    const std::string name = one_line(base_name(c.path));
    const std::string file = one_line(c.path);
    for (const frame_span& s : c.verdict.kept) {
      rate_group& g = group_of(r, drops);
      // Event 1000 opens a second list as its 001, while the record position and the reels carry
      // on.
      if (g.lists.empty() || g.events == EDL_MAX_EVENTS) {
        g.events = 0;
        g.lists.emplace_back();
      }
      ++g.events;
      const grid_range gr = grid_range_of(clock, s);
      // Counted in grid slots, so that the source and record sides last the same.
      const long long length = gr.out - gr.in;
      char line[160];
      std::snprintf(line, sizeof line, "%03d  %-8s %-5s C        %s %s %s %s\n",
                    g.events, reel_for(g, c.path).c_str(),
                    channels(c.measures.audio),
                    timecode_text(start + gr.in, r, drops).c_str(),
                    timecode_text(start + gr.out, r, drops).c_str(),
                    timecode_text(g.record, r, drops).c_str(),
                    timecode_text(g.record + length, r, drops).c_str());
      g.lists.back() += line;
      g.lists.back() +=
          "* FROM CLIP NAME: " + name + "\n* FROM FILE: " + file + "\n\n";
      g.record += length;
    }
  }

  std::vector<edl_list> out;
  for (rate_group& g : groups) {
    // A group made for the lead clip alone may have no list yet; it gets an empty one.
    if (g.lists.empty()) g.lists.emplace_back();
    std::string by_rate;
    if (groups.size() > 1)
      by_rate = "-" + rate_label(g.rate) + "fps" + (g.drops ? "-df" : "");
    for (std::size_t k = 0; k < g.lists.size(); ++k) {
      std::string suffix = by_rate;
      if (k > 0) suffix += '-' + std::to_string(k + 1);
      // The title repeats the suffix. later_list_of compares this first line when it looks for an
      // earlier set's lists, so the two must agree.
      out.push_back({suffix, header(run.name + suffix, g.drops) + g.lists[k]});
    }
  }
  if (out.empty()) out.push_back({"", header(run.name, false)});
  return out;
}
