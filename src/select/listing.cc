/*
 * Turns the outcome of a run into text for two readers: lines for a person and JSON Lines for a
 * program. The functions build and return strings, keep no state between calls and leave the
 * printing to their caller. Frame ranges go through time_of and grid_range_of with the clip's own
 * clock, so both forms give the same times and slots. Paths pass through printable_text in the
 * listing and json_string in the JSON. Ranges exclude their end in the data and in the JSON, while
 * the listing shows the last frame itself.
 */
#include "select/listing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/utf8.h"
#include "judge/judge.h"
#include "model/clock.h"
#include "model/timecode.h"
#include "output/records.h"

namespace {

// JSON cannot write NaN or an infinity, and a bare "nan" would make the whole line unreadable to a
// parser.
std::string number(double x) {
  return std::isfinite(x) ? format_double(x) : "null";
}

std::string seconds_text(double sec) {
  // Room for 43 digits before the point; snprintf cuts a longer number short rather than write
  // past the end.
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.3f", sec);
  return buf;
}

// One kept or cut range or a flag, for the text listing.
struct range_line {
  // Decoded frames, end exclusive; clip_text derives slots and times from them when it prints.
  frame_span frames;
  // Padded to four characters so that the columns after it line up.
  const char* kind;  // "keep", "cut " or "flag"
  std::string what;  // the score, or the reason
};

// The frames, their times in the stream's own seconds (as its timestamps
// say them) and in seconds from the clip's first frame.
std::string span_json(const clip_clock& clock, const frame_span& f) {
  // Gives the fields without braces, so that the caller can add a score or a reason to the same
  // object. The pts pair is the sec pair moved by the clock's origin: with an origin of 10 and a
  // start of 1.5, start_pts comes from 11.5 and start_sec from 1.5.
  const time_span t = time_of(clock, f);
  const grid_range g = grid_range_of(clock, f);
  return "\"start_frame\": " + std::to_string(f.begin) +
         ", \"end_frame\": " + std::to_string(f.end) + ", \"start_pts\": " +
         number(written_sec(clock.origin_sec + t.start_sec)) +
         ", \"end_pts\": " + number(written_sec(clock.origin_sec + t.end_sec)) +
         ", \"start_sec\": " + number(written_sec(t.start_sec)) +
         ", \"end_sec\": " + number(written_sec(t.end_sec)) +
         ", \"start_slot\": " + std::to_string(g.in) +
         ", \"end_slot\": " + std::to_string(g.out);
}

// For people, so underscores become spaces. The JSON carries reason_name's text unchanged.
std::string reason_text(cut_reason r) {
  std::string out(reason_name(r));
  for (char& ch : out)
    if (ch == '_') ch = ' ';
  return out;
}

}  // namespace

// Works byte by byte and looks at a second byte just for the C1 pair: bytes from 0x80 up are
// otherwise parts of ordinary UTF-8 characters and must pass unchanged. A tab comes out as the
// four characters \x09.
std::string printable_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  auto escape = [&](unsigned char b) {
    out += "\\x";
    append_hex(out, b, 2);
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Where char is signed, a byte such as 0xc2 would be negative without the cast, count as below
    // 0x20 and be escaped.
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x20 || b == 0x7f) {
      escape(b);
    } else if (b == 0xc2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      // U+0080 to U+009F: CSI and the other C1 controls.
      escape(b);
      escape(static_cast<unsigned char>(text[++i]));
    } else {
      out += text[i];
    }
  }
  return out;
}

