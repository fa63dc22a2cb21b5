#include "select/select.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/write_fully.h"
#include "exports/exports.h"
#include "exports/outcome.h"
#include "judge/footage.h"
#include "judge/judge.h"
#include "judge/params.h"
#include "judge/soft_focus.h"
#include "model/clip_failure.h"
#include "model/clock.h"
#include "output/streams.h"
#include "select/arguments.h"
#include "select/cluster.h"
#include "select/listing.h"
#include "select/plan.h"
#include "select/progress.h"
#include "select/walk.h"
#include "store/identity.h"
#include "store/store.h"

namespace {

double now_sec() {
  return std::chrono::duration<double>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void write_out(const std::string& text) {
  write_fully(STDOUT_FILENO, text, "standard output");
}

// "clipcull-20261221-103000" for a run started at that local time.
std::string run_name_now() {
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  char buf[40];
  std::strftime(buf, sizeof buf, "clipcull-%Y%m%d-%H%M%S", &local);
  return buf;
}

// Makes the output folder and proves that it takes a new file, before any
// clip is measured: a folder refused at the end would cost the exports of
// the whole analysis. Empty when it does; else what is wrong.
std::string output_folder_problem(const std::string& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::exists(dir, ec) && !fs::is_directory(dir, ec))
    return "the output folder " + dir + " is not a folder";
  fs::create_directories(dir, ec);
  if (ec) return "cannot make the output folder " + dir + ": " + ec.message();
  std::string probe = dir + "/.clipcull-write-check-XXXXXX";
  const int fd = mkostemp(probe.data(), O_CLOEXEC);
  if (fd < 0)
    return "cannot write into the output folder " + dir + ": " +
           std::strerror(errno);
  close(fd);
  unlink(probe.c_str());
  return "";
}

std::string lower_error(int err) {
  std::string text = std::strerror(err);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z')
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

// What is wrong with each path given that is missing or cannot be read, as
// given ("x.mp4: missing: no such file or folder"); empty when none is. A
// mistyped path is told before anything is made or measured, so that it
// costs no store, no output folder and no half a run. Anything else wrong
// with a path (a device, a pipe, a folder without videos, a file that is
// no video) is left to the run, which says it of that path alone.
std::vector<std::string> input_problems(const std::vector<std::string>& paths) {
  std::vector<std::string> problems;
  for (const std::string& path : paths) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
      const int err = errno;
      problems.push_back(path +
                         (err == ENOENT || err == ENOTDIR
                              ? ": missing: no such file or folder"
                              : ": cannot be read: " + lower_error(err)));
      continue;
    }
    // A device or a pipe is no mistyped path: left to the run. Nothing is
    // opened here: a folder needs reading to be listed, a clip to be
    // measured, and the permission says both.
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) continue;
    if (faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) != 0)
      problems.push_back(path + ": cannot be read: " + lower_error(errno));
  }
  return problems;
}

// Why the file now at `path` is not the one measured as `measured` (taken,
// digest and all, from the descriptor its measure read); empty when it is
// still that file, or when nothing is there, which the exports' own check
// says. Another inode, size or modification time is another file; a moved
// status time alone (a write with its time set back, but also a chmod or a
// new link) is settled by the sampled content, read only then.
std::string change_since_measure(const std::string& path,
                                 const file_identity& measured) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return "";
  try {
    const held_descriptor fd = open_clip_file(path);
    const file_identity now = identify_open_file(fd.get(), false);
    if (now.device != measured.device || now.inode != measured.inode)
      return "another file is at its path";
    if (now.size != measured.size || now.mtime_ns != measured.mtime_ns)
      return "written since";
    if (now.ctime_ns == measured.ctime_ns) return "";
    return identify_open_file(fd.get(), true).content == measured.content
               ? ""
               : "written since, its time set back";
  } catch (const clip_file_error& e) {
    // Present, yet what it holds can no longer be told.
    return std::string("now ") + e.what();
  }
}

// Fails each analysed clip whose file changed since its measure: its
// segments are of the content measured, and the exports would lay them
// over another. Such a clip is then in the exports as a failed one (the
// timelines leave it out, the report says why), as a clip whose analysis
// failed is. `measured` holds each clip's identity, by the index of
// `outcomes`. Returns how many were failed.
long long fail_changed_clips(std::vector<clip_outcome>& outcomes,
                             const std::vector<file_identity>& measured,
                             progress_display& display) {
  long long failed = 0;
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    clip_outcome& c = outcomes[i];
    if (!c.error.empty()) continue;
    const std::string how = change_since_measure(c.path, measured[i]);
    if (how.empty()) continue;
    c.error = "changed since it was measured";
    display.error(c.path + ": changed since it was measured (" + how +
                  "); the exports leave it out");
    ++failed;
  }
  return failed;
}

