#include "exports/edl.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <map>
#include <set>

#include "exports/clock.h"
#include "exports/escape.h"
#include "exports/source_grid.h"

namespace {

std::string header(const std::string& title, bool drop) {
  return "TITLE: " + one_line(title) +
         "\nFCM: " + (drop ? "DROP FRAME" : "NON-DROP FRAME") + "\n\n";
}

// The rates a list may run at, by family; each list is slowest first.
constexpr frame_rate whole_rates[] = {
    {24, 1}, {25, 1}, {30, 1}, {50, 1}, {60, 1}};
constexpr frame_rate ntsc_rates[] = {
    {24000, 1001}, {30000, 1001}, {60000, 1001}};

bool same(frame_rate a, frame_rate b) {
  return a.num == b.num && a.den == b.den;
}

// Whether a / b is a whole number.
bool divides(frame_rate a, frame_rate b) {
  const __int128 n = static_cast<__int128>(a.num) * b.den;
  const __int128 d = static_cast<__int128>(a.den) * b.num;
  return d > 0 && n % d == 0;
}

// Frames of one day of timecode at `r`: where 24:00:00:00 falls.
long long day_frames(frame_rate r, bool drops) {
  return timecode_frames(drops ? "24:00:00;00" : "24:00:00:00", r)
      .value_or(24LL * 3600 * nominal_fps(r));
}

// A source or record out point: the end of the day is 24:00:00:00, which
// a reader takes as the frame after 23:59:59:FF, where 00:00:00:00 would
// come before the in point.
std::string out_text(long long frames, long long day, frame_rate r,
                     bool drops) {
  std::string text = timecode_text(frames, r, drops);
  if (frames > 0 && frames % day == 0) text.replace(0, 2, "24");
  return text;
}

// The lists of one list rate and drop mode, and what they hold so far.
struct rate_group {
  frame_rate rate;
  bool drops;
  long long day;           // frames of 24 hours of its timecode
  long long first_record;  // 01:00:00:00
  std::vector<edl_list> lists;
  int events = 0;  // in the last list
  long long record = 0;
  std::map<std::string, std::string> reel_of;  // by path
  std::set<std::string> reels;
  // Per name's first seven letters, the lowest number not yet tried: a
  // numbered reel keeps at most seven letters of its name, so names that
  // share them try the same reels, and names are never given back, so a
  // card of clips sharing their first letters finds each next reel in one
  // step rather than counting from 2 again.
  std::map<std::string, int> next_number;

  edl_list& last() {
    if (lists.empty()) lists.emplace_back();
    return lists.back();
  }
};

// A reel name from the clip's file name: its letters, digits and '_' before
// the extension, upper case, at most 8; a number at its end where another
// clip of the group has it already.
std::string reel_for(rate_group& g, const std::string& path) {
  const auto known = g.reel_of.find(path);
  if (known != g.reel_of.end()) return known->second;
  std::string stem(base_name(path));
  const std::size_t dot = stem.rfind('.');
  if (dot != std::string::npos && dot > 0) stem.resize(dot);
  std::string base;
  for (char c : stem) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') base += c;
  }
  if (base.empty()) base = "CLIP";
  std::string reel = base.substr(0, 8);
  if (g.reels.count(reel)) {
    int& n = g.next_number.try_emplace(base.substr(0, 7), 2).first->second;
    do {
      const std::string digits = std::to_string(n++);
      reel = base.substr(0, 8 - digits.size()) + digits;
    } while (g.reels.count(reel));
  }
  g.reels.insert(reel);
  g.reel_of[path] = reel;
  return reel;
}

const char* channels(const audio_info& a) {
  if (!a.present) return "V";
  return a.channels == 1 ? "B" : "AA/V";
}

// The line after an event that names the sound's channels 3 and 4, which
// the track field cannot ("AUD  3    4", as Premiere and Avid write it);
// empty for a sound of two channels or fewer.
std::string aud_line(const audio_info& a) {
  if (!a.present || a.channels < 3) return "";
  return a.channels == 3 ? "AUD  3\n" : "AUD  3    4\n";
}

// "02:03:04.500" for a length of frames at `r`: hours not wrapped.
std::string length_text(long long frames, frame_rate r) {
  const double sec = seconds_of(frames, r);
  const long long ms = static_cast<long long>(sec * 1000 + 0.5);
  char text[64];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%03lld", ms / 3600000,
                ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
  return text;
}

}  // namespace