// Gathers kept, rejected and flagged ranges into one list, sorts it by first decoded frame and
// formats it line by line. buf is reused throughout, so its text must be copied into a string
// before the next snprintf.
std::string clip_text(const clip_outcome& c) {
  const clip_measures& m = c.measures;
  const judgement& v = c.verdict;
  const clip_clock& clock = c.clock;
  char buf[160];
  std::snprintf(buf, sizeof buf, ": %s fps, %lld frames, %.3f s, %s\n",
                rate_label(clock.rate).c_str(), m.decoded_frames,
                clock.length_sec, c.from_store ? "from the store" : "measured");
  // Joined outside buf, as a path may be longer than the buffer.
  std::string out = printable_text(c.path) + buf;
  std::vector<range_line> lines;
  // Scores belong to kept spans by position. A span with no segment at its index shows 0.000,
  // where clip_json leaves the score out.
  for (std::size_t i = 0; i < v.kept.size(); ++i) {
    std::snprintf(
        buf, sizeof buf, "score %.3f",
        i < v.result.segments.size() ? v.result.segments[i].score : 0.0);
    lines.push_back({v.kept[i], "keep", buf});
  }
  for (const rejected_span& r : v.rejected)
    lines.push_back({r.frames, "cut ", reason_text(r.reason)});
  // After the segment they lie in, as they begin no earlier.
  for (const frame_span& f : c.soft_focus)
    lines.push_back({f, "flag", reason_text(c.soft_flag)});
  // Must be stable: ranges with the same first frame stay in the order pushed, which is keep, cut,
  // flag. A kept span and a flag that both begin at frame 27 print in that order.
  std::stable_sort(lines.begin(), lines.end(),
                   [](const range_line& a, const range_line& b) {
                     return a.frames.begin < b.frames.begin;
                   });
  for (const range_line& l : lines) {
    const time_span t = time_of(clock, l.frames);
    const std::string times =
        seconds_text(t.start_sec) + "-" + seconds_text(t.end_sec) + " s";
    // Slots, as editors number the frames; the decoded frames only where
    // a frame was dropped before or inside the range.
    const grid_range g = grid_range_of(clock, l.frames);
    // The end is exclusive, hence the - 1: a range of slots with in 29 and out 412 prints as
    // 29-411.
    std::snprintf(buf, sizeof buf, "  %s frames %6lld-%-6lld  %-21s  ", l.kind,
                  g.in, g.out - 1, times.c_str());
    out += buf + l.what;
    // Compares the exclusive ends as they are stored. Decoded frames with begin 27 and end 409
    // differ from the slots above, so " (decoded 27-408)" follows.
    if (g.in != l.frames.begin || g.out != l.frames.end) {
      std::snprintf(buf, sizeof buf, " (decoded %lld-%lld)", l.frames.begin,
                    l.frames.end - 1);
      out += buf;
    }
    out += "\n";
  }
  // Looks at the kept spans alone, so this line can follow a list of cuts.
  if (v.kept.empty()) out += "  nothing kept\n";
  return out;
}

// Puts the advice about the window, if there is any, on a line ahead of the totals. With
// short_clips 3, short_kept 2 and a window of 1.5 it begins "3 clips keep nothing" and ends
// "--window-sec 1.5 keeps something of 2 of them".
std::string summary_text(const run_totals& t) {
  // The singular is for exactly 1; 0 takes the plural.
  auto count = [](long long n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
  };
  char buf[160];
  std::string out;
  if (t.short_clips > 0) {
    std::snprintf(buf, sizeof buf, "%g", t.short_window_sec);
    out = count(t.short_clips, "clip keeps", "clips keep") +
          " nothing only because the trims and a window leave no room for a "
          "run; --window-sec " +
          buf + " keeps something of " +
          (t.short_kept == t.short_clips
               ? std::string(t.short_clips == 1 ? "it" : "each")
               : std::to_string(t.short_kept) + " of them") +
          "\n";
  }
  // Overwrites the window's length in buf, which out has copied by now; done earlier, the totals
  // would end up inside the advice.
  std::snprintf(buf, sizeof buf, ", %.3f s of %.3f s kept; %.1f s\n",
                t.kept_sec, t.total_sec, t.elapsed_sec);
  return out + count(t.clips, "clip", "clips") + ": " +
         std::to_string(t.analysed) + " analysed (" +
         std::to_string(t.measured) + " measured, " +
         std::to_string(t.from_store) + " from the store), " +
         std::to_string(t.failed) + " failed; " +
         count(t.segments, "segment", "segments") + buf;
}

