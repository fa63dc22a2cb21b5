#include "store/store.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "store/measure_blob.h"

namespace {

// Schema of the store; a store of a later schema is left alone. Schema 1
// had no status change time and no mark of its own: a file of it is known
// by its table.
constexpr int schema_version = 2;

// The mark in the header of every store we made ("clcs"), so that another
// program's SQLite file given as the store is never taken for one.
constexpr std::int64_t store_application_id = 0x636c6373;

// The columns of schema 1's table, as pragma_table_info lists them.
constexpr const char* schema_1_columns =
    "device,inode,size,mtime_ns,content,engine,path,measures";

constexpr const char* create_schema_sql =
    "CREATE TABLE IF NOT EXISTS clip_measures ("
    " device INTEGER NOT NULL,"
    " inode INTEGER NOT NULL,"
    " size INTEGER NOT NULL,"
    " mtime_ns INTEGER NOT NULL,"
    " content BLOB NOT NULL,"
    " engine TEXT NOT NULL,"
    " path TEXT NOT NULL,"
    " measures BLOB NOT NULL,"
    " ctime_ns INTEGER NOT NULL,"
    " PRIMARY KEY (device, inode))";

// Rows of schema 1 keep a status change time no file has, so each is
// measured anew once and replaced.
constexpr const char* upgrade_schema_1_sql =
    "ALTER TABLE clip_measures ADD COLUMN ctime_ns INTEGER NOT NULL DEFAULT -1";

constexpr const char* create_engine_sql =
    "CREATE TABLE IF NOT EXISTS engine_seen ("
    " id INTEGER PRIMARY KEY CHECK (id = 1),"
    " version TEXT NOT NULL,"
    " files TEXT NOT NULL)";

// What the engine's version depends on, one line per shared object (path,
// device, inode, size, modification time) after a line of the loader's
// search path; empty when some file cannot be told, so nothing is kept.
std::string engine_files_text(const std::vector<std::string>& files) {
  auto env = [](const char* name) {
    const char* v = std::getenv(name);
    return std::string(v ? v : "");
  };
  std::string out =
      "env\t" + env("LD_LIBRARY_PATH") + "\t" + env("LD_PRELOAD") + "\n";
  if (out.find('\n') != out.size() - 1) return "";
  for (const std::string& f : files) {
    if (f.find_first_of("\t\n") != std::string::npos) return "";
    struct stat st;
    if (stat(f.c_str(), &st) != 0) return "";
    out += f + "\t" + std::to_string(st.st_dev) + "\t" +
           std::to_string(st.st_ino) + "\t" + std::to_string(st.st_size) +
           "\t" + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec) + "\n";
  }
  return out;
}

// The paths of a text of engine_files_text.
std::vector<std::string> engine_files_of(std::string_view text) {
  std::vector<std::string> files;
  std::size_t at = text.find('\n');
  while (at != std::string_view::npos && at + 1 < text.size()) {
    const std::size_t end = text.find('\n', at + 1);
    const std::string_view line = text.substr(at + 1, end - at - 1);
    files.emplace_back(line.substr(0, line.find('\t')));
    at = end;
  }
  return files;
}

// Plain words for what SQLite reports, with its own text after them.
[[noreturn]] void fail(sqlite3* db, int code, std::string_view doing) {
  std::string what;
  switch (code & 0xFF) {
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
      what = "the file is damaged or not a measure store";
      break;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      what = "another process kept it locked for over " +
             std::to_string(store_busy_timeout_ms / 1000) + " s";
      break;
    case SQLITE_READONLY:
      what = "it is read-only";
      break;
    case SQLITE_CANTOPEN:
      what = "it cannot be opened";
      break;
    case SQLITE_FULL:
      what = "the disk is full";
      break;
    case SQLITE_IOERR:
      what = "it cannot be read or written";
      break;
    case SQLITE_PERM:
    case SQLITE_AUTH:
      what = "permission denied";
      break;
    default:
      what = "it failed";
  }
  const int err = db ? sqlite3_system_errno(db) : 0;
  if ((code & 0xFF) == SQLITE_IOERR &&
      (err == ENOSPC || err == EDQUOT || err == EFBIG))
    what = "the disk is full";
  what += " while ";
  what += doing;
  what += " (";
  what += db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  // A failed write or open says more through the system's own error: a
  // full disk shows as a plain I/O error otherwise.
  if (err != 0 &&
      ((code & 0xFF) == SQLITE_IOERR || (code & 0xFF) == SQLITE_CANTOPEN ||
       (code & 0xFF) == SQLITE_FULL)) {
    what += ": ";
    what += std::strerror(err);
  }
  what += ')';
  throw store_error(what);
}

