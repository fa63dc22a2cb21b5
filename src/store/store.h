#ifndef CLIPCULL_STORE_STORE_H_
#define CLIPCULL_STORE_STORE_H_

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "model/clip_measures.h"
#include "store/identity.h"

struct sqlite3;

// Trouble with the store itself, never with a clip: what() says in plain
// English what is wrong ("the file is not a database", "the disk is full").
struct store_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// How long a store locked by another process is waited for, ms.
inline constexpr int store_busy_timeout_ms = 10000;

// $XDG_CACHE_HOME/clipcull/measures.sqlite when that is an absolute path,
// else ~/.cache/clipcull/measures.sqlite. Throws store_error when there is
// no home to put it in.
std::string default_store_path();

// What a look-up found.
struct stored_measures {
  // damaged: a row of this clip that must be measured anew; other_engine:
  // a row of this clip kept by another engine version (in `engine`), to be
  // measured anew and replaced; older: a row of an earlier measure format,
  // whose measures predate what the measure keeps now (the camera's
  // motion), measured anew too.
  enum class state { absent, damaged, found, other_engine, older };
  state what = state::absent;
  clip_measures measures;  // set when found
  hash128 content;         // the clip's sampled digest, when found
  std::string engine;      // the row's engine, when other_engine
  // From find_at, when absent: the file its path row knew there, by its
  // inode, has another size or modification time. It was written in
  // place, perhaps where the digest samples nothing, so no other row may
  // stand for it: it is measured anew.
  bool written_here = false;
};

// Rows in a store.
struct store_rows {
  long long clips = 0;  // measures, one per content
  long long paths = 0;  // where they were last seen
};

// What merge_from did with the rows of the other store.
struct merge_counts {
  long long added = 0;     // clips new to this store
  long long replaced = 0;  // ours of another engine, theirs of the one asked
  long long kept = 0;      // already here: ours kept
  long long skipped = 0;   // unreadable or of another measure format
  long long paths = 0;     // path rows new to this store
};

// The SQLite file of measures. A clip is known by its content: its size,
// its sampled digest (file_identity::content) and the measure format its
// row is written in, whatever its path, device or inode, so that a copy of
// a card, a card on another mount or machine and a renamed clip are found
// again; each row also keeps the engine version that made it. Beside the
// measures, one row per path a clip was seen at, with its inode, size and
// times (no device number, which another mount changes): a clip found at
// its path unchanged costs a stat, and only a mismatch costs the digest.
// Several processes may share one store: every change is one transaction
// of its own.
class measure_store {
 public:
  // Opens the store at `path`, making it and its folder when missing, or
  // for reading alone when it cannot be written. A file that is another
  // program's or a later store's is refused before SQLite opens it, and
  // left with its WAL and journal as they were. A store of an earlier
  // schema is upgraded in place (its rows of schema 2 kept, those of
  // schema 1 dropped: their digests are of another sampling); one that
  // cannot be written is refused then. Throws store_error.
  explicit measure_store(const std::string& path);
  ~measure_store();
  measure_store(const measure_store&) = delete;
  measure_store& operator=(const measure_store&) = delete;

  const std::string& path() const { return path_; }

  // A store that can be read but not written (a read-only file, folder or
  // file system): the look-ups and find_engine_version work; save,
  // remember_path, prune, merge_from and save_engine_version must not be
  // called. read_only_reason says why in the words of store_error ("it is
  // read-only (Permission denied)").
  bool read_only() const { return !read_only_.empty(); }
  const std::string& read_only_reason() const { return read_only_; }

  // The measures of the clip at `clip_path` under `engine`, found through
  // its path row alone: its inode, size, modification and status change
  // times are those of `id` (its digest and device unused). Absent when
  // the path row is missing, of another inode or of another status change
  // time: the clip then needs its digest and find; or when it is the
  // row's file written since (written_here): the clip is then measured
  // anew. Throws store_error.
  stored_measures find_at(const std::string& clip_path, const file_identity& id,
                          std::string_view engine);

  // The measures kept for this content (id.size and id.content) under
  // `engine`. Throws store_error.
  stored_measures find(const file_identity& id, std::string_view engine);

  // Keeps the measures of a clip, replacing whatever its content's row
  // held before, and its path row. Throws store_error.
  void save(const file_identity& id, std::string_view engine,
            const std::string& clip_path, const clip_measures& m);

  // Keeps `clip_path` as where the content of `id` now is, so that the
  // next look-up of that path is a stat alone. Throws store_error.
  void remember_path(const std::string& clip_path, const file_identity& id);

  // Drops the path rows whose file is gone from this machine (no such
  // file or folder), then the clips no path row is left of. Throws
  // store_error.
  store_rows prune();

  // Takes in the rows of the store file at `other`, by content: a clip new
  // here is added; one here already is kept, unless ours is of another
  // engine than `prefer_engine` and theirs of it. Each row's measures are
  // read before they are taken. All or nothing, in one transaction: a file
  // that is damaged, another program's, of another schema, this store
  // itself, or with changes pending beside it is refused with the reason,
  // and neither file changes. Throws store_error.
  merge_counts merge_from(const std::string& other,
                          std::string_view prefer_engine = {});

  // How many rows it holds. Throws store_error.
  store_rows rows();

  // The engine version kept by save_engine_version, when every file it
  // was kept with is still the same file, unchanged, and the loader's
  // search path is the same; nothing otherwise. Throws store_error.
  std::optional<std::string> find_engine_version();

  // Keeps the engine's version with the shared objects it was loaded
  // from, so that a later run can know it without loading them. Throws
  // store_error.
  void save_engine_version(const std::vector<std::string>& files,
                           const std::string& version);

  // A consistent copy of the whole store at `path`, which must not exist:
  // one file, no WAL beside it, safe to move to another disk and rename
  // into place there. Throws store_error.
  void copy_to(const std::string& path);

 private:
  std::string path_;
  std::string read_only_;  // why it is read-only; empty when writable
  sqlite3* db_ = nullptr;
};

#endif  // CLIPCULL_STORE_STORE_H_
