#include "store/store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "store/identity.h"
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

// What the first 100 bytes of an SQLite file say of whose it is, read
// with plain reads: SQLite itself, opening another program's file, would
// roll back its hot journal or checkpoint its WAL, and delete them.
struct file_header {
  bool empty = false;   // no byte yet: a store to make
  bool sqlite = false;  // starts with SQLite's magic
  std::int64_t application_id = 0;
  std::int64_t user_version = 0;
};

file_header read_header(int fd) {
  unsigned char bytes[100];
  std::size_t done = 0;
  while (done < sizeof bytes) {
    const ssize_t got =
        pread(fd, bytes + done, sizeof bytes - done, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0)
      throw store_error(std::string("it cannot be read (") +
                        std::strerror(errno) + ")");
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  file_header h;
  h.empty = done == 0;
  static constexpr char magic[] = "SQLite format 3";  // with its NUL
  if (done < sizeof bytes || std::memcmp(bytes, magic, sizeof magic) != 0)
    return h;
  h.sqlite = true;
  // Both big-endian and signed, as SQLite's pragmas read them.
  auto be32 = [&](std::size_t at) {
    return static_cast<std::int64_t>(static_cast<std::int32_t>(
        (std::uint32_t{bytes[at]} << 24) |
        (std::uint32_t{bytes[at + 1]} << 16) |
        (std::uint32_t{bytes[at + 2]} << 8) | std::uint32_t{bytes[at + 3]}));
  };
  h.user_version = be32(60);
  h.application_id = be32(68);
  return h;
}

std::string foreign_text(std::int64_t mark, std::int64_t schema) {
  return "it is another program's database (application_id " +
         std::to_string(mark) + ", user_version " + std::to_string(schema) +
         "), left as it was";
}

// Why a file of this mark and schema is none of ours to open, or empty
// when it may be ours: a mark of 0 is a store of schema 1, one being made
// or another program's, which only its tables tell.
std::string refusal_of(std::int64_t mark, std::int64_t schema) {
  if (mark == store_application_id) {
    if (schema < 0)
      return "its schema (" + std::to_string(schema) +
             ") is none of ours, left as it was";
    if (schema > schema_version)
      return "it was made by a later clipcull-select (schema " +
             std::to_string(schema) + "), left as it was";
    return "";
  }
  if (mark != 0 || (schema != 0 && schema != 1))
    return foreign_text(mark, schema);
  return "";
}

// The URI that opens `path` for reading alone and as a file no one
// changes: SQLite then neither locks it nor reads, makes or removes its
// WAL, its shared memory or its journal. Every byte but the unreserved
// ones is escaped, so that no name reads as a parameter.
std::string immutable_uri(const std::string& path) {
  const std::string absolute = std::filesystem::absolute(path).string();
  std::string uri = "file:";
  static constexpr char hex[] = "0123456789ABCDEF";
  for (const char ch : absolute) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
        (c >= '0' && c <= '9') || c == '/' || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      uri += ch;
    } else {
      uri += '%';
      uri += hex[c >> 4];
      uri += hex[c & 0xF];
    }
  }
  return uri + "?immutable=1";
}

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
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

std::int64_t read_int(sqlite3* db, const char* sql) {
  statement s(db, sql, "reading its schema");
  return s.step() ? sqlite3_column_int64(s.get(), 0) : 0;
}