// A prepared statement that is finalized on every way out.
class statement {
 public:
  statement(sqlite3* db, const char* sql, std::string_view doing)
      : db_(db), doing_(doing) {
    const int rc = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr);
    if (rc != SQLITE_OK) fail(db, rc, doing);
  }
  ~statement() { sqlite3_finalize(stmt_); }
  statement(const statement&) = delete;
  statement& operator=(const statement&) = delete;

  sqlite3_stmt* get() { return stmt_; }
  void bind_int(int i, std::int64_t v) {
    check(sqlite3_bind_int64(stmt_, i, v));
  }
  // The bytes must outlive the statement's last step.
  void bind_blob(int i, std::string_view b) {
    check(sqlite3_bind_blob64(stmt_, i, b.data(), b.size(), SQLITE_STATIC));
  }
  void bind_text(int i, std::string_view t) {
    check(sqlite3_bind_text64(stmt_, i, t.data(), t.size(), SQLITE_STATIC,
                              SQLITE_UTF8));
  }
  // True while there is a row.
  bool step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) fail(db_, rc, doing_);
    return false;
  }
  std::string_view column_blob(int i) {
    const void* p = sqlite3_column_blob(stmt_, i);
    const int n = sqlite3_column_bytes(stmt_, i);
    if (p == nullptr || n <= 0) return {};
    return {static_cast<const char*>(p), static_cast<std::size_t>(n)};
  }

 private:
  void check(int rc) {
    if (rc != SQLITE_OK) fail(db_, rc, doing_);
  }
  sqlite3* db_;
  std::string_view doing_;
  sqlite3_stmt* stmt_ = nullptr;
};

void exec(sqlite3* db, const char* sql, std::string_view doing) {
  statement s(db, sql, doing);
  while (s.step()) {
  }
}

std::string content_bytes(const hash128& h) {
  std::string out;
  for (std::uint64_t v : {h.lo, h.hi})
    for (int i = 0; i < 8; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

}  // namespace

std::string default_store_path() {
  std::filesystem::path base;
  const char* cache = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  if (cache != nullptr && cache[0] == '/') {
    base = cache;
  } else if (home != nullptr && home[0] != '\0') {
    base = std::filesystem::path(home) / ".cache";
  } else {
    throw store_error("there is no home folder (HOME is not set)");
  }
  return (base / "clipcull" / "measures.sqlite").string();
}

measure_store::measure_store(const std::string& path) : path_(path) {
  // Only a regular file or nothing: SQLite would make its journal beside a
  // device ("/dev/full-journal") and write into it.
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    throw store_error(std::string("it cannot be opened: not a regular file (") +
                      (S_ISDIR(st.st_mode)   ? "a directory"
                       : S_ISCHR(st.st_mode) ? "a character device"
                       : S_ISBLK(st.st_mode) ? "a block device"
                                             : "a special file") +
                      ")");
  const std::filesystem::path parent =
      std::filesystem::path(path).parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec)
      throw store_error("its folder cannot be made (" + ec.message() + ")");
  }
  // A plain file name, never a URI ("file:a.sqlite?mode=memory" would keep
  // nothing): without SQLITE_OPEN_URI, and with "./" before a relative name
  // that a build of SQLite with URIs always on would still read as one.
  const std::string name = path.starts_with("file:") ? "./" + path : path;
  const int rc = sqlite3_open_v2(
      name.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  try {
    if (rc != SQLITE_OK) fail(db_, rc, "opening it");
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, store_busy_timeout_ms);
    // Whose file it is, read before anything changes it: another
    // program's database or a later store is left byte for byte as it was.
    auto read_int = [&](const char* sql) {
      statement s(db_, sql, "reading its schema");
      return s.step() ? sqlite3_column_int64(s.get(), 0) : 0;
    };
    // One read transaction, so that what is read is one state of the file
    // even while another process makes it a store.
    exec(db_, "BEGIN", "reading its schema");
    const std::int64_t mark = read_int("PRAGMA application_id");
    const std::int64_t schema = read_int("PRAGMA user_version");
    if (mark != store_application_id) {
      std::string columns;
      {
        statement s(db_,
                    "SELECT group_concat(name) FROM"
                    " (SELECT name FROM pragma_table_info('clip_measures')"
                    " ORDER BY cid)",
                    "reading its schema");
        if (s.step() && sqlite3_column_text(s.get(), 0) != nullptr)
          columns =
              reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0));
      }
      const bool empty = mark == 0 && schema == 0 &&
                         read_int("SELECT count(*) FROM sqlite_schema") == 0;
      const bool ours_unmarked =
          mark == 0 && schema == 1 && columns == schema_1_columns;
      if (!empty && !ours_unmarked)
        throw store_error("it is another program's database (application_id " +
                          std::to_string(mark) + ", user_version " +
                          std::to_string(schema) + "), left as it was");
    }
    exec(db_, "COMMIT", "reading its schema");
    if (schema < 0)
      throw store_error("its schema (" + std::to_string(schema) +
                        ") is none of ours, left as it was");
    if (schema > schema_version)
      throw store_error("it was made by a later clipcull-select (schema " +
                        std::to_string(schema) + "), left as it was");
    // WAL lets readers and one writer of other processes go on at once; a
    // file system without shared memory keeps the old journal, which works
    // too, only with more waiting.
    exec(db_, "PRAGMA journal_mode=WAL", "opening it");
    exec(db_, "PRAGMA synchronous=NORMAL", "opening it");
    if (schema < schema_version) {
      // One writer at a time makes or upgrades it: another process may be
      // doing the same, and what it found may have changed since.
      exec(db_, "BEGIN IMMEDIATE", "making its table");
      try {
        const std::int64_t now = read_int("PRAGMA user_version");
        if (now == 1) {
          exec(db_, upgrade_schema_1_sql, "upgrading its table");
        } else if (now == 0) {
          exec(db_, create_schema_sql, "making its table");
        }
        exec(db_, create_engine_sql, "making its table");
        const std::string mark_sql =
            "PRAGMA application_id=" + std::to_string(store_application_id);
        const std::string schema_sql =
            "PRAGMA user_version=" + std::to_string(schema_version);
        exec(db_, mark_sql.c_str(), "making its table");
        exec(db_, schema_sql.c_str(), "making its table");
        exec(db_, "COMMIT", "making its table");
      } catch (...) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
      }
    }
  } catch (...) {
    sqlite3_close(db_);
    db_ = nullptr;
    throw;
  }
}

