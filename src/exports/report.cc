#include "exports/report.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <type_traits>

#include "base/mutex.h"
#include "exports/escape.h"
#include "exports/report_timeline.h"
#include "exports/source_grid.h"

namespace {

// Pictures 160 px wide: 2 to 4 kB of JPEG each at 16:9, so that a batch of
// an hour's footage stays a report of a few MB.
constexpr int thumbnail_width = 160;
// Clips whose pictures are grabbed at once; each decoder runs threads of
// its own.
constexpr unsigned grab_workers = 4;

// A frame the report shows a picture of.
struct picture_request {
  // Starts as the middle of a span, and is overwritten with the frame of the picture that was used
  // when the measure's pictures serve.
  long long frame;
  bool kept;
  std::size_t segment;  // index among the kept spans when kept
  cut_reason reason;    // when not kept
};

struct clip_pictures {
  std::vector<picture_request> requests;
  std::vector<std::string> jpegs;  // one per request; empty where none
  std::string error;               // why the clip gave no pictures
};

// The middle frame of every kept span, and of the longest rejected range,
// where a range the judge rejected for what it saw wins over the trims and
// margins the rules add. Only decoded frames have a picture.
std::vector<picture_request> pictures_wanted(const clip_outcome& c) {
  std::vector<picture_request> wanted;
  const long long decoded = c.measures.decoded_frames;
  // Takes the lower middle of a half-open span: 10 to 20 gives 10 + 9 / 2 = 14, and a single frame
  // gives itself. An empty span still yields its begin, so emptiness has to be tested apart.
  auto middle = [](frame_span f) {
    return f.begin + (f.end - f.begin - 1) / 2;
  };
  // A span whose middle was not decoded is passed over, but i still counts it, so the segment
  // number stays the one in the table. The reason given here is a filler that is not read while
  // kept is true.
  for (std::size_t i = 0; i < c.verdict.kept.size(); ++i) {
    const long long m = middle(c.verdict.kept[i]);
    if (m >= 0 && m < decoded)
      wanted.push_back({m, true, i, cut_reason::shake});
  }
  const rejected_span* best = nullptr;
  // Being seen in the picture decides first, and length counts between two of the same sort. The
  // comparison is strict, so of two equally long ranges the earlier one stays.
  auto better = [&](const rejected_span& r) {
    if (best == nullptr) return true;
    const bool a = about(r.reason).seen_in_picture;
    const bool b = about(best->reason).seen_in_picture;
    if (a != b) return a;
    return r.frames.end - r.frames.begin >
           best->frames.end - best->frames.begin;
  };
  for (const rejected_span& r : c.verdict.rejected) {
    const long long m = middle(r.frames);
    // The range must be non-empty and its middle decoded before it may compete, otherwise a long
    // undecodable range could push out one that has a picture.
    if (r.frames.end > r.frames.begin && m >= 0 && m < decoded && better(r))
      best = &r;
  }
  if (best != nullptr)
    wanted.push_back({middle(best->frames), false, 0, best->reason});
  return wanted;
}

// The picture the measure kept nearest `frame`, the earlier of two as
// near. `kept` is in ascending frames, and not empty.
std::vector<picture>::const_iterator nearest_kept(
    const std::vector<picture>& kept, long long frame) {
  auto after = std::lower_bound(
      kept.begin(), kept.end(), frame,
      [](const picture& k, long long f) { return k.frame < f; });
  if (after == kept.end() ||
      (after != kept.begin() &&
       frame - std::prev(after)->frame <= after->frame - frame))
    --after;
  return after;
}

// For each request, the picture the measure kept nearest its frame, which
// the request then names: no decode at all. `kept` is in ascending frames.
void take_kept_pictures(clip_pictures& p, const std::vector<picture>& kept) {
  for (picture_request& r : p.requests) {
    const auto near = nearest_kept(kept, r.frame);
    r.frame = near->frame;
    p.jpegs.push_back(near->jpeg);
  }
}

// The clips left to decode for pictures, handed out to the report's
// workers one at a time: every index below `size` is taken once, in order.
class clip_queue {
 public:
  explicit clip_queue(std::size_t size) : size_(size) {}
  // The next clip's index into the list, false once every one is taken.
  bool take(std::size_t& k) EXCLUDES(mu_) {
    mutex_lock lock(mu_);
    if (next_ >= size_) return false;
    k = next_++;
    return true;
  }

