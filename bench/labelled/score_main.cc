// Scores verdicts on the labelled clips against their truth and prints
// Markdown tables.
//
//   labelled_score CLIPS [--run LABEL=FILE]... [--baseline DIR]
//                  [--detail LABEL]
//
// CLIPS holds the clips, their truth and index.csv (labelled_generate).
// Each FILE is the JSON Lines of one `clipcull-select --json` run over
// them. DIR holds, per clip, NAME.trf (ffmpeg's vidstabdetect, ASCII) and
// NAME.blur (blurdetect's frame metadata, as `metadata=print` writes it),
// both of the clip scaled to 640x360: the baseline's thresholds are tuned
// on the clips of the "tune" half (by the largest cut F1, and the largest
// soft-flag F1) and every figure is of the "held" half unless said.
// --detail prints the run of that label (or "baseline") clip by clip.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "score.h"

namespace {

// ---- A small JSON reader: enough for clipcull-select's records.
struct json {
  enum kind_t {
    null_v,
    bool_v,
    number_v,
    string_v,
    array_v,
    object_v
  } kind = null_v;
  // Also carries a boolean: 1 for true, 0 for false.
  double number = 0;
  std::string text;
  std::vector<json> items;
  std::vector<std::pair<std::string, json>> fields;
  // Linear search that returns the first field of that name, or null when there is none. A value
  // that isn't an object has no fields, so it gives null too. The pointer lives as long as this
  // value is unchanged.
  const json* get(const std::string& k) const {
    for (const auto& [name, value] : fields)
      if (name == k) return &value;
    return nullptr;
  }
};

// Recursive descent over one text with a single cursor, i; value() leaves the cursor just past
// what it read. The text is held by reference, so it must outlive the reader.
struct json_reader {
  const std::string& s;
  std::size_t i = 0;
  void space() {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  }
  [[noreturn]] void fail() {
    throw std::runtime_error("bad JSON at " + std::to_string(i) + ": " +
                             s.substr(0, 80));
  }
  std::string string_value() {
    if (s[i] != '"') fail();
    ++i;
    std::string out;
    while (i < s.size() && s[i] != '"') {
      if (s[i] == '\\') {
        ++i;
        if (i >= s.size()) fail();
        const char c = s[i];
        if (c == 'u') {
          // Code points are not needed here: kept as a placeholder.
          out += '?';
          // The cursor stands on the u: four steps reach the last hex digit and the shared
          // increment below passes it. An escape cut short by the end of the text lands beyond it
          // and is caught after the loop.
          i += 4;
        } else {
          // Any other escaped character stands for itself, which is what a quote, a backslash and
          // a slash need.
          out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
        }
        ++i;
      } else {
        out += s[i++];
      }
    }
    if (i >= s.size()) fail();
    ++i;
    return out;
  }
  json value() {
    space();
    if (i >= s.size()) fail();
    json v;
    const char c = s[i];
    if (c == '{') {
      v.kind = json::object_v;
      ++i;
      space();
      // Indexing a const string at its size yields a null character, so text that ends here
      // matches no bracket or comma and falls through to fail() instead of being read past its
      // end.
      if (s[i] == '}') return ++i, v;
      for (;;) {
        space();
        std::string k = string_value();
        space();
        if (s[i++] != ':') fail();
        // The nested call moves the same cursor, so on return it stands after the member's value,
        // where a comma or the closing brace must follow.
        v.fields.emplace_back(std::move(k), value());
        space();
        if (s[i] == ',') {
          ++i;
          continue;
        }
        if (s[i++] != '}') fail();
        return v;
      }
    }
    if (c == '[') {
      v.kind = json::array_v;
      ++i;
      space();
      if (s[i] == ']') return ++i, v;
      for (;;) {
        v.items.push_back(value());
        space();
        if (s[i] == ',') {
          ++i;
          continue;
        }
        if (s[i++] != ']') fail();
        return v;
      }
    }
    if (c == '"') {
      v.kind = json::string_v;
      v.text = string_value();
      return v;
    }
    // v already has kind null_v by default, so only the cursor has to move.
    if (s.compare(i, 4, "null") == 0) return i += 4, v;
    if (s.compare(i, 4, "true") == 0) {
      v.kind = json::bool_v;
      v.number = 1;
      return i += 4, v;
    }
    if (s.compare(i, 5, "false") == 0) {
      v.kind = json::bool_v;
      return i += 5, v;
    }
    // Whatever matched nothing above must be a number. strtod leaves end at the start when it can
    // convert nothing, and that is the catch-all for malformed input.
    char* end = nullptr;
    v.number = std::strtod(s.c_str() + i, &end);
    if (end == s.c_str() + i) fail();
    v.kind = json::number_v;
    i = end - s.c_str();
    return v;
  }
};

std::vector<std::string> split(const std::string& line, char sep) {
  std::vector<std::string> out;
  std::string cur;
  std::istringstream in(line);
  while (std::getline(in, cur, sep)) out.push_back(cur);
  // getline yields no last field after a trailing separator, so it is added here: "a,b," gives
  // "a", "b" and "". Rows whose last column is empty keep their column count this way, which
  // read_clips checks.
  if (!line.empty() && line.back() == sep) out.emplace_back();
  return out;
}

std::vector<std::string> lines_of(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::vector<std::string> out;
  std::string l;
  while (std::getline(in, l)) out.push_back(l);
  return out;
}

std::string base_name(const std::string& path) {
  // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole string is kept.
  // "out/a.b.mp4" becomes "a.b": only the last extension goes.
  std::string b = path.substr(path.find_last_of('/') + 1);
  const std::size_t dot = b.rfind('.');
  return dot == std::string::npos ? b : b.substr(0, dot);
}

struct clip_info {
  clip_truth truth;
  double fps = 0;
};

// Loads index.csv and then each listed clip's own truth table. Columns are taken by position, so
// the order the generator writes them in is part of the contract. A missing file or a malformed
// number throws and ends the whole load.
std::vector<clip_info> read_clips(const std::string& dir) {
  std::vector<clip_info> out;
  const std::vector<std::string> index = lines_of(dir + "/index.csv");
  // Row 0 is the header, here and in the truth tables below.
  for (std::size_t r = 1; r < index.size(); ++r) {
    const std::vector<std::string> c = split(index[r], ',');
    if (c.size() < 15) throw std::runtime_error("bad index row: " + index[r]);
    clip_info ci;
    ci.truth.name = c[0];
    ci.truth.group = c[1];
    ci.truth.split = c[2];
    const std::vector<std::string> rate = split(c[5], '/');
    // The rate is a fraction: "30000/1001" gives about 29.97 frames a second.
    ci.fps = std::stod(rate[0]) / std::stod(rate[1]);
    ci.truth.duration_sec = std::stod(c[8]);
    // An empty reason means the clip has nothing to cut, so it gets no event; the times are then
    // not even parsed. A clip has at most one event.
    if (!c[14].empty())
      ci.truth.events.push_back({c[14], std::stod(c[12]), std::stod(c[13])});
    const std::vector<std::string> rows =
        lines_of(dir + "/" + ci.truth.name + ".truth.csv");
    for (std::size_t i = 1; i < rows.size(); ++i) {
      const std::vector<std::string> f = split(rows[i], ',');
      truth_frame t;
      t.time_sec = std::stod(f[1]);
      // Any label other than "cut" or "keep" becomes neutral and drops out of the cut scoring.
      t.label = f[2] == "cut" ? cut : f[2] == "keep" ? keep : neutral;
      t.reason = f[3];
      t.soft = std::stoi(f[4]);
      t.kind = f[5];
      ci.truth.frames.push_back(t);
    }
    out.push_back(std::move(ci));
  }
  return out;
}

// One run's verdicts by clip name; a clip the run failed is cut whole.
std::map<std::string, clip_verdict> read_run(
    const std::string& path, const std::vector<clip_info>& clips, int& failed) {
  // Frame counts by clip name: they size the verdicts, and names absent here are skipped as not
  // part of the benchmark.
  std::map<std::string, std::size_t> frames;
  for (const clip_info& c : clips) frames[c.truth.name] = c.truth.frames.size();
  std::map<std::string, clip_verdict> out;
  for (const std::string& line : lines_of(path)) {
    if (line.empty()) continue;
    json_reader r{line};
    const json rec = r.value();
    const json* type = rec.get("type");
    if (!type || type->text != "clip") continue;
    const std::string name = base_name(rec.get("path")->text);
    auto it = frames.find(name);
    if (it == frames.end()) continue;
    const std::size_t n = it->second;
    // Frames start out cut, and only the kept segments below clear them. A frame that no segment
    // covers therefore stays cut, with an empty reason if no rejected range names one.
    clip_verdict v{std::vector<char>(n, 1), std::vector<std::string>(n),
                   std::vector<char>(n, 0)};
    // Applies fn to the frames of each range under the key; an absent key does nothing. Ranges are
    // half-open and clamped to the clip: with 100 frames, 90 to 120 touches frames 90 to 99.
    auto each = [&](const char* key, auto fn) {
      const json* a = rec.get(key);
      if (!a) return;
      for (const json& s : a->items) {
        const long b = static_cast<long>(s.get("start_frame")->number);
        const long e = static_cast<long>(s.get("end_frame")->number);
        for (long i = std::max(0L, b); i < e && i < static_cast<long>(n); ++i)
          fn(static_cast<std::size_t>(i), s);
      }
    };
    each("segments", [&](std::size_t i, const json&) { v.cut[i] = 0; });
    each("rejected", [&](std::size_t i, const json& s) {
      // Where rejected ranges overlap, the first one listed gives the reason, while the soft flag
      // below is set by any of them.
      if (v.reason[i].empty()) v.reason[i] = s.get("reason")->text;
      const std::string& why = s.get("reason")->text;
      if (why == "soft_focus" || why == "soft_clip") v.flag[i] = 1;
    });
    each("flags", [&](std::size_t i, const json&) { v.flag[i] = 1; });
    // A kept segment wins over a rejected range on the same frame, so the reason goes, as
    // clip_verdict requires. The soft flag stays, since a frame may be kept and still flagged.
    for (std::size_t i = 0; i < n; ++i)
      if (!v.cut[i]) v.reason[i].clear();
    out[name] = std::move(v);
  }
  // Clips without a record get a verdict here too, so the later lookups with at() find one for
  // every clip. The counter is only raised, so the caller must start it at zero.
  for (const clip_info& c : clips) {
    if (out.count(c.truth.name)) continue;
    ++failed;
    const std::size_t n = c.truth.frames.size();
    out[c.truth.name] = {std::vector<char>(n, 1),
                         std::vector<std::string>(n, "failed"),
                         std::vector<char>(n, 0)};
  }
  return out;
}

// ---- The baseline: per frame the median of vidstabdetect's local motions
// and blurdetect's value, thresholds on them.
struct baseline_frames {
  std::vector<double> jitter_px_s, speed_px_s, blur;
};

// Working-image pixels per pixel of the 640x360 analysis.
constexpr double WORKING_PER_ANALYSIS = 0.5;

double median_of(std::vector<double> v) { return quantile(std::move(v), 0.5); }

// Turns the two analysis files into per-frame figures in working pixels per second, plus the blur
// value. The three vectors all have the truth's frame count, and frames the files don't mention
// keep 0.
baseline_frames read_baseline(const std::string& dir, const clip_info& c) {
  const std::size_t n = c.truth.frames.size();
  std::vector<double> dx(n, 0), dy(n, 0);
  for (const std::string& line : lines_of(dir + "/" + c.truth.name + ".trf")) {
    if (line.rfind("Frame ", 0) != 0) continue;
    // The .trf file counts frames from 1, the truth from 0.
    const long f = std::strtol(line.c_str() + 6, nullptr, 10) - 1;
    std::vector<double> xs, ys;
    std::size_t p = 0;
    while ((p = line.find("(LM ", p)) != std::string::npos) {
      // Steps past the four characters of the marker, which puts strtod on the first number and
      // also moves the search on, so the loop ends.
      p += 4;
      char* end = nullptr;
      const double x = std::strtod(line.c_str() + p, &end);
      const double y = std::strtod(end, nullptr);
      xs.push_back(x);
      ys.push_back(y);
    }
    // A frame with no local motions has no median; quantile would give NaN, so the zeros set above
    // are left in place.
    if (f >= 0 && f < static_cast<long>(n) && !xs.empty()) {
      // The median ignores a minority of stray motions, such as those on a moving subject, and so
      // follows the camera.
      dx[f] = median_of(xs) * WORKING_PER_ANALYSIS;
      dy[f] = median_of(ys) * WORKING_PER_ANALYSIS;
    }
  }
  baseline_frames b;
  b.jitter_px_s.assign(n, 0);
  b.speed_px_s.assign(n, 0);
  b.blur.assign(n, 0);
  // Speed per second; its mean over +-0.25 s is the deliberate part, the
  // rest the jitter.
  for (std::size_t i = 0; i < n; ++i) {
    double sx = 0, sy = 0;
    int k = 0;
    // The window is measured in time, not frames, so clips at different rates are smoothed alike:
    // at 30 fps it takes 7 frames on either side. Frame i is always inside its own window, so k is
    // at least 1 and the division below is sound.
    for (std::size_t j = 0; j < n; ++j) {
      if (std::fabs(c.truth.frames[j].time_sec - c.truth.frames[i].time_sec) >
          0.25)
        continue;
      sx += dx[j];
      sy += dy[j];
      ++k;
    }
    sx /= k;
    sy /= k;
    // From pixels per frame to pixels per second: a mean of 2 px a frame at 30 fps is 60 px/s.
    b.speed_px_s[i] = std::hypot(sx, sy) * c.fps;
    // What remains after taking the local mean away. A steady pan of 2 px a frame leaves 0, while
    // motion alternating between +2 and -2 has a mean near 0 and counts almost whole.
    b.jitter_px_s[i] = std::hypot(dx[i] - sx, dy[i] - sy) * c.fps;
  }
  // The frame number and the value come on separate lines, so the number is remembered until the
  // value turns up; -1 discards a value that precedes any frame line.
  long frame = -1;
  for (const std::string& line : lines_of(dir + "/" + c.truth.name + ".blur")) {
    if (line.rfind("frame:", 0) == 0)
      frame = std::strtol(line.c_str() + 6, nullptr, 10);
    const std::size_t p = line.find("lavfi.blur=");
    // The 11 added below is the length of "lavfi.blur=", so that strtod starts on the number.
    if (p != std::string::npos && frame >= 0 && frame < static_cast<long>(n))
      b.blur[frame] = std::strtod(line.c_str() + p + 11, nullptr);
  }
  return b;
}

// Limits that a frame must exceed, not just reach, in the units of baseline_frames. A limit of 1e9
// in effect switches a test off.
struct baseline_rule {
  double jitter_px_s, speed_px_s, blur;
};

clip_verdict baseline_verdict(const baseline_frames& b,
                              const baseline_rule& r) {
  const std::size_t n = b.blur.size();
  clip_verdict v{std::vector<char>(n, 0), std::vector<std::string>(n),
                 std::vector<char>(n, 0)};
  for (std::size_t i = 0; i < n; ++i) {
    // Jitter is tested first, so a frame over both limits is put down as shake. The soft flag is
    // set independently and cuts nothing.
    if (b.jitter_px_s[i] > r.jitter_px_s) {
      v.cut[i] = 1;
      v.reason[i] = "shake";
    } else if (b.speed_px_s[i] > r.speed_px_s) {
      v.cut[i] = 1;
      v.reason[i] = "whip";
    }
    v.flag[i] = b.blur[i] > r.blur;
  }
  return v;
}

// ---- The tables.
std::string fmt(double x, const char* f = "%.2f") {
  // Figures with nothing to measure arrive as NaN and are shown as a dash.
  if (std::isnan(x)) return "-";
  char buf[64];
  std::snprintf(buf, sizeof buf, f, x);
  return buf;
}

std::string pct(double x) { return fmt(100 * x, "%.0f %%"); }

// One row of the tables. verdicts must hold an entry for every clip, since the tables look them up
// with at(), which throws on a missing name. The label's ending matters too: print_levels_nest
// reads the level from it.
struct judged {
  std::string label;  // "clipcull L7"
  std::map<std::string, clip_verdict> verdicts;
  int failed = 0;
};

score_sheet sheet_of(const std::vector<clip_info>& clips, const judged& j,
                     const std::string& split) {
  score_sheet s;
  for (const clip_info& c : clips)
    if (split == "all" || c.truth.split == split)
      s.add(c.truth, j.verdicts.at(c.truth.name));
  return s;
}

// Averages the agreement over groups, not clips, so a path rendered at four rates weighs no more
// than one rendered at two. Groups with a single rendering have nothing to agree with and are
// skipped; if none remain, the result is NaN.
double rate_figure(const std::vector<clip_info>& clips, const judged& j,
                   const std::string& split) {
  std::map<std::string, std::vector<const clip_info*>> groups;
  for (const clip_info& c : clips)
    if (split == "all" || c.truth.split == split)
      groups[c.truth.group].push_back(&c);
  double sum = 0;
  int n = 0;
  for (const auto& [g, members] : groups) {
    if (members.size() < 2) continue;
    std::vector<const clip_truth*> t;
    std::vector<const clip_verdict*> v;
    for (const clip_info* c : members) {
      t.push_back(&c->truth);
      v.push_back(&j.verdicts.at(c->truth.name));
    }
    sum += rate_agreement(t, v, 0.01);
    ++n;
  }
  return n ? sum / n : std::nan("");
}

// Events cut with the right reason over all events of that reason, as "3/4". A dash means the
// clips scored have no such event, which differs from "0/4".
std::string events_text(const score_sheet& s, const std::string& reason) {
  for (std::size_t r = 0; r < s.event_reasons.size(); ++r)
    if (s.event_reasons[r] == reason)
      return std::to_string(s.events_cut_with_reason[r]) + "/" +
             std::to_string(s.events[r]);
  return "-";
}

void print_row(const std::vector<std::string>& cells) {
  std::string line = "|";
  for (const std::string& c : cells) line += " " + c + " |";
  std::printf("%s\n", line.c_str());
}

void print_rule(std::size_t columns) {
  std::string line = "|";
  for (std::size_t i = 0; i < columns; ++i) line += "---|";
  std::printf("%s\n", line.c_str());
}

// Unlike the NaN of precision() and recall(), an empty total gives 0 here, because the divisor is
// raised to at least 1. A share of nothing therefore prints as 0 %.
double share(long a, long b) {
  return static_cast<double>(a) / std::max(1L, b);
}

std::string tenths_pct(double x) { return fmt(100 * x, "%.1f %%"); }

void print_table(const std::vector<clip_info>& clips,
                 const std::vector<judged>& runs, const std::string& split) {
  // The cells below are matched to these names by position alone, so a column has to be added or
  // moved in both lists.
  const std::vector<std::string> head = {"judge",
                                         "F1",
                                         "precision",
                                         "recall",
                                         "keep lost",
                                         "edge median s",
                                         "edge p90 s",
                                         "reason agrees",
                                         "shake",
                                         "jolt",
                                         "whip",
                                         "drift",
                                         "events missed",
                                         "soft recall",
                                         "soft clips said",
                                         "false soft",
                                         "false soft, dark",
                                         "rates agree",
                                         "failed"};
  print_row(head);
  print_rule(head.size());
  for (const judged& j : runs) {
    // The sheet covers the chosen split only, while the failed count in the last column is always
    // for the whole run.
    const score_sheet s = sheet_of(clips, j, split);
    print_row(
        {j.label, fmt(s.f1()), fmt(s.precision()), fmt(s.recall()),
         tenths_pct(share(s.keep_cut, s.keep_frames)),
         fmt(quantile(s.edge_sec, 0.5)), fmt(quantile(s.edge_sec, 0.9)),
         pct(share(s.reason_agreed, s.reason_frames)), events_text(s, "shake"),
         events_text(s, "jolt"), events_text(s, "whip"),
         events_text(s, "drift"), std::to_string(s.events_missed),
         pct(share(s.soft_flagged, s.soft_frames)),
         std::to_string(s.soft_clips_said) + "/" + std::to_string(s.soft_clips),
         tenths_pct(share(s.sharp_flagged, s.sharp_frames)),
         tenths_pct(share(s.dark_flagged, s.dark_frames)),
         pct(rate_figure(clips, j, split)), std::to_string(j.failed)});
  }
}

// What each run misses of the figures the footage judge aims at.
void print_targets(const std::vector<clip_info>& clips,
                   const std::vector<judged>& runs, const std::string& split) {
  print_row({"judge", "targets missed"});
  print_rule(2);
  for (const judged& j : runs) {
    const score_sheet s = sheet_of(clips, j, split);
    std::string missed;
    auto check = [&](bool met, const std::string& what) {
      if (!met) missed += (missed.empty() ? "" : "; ") + what;
    };
    check(s.f1() >= 0.90, "F1 >= 0.90");
    check(share(s.keep_cut, s.keep_frames) <= 0.03, "keep lost <= 3 %");
    const double median = quantile(s.edge_sec, 0.5);
    const double p90 = quantile(s.edge_sec, 0.9);
    // Written as a negation so that NaN passes: with no edges measured, median > 0.1 is false and
    // the target isn't reported as missed. The checks on p90 and on the rates do the same.
    check(!(median > 0.1), "edge median <= 0.1 s");
    check(!(p90 > 0.25), "edge p90 <= 0.25 s");
    // Only reasons that occur on the sheet are checked, so a split without jolts can't miss the
    // jolt target.
    for (const char* r : {"jolt", "whip"})
      for (std::size_t i = 0; i < s.event_reasons.size(); ++i)
        if (s.event_reasons[i] == r)
          check(s.events_cut_with_reason[i] == s.events[i],
                std::string("every ") + r + " cut with its reason");
    const double rates = rate_figure(clips, j, split);
    check(!(rates < 0.95), "rates agree >= 95 %");
    check(share(s.sharp_flagged, s.sharp_frames) <= 0.02 &&
              share(s.dark_flagged, s.dark_frames) <= 0.02,
          "false soft <= 2 %, dark too");
    print_row({j.label, missed.empty() ? "none" : missed});
  }
}

void print_kinds(const std::vector<clip_info>& clips,
                 const std::vector<judged>& runs, const std::string& split) {
  // The first pass gathers the union of kinds in order of first appearance, which fixes the
  // columns before any row is printed.
  std::vector<std::string> kinds;
  for (const judged& j : runs) {
    score_sheet s = sheet_of(clips, j, split);
    for (const std::string& k : s.kinds)
      if (std::find(kinds.begin(), kinds.end(), k) == kinds.end())
        kinds.push_back(k);
  }
  std::printf("| judge |");
  for (const std::string& k : kinds) std::printf(" %s |", k.c_str());
  std::printf("\n|---|");
  for (std::size_t i = 0; i < kinds.size(); ++i) std::printf("---|");
  std::printf("\n");
  for (const judged& j : runs) {
    // Not const, because of_kind adds an empty count for a kind the sheet lacks; that cell then
    // shows a dash instead of dividing by zero.
    score_sheet s = sheet_of(clips, j, split);
    std::printf("| %s |", j.label.c_str());
    for (const std::string& k : kinds) {
      const kind_count& c = s.of_kind(k);
      std::printf(
          " %s |",
          c.frames ? pct(static_cast<double>(c.cut) / c.frames).c_str() : "-");
    }
    std::printf("\n");
  }
}

// Whether each judge's levels nest: the frames a level cuts and the next
// stricter one keeps, over every clip and every step between the levels
// run, for the runs labelled "JUDGE LN".
void print_levels_nest(const std::vector<clip_info>& clips,
                       const std::vector<judged>& runs) {
  // The inner map sorts levels as numbers, so L10 comes after L9 and neighbours in the map are
  // neighbouring levels. It holds pointers into runs, which must not change meanwhile.
  std::map<std::string, std::map<int, const judged*>> by_judge;
  for (const judged& j : runs) {
    const std::size_t sp = j.label.rfind(" L");
    if (sp == std::string::npos) continue;
    // "clipcull L7" is filed under "clipcull" at level 7. If two runs share a label, the later one
    // replaces the earlier.
    by_judge[j.label.substr(0, sp)][std::atoi(j.label.c_str() + sp + 2)] = &j;
  }
  print_row(
      {"judge", "levels",
       "frames cut at a level and kept at the next, summed over the steps"});
  print_rule(3);
  for (const auto& [name, levels] : by_judge) {
    if (levels.size() < 2) continue;
    long loose = 0, frames = 0;
    std::string list;
    const judged* prev = nullptr;
    for (const auto& [level, j] : levels) {
      list += (list.empty() ? "" : ", ") + std::to_string(level);
      // The first level has no looser neighbour and only sets prev. Each further level is one step
      // over all clips, so three levels count every frame twice in the total.
      if (prev)
        for (const clip_info& c : clips) {
          const clip_verdict& a = prev->verdicts.at(c.truth.name);
          const clip_verdict& b = j->verdicts.at(c.truth.name);
          for (std::size_t i = 0; i < a.cut.size(); ++i) {
            ++frames;
            // Higher numbers are taken as stricter: a frame cut at the lower level but kept at the
            // higher one breaks the nesting.
            loose += a.cut[i] && !b.cut[i];
          }
        }
      prev = j;
    }
    print_row({name, list,
               std::to_string(loose) + " of " + std::to_string(frames) + " (" +
                   tenths_pct(share(loose, frames)) + ")"});
  }
}

// One run clip by clip, for finding where a judge goes wrong.
void print_detail(const std::vector<clip_info>& clips, const judged& j) {
  std::printf(
      "| clip | half | keep lost | cut recall | precision | start, end "
      "error s | reasons of the event's cut frames |\n"
      "|---|---|---|---|---|---|---|\n");
  for (const clip_info& c : clips) {
    const clip_verdict& v = j.verdicts.at(c.truth.name);
    // A fresh sheet per clip, so the figures in the row are this clip's alone.
    score_sheet s;
    s.add(c.truth, v);
    std::string edges = "-";
    for (const truth_event& e : c.truth.events) {
      const std::vector<double> err = edge_errors(c.truth, v, e);
      edges = err.empty() ? "missed" : fmt(err[0]) + ", " + fmt(err[1]);
    }
    std::map<std::string, long> reasons;
    // Counts only frames that both the truth and the judge cut, so wrongly cut keep frames don't
    // show up among the reasons.
    for (std::size_t i = 0; i < c.truth.frames.size(); ++i)
      if (c.truth.frames[i].label == cut && v.cut[i]) ++reasons[v.reason[i]];
    std::string why;
    for (const auto& [name, n] : reasons)
      why += (why.empty() ? "" : ", ") + name + " " + std::to_string(n);
    std::printf("| %s | %s | %ld/%ld | %s | %s | %s | %s |\n",
                c.truth.name.c_str(), c.truth.split.c_str(), s.keep_cut,
                s.keep_frames, fmt(s.recall()).c_str(),
                fmt(s.precision()).c_str(), edges.c_str(), why.c_str());
  }
}

// Picks thresholds on the tune clips alone, then judges all clips with them, so the held half has
// no say in the choice. Cuts and soft flags don't influence each other, which lets the two motion
// limits be searched first and the blur limit afterwards.
judged tune_baseline(const std::vector<clip_info>& clips,
                     const std::string& dir) {
  std::vector<baseline_frames> feats;
  // Read once up front, because the search below scores the tune clips hundreds of times. feats
  // stays parallel to clips.
  for (const clip_info& c : clips) feats.push_back(read_baseline(dir, c));
  auto sheet = [&](const baseline_rule& r) {
    score_sheet s;
    for (std::size_t i = 0; i < clips.size(); ++i)
      if (clips[i].truth.split == "tune")
        s.add(clips[i].truth, baseline_verdict(feats[i], r));
    return s;
  };
  // Thresholds on a log grid, px/s of the working image.
  std::vector<double> grid;
  // Each step is 30 % above the last, giving 26 values from 4 to about 2800. With the off value
  // added below, the pair search tries 27 x 27 = 729 combinations.
  for (double x = 4; x < 3000; x *= 1.3) grid.push_back(x);
  grid.push_back(1e9);
  baseline_rule best{1e9, 1e9, 1e9};
  double best_f1 = -1;
  for (double jt : grid)
    for (double sp : grid) {
      const double f = sheet({jt, sp, 1e9}).f1();
      // Strictly greater, so among equal scores the first pair tried stays: the lowest jitter
      // limit, then the lowest speed limit. Starting from -1 makes the first pair count even when
      // its F1 is 0.
      if (f > best_f1) best_f1 = f, best = {jt, sp, 1e9};
    }
  // The blur threshold by the soft flags' F1 on the tune half.
  std::vector<double> blurs;
  for (std::size_t i = 0; i < clips.size(); ++i)
    if (clips[i].truth.split == "tune")
      blurs.insert(blurs.end(), feats[i].blur.begin(), feats[i].blur.end());
  double best_soft = -1;
  for (int q = 1; q < 100; ++q) {
    // Candidates are the 1st to 99th percentiles of the blur values seen, so the search needs no
    // prior idea of their scale.
    const double t = quantile(blurs, q / 100.0);
    const score_sheet s = sheet({1e9, 1e9, t});
    const double r =
        static_cast<double>(s.soft_flagged) / std::max(1L, s.soft_frames);
    // Frames that are neither soft nor sharp, such as those in a focus ramp, are in neither
    // counter and so don't affect the precision.
    const double p = static_cast<double>(s.soft_flagged) /
                     std::max(1L, s.soft_flagged + s.sharp_flagged);
    const double f = p + r > 0 ? 2 * p * r / (p + r) : 0;
    // Only the blur field is replaced; the motion limits found above stay in best.
    if (f > best_soft) best_soft = f, best.blur = t;
  }
  // Goes to stderr so that stdout holds nothing but the Markdown.
  std::fprintf(stderr,
               "baseline tuned on the tune half: jitter > %.3g px/s or speed "
               "> %.3g px/s cuts (F1 %.3f), blur > %.4g flags (F1 %.3f)\n",
               best.jitter_px_s, best.speed_px_s, best_f1, best.blur,
               best_soft);
  judged j;
  j.label = "baseline";
  for (std::size_t i = 0; i < clips.size(); ++i)
    j.verdicts[clips[i].truth.name] = baseline_verdict(feats[i], best);
  return j;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc < 2) {
      std::fprintf(stderr,
                   "usage: labelled_score CLIPS [--run LABEL=FILE]... "
                   "[--baseline DIR] [--detail LABEL]\n");
      // Wrong usage exits with 2; errors caught at the end exit with 1.
      return 2;
    }
    const std::vector<clip_info> clips = read_clips(argv[1]);
    std::vector<judged> runs;
    std::string detail;
    for (int i = 2; i < argc; ++i) {
      const std::string a = argv[i];
      // Every option takes a value, so this is checked before the name is looked at.
      if (i + 1 >= argc) throw std::runtime_error(a + " needs a value");
      const std::string value = argv[++i];
      if (a == "--run") {
        // Split at the first equals sign: the file name may contain more of them, the label may
        // not.
        const std::size_t eq = value.find('=');
        if (eq == std::string::npos)
          throw std::runtime_error("--run wants LABEL=FILE");
        judged j;
        j.label = value.substr(0, eq);
        j.verdicts = read_run(value.substr(eq + 1), clips, j.failed);
        runs.push_back(std::move(j));
      } else if (a == "--baseline") {
        runs.push_back(tune_baseline(clips, value));
      } else if (a == "--detail") {
        // Only noted here and matched once all runs are loaded, so --detail may come before the
        // run it names. If it is repeated, the last one counts.
        detail = value;
      } else {
        throw std::runtime_error("unknown option " + a);
      }
    }
    int held = 0, tune = 0;
    // Any split other than "held" is counted as tune here.
    for (const clip_info& c : clips) (c.truth.split == "held" ? held : tune)++;
    std::printf("### Held-out half (%d clips; %d tune the baseline)\n\n", held,
                tune);
    print_table(clips, runs, "held");
    std::printf("\n");
    print_targets(clips, runs, "held");
    std::printf(
        "\n### Share of frames cut by what they show, held-out half\n\n");
    print_kinds(clips, runs, "held");
    std::printf("\n### All %zu clips\n\n", clips.size());
    print_table(clips, runs, "all");
    std::printf("\n");
    print_kinds(clips, runs, "all");
    std::printf("\n");
    print_levels_nest(clips, runs);
    // A label that matches no run prints nothing and is not an error; several runs with that label
    // are all printed.
    for (const judged& j : runs) {
      if (j.label != detail) continue;
      std::printf("\n### %s, clip by clip\n\n", j.label.c_str());
      print_detail(clips, j);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "labelled_score: %s\n", e.what());
    return 1;
  }
  return 0;
}