// Why the database open on `db` is none of ours, or empty when it is a
// store or none yet; its schema in *schema. Read in one transaction, so
// that what is read is one state of the file even while another process
// makes it a store. Throws store_error.
std::string refusal_of_tables(sqlite3* db, std::int64_t* schema) {
  exec(db, "BEGIN", "reading its schema");
  std::string why;
  try {
    const std::int64_t mark = read_int(db, "PRAGMA application_id");
    *schema = read_int(db, "PRAGMA user_version");
    why = refusal_of(mark, *schema);
    if (why.empty() && mark != store_application_id) {
      std::string columns;
      {
        statement s(db,
                    "SELECT group_concat(name) FROM"
                    " (SELECT name FROM pragma_table_info('clip_measures')"
                    " ORDER BY cid)",
                    "reading its schema");
        if (s.step() && sqlite3_column_text(s.get(), 0) != nullptr)
          columns =
              reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0));
      }
      const bool empty =
          *schema == 0 &&
          read_int(db, "SELECT count(*) FROM sqlite_schema") == 0;
      const bool ours_unmarked = *schema == 1 && columns == schema_1_columns;
      if (!empty && !ours_unmarked) why = foreign_text(mark, *schema);
    }
    exec(db, "COMMIT", "reading its schema");
  } catch (...) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
  return why;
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
  // Opened, or made, by us first: whose file it is is read here, before
  // SQLite sees it, and a failure is told by the call that failed (SQLite,
  // failing to make a file, tries to read it next and reports that the
  // file does not exist).
  {
    held_descriptor fd(
        ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    int err = fd.get() < 0 ? errno : 0;
    if (err == ENOENT) {
      fd = held_descriptor(
          ::open(path.c_str(),
                 O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644));
      if (fd.get() < 0)
        throw store_error(std::string("it cannot be made (") +
                          std::strerror(errno) + ")");
      err = 0;
    }
    if (err == EROFS || err == EACCES || err == EPERM) {
      read_only_ = std::string("it is read-only (") + std::strerror(err) + ")";
      fd = held_descriptor(
          ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
      err = fd.get() < 0 ? errno : 0;
    }
    if (err != 0)
      throw store_error(std::string("it cannot be opened (") +
                        std::strerror(err) + ")");
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
      throw store_error("it cannot be opened: not a regular file");
    // SQLite keeps its WAL and journal beside the file: a folder that takes
    // no new file leaves the store to be read alone.
    const std::string folder = parent.empty() ? "." : parent.string();
    if (read_only_.empty() &&
        ::faccessat(AT_FDCWD, folder.c_str(), W_OK, AT_EACCESS) != 0)
      read_only_ =
          std::string("its folder is read-only (") + std::strerror(errno) + ")";

    const file_header h = read_header(fd.get());
    if (!h.empty && !h.sqlite)
      throw store_error(
          "the file is damaged or not a measure store (it has no SQLite "
          "header), left as it was");
    if (h.empty && read_only())
      throw store_error(read_only_ + " and holds no measures yet");
    if (h.sqlite) {
      if (std::string why = refusal_of(h.application_id, h.user_version);
          !why.empty())
        throw store_error(why);
    }
    if (h.sqlite && h.application_id == 0) {
      // Unmarked: its tables tell, read from the file alone so that
      // another program's WAL or journal is never touched. What cannot be
      // read so is left to the open below, unless it has changes pending
      // beside it that the open would replay.
      sqlite3* look = nullptr;
      std::string why;
      bool readable = sqlite3_open_v2(immutable_uri(path).c_str(), &look,
                                      SQLITE_OPEN_READONLY | SQLITE_OPEN_URI,
                                      nullptr) == SQLITE_OK;
      if (readable) {
        try {
          std::int64_t schema = 0;
          why = refusal_of_tables(look, &schema);
        } catch (const store_error&) {
          readable = false;
        }
      }
      sqlite3_close(look);
      if (!why.empty()) throw store_error(why);
      if (!readable && (exists(path + "-wal") || exists(path + "-journal")))
        throw store_error(
            "the file is damaged or not a measure store, with changes "
            "pending beside it, left as it was");
    }
  }

  // A plain file name, never a URI ("file:a.sqlite?mode=memory" would keep
  // nothing): without SQLITE_OPEN_URI, and with "./" before a relative name
  // that a build of SQLite with URIs always on would still read as one.
  std::string name = path.starts_with("file:") ? "./" + path : path;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  if (read_only()) {
    flags = SQLITE_OPEN_READONLY;
    // Without its WAL and shared memory beside it, a store in WAL mode is
    // read only as a file no one changes; SQLite would make them
    // otherwise, or fail where it cannot.
    if (!exists(path + "-wal") || !exists(path + "-shm")) {
      name = immutable_uri(path);
      flags |= SQLITE_OPEN_URI;
    }
  }
  // A hot journal is rolled back at the first read, whoever's the file
  // turns out to be.
  const bool journal_before = exists(path + "-journal");
  const int rc = sqlite3_open_v2(name.c_str(), &db_, flags, nullptr);
  try {
    if (rc != SQLITE_OK) fail(db_, rc, "opening it");
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, store_busy_timeout_ms);
    // Until the file is known for a store, closing it must not checkpoint
    // a WAL into it, nor remove the WAL.
    sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    std::int64_t schema = 0;
    if (std::string why = refusal_of_tables(db_, &schema); !why.empty()) {
      const std::string left = ", left as it was";
      if (journal_before && !exists(path + "-journal") && why.ends_with(left))
        why.replace(why.size() - left.size(), left.size(),
                    ", found so once SQLite had rolled back the unfinished "
                    "change in the journal beside it");
      throw store_error(why);
    }
    sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
    if (read_only()) {
      // Rows of schema 1 are all measured anew: none can be read.
      if (schema < schema_version)
        throw store_error(read_only_ +
                          (schema == 0 ? " and holds no measures yet"
                                       : " and of an earlier schema (" +
                                             std::to_string(schema) +
                                             "), which holds no measure of "
                                             "use"));
      return;
    }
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
        const std::int64_t now = read_int(db_, "PRAGMA user_version");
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
    out.what = blob_predates_format(s.column_blob(4))
                   ? stored_measures::state::older
                   : stored_measures::state::damaged;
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