// Lists the ranges by kind, each in its own array, rather than merged by frame as clip_text does.
// The newline at the end is part of the result, as one object fills one line.
std::string clip_json(const clip_outcome& c) {
  const clip_measures& m = c.measures;
  const judgement& v = c.verdict;
  const clip_clock& clock = c.clock;
  std::string out =
      "{\"type\": \"clip\", \"path\": " + json_string(c.path) +
      ", \"fps\": " + number(m.fps) + ", \"rate\": " +
      json_string(std::to_string(clock.rate.num) + "/" +
                  std::to_string(clock.rate.den)) +
      ", \"frames\": " + std::to_string(m.decoded_frames) +
      ", \"declared_frames\": " + std::to_string(m.total_frames) +
      ", \"duration_sec\": " + number(written_sec(clock.length_sec)) +
      ", \"timecode\": " +
      (m.timecode.empty() ? "null" : json_string(m.timecode)) +
      ", \"from_store\": " + (c.from_store ? "true" : "false") +
      ", \"segments\": [";
  for (std::size_t i = 0; i < v.kept.size(); ++i) {
    if (i > 0) out += ", ";
    out += '{';
    out += span_json(clock, v.kept[i]);
    // Without a segment at this index the key is left out, which tells a missing score from a
    // score of 0.
    if (i < v.result.segments.size())
      out += ", \"score\": " + number(v.result.segments[i].score);
    out += "}";
  }
  out += "], \"rejected\": [";
  for (std::size_t i = 0; i < v.rejected.size(); ++i) {
    if (i > 0) out += ", ";
    out += '{';
    out += span_json(clock, v.rejected[i].frames);
    out += ", \"reason\": ";
    out += json_string(reason_name(v.rejected[i].reason));
    out += '}';
  }
  out += "], \"flags\": [";
  for (std::size_t i = 0; i < c.soft_focus.size(); ++i) {
    if (i > 0) out += ", ";
    out += '{';
    out += span_json(clock, c.soft_focus[i]);
    out += ", \"kind\": \"flag\", \"reason\": ";
    out += json_string(reason_name(c.soft_flag));
    out += '}';
  }
  // Adds up the plain lengths and applies written_sec once, to the sum. Flags are not counted, as
  // they lie inside kept segments.
  double rejected_sec = 0;
  for (const rejected_span& r : v.rejected) {
    const time_span t = time_of(clock, r.frames);
    rejected_sec += t.end_sec - t.start_sec;
  }
  out += "], \"rejected_sec\": " + number(written_sec(rejected_sec)) + "}\n";
  return out;
}

std::string timeline_listing(const std::vector<clip_outcome>& clips,
                             const timeline_format& t) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "%.3f s of %.3f s", t.rate_sec, t.total_sec);
  // The first case that fits explains the format; the footage in buf is quoted in the last one
  // alone.
  std::string why;
  if (t.rate_asked && t.size_asked) {
    why = "as --timeline asked";
  } else if (t.rate_asked) {
    why = "its rate as --timeline asked, its size that of the most footage";
  } else if (!(t.total_sec > 0)) {
    // Written as a negation so that a total that is not a number lands here too.
    why = "as no footage votes for another";
  } else {
    why = std::string(t.size_asked ? "its size as --timeline asked, its rate"
                                   : "the rate and size") +
          " of the most footage (" + buf + " at " + rate_label(t.rate) +
          " fps)";
  }
  std::string out = "timeline: " + timeline_text(t) + ", " + why + "\n";
  // A note names a clip, and a file name may hold control characters.
  for (const std::string& n : conformed_notes(clips, t))
    out += "  " + printable_text(n) + "\n";
  return out;
}