std::string file_name(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

// The store of a run, given up at its first trouble: a store that failed
// once would most likely fail again for every clip, each time after the
// busy timeout.
class run_store {
 public:
  run_store(const select_options& o, progress_display& display)
      : display_(display) {
    if (o.no_store) return;
    path_ = o.store_path;
    if (path_.empty()) {
      try {
        path_ = default_store_path();
      } catch (const store_error& e) {
        give_up(e);
        return;
      }
    }
    try {
      store_ = std::make_unique<measure_store>(path_);
    } catch (const store_error& e) {
      give_up(e);
    }
  }

  bool open() const { return store_ != nullptr; }
  const std::string& path() const { return path_; }

  stored_measures find_at(const std::string& clip, const file_identity& id,
                          const std::string& engine) {
    if (!store_) return {};
    try {
      return store_->find_at(clip, id, engine);
    } catch (const store_error& e) {
      give_up(e);
      return {};
    }
  }

  stored_measures find(const file_identity& id, const std::string& engine) {
    if (!store_) return {};
    try {
      return store_->find(id, engine);
    } catch (const store_error& e) {
      give_up(e);
      return {};
    }
  }

  // A clip found by its content at a path its store did not know it by
  // (renamed, copied, on another mount): the path is kept, so that the
  // next run finds it by a stat alone.
  void remember_path(const std::string& clip, const file_identity& id) {
    if (!store_ || store_->read_only()) return;
    try {
      store_->remember_path(clip, id);
    } catch (const store_error& e) {
      give_up(e);
    }
  }

  // Drops the rows of clips gone from disk and says how many; false when
  // the store cannot be pruned.
  bool prune(bool json) {
    if (!store_) return false;
    if (store_->read_only()) {
      display_.error("measure store " + path_ + ": " +
                     store_->read_only_reason() + "; nothing pruned");
      return false;
    }
    try {
      const store_rows gone = store_->prune();
      display_.notice("measure store " + path_ + ": pruned " +
                      std::to_string(gone.clips) + " clip" +
                      (gone.clips == 1 ? "" : "s") + " gone from disk (" +
                      std::to_string(gone.paths) + " path" +
                      (gone.paths == 1 ? "" : "s") + ")");
      if (json)
        write_out(
            "{\"type\": \"prune\", \"clips\": " + std::to_string(gone.clips) +
            ", \"paths\": " + std::to_string(gone.paths) + "}\n");
      return true;
    } catch (const store_error& e) {
      give_up(e);
      return false;
    }
  }

  // The engine version kept in the store; empty when there is none to
  // trust.
  std::string engine_version() {
    if (!store_) return "";
    try {
      return store_->find_engine_version().value_or("");
    } catch (const store_error& e) {
      give_up(e);
      return "";
    }
  }

  void save_engine_version(const std::vector<std::string>& files,
                           const std::string& version) {
    if (!store_ || store_->read_only()) return;
    try {
      store_->save_engine_version(files, version);
    } catch (const store_error& e) {
      give_up(e);
    }
  }

  // False when the measures are not kept: no store, a read-only one, or
  // one given up now.
  bool save(const file_identity& id, const std::string& engine,
            const std::string& clip, const clip_measures& m) {
    if (!store_) return false;
    if (store_->read_only()) {
      // Said once, at the first measures it cannot keep.
      if (!said_read_only_)
        display_.note("measure store " + path_ + ": " +
                      store_->read_only_reason() +
                      "; the measures new to it are not kept");
      said_read_only_ = true;
      return false;
    }
    try {
      store_->save(id, engine, clip, m);
      return true;
    } catch (const store_error& e) {
      give_up(e);
      return false;
    }
  }

 private:
  void give_up(const store_error& e) {
    display_.error("measure store " + (path_.empty() ? "" : path_ + ": ") +
                   e.what() + "; going on without it");
    store_.reset();
  }
  progress_display& display_;
  std::string path_;
  std::unique_ptr<measure_store> store_;
  bool said_read_only_ = false;
};

// The rate clipcull-select judges a clip at: the capture's, as clipcull
// judges it, wherever that is a frame rate of the clip; its nominal rate
// where the capture's average is none, as a long gap in the timestamps (a
// day between two takes) takes it near zero. A phone's variable rate
// (29.85 for 30) stays judged as clipcull judges it.
double judged_fps(const clip_outcome& c) {
  const clip_measures& m = c.measures;
  const double nominal = value_of(c.clock.rate);
  if (std::isfinite(m.fps) && m.fps > nominal / 2 && m.fps < nominal * 2)
    return m.fps;
  return nominal;
}

// The clips that keep nothing only because the trims and the window leave
// no room for the shortest run, and the longest window that would keep
// something of each. The rule stays the judge's; the user is told once.
class short_clip_finder {
 public:
  void consider(const clip_outcome& c, const params& p, double window_sec) {
    const judgement& j = c.verdict;
    if (!j.kept.empty()) return;
    // The head trim takes edge_frames, the tail trims the last
    // max(edge_frames, window_frames): what lies between must hold a run.
    const long long tail = std::max(j.edge_frames, j.window_frames);
    if (j.positions - j.edge_frames - tail >= j.min_frames) return;
    window_sec_ = window_sec;
    std::vector<bool> keeps;
    bool any = false;
    for (const double w : shorter_windows(window_sec)) {
      bool k = false;
      try {
        k = !judge_clip(c.measures, judged_fps(c), p, w).kept.empty();
      } catch (const std::exception&) {
        // A window the clip cannot be judged at keeps nothing of it.
      }
      keeps.push_back(k);
      any = any || k;
    }
    if (any) keeps_.push_back(std::move(keeps));
  }

  // The longest window that keeps something of every such clip, else the
  // one that keeps something of the most.
  void tell(run_totals& t) const {
    if (keeps_.empty()) return;
    const std::vector<double> windows = shorter_windows(window_sec_);
    std::size_t best = 0;
    long long best_count = -1;
    for (std::size_t i = 0; i < windows.size(); ++i) {
      long long count = 0;
      for (const std::vector<bool>& k : keeps_) count += k[i] ? 1 : 0;
      if (count > best_count) best = i, best_count = count;
    }
    t.short_clips = static_cast<long long>(keeps_.size());
    t.short_kept = best_count;
    t.short_window_sec = windows[best];
  }

 private:
  // Tenths of a second under the run's window, longest first.
  static std::vector<double> shorter_windows(double window_sec) {
    std::vector<double> w;
    // Whole tenths only below 10 s: a clip this short is a few seconds.
    const double top = std::min(std::ceil(window_sec * 10 - 1e-9), 101.0);
    for (long long tenths = static_cast<long long>(top) - 1; tenths >= 1;
         --tenths)
      w.push_back(static_cast<double>(tenths) / 10);
    return w;
  }

  double window_sec_ = 0;
  std::vector<std::vector<bool>> keeps_;  // per clip, per shorter window
};

}  // namespace