 private:
  const std::size_t size_;
  mutex mu_;
  std::size_t next_ GUARDED_BY(mu_) = 0;  // never beyond size_
};

// Grabs every clip's pictures, a few clips at a time: those the measure
// kept, else decoded again. A clip that does not open gives no pictures
// and its message; the report goes on.
// Those of the clips [begin, end), one per clip from `begin`.
std::vector<clip_pictures> grab_all(const std::vector<clip_outcome>& clips,
                                    std::size_t begin, std::size_t end,
                                    const run_info& run) {
  std::vector<clip_pictures> all(end - begin);
  std::vector<std::size_t> todo;  // into `all`
  for (std::size_t k = 0; k < all.size(); ++k) {
    const clip_outcome& c = clips[begin + k];
    if (!c.error.empty()) continue;
    all[k].requests = pictures_wanted(c);
    if (all[k].requests.empty()) continue;
    if (!c.measures.pictures.empty())
      take_kept_pictures(all[k], c.measures.pictures);
    else
      todo.push_back(k);
  }
  clip_queue queue(todo.size());
  std::vector<std::exception_ptr> failures;
  auto work = [&](std::exception_ptr& failure) {
    try {
      for (std::size_t k = 0; queue.take(k);) {
        clip_pictures& p = all[todo[k]];
        const clip_outcome& c = clips[begin + todo[k]];
        std::vector<long long> frames;
        for (const picture_request& r : p.requests) frames.push_back(r.frame);
        try {
          if (run.thumbnails)
            p.jpegs = run.thumbnails(c.path, frames, c.measures.pts_sec,
                                     thumbnail_width);
        } catch (const std::exception& e) {
          p.error = e.what();
        }
      }
    } catch (...) {
      failure = std::current_exception();
    }
  };
  const unsigned n =
      static_cast<unsigned>(std::min<std::size_t>(grab_workers, todo.size()));
  failures.resize(n);
  // A thread that cannot be made (a process limit) is one worker fewer;
  // with none at all, the calling thread does the work.
  std::vector<std::thread> threads;
  for (unsigned w = 0; w < n; ++w) {
    try {
      threads.emplace_back(work, std::ref(failures[w]));
    } catch (const std::system_error&) {
      break;
    }
  }
  if (threads.empty() && n > 0) work(failures[0]);
  for (std::thread& t : threads) t.join();
  for (const std::exception_ptr& f : failures)
    if (f) std::rethrow_exception(f);
  return all;
}

// Turns every 3 bytes into 4 digits of 6 bits each and pads the rest with equals signs. "Man"
// becomes "TWFu", "Ma" becomes "TWE=" and "M" becomes "TQ==". The padding keeps the length a
// multiple of 4.
std::string base64(const std::string& bytes) {
  static constexpr char digits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    // The casts to unsigned char matter where char is signed: a byte of 0x80 or more would be
    // sign-extended and spill ones over the other bytes' bits.
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += digits[v >> 18];
    out += digits[(v >> 12) & 63];
    out += digits[(v >> 6) & 63];
    out += digits[v & 63];
  }
  // One or two bytes are left. They sit at the top of the 24 bits with zeros below, and a missing
  // second byte turns the third digit into padding.
  if (i < bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size())
      v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += digits[v >> 18];
    out += digits[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? digits[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string share_text(double part, double whole) {
  // Written as a negated comparison so that a NaN is caught together with zero and negative
  // lengths; the share is then left out instead of dividing.
  if (!(whole > 0)) return "";
  return " (" + fixed(100 * part / whole, 0) + "%)";
}

// "29.97 fps", "59.94 fps", "25 fps": the nominal rate as people write it.
std::string rate_text(frame_rate r) { return rate_label(r) + " fps"; }

// A span's frames as editors number them, slots of the nominal grid
// ("29\u201347"), and its decoded frames where a dropped frame moves them.
std::string frames_text(const clip_clock& clock, frame_span f) {
  const grid_range g = grid_range_of(clock, f);
  std::string out = std::to_string(g.in) + "\u2013" + std::to_string(g.out - 1);
  if (g.in != f.begin || g.out != f.end)
    out += " (decoded " + std::to_string(f.begin) + "\u2013" +
           std::to_string(f.end - 1) + ")";
  return out;
}

// What the report works out once per analysed clip.
struct clip_view {
  double length_sec = 0;
  double kept_sec = 0;
};

clip_view view_of(const clip_outcome& c) {
  clip_view v;
  v.length_sec = c.clock.length_sec;
  v.kept_sec = kept_seconds(c.clock, c.verdict.kept, c.verdict.positions);
  return v;
}

// The selectors name the classes that the functions below write, so a class has to be renamed in
// both places. When printed, the sort controls are hidden and colours are forced on, since the
// swatches and the strip carry their meaning by colour.
constexpr const char* style = R"css(
*{box-sizing:border-box}
body{font:14px/1.4 system-ui,"Segoe UI",Roboto,"DejaVu Sans",sans-serif;color:#1b1b1b;background:#fff;margin:0 auto;padding:16px 24px;max-width:1280px}
h1{font-size:20px;margin:0 0 10px}
dl{margin:0}
dd{margin:0}
.summary{display:flex;flex-wrap:wrap;gap:6px 28px;margin-bottom:10px}
.summary dt{color:#666;font-size:12px}
.summary dd{font-weight:600;font-variant-numeric:tabular-nums}
.failures{margin:4px 0 10px;padding-left:20px;color:#a00}
.failures a{color:inherit}
.legend{display:flex;flex-wrap:wrap;gap:4px 16px;font-size:12px;margin:0 0 8px;padding:0;list-style:none}
.swatch{display:inline-block;width:12px;height:12px;margin-right:5px;vertical-align:-2px;border:1px solid rgba(0,0,0,.25)}
.controls{font-size:13px;margin:6px 0}
.controls label{margin-right:16px}
.clip{display:grid;grid-template-columns:290px minmax(0,1fr);gap:8px 20px;border-top:1px solid #ddd;padding:12px 0;break-inside:avoid}
.clip h2{font-size:15px;margin:0 0 4px;overflow-wrap:anywhere}
.clip h2 .n{color:#888;font-weight:400;margin-right:6px}
.facts dl{display:grid;grid-template-columns:auto 1fr;gap:0 10px;font-size:13px;margin-bottom:6px}
.facts dt{color:#666}
table.segments{border-collapse:collapse;font-size:12px;font-variant-numeric:tabular-nums}
table.segments th{font-weight:600;color:#555;text-align:right;padding:1px 6px;border-bottom:1px solid #ccc}
table.segments td{text-align:right;padding:1px 6px;border-bottom:1px solid #eee}
.none{color:#a00;font-size:13px}
svg.timeline{display:block;width:100%;height:auto}
svg.timeline rect.range:hover{stroke:#000;stroke-width:1}
.thumbs{display:flex;flex-wrap:wrap;gap:8px;margin-top:6px}
.thumbs figure{margin:0;font-size:11px;color:#555}
.thumbs img{display:block;border:3px solid #ccc}
.nopics{font-size:12px;color:#777}
.failed .error{color:#a00;margin:0;overflow-wrap:anywhere}
@media (max-width:820px){.clip{grid-template-columns:minmax(0,1fr)}}
@media print{
*{-webkit-print-color-adjust:exact;print-color-adjust:exact}
body{max-width:none;padding:0;font-size:11px}
.controls{display:none}
.clip{grid-template-columns:210px minmax(0,1fr);padding:8px 0}
.thumbs img{width:120px;height:auto}
a{color:inherit;text-decoration:none}
}
)css";

// Sorting and filtering only: every picture is there without it.
constexpr const char* script = R"js(
(function(){
var list=document.getElementById('clips');var rows=Array.prototype.slice.call(list.children);
var c=document.createElement('div');c.className='controls';
c.innerHTML='<label>Sort <select><option value="index">list order</option><option value="kept-desc">most kept first</option><option value="kept-asc">least kept first</option><option value="name">name</option></select></label><label><input type="checkbox"> only clips with something cut or failed</label>';
list.parentNode.insertBefore(c,list);
var sel=c.querySelector('select'),box=c.querySelector('input');
function key(r,k){return k==='name'?r.getAttribute('data-name'):parseFloat(r.getAttribute(k==='index'?'data-index':'data-kept-share'));}
function apply(){var k=sel.value;var s=rows.slice().sort(function(a,b){
 if(k==='name'){return key(a,k)<key(b,k)?-1:key(a,k)>key(b,k)?1:0;}
 var d=key(a,k)-key(b,k);return k==='kept-desc'?-d:d;});
 s.forEach(function(r){list.appendChild(r);r.hidden=box.checked&&r.getAttribute('data-all-kept')==='1';});}
sel.addEventListener('change',apply);box.addEventListener('change',apply);
})();
)js";

// The report's pages past page_clips clips: their file names, and where
// a clip's row is.
struct page_plan {
  std::string name;            // the run's
  std::size_t page_clips = 0;  // 0: one page, the whole report
  std::size_t clips = 0;

  bool paged() const { return page_clips > 0 && clips > page_clips; }
  std::size_t pages() const {
    return paged() ? (clips + page_clips - 1) / page_clips : 1;
  }
  // Page p of 1..pages(): its clips [first(p), last(p)).
  std::size_t first(std::size_t p) const { return (p - 1) * page_clips; }
  std::size_t last(std::size_t p) const {
    return std::min(clips, p * page_clips);
  }
  // A link to file `file` of the run's, its name percent-encoded, so the
  // link is text HTML and URLs both take as it is.
  static std::string href(const std::string& file) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : file) {
      const auto b = static_cast<unsigned char>(ch);
      if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') ||
          (b >= '0' && b <= '9') || b == '-' || b == '.' || b == '_' ||
          b == '~') {
        out += ch;
      } else {
        out += '%';
        out += hex[b >> 4];
        out += hex[b & 15];
      }
    }
    return out;
  }
  std::string index_href() const { return href(name + ".html"); }
  std::string page_href(std::size_t p) const {
    return href(name + report_page_suffix(p) + ".html");
  }
  // Where clip i's row is, from the summary.
  std::string clip_href(std::size_t i) const {
    const std::string id = "#clip-" + std::to_string(i + 1);
    return paged() ? page_href(i / page_clips + 1) + id : id;
  }
};

void summary(std::string& out, const std::vector<clip_outcome>& clips,
             const std::vector<clip_view>& views, const run_info& run,
             double run_sec, const page_plan& plan) {
  long long analysed = 0, failed = 0;
  double in_sec = 0, kept_sec = 0;
  for (std::size_t i = 0; i < clips.size(); ++i) {
    if (!clips[i].error.empty()) {
      ++failed;
      continue;
    }
    ++analysed;
    in_sec += views[i].length_sec;
    kept_sec += views[i].kept_sec;
  }
  out += "<dl class=\"summary\" id=\"summary\" data-analysed=\"" +
         std::to_string(analysed) + "\" data-failed=\"" +
         std::to_string(failed) + "\">\n";
  auto item = [&](const char* term, const std::string& value) {
    out += "<div><dt>";
    out += term;
    out += "</dt><dd>" + value + "</dd></div>\n";
  };
  item("Clips analysed", std::to_string(analysed));
  item("Failed", std::to_string(failed));
  item("Footage in", length_text(in_sec));
  item("Footage kept", length_text(kept_sec) + share_text(kept_sec, in_sec));
  item("Judge", html_escape(run.judge));
  item("Level", std::to_string(run.agressividade));
  if (run.judge == "clipcull") item("Window", fixed(run.window_sec, 2) + " s");
  item("Timeline", timeline_text(timeline_of(clips, run.timeline)));
  item("Run took", length_text(run_sec));
  out += "</dl>\n";
  if (failed > 0) {
    out += "<ul class=\"failures\">\n";
    for (std::size_t i = 0; i < clips.size(); ++i)
      if (!clips[i].error.empty())
        out += "<li><a href=\"" + plan.clip_href(i) + "\">" +
               html_escape(base_name(clips[i].path)) +
               "</a>: " + html_escape(clips[i].error) + "</li>\n";
    out += "</ul>\n";
  }
}

void legend(std::string& out) {
  out += "<ul class=\"legend\"><li><span class=\"swatch\" style=\"background:";
  out += kept_colour;
  out += "\"></span>Kept</li>";
  for (const reason_info& r : all_reasons()) {
    out += "<li><span class=\"swatch\" style=\"background:";
    out += r.colour;
    out += "\"></span>";
    out += html_escape(r.label);
    // Each frame of a drifting window may be steady: the word says what
    // the window as a whole did.
    if (r.reason == cut_reason::drift)
      out +=
          ": the picture's motion, added up over a window, carries it too "
          "far one way";
    out += "</li>";
  }
  // A flag hatches the kept range it lies in, as the strip draws it.
  const std::string_view soft = about(cut_reason::soft_focus).colour;
  out +=
      "<li><span class=\"swatch\" style=\"background:repeating-linear-"
      "gradient(135deg,";
  out += soft;
  out += " 0 2px,";
  out += kept_colour;
  out += " 2px 5px)\"></span>";
  out += html_escape(about(cut_reason::soft_focus).label);
  out += ", flagged but kept</li>";
  out +=
      "<li><svg width=\"22\" height=\"12\" viewBox=\"0 0 22 12\" "
      "aria-hidden=\"true\"><line x1=\"0\" y1=\"6\" x2=\"22\" y2=\"6\" "
      "stroke=\"#b00\" stroke-dasharray=\"4 3\"/></svg> score 0.5: a "
      "frame's pass mark; a kept part may hold frames under it, as a "
      "window is kept when enough of its frames pass</li></ul>\n";
}

void segment_table(std::string& out, const clip_outcome& c) {
  const long long n = c.verdict.positions;
  if (c.verdict.kept.empty()) {
    out += "<p class=\"none\">Nothing kept</p>\n";
    return;
  }
  out +=
      "<table class=\"segments\"><thead><tr><th>#</th><th>In</th>"
      "<th>Out</th><th>Length</th><th>Frames</th></tr></thead><tbody>\n";
  for (std::size_t i = 0; i < c.verdict.kept.size(); ++i) {
    const frame_span f = c.verdict.kept[i];
    if (f.begin < 0 || f.begin >= f.end || f.end > n) continue;
    const time_span t = time_of(c.clock, f);
    const double in = t.start_sec, out_sec = t.end_sec;
    out += "<tr class=\"segment\" data-begin=\"" + std::to_string(f.begin) +
           "\" data-end=\"" + std::to_string(f.end) + "\"><td>" +
           std::to_string(i + 1) + "</td><td>" + clock_text(in) + "</td><td>" +
           clock_text(out_sec) + "</td><td>" + length_text(out_sec - in) +
           "</td><td>" + frames_text(c.clock, f) + "</td></tr>\n";
  }
  out += "</tbody></table>\n";
}

void thumbnails(std::string& out, const clip_outcome& c,
                const clip_pictures& p) {
  if (!p.error.empty()) {
    out +=
        "<p class=\"nopics\">No pictures: " + html_escape(p.error) + "</p>\n";
    return;
  }
  const int height =
      c.measures.width > 0
          ? std::max(1, static_cast<int>(
                            std::lround(static_cast<double>(c.measures.height) *
                                        thumbnail_width / c.measures.width)))
          : thumbnail_width * 9 / 16;
  std::string figures;
  for (std::size_t i = 0; i < p.requests.size() && i < p.jpegs.size(); ++i) {
    const picture_request& r = p.requests[i];
    if (p.jpegs[i].empty() || r.frame >= c.measures.decoded_frames) continue;
    const std::string label = r.kept ? "Kept " + std::to_string(r.segment + 1)
                                     : std::string(about(r.reason).label);
    const std::string_view colour =
        r.kept ? kept_colour : about(r.reason).colour;
    figures +=
        "<figure data-frame=\"" + std::to_string(r.frame) + "\" data-kind=\"" +
        (r.kept ? "kept" : "rejected") + "\"><img width=\"" +
        std::to_string(thumbnail_width) + "\" height=\"" +
        std::to_string(height) + "\" alt=\"" + html_escape(label) + " at " +
        clock_text(time_at(c.clock, r.frame)) +
        "\" style=\"border-color:" + std::string(colour) +
        "\" src=\"data:image/jpeg;base64," + base64(p.jpegs[i]) +
        "\"><figcaption>" + html_escape(label) + " \u00b7 " +
        clock_text(time_at(c.clock, r.frame)) + "</figcaption></figure>\n";
  }
  if (!figures.empty())
    out += "<div class=\"thumbs\">\n" + figures + "</div>\n";
}

void clip_row(std::string& out, std::size_t index, const clip_outcome& c,
              const clip_view& v, const clip_pictures& p) {
  const std::string name = html_escape(base_name(c.path));
  const std::string n = std::to_string(index + 1);
  const std::string head =
      "<h2><span class=\"n\">" + n + "</span><span class=\"name\" title=\"" +
      html_escape(c.path) + "\">" + name + "</span></h2>\n";
  if (!c.error.empty()) {
    out += "<section class=\"clip failed\" id=\"clip-" + n +
           "\" data-index=\"" + n + "\" data-name=\"" + name +
           "\" data-status=\"failed\" data-kept-share=\"-1\">\n<div "
           "class=\"facts\">" +
           head + "</div>\n<p class=\"error\">" + html_escape(c.error) +
           "</p>\n</section>\n";
    return;
  }
  const bool all_kept = c.verdict.rejected.empty();
  out += "<section class=\"clip\" id=\"clip-" + n + "\" data-index=\"" + n +
         "\" data-name=\"" + name + "\" data-status=\"analysed\"" +
         " data-length-sec=\"" + fixed(v.length_sec, 3) +
         "\" data-kept-sec=\"" + fixed(v.kept_sec, 3) +
         "\" data-kept-share=\"" +
         fixed(v.length_sec > 0 ? v.kept_sec / v.length_sec : 0, 4) +
         "\" data-all-kept=\"" + (all_kept ? "1" : "0") + "\">\n";
  out += "<div class=\"facts\">" + head + "<dl>";
  out += "<dt>Length</dt><dd>" + length_text(v.length_sec) + "</dd>";
  out += "<dt>Frame rate</dt><dd>" + rate_text(c.clock.rate) + ", " +
         std::to_string(c.measures.decoded_frames) + " frames</dd>";
  out += "<dt>Kept</dt><dd>" + length_text(v.kept_sec) +
         share_text(v.kept_sec, v.length_sec) + " in " +
         std::to_string(c.verdict.kept.size()) +
         (c.verdict.kept.size() == 1 ? " segment" : " segments") + "</dd>";
  if (c.from_store) out += "<dt>Measures</dt><dd>from the store</dd>";
  if (c.soft_flag == cut_reason::soft_clip)
    out += "<dt>Focus</dt><dd>" +
           html_escape(about(cut_reason::soft_clip).label) + "</dd>";
  out += "</dl>\n";
  segment_table(out, c);
  out += "</div>\n<div class=\"pictures\">\n";
  out += timeline_svg(c);
  out += "\n";
  thumbnails(out, c, p);
  out += "</div>\n</section>\n";
}

}  // namespace

void keep_what_exports_read(clip_outcome& c) {
  // Swapped with an empty one, not assigned `{}`, which would keep the
  // vector's storage.
  auto release = [](auto& v) {
    std::remove_reference_t<decltype(v)>().swap(v);
  };
  clip_measures& m = c.measures;
  release(m.pairs);
  release(m.motion);
  release(m.tone);
  release(m.pts);
  release(c.verdict.windows);
  if (m.pictures.empty()) return;
  // Only a clip without pictures is decoded again, at these times.
  release(m.pts_sec);
  const std::vector<picture_request> wanted =
      c.error.empty() ? pictures_wanted(c) : std::vector<picture_request>{};
  std::vector<bool> shown(m.pictures.size(), false);
  for (const picture_request& r : wanted)
    shown[nearest_kept(m.pictures, r.frame) - m.pictures.cbegin()] = true;
  // One at least, so that the clip still counts as one with pictures.
  shown.front() = shown.front() || wanted.empty();
  std::vector<picture> kept;
  for (std::size_t i = 0; i < m.pictures.size(); ++i)
    if (shown[i]) kept.push_back(std::move(m.pictures[i]));
  m.pictures = std::move(kept);
}

namespace {

std::string page_head(const std::string& title) {
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta "
      "charset=\"utf-8\">\n<meta name=\"viewport\" "
      "content=\"width=device-width, initial-scale=1\">\n<title>";
  out += title + "</title>\n<style>";
  out += style;
  out += "</style>\n</head>\n<body>\n<header>\n<h1>" + title + "</h1>\n";
  return out;
}

std::string run_title(const run_info& run) {
  return run.name.empty() ? "clipcull report" : html_escape(run.name);
}

// The rows of clips [begin, end) and what follows them to the page's end.
void clip_rows(std::string& out, const std::vector<clip_outcome>& clips,
               std::size_t begin, std::size_t end,
               const std::vector<clip_view>& views,
               const std::vector<clip_pictures>& pictures) {
  out += "</header>\n<main id=\"clips\">\n";
  for (std::size_t i = begin; i < end; ++i)
    clip_row(out, i, clips[i], views[i - begin], pictures[i - begin]);
  out += "</main>\n<script>";
  out += script;
  out += "</script>\n</body>\n</html>\n";
}

std::vector<clip_view> views_of(const std::vector<clip_outcome>& clips,
                                std::size_t begin, std::size_t end) {
  std::vector<clip_view> views(end - begin);
  for (std::size_t i = begin; i < end; ++i)
    if (clips[i].error.empty()) views[i - begin] = view_of(clips[i]);
  return views;
}

// The index of a report of pages: the run's summary, whose failures link
// to their rows, and a link to each page with the names it begins and
// ends with.
std::string index_html(const std::vector<clip_outcome>& clips,
                       const run_info& run, const page_plan& plan) {
  const std::vector<clip_view> views = views_of(clips, 0, clips.size());
  // The pages' pictures come after the index: its run time is the
  // analysis's alone.
  std::string out = page_head(run_title(run));
  summary(out, clips, views, run, run.elapsed_sec, plan);
  out += "</header>\n<nav class=\"pages\" id=\"pages\">\n<h2>" +
         std::to_string(plan.pages()) + " pages of " +
         std::to_string(plan.page_clips) + " clips</h2>\n<ol>\n";
  for (std::size_t p = 1; p <= plan.pages(); ++p) {
    const std::size_t a = plan.first(p), b = plan.last(p);
    out += "<li><a href=\"" + plan.page_href(p) + "\">Clips " +
           std::to_string(a + 1) + "\u2013" + std::to_string(b) +
           "</a>: " + html_escape(base_name(clips[a].path)) + " to " +
           html_escape(base_name(clips[b - 1].path)) + "</li>\n";
  }
  out += "</ol>\n</nav>\n</body>\n</html>\n";
  return out;
}

// Page p of a report of pages: its clips' rows, between links to the
// index and the pages either side.
std::string page_html(const std::vector<clip_outcome>& clips,
                      const run_info& run, const page_plan& plan,
                      std::size_t p) {
  const std::size_t a = plan.first(p), b = plan.last(p);
  const std::string range = "Clips " + std::to_string(a + 1) + "\u2013" +
                            std::to_string(b) + " of " +
                            std::to_string(clips.size());
  std::string out = page_head(run_title(run) + " \u00b7 " + range);
  out += "<nav class=\"pager\"><a rel=\"index\" href=\"" + plan.index_href() +
         "\">Index</a>";
  if (p > 1)
    out += " \u00b7 <a rel=\"prev\" href=\"" + plan.page_href(p - 1) +
           "\">Page " + std::to_string(p - 1) + "</a>";
  if (p < plan.pages())
    out += " \u00b7 <a rel=\"next\" href=\"" + plan.page_href(p + 1) +
           "\">Page " + std::to_string(p + 1) + "</a>";
  out += "</nav>\n";
  legend(out);
  const std::vector<clip_view> views = views_of(clips, a, b);
  const std::vector<clip_pictures> pictures = grab_all(clips, a, b, run);
  clip_rows(out, clips, a, b, views, pictures);
  return out;
}

}  // namespace

std::string report_html(const std::vector<clip_outcome>& clips,
                        const run_info& run) {
  const std::vector<clip_view> views = views_of(clips, 0, clips.size());
  // The run's time: its analysis, then the report's own pictures, which can
  // take as long again; the other exports' files take milliseconds.
  const auto started = std::chrono::steady_clock::now();
  const std::vector<clip_pictures> pictures =
      grab_all(clips, 0, clips.size(), run);
  const double run_sec =
      run.elapsed_sec +
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started)
          .count();

  std::string out = page_head(run_title(run));
  summary(out, clips, views, run, run_sec, page_plan{});
  legend(out);
  clip_rows(out, clips, 0, clips.size(), views, pictures);
  return out;
}

std::string report_page_suffix(std::size_t page) {
  return "-page-" + std::to_string(page);
}

std::size_t report_file_count(std::size_t clips, std::size_t page_clips) {
  const page_plan plan{"", page_clips, clips};
  return plan.paged() ? 1 + plan.pages() : 1;
}

export_file report_file(const std::vector<clip_outcome>& clips,
                        const run_info& run, std::size_t k,
                        std::size_t page_clips) {
  const page_plan plan{run.name, page_clips, clips.size()};
  if (!plan.paged()) return {"", report_html(clips, run)};
  if (k == 0) return {"", index_html(clips, run, plan)};
  return {report_page_suffix(k), page_html(clips, run, plan, k)};
}