std::string timeline_json(const std::vector<clip_outcome>& clips,
                          const timeline_format& t) {
  // A fraction in a string keeps the rate exact; 30000/1001 has no finite decimal form.
  auto rate_json = [](frame_rate r) {
    return json_string(std::to_string(r.num) + "/" + std::to_string(r.den));
  };
  std::string conformed;
  for (const clip_outcome& c : clips) {
    // The error test comes first, so clip_grid_of is not asked about a clip that failed.
    if (!c.error.empty() || !clip_grid_of(c, t).conformed) continue;
    conformed += std::string(conformed.empty() ? "" : ", ") +
                 "{\"path\": " + json_string(c.path) +
                 ", \"rate\": " + rate_json(c.clock.rate) + "}";
  }
  return "{\"type\": \"timeline\", \"rate\": " + rate_json(t.rate) +
         ", \"width\": " + std::to_string(t.width) +
         ", \"height\": " + std::to_string(t.height) +
         ", \"drop_frame\": " + (t.drops ? "true" : "false") +
         ", \"rate_from\": " + (t.rate_asked ? "\"asked\"" : "\"footage\"") +
         ", \"size_from\": " + (t.size_asked ? "\"asked\"" : "\"footage\"") +
         ", \"rate_sec\": " + number(written_sec(t.rate_sec)) +
         ", \"total_sec\": " + number(written_sec(t.total_sec)) +
         ", \"conformed\": [" + conformed + "]}\n";
}

// An empty engine message becomes null, so the key is present either way.
std::string failure_json(const std::string& path, const std::string& error,
                         const std::string& engine_message) {
  return "{\"type\": \"error\", \"path\": " + json_string(path) +
         ", \"error\": " + json_string(error) + ", \"engine_message\": " +
         (engine_message.empty() ? "null" : json_string(engine_message)) +
         "}\n";
}

// The error key is written for a successful export too, as null.
std::string export_json(const std::string& format, const std::string& path,
                        const std::string& error) {
  return "{\"type\": \"export\", \"format\": " + json_string(format) +
         ", \"path\": " + json_string(path) +
         ", \"error\": " + (error.empty() ? "null" : json_string(error)) +
         "}\n";
}

std::string set_json(const std::string& name, const std::string& manifest) {
  return "{\"type\": \"set\", \"name\": " + json_string(name) +
         ", \"manifest\": " + json_string(manifest) + "}\n";
}

// The caller's type becomes the object's own, so one shape serves removed and kept files.
std::string set_file_json(std::string_view type, const std::string& format,
                          const std::string& path, const std::string& why) {
  return "{\"type\": " + json_string(std::string(type)) +
         ", \"format\": " + json_string(format) +
         ", \"path\": " + json_string(path) + ", \"why\": " + json_string(why) +
         "}\n";
}

std::string export_note_json(const std::string& format, const std::string& path,
                             const std::string& note, bool written) {
  return "{\"type\": \"export_note\", \"format\": " + json_string(format) +
         ", \"path\": " + json_string(path) +
         ", \"note\": " + json_string(note) +
         ", \"written\": " + (written ? "true" : "false") + "}\n";
}

// short_window_sec is null without short clips, as a 0 would read like a window that had been
// tried.
std::string summary_json(const run_totals& t) {
  return "{\"type\": \"summary\", \"clips\": " + std::to_string(t.clips) +
         ", \"analysed\": " + std::to_string(t.analysed) +
         ", \"measured\": " + std::to_string(t.measured) +
         ", \"from_store\": " + std::to_string(t.from_store) +
         ", \"failed\": " + std::to_string(t.failed) +
         ", \"segments\": " + std::to_string(t.segments) +
         ", \"kept_sec\": " + number(t.kept_sec) +
         ", \"total_sec\": " + number(t.total_sec) +
         ", \"elapsed_sec\": " + number(t.elapsed_sec) +
         ", \"store\": " + (t.store.empty() ? "null" : json_string(t.store)) +
         ", \"short_clips\": " + std::to_string(t.short_clips) +
         ", \"short_kept\": " + std::to_string(t.short_kept) +
         ", \"short_window_sec\": " +
         (t.short_clips > 0 ? number(t.short_window_sec) : "null") + "}\n";
}
