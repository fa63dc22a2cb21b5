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
  // damaged: a row of this clip that must be measured anew; older: a row
  // whose measures predate what the measure keeps now (the camera's
  // motion), measured anew too; measures set when found.
  enum class state { absent, damaged, older, found };
  state what = state::absent;
  clip_measures measures;
};

// The SQLite file of measures, one row per file (device and inode), kept
// for the identity and the engine version that made it. Several processes
// may share one store: every change is one statement of its own.
class measure_store {
 public:
  // Opens the store at `path`, making it and its folder when missing, or
  // for reading alone when it cannot be written. A file that is another
  // program's or a later store's is refused before SQLite opens it, and
  // left with its WAL and journal as they were. Throws store_error.
  explicit measure_store(const std::string& path);
  ~measure_store();
  measure_store(const measure_store&) = delete;
  measure_store& operator=(const measure_store&) = delete;

  const std::string& path() const { return path_; }

  // A store that can be read but not written (a read-only file, folder or
  // file system): find and find_engine_version work, save and
  // save_engine_version must not be called. read_only_reason says why in
  // the words of store_error ("it is read-only (Permission denied)").
  bool read_only() const { return !read_only_.empty(); }
  const std::string& read_only_reason() const { return read_only_; }

  // The measures kept for this very file under `engine`. Throws store_error.
  stored_measures find(const file_identity& id, std::string_view engine);

  // Keeps the measures of a file, replacing whatever its row held before.
  // Throws store_error.
  void save(const file_identity& id, std::string_view engine,
            const std::string& clip_path, const clip_measures& m);

  // The engine version kept by save_engine_version, when every file it
  // was kept with is still the same file, unchanged, and the loader's
  // search path is the same; nothing otherwise. Throws store_error.
  std::optional<std::string> find_engine_version();

  // Keeps the engine's version with the shared objects it was loaded
  // from, so that a later run can know it without loading them. Throws
  // store_error.
  void save_engine_version(const std::vector<std::string>& files,
                           const std::string& version);

 private:
  std::string path_;
  std::string read_only_;  // why it is read-only; empty when writable
  sqlite3* db_ = nullptr;
};

#endif  // CLIPCULL_STORE_STORE_H_