measure_store::~measure_store() { sqlite3_close(db_); }

stored_measures measure_store::find(const file_identity& id,
                                    std::string_view engine) {
  statement s(db_,
              "SELECT size, mtime_ns, content, engine, measures, ctime_ns"
              " FROM clip_measures WHERE device = ?1 AND inode = ?2",
              "reading it");
  s.bind_int(1, static_cast<std::int64_t>(id.device));
  s.bind_int(2, static_cast<std::int64_t>(id.inode));
  stored_measures out;
  if (!s.step()) return out;
  const auto* row_engine =
      reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 3));
  // Another file on the same inode, a changed file or another engine: the
  // row is stale and will be replaced once the clip is measured again.
  if (sqlite3_column_int64(s.get(), 0) != id.size ||
      sqlite3_column_int64(s.get(), 1) != id.mtime_ns ||
      sqlite3_column_int64(s.get(), 5) != id.ctime_ns ||
      s.column_blob(2) != content_bytes(id.content) || row_engine == nullptr ||
      engine != row_engine)
    return out;
  std::optional<clip_measures> m = decode_measures(s.column_blob(4));
  if (!m) {
    out.what = stored_measures::state::damaged;
    return out;
  }
  out.what = stored_measures::state::found;
  out.measures = std::move(*m);
  return out;
}

void measure_store::save(const file_identity& id, std::string_view engine,
                         const std::string& clip_path, const clip_measures& m) {
  const std::string blob = encode_measures(m);
  const std::string content = content_bytes(id.content);
  statement s(
      db_,
      "INSERT OR REPLACE INTO clip_measures"
      " (device, inode, size, mtime_ns, content, engine, path, measures,"
      " ctime_ns) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
      "writing to it");
  s.bind_int(1, static_cast<std::int64_t>(id.device));
  s.bind_int(2, static_cast<std::int64_t>(id.inode));
  s.bind_int(3, id.size);
  s.bind_int(4, id.mtime_ns);
  s.bind_blob(5, content);
  s.bind_text(6, engine);
  s.bind_text(7, clip_path);
  s.bind_blob(8, blob);
  s.bind_int(9, id.ctime_ns);
  s.step();
}

std::optional<std::string> measure_store::find_engine_version() {
  statement s(db_, "SELECT version, files FROM engine_seen WHERE id = 1",
              "reading it");
  if (!s.step()) return std::nullopt;
  const auto* version =
      reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0));
  const auto* files =
      reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 1));
  if (version == nullptr || files == nullptr) return std::nullopt;
  // Stat again every file it was kept with: a changed one gives another
  // text, and so does another search path.
  const std::vector<std::string> paths = engine_files_of(files);
  const std::string now = paths.empty() ? "" : engine_files_text(paths);
  if (now.empty() || now != files) return std::nullopt;
  return std::string(version);
}

void measure_store::save_engine_version(const std::vector<std::string>& files,
                                        const std::string& version) {
  // Without the files there is nothing to tell a later engine by.
  const std::string text = files.empty() ? "" : engine_files_text(files);
  if (text.empty()) return;
  statement s(db_,
              "INSERT OR REPLACE INTO engine_seen (id, version, files)"
              " VALUES (1, ?1, ?2)",
              "writing to it");
  s.bind_text(1, version);
  s.bind_text(2, text);
  s.step();
}