void ask_for_kept_measures(measure_hooks& hooks) {
  // Kept with the measures, the report's pictures cost no decode of their
  // own, in this run or any later one.
  hooks.picture_width = picture_width_px;
  hooks.camera = true;
}

std::string explain_engine_failure(const std::exception& e) {
  const auto* failure = dynamic_cast<const clip_failure*>(&e);
  if (failure == nullptr) return "could not be analysed";
  switch (failure->kind()) {
    case failure_kind::unreadable:
      return "not a video, or one that cannot be opened";
    case failure_kind::no_first_frame:
      return "no frames: its first frame cannot be decoded";
    case failure_kind::frame_too_large:
      break;
  }
  return "could not be analysed";
}

int select_main(const std::vector<std::string>& args, engine& decoder) {
  const double start = now_sec();
  setup_streams();
  // The engine's version only where it is shown or needed: asking for it
  // may load the engine.
  const select_command command = parse_select_arguments(args, "");
  switch (command.what) {
    case select_command::action::help:
      write_out(command.text);
      return 0;
    case select_command::action::version:
      write_out(parse_select_arguments(args, decoder.version()).text);
      return 0;
    case select_command::action::refuse:
      std::fputs(command.text.c_str(), stderr);
      return 2;
    case select_command::action::run:
      break;
  }
  const select_options& o = command.opts;
  switch (o.what) {
    case select_options::step::status:
      return cluster_status(o);
    case select_options::step::task:
      return cluster_task(o, decoder);
    case select_options::step::gather:
      return cluster_gather(o, decoder, start);
    case select_options::step::run:
    case select_options::step::submit:
      break;
  }
  // Named after the start, as the help says, however long the run takes.
  const std::string default_name = run_name_now();
  if (const std::vector<std::string> problems = input_problems(o.paths);
      !problems.empty()) {
    for (const std::string& problem : problems)
      std::fputs(("clipcull-select: " + printable_text(problem) + "\n").c_str(),
                 stderr);
    return 2;
  }
  if (!o.output_dir.empty()) {
    if (const std::string problem = output_folder_problem(o.output_dir);
        !problem.empty()) {
      std::fputs(("clipcull-select: " + printable_text(problem) + "\n").c_str(),
                 stderr);
      return 2;
    }
    // A name whose files are another set's is refused before any work:
    // the run would end without its exports. Asked again at the end,
    // under the folder's lock.
    if (!o.name.empty()) {
      if (const std::string problem =
              set_name_problem(o.output_dir, o.name, o.formats, o.replace);
          !problem.empty()) {
        std::fputs(("clipcull-select: --name " + printable_text(o.name) + ": " +
                    printable_text(problem) + "\n")
                       .c_str(),
                   stderr);
        return 2;
      }
    }
  }
  if (o.what == select_options::step::submit)
    return cluster_submit(o, decoder, default_name);
  return select_run(o, decoder, start, default_name, nullptr);
}

