#include "select/select.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "judge/clip_failure.h"
#include "judge/params.h"
#include "judge/judge.h"
#include "output/streams.h"
#include "select/arguments.h"
#include "exports/clock.h"
#include "exports/exports.h"
#include "store/identity.h"
#include "select/listing.h"
#include "exports/outcome.h"
#include "select/progress.h"
#include "store/store.h"
#include "select/walk.h"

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

std::string file_name(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

// With --debug, what the engine says of how it decodes each clip, kept
// until the clip is measured (the engine may say it on any of its threads)
// and then told on standard error. The engine forgets the log when the run
// ends.
class decode_path_debug {
 public:
  decode_path_debug(engine& decoder, bool wanted,
                    progress_display& display)
      : engine_(decoder), display_(display) {
    if (!wanted) return;
    engine_.set_decode_path_log([this](const std::string& line) {
      std::lock_guard<std::mutex> lock(mu_);
      lines_.push_back(line);
    });
    on_ = true;
  }
  ~decode_path_debug() {
    if (on_) engine_.set_decode_path_log({});
  }
  decode_path_debug(const decode_path_debug&) = delete;
  decode_path_debug& operator=(const decode_path_debug&) = delete;

  void tell(const std::string& clip) {
    std::lock_guard<std::mutex> lock(mu_);
    for (const std::string& line : lines_) display_.debug(clip + ": " + line);
    lines_.clear();
  }

 private:
  engine& engine_;
  progress_display& display_;
  bool on_ = false;
  std::mutex mu_;
  std::vector<std::string> lines_;
};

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

  stored_measures find(const file_identity& id, const std::string& engine) {
    if (!store_) return {};
    try {
      return store_->find(id, engine);
    } catch (const store_error& e) {
      give_up(e);
      return {};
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
    if (!store_) return;
    try {
      store_->save_engine_version(files, version);
    } catch (const store_error& e) {
      give_up(e);
    }
  }

  void save(const file_identity& id, const std::string& engine,
            const std::string& clip, const clip_measures& m) {
    if (!store_) return;
    try {
      store_->save(id, engine, clip, m);
    } catch (const store_error& e) {
      give_up(e);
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
};

}  // namespace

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
  const params p = get_params(o.agressividade);
  progress_display display(o.quiet ? progress_display::mode::quiet
                           : isatty(fileno(stderr))
                               ? progress_display::mode::bar
                               : progress_display::mode::log,
                           stderr, now_sec);

  decode_path_debug decode_paths(decoder, o.debug, display);
  run_totals totals;
  const walk_result walk = collect_clips(o.paths);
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
  if (store.open()) {
    engine = store.engine_version();
    if (engine.empty()) confirm_engine();
  }

  std::vector<clip_outcome> outcomes;
  auto fail = [&](clip_outcome& c, const std::string& error,
                  const std::string& engine_message) {
    c.error = error;
    ++totals.failed;
    display.error(c.path + ": " + error +
                  (engine_message.empty() ? "" : " (" + engine_message + ")"));
    if (o.json) write_out(failure_json(c.path, error, engine_message));
  };
  for (std::size_t i = 0; i < walk.clips.size(); ++i) {
    clip_outcome& c = outcomes.emplace_back();
    c.path = walk.clips[i];
    ++totals.clips;
    display.start_clip(i, walk.clips.size(), file_name(c.path));

    // Opened once: the identity, the digest and the decode all come from
    // this one descriptor, whatever is renamed over the path meanwhile.
    held_descriptor held;
    file_identity id;
    try {
      held = open_clip_file(c.path);
      id = identify_open_file(held.get(), store.open());
    } catch (const clip_file_error& e) {
      fail(c, e.what(), "");
      continue;
    }
    stored_measures stored = store.find(id, engine);
    if (stored.what == stored_measures::state::found) {
      c.measures = std::move(stored.measures);
      c.from_store = true;
      display.from_store(c.path);
    } else {
      if (stored.what == stored_measures::state::damaged)
        display.note("stored measures of " + c.path +
                     " are unreadable; measuring it again");
      measure_hooks hooks;
      hooks.on_open = [&](const clip_measures& m) {
        display.frames(0, m.total_frames);
      };
      hooks.on_progress = [&](long long decoded, long long declared) {
        display.frames(decoded, declared);
      };
      try {
        c.measures = decoder.measure(held.get(), c.path, hooks);
      } catch (const std::exception& e) {
        decode_paths.tell(c.path);
        fail(c, explain_engine_failure(e), e.what());
        continue;
      }
      decode_paths.tell(c.path);
      display.measured(c.path, c.measures.decoded_frames);
      // The engine is loaded now, so its own word on the version is cheap.
      if (store.open() && !engine_confirmed) confirm_engine();
      store.save(id, engine, c.path, c.measures);
    }
    try {
      c.verdict = judge_clip(c.measures, p, o.window_sec);
    } catch (const std::exception& e) {
      fail(c, "cannot be judged", e.what());
      continue;
    }
    ++totals.analysed;
    ++(c.from_store ? totals.from_store : totals.measured);
    totals.segments += static_cast<long long>(c.verdict.result.segments.size());
    const clip_clock clock = clock_of(c.measures);
    for (const frame_span& s : c.verdict.kept) {
      const time_span t = time_of(clock, s);
      totals.kept_sec += t.end_sec - t.start_sec;
    }
    totals.total_sec += clock.length_sec;
    display.clear();
    write_out(o.json ? clip_json(c) : clip_text(c));
  }
  display.clear();
  if (walk.clips.empty() && walk.problems.empty())
    display.error("no clips found");

  long long failed_exports = 0;
  if (!o.output_dir.empty()) {
    run_info run;
    run.name = o.name.empty() ? run_name_now() : o.name;
    run.agressividade = o.agressividade;
    run.window_sec = o.window_sec;
    run.elapsed_sec = now_sec() - start;
    run.thumbnails = [&](const std::string& clip,
                         const std::vector<long long>& frames,
                         const std::vector<double>& pts_sec, int width) {
      return decoder.thumbnails(clip, frames, pts_sec, width);
    };
    // The report's pictures come from the engine: load it here, on this
    // one thread, rather than in the first of the report's workers while
    // the others already run. An engine that does not load costs the
    // report its pictures alone, each clip saying why.
    const bool report = std::find(o.formats.begin(), o.formats.end(),
                                  export_format::html) != o.formats.end();
    if (report && run.thumbnails && !engine_confirmed) {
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
    for (const export_result& r :
         write_exports(outcomes, run, o.output_dir, o.formats)) {
      if (r.removed) {
        display.note("removed " + r.path + ", of the earlier set of " +
                     run.name);
        continue;
      }
      if (r.error.empty()) {
        display.note("wrote " + r.path);
      } else {
        display.error("cannot write " + r.path + ": " + r.error);
        ++failed_exports;
      }
      if (o.json)
        write_out(
            export_json(std::string(format_name(r.format)), r.path, r.error));
    }
  }
  totals.elapsed_sec = now_sec() - start;
  write_out(o.json ? summary_json(totals) : summary_text(totals));
  return totals.failed > 0 || failed_exports > 0 || totals.clips == 0 ? 1 : 0;
}
