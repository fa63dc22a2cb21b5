#ifndef CLIPCULL_SELECT_PROGRESS_H_
#define CLIPCULL_SELECT_PROGRESS_H_

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>

// Where a clip's decode stands, for the progress bar.
struct progress_state {
  std::size_t clip_index = 0;  // from 0
  std::size_t clip_count = 0;
  std::string name;  // file name alone
  long long decoded = 0;
  long long declared = 0;  // <= 0 when the header gives no count
  double elapsed_sec = 0;  // since the clip's decode started
};

// The bar as one line of at most `width` columns (counting one per byte of
// the name, which is cut to fit): position in the run, name, percent, frames
// done of declared, decode speed and time left once they can be told.
std::string progress_line(const progress_state& s, std::size_t width);

// What the run tells on standard error while it works: a bar redrawn in
// place on a terminal, a log line per clip otherwise, or errors alone.
class progress_display {
 public:
  enum class mode { bar, log, quiet };
  using clock_fn = std::function<double()>;  // seconds, monotonic

  progress_display(mode m, std::FILE* err, clock_fn clock);

  void start_clip(std::size_t index, std::size_t count,
                  const std::string& name);
  // Redraws the bar, at most ten times a second.
  void frames(long long decoded, long long declared);
  void measured(const std::string& path, long long frames);
  void from_store(const std::string& path);
  // Errors always show, on a line of their own.
  void error(const std::string& text);
  // Other lines show unless quiet.
  void note(const std::string& text);
  // Asked for by --debug, so shown even when quiet: "debug: TEXT".
  void debug(const std::string& text);
  // Leaves the terminal's line empty.
  void clear();

 private:
  void line(const std::string& text);
  mode mode_;
  std::FILE* err_;
  clock_fn clock_;
  progress_state state_;
  double clip_start_ = 0;
  double last_draw_ = -1;
  bool bar_shown_ = false;
};

#endif  // CLIPCULL_SELECT_PROGRESS_H_