int select_run(const select_options& o, engine& decoder, double start,
               const std::string& default_name, const gathered_run* gather) {
  const params p = get_params(o.agressividade);
  footage_options trims;
  trims.head_sec = o.head_sec;
  trims.tail_sec = o.tail_sec;
  trims.handles_sec = o.handles_sec;
  trims.min_keep_sec = o.min_keep_sec;
  progress_display display(o.quiet ? progress_display::mode::quiet
                           : isatty(fileno(stderr))
                               ? progress_display::mode::bar
                               : progress_display::mode::log,
                           stderr, now_sec);

  // --prune alone: the store's rows of clips gone, and nothing else.
  if (o.paths.empty() && gather == nullptr) {
    // Pruning makes no store: where none is (a typo in --store, a machine
    // that never ran a clip), that is said and nothing is made. The default
    // store missing is no fault of the user's; a named one is.
    std::string path = o.store_path;
    if (path.empty()) {
      try {
        path = default_store_path();
      } catch (const store_error&) {
        // run_store says why there is no default store.
      }
    }
    struct stat st;
    if (!path.empty() && ::lstat(path.c_str(), &st) != 0 &&
        (errno == ENOENT || errno == ENOTDIR)) {
      const std::string said =
          "measure store " + path + ": there is none; nothing pruned";
      if (o.store_path.empty()) {
        display.notice(said);
        return 0;
      }
      display.error(said);
      return 1;
    }
    run_store store(o, display);
    return store.prune(o.json) ? 0 : 1;
  }

  run_totals totals;
  const walk_result walk = gather != nullptr
                               ? walk_result{gather->clips, {}, {}}
                               : collect_clips(o.paths);
  for (const std::string& problem : walk.problems) display.error(problem);
  for (const std::string& folder : walk.empty_folders)
    display.note(folder + ": no video files in this folder");
  totals.failed += static_cast<long long>(walk.problems.size());

  run_store store(o, display);
  if (store.open()) totals.store = store.path();
  // The version keys the store alone; kept there, it spares loading the
  // engine when every clip is found again.
  std::string engine;
  bool engine_confirmed = false;
  auto confirm_engine = [&] {
    engine = decoder.version();
    engine_confirmed = true;
    if (const std::vector<std::string> files = decoder.files(); !files.empty())
      store.save_engine_version(files, engine);
  };
  if (gather != nullptr) {
    // Every task was refused unless it ran this version: the gather
    // needs no engine of its own for measures the shards made.
    engine = gather->engine;
    engine_confirmed = true;
  } else if (store.open()) {
    engine = store.engine_version();
    if (engine.empty()) confirm_engine();
  }

  // What the store holds of each clip, looked up one clip ahead of its
  // turn: the clip after a measured one is opened while that one's last
  // pairs are measured, if it is to be measured too.
  struct lookup {
    bool done = false;
    std::string error;  // the file could not be identified
    held_descriptor held;
    file_identity id;
    stored_measures stored;
  };
  std::vector<lookup> lookups(walk.clips.size());
  auto look_up = [&](std::size_t i) -> lookup& {
    lookup& l = lookups[i];
    if (l.done) return l;
    l.done = true;
    try {
      l.held = open_clip_file(walk.clips[i]);
      l.id = identify_open_file(l.held.get(), false);
      // A clip its store knows at this path, unchanged, costs this stat
      // alone: the path row gives its digest.
      l.stored = store.find_at(walk.clips[i], l.id, engine);
      if (l.stored.what != stored_measures::state::absent) {
        l.id.content = l.stored.content;
      } else if (store.open() || !o.output_dir.empty()) {
        // The digest also proves at the export that the file is the one
        // measured.
        l.id = identify_open_file(l.held.get(), true);
        // A file written in place since its measure is measured anew,
        // whatever its digest says: a write may fall between the samples.
        if (store.open() && !l.stored.written_here) {
          l.stored = store.find(l.id, engine);
          if (l.stored.what == stored_measures::state::found) {
            store.remember_path(walk.clips[i], l.id);
            if (o.debug)
              display.debug(walk.clips[i] +
                            ": found in the store by its content");
          }
        }
      }
    } catch (const clip_file_error& e) {
      l.error = e.what();
      return l;
    }
    return l;
  };
  // Each file measured in this run, by device and inode: a hard link of
  // it, or its path given again, takes these measures rather than a second
  // decode. The look-ups run a clip ahead, so the store cannot have them
  // yet for the clip right after.
  struct measured_file {
    file_identity id;
    std::size_t clip;  // its outcome
    bool kept;         // in the store: the link is as if read back
  };
  std::map<std::pair<std::uint64_t, std::uint64_t>, measured_file>
      measured_files;
  // And by content, where its digest was taken: a copy of a clip on the
  // same card is measured once too, as the store would find it in a later
  // run.
  auto content_key = [](const file_identity& id) {
    return std::make_tuple(id.size, id.content.lo, id.content.hi);
  };
  std::map<std::tuple<std::int64_t, std::uint64_t, std::uint64_t>,
           measured_file>
      measured_contents;
  auto same_content = [](const file_identity& a, const file_identity& b) {
    return a.content != hash128{} && a.size == b.size && a.content == b.content;
  };
  auto measured_before = [&](const file_identity& id) -> const measured_file* {
    const auto it = measured_files.find({id.device, id.inode});
    if (it != measured_files.end() && it->second.id == id) return &it->second;
    if (!store.open() || id.content == hash128{}) return nullptr;
    const auto by_content = measured_contents.find(content_key(id));
    return by_content != measured_contents.end() ? &by_content->second
                                                 : nullptr;
  };
  std::vector<long long> clip_bytes;
  // How many of the walk's paths name each file: a file named once is
  // never another clip's measures, so its own can be dropped once judged.
  std::map<std::pair<std::uint64_t, std::uint64_t>, int> names_of_file;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> file_of_clip;
  for (const std::string& clip : walk.clips) {
    struct stat st;
    const bool seen = ::stat(clip.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    clip_bytes.push_back(seen ? static_cast<long long>(st.st_size) : 0);
    file_of_clip.emplace_back(seen ? st.st_dev : 0, seen ? st.st_ino : 0);
    if (seen) ++names_of_file[file_of_clip.back()];
  }
  card_frames card(std::move(clip_bytes));

  // Clips whose stored measures another engine version made, measured
  // again; told once, after the clips, with one of those versions.
  long long other_engine = 0;
  std::string other_engine_name;
  std::vector<clip_outcome> outcomes;
  // Per clip, whether it holds only what the exports read, its measures
  // dropped once judged (keep_what_exports_read).
  std::vector<bool> whole_measures_dropped(walk.clips.size(), false);
  // Clips measured again because their stored measures predate the
  // camera's motion: told once, after the clips, not once a clip.
  long long measured_again = 0;
  // The identity each analysed clip's measures belong to, by its index.
  std::vector<file_identity> measured(walk.clips.size());
  short_clip_finder short_clips;
  auto fail = [&](clip_outcome& c, const std::string& error,
                  const std::string& engine_message) {
    c.error = error;
    ++totals.failed;
    display.error(c.path + ": " + error +
                  (engine_message.empty() ? "" : " (" + engine_message + ")"));
    if (o.json) write_out(failure_json(c.path, error, engine_message));
  };
  // With --debug every line the decode said of the clip; else, for a clip
  // that failed, the decoders' first word on it, on one line.
  auto tell_log = [&](const std::string& clip, const decode_log& log,
                      bool failed) {
    if (o.debug) {
      for (const std::string& line : log.paths)
        display.debug(clip + ": " + line);
      for (const std::string& line : log.messages)
        display.debug(clip + ": decoder: " + line);
      if (log.messages_dropped > 0)
        display.debug(clip + ": decoder: " +
                      std::to_string(log.messages_dropped) + " more messages");
      return;
    }
    if (!failed || log.messages.empty()) return;
    const long long more =
        static_cast<long long>(log.messages.size()) - 1 + log.messages_dropped;
    display.note(clip + ": the decoder said: " + log.messages.front() +
                 (more > 0 ? " (and " + std::to_string(more) + " more)" : ""));
  };
  for (std::size_t i = 0; i < walk.clips.size(); ++i) {
    clip_outcome& c = outcomes.emplace_back();
    c.path = walk.clips[i];
    ++totals.clips;
    display.start_clip(i, walk.clips.size(), file_name(c.path));

    // A clip its shard could not measure fails here as it failed there,
    // without a second decode.
    if (gather != nullptr) {
      const auto f = gather->failed.find(static_cast<long long>(i));
      if (f != gather->failed.end()) {
        card.skip(i);
        fail(c, f->second.error, f->second.engine_message);
        continue;
      }
    }
    lookup& l = look_up(i);
    if (!l.error.empty()) {
      card.skip(i);
      fail(c, l.error, "");
      continue;
    }
    // Opened once, at its look-up: the identity, the digest and the
    // decode all come from this one descriptor, whatever is renamed over
    // the path meanwhile. Closed with this clip's turn.
    const held_descriptor held = std::move(l.held);
    stored_measures stored = std::move(l.stored);
    measured[i] = l.id;
    const measured_file* same = stored.what == stored_measures::state::found
                                    ? nullptr
                                    : measured_before(l.id);
    // The same file or content as a clip whose measures were let go of
    // once judged (a copy, or a link made since the walk): read back from
    // the store that kept them, else measured again rather than judged on
    // nothing.
    stored_measures again;
    if (same != nullptr && whole_measures_dropped[same->clip]) {
      if (same->kept) again = store.find(measured[same->clip], engine);
      if (again.what != stored_measures::state::found) same = nullptr;
    }
    if (stored.what == stored_measures::state::found) {
      card.skip(i);
      c.measures = std::move(stored.measures);
      // Measured by this run's shards, so no measures "from the store"
      // in the report, as on one machine that measured them itself.
      c.from_store = gather == nullptr;
      display.from_store(c.path);
    } else if (same != nullptr) {
      card.skip(i);
      c.measures = again.what == stored_measures::state::found
                       ? std::move(again.measures)
                       : outcomes[same->clip].measures;
      c.from_store = same->kept;
      if (same->kept) {
        display.from_store(c.path);
      } else {
        display.note(c.path + ": the same file as " +
                     outcomes[same->clip].path + ", measured once");
      }
    } else {
      if (stored.what == stored_measures::state::damaged)
        display.note("stored measures of " + c.path +
                     " are unreadable; measuring it again");
      if (stored.what == stored_measures::state::other_engine) {
        ++other_engine;
        other_engine_name = stored.engine;
      }
      // The next clip opens during this one's last pairs, as in clipcull,
      // when it is to be measured too.
      std::string next;
      if (i + 1 < walk.clips.size()) {
        const lookup& after = look_up(i + 1);
        if (after.error.empty() &&
            after.stored.what != stored_measures::state::found &&
            !(after.id == l.id) &&
            !(store.open() && same_content(after.id, l.id)) &&
            measured_before(after.id) == nullptr)
          next = walk.clips[i + 1];
      }
      measure_hooks hooks;
      hooks.on_open = [&](const clip_measures& m) {
        card.opened(i, m.total_frames);
        display.frames(card.done(), card.total());
      };
      hooks.on_progress = [&](long long decoded, long long) {
        card.decoding(i, decoded);
        display.frames(card.done(), card.total());
      };
      decode_log log;
      hooks.on_decode_log = [&](const decode_log& said) { log = said; };
      ask_for_kept_measures(hooks);
      try {
        decoder.expect_next(next);
        c.measures = decoder.measure(held.get(), c.path, hooks);
      } catch (const std::exception& e) {
        card.skip(i);
        fail(c, explain_engine_failure(e), e.what());
        tell_log(c.path, log, true);
        continue;
      }
      card.decoding(i, c.measures.decoded_frames);
      card.finished(i);
      measured_again += stored.what == stored_measures::state::older;
      tell_log(c.path, log, false);
      display.measured(c.path, c.measures.decoded_frames);
      // The engine is loaded now, so its own word on the version is cheap.
      if (store.open() && !engine_confirmed) {
        const std::string before = engine;
        confirm_engine();
        // A later clip looked up under another version is looked up again.
        if (engine != before)
          for (std::size_t j = i + 1; j < lookups.size(); ++j)
            lookups[j].done = false;
      }
      const bool kept = store.save(l.id, engine, c.path, c.measures);
      measured_files[{l.id.device, l.id.inode}] = {l.id, i, kept};
      if (l.id.content != hash128{})
        measured_contents[content_key(l.id)] = {l.id, i, kept};
    }
    c.clock = clock_of(c.measures);
    if (o.judge == select_options::judge_kind::footage) {
      c.verdict = judge_footage(c.measures, c.clock, o.agressividade, trims);
      const footage_focus focus =
          footage_soft_focus(c.measures, c.clock, c.verdict);
      c.soft_focus = focus.flags;
      if (focus.soft_throughout) c.soft_flag = cut_reason::soft_clip;
      if (o.cut_soft_focus) {
        cut_footage_flags(c.verdict, c.soft_focus, c.soft_flag, c.clock, trims);
        c.soft_focus.clear();
      }
    } else {
      const double fps = judged_fps(c);
      try {
        c.verdict = judge_clip(c.measures, fps, p, o.window_sec);
      } catch (const std::exception& e) {
        fail(c, "cannot be judged", e.what());
        continue;
      }
      // The judge's segments stay as they are unless the user asks for
      // soft focus to be cut: then the flags are cuts, and no longer flags.
      c.soft_focus = soft_focus_flags(c.measures, c.verdict);
      if (o.cut_soft_focus) {
        cut_soft_focus(c.verdict, c.soft_focus, fps);
        c.soft_focus.clear();
      }
      short_clips.consider(c, p, o.window_sec);
    }
    ++totals.analysed;
    ++(c.from_store ? totals.from_store : totals.measured);
    totals.segments += static_cast<long long>(c.verdict.result.segments.size());
    totals.kept_sec = kept_seconds(c.clock, c.verdict.kept, c.verdict.positions,
                                   totals.kept_sec);
    totals.total_sec += c.clock.length_sec;
    display.clear();
    write_out(o.json ? clip_json(c) : clip_text(c));
    // What the exports never read goes now, so that a card of many clips
    // holds each whole only for its turn: a clip's measures are many times
    // what its spans, clock and pictures take.
    if (names_of_file[file_of_clip[i]] < 2) {
      keep_what_exports_read(c);
      whole_measures_dropped[i] = true;
    }
  }
  display.clear();
  if (walk.clips.empty() && walk.problems.empty())
    display.error("no clips found");
  if (other_engine > 0)
    display.notice("measure store " + store.path() + ": " +
                   std::to_string(other_engine) +
                   (other_engine == 1 ? " clip was" : " clips were") +
                   " measured by another engine version (" +
                   printable_text(other_engine_name) +
                   ") and measured again by this one (" + engine + ")");
  if (measured_again > 0)
    display.notice("measure store " + store.path() + ": " +
                   std::to_string(measured_again) +
                   (measured_again == 1 ? " clip was" : " clips were") +
                   " measured again: the stored measures predate camera "
                   "motion");

  // Pruned after the clips, once each has its path of today in the store:
  // a clip renamed on the card is found by its content under its new name,
  // not dropped for its old one. A store that cannot be pruned fails the
  // run, though its clips went on.
  const bool prune_failed = o.prune && !store.prune(o.json);

  long long failed_exports = 0;
  if (!o.output_dir.empty()) {
    failed_exports += fail_changed_clips(outcomes, measured, display);
    run_info run;
    run.name = o.name;
    run.judge =
        o.judge == select_options::judge_kind::footage ? "footage" : "clipcull";
    run.agressividade = o.agressividade;
    run.window_sec = o.window_sec;
    // Over many machines, the wall time since the walk.
    run.elapsed_sec = gather != nullptr ? wall_clock_sec() - gather->started_sec
                                        : now_sec() - start;
    run.timeline = o.timeline;
    run.thumbnails = [&](const std::string& clip,
                         const std::vector<long long>& frames,
                         const std::vector<double>& pts_sec, int width) {
      return decoder.thumbnails(clip, frames, pts_sec, width);
    };
    // Pictures the measure did not keep (measures older than the keeping)
    // come from the engine: load it here, on this one thread, rather than
    // in the first of the report's workers while the others already run.
    // An engine that does not load costs the report its pictures alone,
    // each clip saying why.
    const bool report = std::find(o.formats.begin(), o.formats.end(),
                                  export_format::html) != o.formats.end();
    const bool decodes = std::any_of(
        outcomes.begin(), outcomes.end(), [](const clip_outcome& c) {
          return c.error.empty() && c.measures.pictures.empty();
        });
    if (report && decodes && run.thumbnails && !engine_confirmed) {
      try {
        decoder.version();
      } catch (const std::exception& e) {
        // Said once here, and the report says it of each clip.
        display.error(std::string("the report has no pictures: ") + e.what());
        ++failed_exports;
        const std::string why = e.what();
        run.thumbnails =
            [why](const std::string&, const std::vector<long long>&,
                  const std::vector<double>&, int) -> std::vector<std::string> {
          throw std::runtime_error(why);
        };
      }
    }
    // Nothing silent: a clip the exports would point at wrongly or at
    // nothing is named, and the run ends in failure, though its set is
    // still written.
    for (const clip_outcome& c : outcomes) {
      if (!c.error.empty()) continue;
      struct stat st;
      if (::stat(c.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        display.error(c.path +
                      ": gone before its export; the exports name a "
                      "missing file");
        ++failed_exports;
        continue;
      }
      for (export_format f : o.formats) {
        if (format_holds_path(f, c.path)) continue;
        display.error(c.path + ": its name cannot be held by " +
                      std::string(format_name(f)) +
                      "; that export does not find this clip");
        ++failed_exports;
      }
    }
    // Said before the files it shapes: every timeline of the set runs at it.
    const timeline_format timeline = timeline_of(outcomes, run.timeline);
    write_out(o.json ? timeline_json(outcomes, timeline)
                     : timeline_listing(outcomes, timeline));
    export_set_options set_options;
    set_options.replace = o.replace;
    set_options.default_name = default_name;
    const export_set_report set =
        write_export_set(outcomes, run, o.output_dir, o.formats, set_options);
    for (const std::string& line : set.tidied) display.notice(line);
    if (!set.manifest.empty()) {
      display.note("set " + set.name + ": its files are listed in " +
                   set.manifest);
      if (o.json) write_out(set_json(set.name, set.manifest));
    }
    for (const std::string& problem : set.problems) {
      display.error(problem);
      ++failed_exports;
    }
    for (const export_result& r : set.files) {
      const std::string format(format_name(r.format));
      if (r.removed && !r.error.empty()) {
        display.error("cannot remove " + r.path + " (" + r.why +
                      "): " + r.error);
        ++failed_exports;
        if (o.json) write_out(export_json(format, r.path, r.error));
        continue;
      }
      if (r.removed || r.kept) {
        display.notice((r.removed ? "removed " : "kept ") + r.path + ", " +
                       r.why);
        if (o.json)
          write_out(set_file_json(r.removed ? "removed" : "kept", format,
                                  r.path, r.why));
        continue;
      }
      if (r.error.empty()) {
        display.note("wrote " + r.path);
      } else {
        display.error("cannot write " + r.path + ": " + r.error);
        ++failed_exports;
      }
      if (o.json) write_out(export_json(format, r.path, r.error));
      // What the file had to do to hold a clip, and what it left out: the
      // file stands, but the run did not write all it was asked to.
      for (const std::string& n : r.notes) {
        display.note(r.path + ": " + n);
        if (o.json) write_out(export_note_json(format, r.path, n, true));
      }
      for (const std::string& n : r.unwritten) {
        display.error(r.path + ": " + n);
        ++failed_exports;
        if (o.json) write_out(export_note_json(format, r.path, n, false));
      }
    }
  }
  totals.elapsed_sec = now_sec() - start;
  short_clips.tell(totals);
  write_out(o.json ? summary_json(totals) : summary_text(totals));
  return totals.failed > 0 || failed_exports > 0 || totals.clips == 0 ||
                 prune_failed
             ? 1
             : 0;
}
