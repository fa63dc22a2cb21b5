#ifndef CLIPCULL_SELECT_PROGRESS_H_
#define CLIPCULL_SELECT_PROGRESS_H_

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

// Where the run's decode stands, for the progress bar: the clip being
// decoded, and the frames of the whole card.
struct progress_state {
  std::size_t clip_index = 0;  // from 0
  std::size_t clip_count = 0;
  std::string name;        // file name alone, control characters escaped
  long long decoded = 0;   // frames decoded in this run, every clip's
  long long declared = 0;  // frames the card's clips to decode declare;
                           // <= 0 when not known yet
  double elapsed_sec = 0;  // decoding, since the run's first decode
};

// The bar as one line of at most `width` columns (counting one per byte of
// the name, which is cut to fit): position in the run, name, percent, frames
// done of declared, decode speed and time left once they can be told.
std::string progress_line(const progress_state& s, std::size_t width);

// The frames of the clips a run decodes, for the bar: the count each clip
// declares once it opens, and until then its size times the frames per
// byte of the clips opened so far. A clip that needs no decode (found in
// the store, or failed) counts for nothing.
class card_frames {
 public:
  explicit card_frames(std::vector<long long> clip_bytes);
  void skip(std::size_t clip);
  void opened(std::size_t clip, long long declared);
  void decoding(std::size_t clip, long long frames);  // so far
  // Its frames are what it decoded, whatever it declared.
  void finished(std::size_t clip);
  long long done() const;
  long long total() const;  // <= 0: nothing opened yet to tell by

 private:
  struct clip {
    long long bytes = 0;
    long long declared = -1;  // -1: not opened
    long long decoded = 0;
    bool skipped = false;
  };
  std::vector<clip> clips_;
};

// What the run tells on standard error while it works: a bar redrawn in
// place on a terminal, a log line per clip otherwise, or errors alone.
class progress_display {
 public:
  enum class mode { bar, log, quiet };
  using clock_fn = std::function<double()>;  // seconds, monotonic

  progress_display(mode m, std::FILE* err, clock_fn clock);

  void start_clip(std::size_t index, std::size_t count,
                  const std::string& name);
  // Redraws the bar with the card's frames, at most ten times a second.
  void frames(long long decoded, long long declared);
  void measured(const std::string& path, long long frames);
  void from_store(const std::string& path);
  // Errors always show, on a line of their own.
  void error(const std::string& text);
  // Other lines show unless quiet.
  void note(const std::string& text);
  // What the run did to files the user had, such as removing one: shown
  // even when quiet, on a line of its own, though nothing failed.
  void notice(const std::string& text);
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
  double decode_start_ = -1;  // the run's first frames() call
  double last_draw_ = -1;
  bool bar_shown_ = false;
};

#endif  // CLIPCULL_SELECT_PROGRESS_H_
