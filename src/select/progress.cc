/*
 * Estimates how many frames a run has to decode and reports its progress on a C stream. A
 * card_frames holds per-clip counts; its done() and total() suit progress_display::frames(), which
 * redraws one terminal line built by progress_line(). Errors, notes, notices and debug lines first
 * wipe that bar through clear(). The per-clip log lines skip this, since they print only in log
 * mode, where no bar is drawn.
 */
#include "select/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "select/listing.h"

namespace {

constexpr double redraw_sec = 0.1;
constexpr std::size_t bar_cells = 20;

std::string minutes_seconds(double sec) {
  // Rounded before the split, so the seconds never read 60: 119.6 gives "2:00". Minutes run on
  // past an hour: 3700 gives "61:40".
  const long long s = std::llround(sec);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lld:%02lld", s / 60, s % 60);
  return buf;
}

std::size_t terminal_width(std::FILE* f) {
  winsize ws{};
  if (ioctl(fileno(f), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

}  // namespace

std::string progress_line(const progress_state& s, std::size_t width) {
  // Also keeps the bar's arithmetic in range: with decoded above declared, filled would pass
  // bar_cells and the unsigned subtraction below would wrap.
  const bool known = s.declared > 0 && s.decoded <= s.declared;
  std::string tail;
  char buf[96];
  if (known) {
    const std::size_t filled = static_cast<std::size_t>(
        static_cast<double>(bar_cells) * s.decoded / s.declared);
    tail += " [" + std::string(filled, '#') +
            std::string(bar_cells - filled, '.') + "]";
    std::snprintf(buf, sizeof buf, " %3d%% %lld/%lld frames",
                  static_cast<int>(100.0 * s.decoded / s.declared), s.decoded,
                  s.declared);
  } else {
    std::snprintf(buf, sizeof buf, " %lld frames", s.decoded);
  }
  tail += buf;
  // A speed from under a few frames says more of the opening than of the
  // decode.
  if (s.elapsed_sec > 0 && s.decoded >= 5) {
    const double fps = s.decoded / s.elapsed_sec;
    std::snprintf(buf, sizeof buf, "  %.0f fps", fps);
    tail += buf;
    if (known)
      tail += "  " + minutes_seconds((s.declared - s.decoded) / fps) + " left";
  }
  std::snprintf(buf, sizeof buf, "[%zu/%zu] ", s.clip_index + 1, s.clip_count);
  std::string head = buf;
  std::string name = s.name;
  // The sizes are unsigned, so a head and tail wider than the line must give 0 here, not a huge
  // room.
  const std::size_t room =
      width > head.size() + tail.size() ? width - head.size() - tail.size() : 0;
  if (name.size() > room) {
    // The end of a name tells clips apart better than its start.
    name = room > 3 ? "..." + name.substr(name.size() - (room - 3)) : "";
  }
  std::string out = head + name + tail;
  if (out.size() > width) out.resize(width);
  return out;
}

card_frames::card_frames(std::vector<long long> clip_bytes) {
  for (const long long b : clip_bytes) clips_.push_back({std::max(0ll, b)});
}

void card_frames::skip(std::size_t clip) { clips_.at(clip).skipped = true; }

void card_frames::opened(std::size_t clip, long long declared) {
  // Clamped to 0 because a negative count would make total() take the clip for one not yet opened.
  clips_.at(clip).declared = std::max(0ll, declared);
}

void card_frames::decoding(std::size_t clip, long long frames) {
  clips_.at(clip).decoded = frames;
}

void card_frames::finished(std::size_t clip) {
  // Corrects the total once the truth is known: 1000 declared but 990 decoded counts as 990 from
  // here on.
  clips_.at(clip).declared = clips_.at(clip).decoded;
}

long long card_frames::done() const {
  long long n = 0;
  for (const clip& c : clips_) n += c.decoded;
  return n;
}

// If the opened clips hold 300 frames in 100 MB and 200 MB are unopened, the total is 300 + 600 =
// 900.
long long card_frames::total() const {
  // A clip that decodes past its declared count counts what it decoded.
  double known_frames = 0, known_bytes = 0, unknown_bytes = 0;
  for (const clip& c : clips_) {
    if (c.skipped) continue;
    if (c.declared < 0) {
      unknown_bytes += static_cast<double>(c.bytes);
      continue;
    }
    known_frames += static_cast<double>(std::max(c.declared, c.decoded));
    known_bytes += static_cast<double>(c.bytes);
  }
  if (known_frames <= 0) return 0;
  const double per_byte = known_bytes > 0 ? known_frames / known_bytes : 0;
  return std::llround(known_frames + unknown_bytes * per_byte);
}

progress_display::progress_display(mode m, std::FILE* err, clock_fn clock)
    : mode_(m), err_(err), clock_(std::move(clock)) {}

void progress_display::start_clip(std::size_t index, std::size_t count,
                                  const std::string& name) {
  // decode_start_ is deliberately not reset with the rest: decoded counts the whole run, so the
  // speed needs the run's elapsed time.
  state_ = progress_state{};
  state_.clip_index = index;
  state_.clip_count = count;
  state_.name = printable_text(name);
  clip_start_ = clock_();
  // Lets the new clip's first frames() call draw at once, whatever the redraw interval.
  last_draw_ = -1;
}

void progress_display::frames(long long decoded, long long declared) {
  if (mode_ != mode::bar) return;
  const double now = clock_();
  if (decode_start_ < 0) decode_start_ = now;
  if (last_draw_ >= 0 && now - last_draw_ < redraw_sec) return;
  last_draw_ = now;
  state_.decoded = decoded;
  state_.declared = declared;
  state_.elapsed_sec = now - decode_start_;
  // One column short of the width, so the cursor never wraps the line.
  const std::size_t width = std::max<std::size_t>(terminal_width(err_), 2) - 1;
  // Erasing to the end of the line keeps a shorter text from leaving the old one's tail behind.
  std::fprintf(err_, "\r\x1b[K%s", progress_line(state_, width).c_str());
  std::fflush(err_);
  bar_shown_ = true;
}

void progress_display::measured(const std::string& path, long long frames) {
  if (mode_ != mode::log) return;
  const double sec = clock_() - clip_start_;
  char buf[96];
  std::snprintf(buf, sizeof buf, ": %lld frames in %.1f s", frames, sec);
  line("measured " + path + buf);
}

void progress_display::from_store(const std::string& path) {
  if (mode_ == mode::log) line("from store: " + path);
}

void progress_display::error(const std::string& text) {
  clear();
  std::fprintf(err_, "clipcull-select: %s\n", printable_text(text).c_str());
  std::fflush(err_);
}

void progress_display::note(const std::string& text) {
  if (mode_ == mode::quiet) return;
  clear();
  line(text);
}

void progress_display::notice(const std::string& text) {
  clear();
  line(text);
}

void progress_display::debug(const std::string& text) {
  clear();
  line("debug: " + text);
}

void progress_display::clear() {
  // Without a bar nothing is written, so log and quiet output get no escape codes.
  if (!bar_shown_) return;
  std::fputs("\r\x1b[K", err_);
  std::fflush(err_);
  bar_shown_ = false;
}

void progress_display::line(const std::string& text) {
  std::fprintf(err_, "%s\n", printable_text(text).c_str());
  std::fflush(err_);
}