frame_rate edl_rate(frame_rate r) {
  const bool ntsc = r.den == 1001 || r.den % 1001 == 0;
  const frame_rate* begin =
      ntsc ? std::begin(ntsc_rates) : std::begin(whole_rates);
  const frame_rate* end = ntsc ? std::end(ntsc_rates) : std::end(whole_rates);
  for (const frame_rate* s = begin; s != end; ++s)
    if (same(*s, r)) return r;
  for (const frame_rate* s = end; s != begin;)
    if (divides(r, *--s)) return *s;
  for (const frame_rate* s = begin; s != end; ++s)
    if (divides(*s, r)) return *s;
  const double x = value_of(r);
  const frame_rate* best = begin;
  double best_off = 0;
  for (const frame_rate* s = begin; s != end; ++s) {
    const double off = std::fabs(std::log(x * static_cast<double>(s->den) /
                                          static_cast<double>(s->num)));
    if (s == begin || off < best_off) best = s, best_off = off;
  }
  return *best;
}

std::vector<edl_list> edl_lists(const std::vector<clip_outcome>& clips,
                                const run_info& run,
                                const review_marks& marks) {
  const bool whole = static_cast<bool>(marks);
  std::vector<rate_group> groups;
  auto group_of = [&](frame_rate r, bool drops) -> rate_group& {
    for (rate_group& g : groups)
      if (same(g.rate, r) && g.drops == drops) return g;
    rate_group g{r, drops, day_frames(r, drops), 0, {}, 0, 0, {}, {}, {}};
    g.first_record =
        timecode_frames(drops ? "01:00:00;00" : "01:00:00:00", r).value_or(0);
    g.record = g.first_record;
    groups.push_back(std::move(g));
    return groups.back();
  };
  // The list rate and drop mode of a clip: drop counting where the list's
  // rate drops and the clip's start timecode does too, or it has none.
  struct list_clock {
    frame_rate rate;
    bool drops;
  };
  auto list_clock_of = [](const clip_clock& clock, const clip_measures& m) {
    const frame_rate r = edl_rate(clock.rate);
    const bool drops =
        drop_frame(r) && (!timecode_frames(m.timecode, clock.rate) ||
                          drop_frame_text(m.timecode));
    return list_clock{r, drops};
  };
  // The timeline's lists come first, and exist even in a run that keeps
  // nothing.
  {
    const timeline_format t = timeline_of(clips, run.timeline);
    group_of(t.rate, t.drops);
  }

  for (const clip_outcome& c : clips) {
    const std::vector<frame_span> spans = timeline_spans(c, whole);
    if (spans.empty()) continue;
    const clip_clock& clock = c.clock;
    const list_clock l = list_clock_of(clock, c.measures);
    const frame_rate r = l.rate;
    const bool drops = l.drops;
    rate_group& g = group_of(r, drops);
    const long long start = convert_frames(clock.start_frame, clock.rate, r);
    const std::string name = one_line(base_name(c.path));
    const std::string file = one_line(c.path);
    const std::string said = one_line(c.path) + ": ";
    bool noted_rate = false;
    bool noted_channels = false;
    // The clip's ranges to mark, and the slots of the list's grid a
    // locator may stand on: those of its decoded frames.
    const std::vector<review_range> ranges =
        whole ? marks(c) : std::vector<review_range>{};
    const grid_range all = grid_range_of(
        clock, {0, std::max<long long>(c.measures.decoded_frames, 1)});
    const long long first_slot = convert_frames(all.in, clock.rate, r);
    const long long last_slot =
        std::max(first_slot, convert_frames(all.out, clock.rate, r) - 1);

    // Places [in, in + length) of the clip's grid, at `source` on its
    // timecode, as one event.
    auto place = [&](long long in, long long length,
                     long long source) -> edl_list& {
      if (!g.lists.empty() && g.record + length > g.day) {
        // The record side would pass 24:00:00:00.
        g.lists.emplace_back();
        g.events = 0;
        g.record = g.first_record;
      }
      if (g.lists.empty() || g.events == EDL_MAX_EVENTS) {
        g.lists.emplace_back();
        g.events = 0;
      }
      edl_list& list = g.last();
      if (!same(clock.rate, r) && !noted_rate) {
        list.notes.push_back(said + "conformed from " + rate_label(clock.rate) +
                             " fps to " + rate_label(r) +
                             " fps: its times kept, its frames counted at " +
                             rate_label(r));
        noted_rate = true;
      }
      ++g.events;
      char line[160];
      std::snprintf(line, sizeof line, "%03d  %-8s %-5s C        %s %s %s %s\n",
                    g.events, reel_for(g, c.path).c_str(),
                    channels(c.measures.audio),
                    timecode_text(source, r, drops).c_str(),
                    out_text(source + length, g.day, r, drops).c_str(),
                    timecode_text(g.record, r, drops).c_str(),
                    out_text(g.record + length, g.day, r, drops).c_str());
      list.text += line;
      list.text += aud_line(c.measures.audio);
      if (c.measures.audio.channels > 4 && c.measures.audio.present &&
          !noted_channels) {
        list.notes.push_back(said + "its channels 5 to " +
                             std::to_string(c.measures.audio.channels) +
                             " left out: a CMX 3600 event carries four");
        noted_channels = true;
      }
      list.text +=
          "* FROM CLIP NAME: " + name + "\n* FROM FILE: " + file + "\n";
      for (const review_range& x : ranges) {
        const long long at = std::clamp(
            convert_frames(x.grid.in, clock.rate, r), first_slot, last_slot);
        if (at < in || at >= in + length) continue;
        char head[96];
        std::snprintf(
            head, sizeof head, "* LOC: %s %-7s ",
            timecode_text(g.record + at - in, r, drops).c_str(),
            std::string(named_colour(x.colour, colour_names::edl)).c_str());
        list.text += head + one_line(review_range_text(x)) + "\n";
      }
      list.text += "\n";
      g.record += length;
      return list;
    };

    for (const frame_span& s : spans) {
      // On the list's grid as every other format conforms the span: its
      // start and its length each rounded once, so that a conformed clip
      // lasts as many frames in the EDL as in the timelines beside it.
      const grid_range gr = convert_range(grid_range_of(clock, s), clock.rate, r);
      const long long in = gr.in;
      const long long length = gr.out - gr.in;
      // The source's timecode of the span's first frame, within one day.
      const long long source = ((start + in) % g.day + g.day) % g.day;
      if (length > g.day - g.first_record) {
        g.last().unwritten.push_back(
            said + "left out a kept span of " + length_text(length, r) +
            " from source " + timecode_text(source, r, drops) +
            ": a list's record side holds less, from 01:00:00:00 to "
            "24:00:00:00");
        continue;
      }
      if (source + length <= g.day) {
        place(in, length, source);
        continue;
      }
      const long long before = g.day - source;
      place(in, before, source)
          .notes.push_back(said + "a kept span from source " +
                           timecode_text(source, r, drops) +
                           " crosses midnight of its timecode: written as "
                           "two events, to " +
                           out_text(g.day, g.day, r, drops) + " and on from " +
                           timecode_text(0, r, drops));
      place(in + before, length - before, 0);
    }
  }

  // A rate none of whose clips holds a kept span writes no list, unless no
  // rate does: the timeline's then writes an empty one.
  if (std::any_of(groups.begin(), groups.end(),
                  [](const rate_group& g) { return !g.lists.empty(); }))
    std::erase_if(groups, [](const rate_group& g) { return g.lists.empty(); });
  std::vector<edl_list> out;
  for (rate_group& g : groups) {
    if (g.lists.empty()) g.lists.emplace_back();
    std::string by_rate;
    if (groups.size() > 1)
      by_rate = "-" + rate_label(g.rate) + "fps" + (g.drops ? "-df" : "");
    for (std::size_t k = 0; k < g.lists.size(); ++k) {
      edl_list& list = g.lists[k];
      list.suffix = by_rate;
      if (k > 0) list.suffix += '-' + std::to_string(k + 1);
      list.text = header(run.name + list.suffix, g.drops) + list.text;
      list.rate = g.rate;
      list.drops = g.drops;
      out.push_back(std::move(list));
    }
  }
  if (out.empty()) {
    edl_list none;
    none.text = header(run.name, false);
    out.push_back(std::move(none));
  }
  return out;
}

std::vector<edl_list> edl_review_lists(const std::vector<clip_outcome>& clips,
                                       const run_info& run) {
  run_info review = run;
  review.name = run.name + "-review";
  std::vector<edl_list> lists = edl_lists(clips, review, review_ranges);
  for (edl_list& list : lists) list.suffix = "-review" + list.suffix;
  return lists;
}
