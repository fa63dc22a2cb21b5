#include "store/store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include "store/identity.h"
#include "store/measure_blob.h"

namespace {

// Schema of the store; a store of a later schema is left alone. Schema 1
// had no status change time and no mark of its own: a file of it is known
// by its table. Schemas 1 and 2 kept one row per device and inode.
constexpr int schema_version = 3;

// The mark in the header of every store we made ("clcs"), so that another
// program's SQLite file given as the store is never taken for one.
constexpr std::int64_t store_application_id = 0x636c6373;

// The columns of schema 1's table, as pragma_table_info lists them.
constexpr const char* schema_1_columns =
    "device,inode,size,mtime_ns,content,engine,path,measures";

// A clip by its content: size in bytes, the 16 bytes of its sampled digest
// (lo then hi, little-endian) and the format version of its measure blob.
// Its path rows point at it by size and digest; one whose clip row is
// gone, or of another format, finds nothing and costs a digest.
constexpr const char* create_schema_sql[] = {
    "CREATE TABLE IF NOT EXISTS clips ("
    " size INTEGER NOT NULL,"
    " content BLOB NOT NULL,"
    " format INTEGER NOT NULL,"
    " engine TEXT NOT NULL,"
    " measures BLOB NOT NULL,"
    " PRIMARY KEY (size, content, format)) WITHOUT ROWID",
    "CREATE TABLE IF NOT EXISTS clip_paths ("
    " path TEXT NOT NULL PRIMARY KEY,"
    " inode INTEGER NOT NULL,"
    " size INTEGER NOT NULL,"
    " mtime_ns INTEGER NOT NULL,"
    " ctime_ns INTEGER NOT NULL,"
    " content BLOB NOT NULL) WITHOUT ROWID",
    ("CREATE INDEX IF NOT EXISTS clip_paths_content"
     " ON clip_paths (size, content)")};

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

// Puts the file in WAL mode. The switch takes the file alone for a moment,
// and SQLite answers busy at once rather than waiting as it waits for a
// write: another process reading the file's schema as it opens the same
// new store makes it so. Tried again every few milliseconds for the busy
// timeout; the last try's failure is thrown as any other.
void use_wal(sqlite3* db) {
  const auto until = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(store_busy_timeout_ms);
  while (std::chrono::steady_clock::now() < until) {
    const int rc =
        sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) return;
    if ((rc & 0xff) != SQLITE_BUSY) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  exec(db, "PRAGMA journal_mode=WAL", "opening it");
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

// The format version of a measure blob: the u32 after its magic,
// little-endian; 0 for a blob too short to hold one.
std::int64_t format_of_blob(std::string_view blob) {
  if (blob.size() < 8) return 0;
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i)
    v |= std::uint32_t{static_cast<unsigned char>(blob[4 + i])} << (8 * i);
  return v;
}

// The format encode_measures writes now, read from the blob of the
// smallest measures it takes: the store keys rows by it without knowing
// the blob's layout.
std::int64_t current_format() {
  static const std::int64_t format = [] {
    clip_measures m;
    m.fps = 1;
    m.total_frames = 1;
    m.decoded_frames = 1;
    m.pts_sec = {0.0};
    return format_of_blob(encode_measures(m));
  }();
  return format;
}

// The absolute form of a clip's path, as its path row keeps it: a
// relative one would name another file from another folder.
std::string absolute_path(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path p = std::filesystem::absolute(path, ec);
  return ec ? path : p.lexically_normal().string();
}

void bind_path_row(statement& s, const std::string& path,
                   const file_identity& id, const std::string& content) {
  s.bind_text(1, path);
  s.bind_int(2, static_cast<std::int64_t>(id.inode));
  s.bind_int(3, id.size);
  s.bind_int(4, id.mtime_ns);
  s.bind_int(5, id.ctime_ns);
  s.bind_blob(6, content);
}

constexpr const char* save_path_sql =
    "INSERT OR REPLACE INTO clip_paths"
    " (path, inode, size, mtime_ns, ctime_ns, content)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6)";

constexpr const char* save_clip_sql =
    "INSERT OR REPLACE INTO clips (size, content, format, engine, measures)"
    " VALUES (?1, ?2, ?3, ?4, ?5)";

// Schema 2's rows, one per device and inode, into clips by content and
// paths without the device; in the caller's transaction. Of two rows of
// one content, the later one read stays.
void upgrade_schema_2(sqlite3* db) {
  statement rows(db,
                 "SELECT size, content, engine, measures, path, inode,"
                 " mtime_ns, ctime_ns FROM clip_measures",
                 "upgrading its table");
  statement clip(db, save_clip_sql, "upgrading its table");
  statement where(db, save_path_sql, "upgrading its table");
  while (rows.step()) {
    sqlite3_stmt* r = rows.get();
    const std::string content(rows.column_blob(1));
    const std::string measures(rows.column_blob(3));
    const auto* engine =
        reinterpret_cast<const char*>(sqlite3_column_text(r, 2));
    const auto* path = reinterpret_cast<const char*>(sqlite3_column_text(r, 4));
    if (engine == nullptr || path == nullptr || content.size() != 16) continue;
    const std::string engine_text(engine);
    const std::string path_text(path);
    file_identity id;
    id.size = sqlite3_column_int64(r, 0);
    id.inode = static_cast<std::uint64_t>(sqlite3_column_int64(r, 5));
    id.mtime_ns = sqlite3_column_int64(r, 6);
    id.ctime_ns = sqlite3_column_int64(r, 7);
    sqlite3_reset(clip.get());
    clip.bind_int(1, id.size);
    clip.bind_blob(2, content);
    clip.bind_int(3, format_of_blob(measures));
    clip.bind_text(4, engine_text);
    clip.bind_blob(5, measures);
    clip.step();
    sqlite3_reset(where.get());
    bind_path_row(where, path_text, id, content);
    where.step();
  }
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
      // An earlier schema's rows are read only once upgraded, which
      // takes writing.
      if (schema < schema_version)
        throw store_error(read_only_ +
                          (schema == 0 ? " and holds no measures yet"
                                       : " and of an earlier schema (" +
                                             std::to_string(schema) +
                                             "), which only a run that may "
                                             "write it upgrades"));
      return;
    }
    // WAL lets readers and one writer of other processes go on at once; a
    // file system without shared memory keeps the old journal, which works
    // too, only with more waiting.
    use_wal(db_);
    exec(db_, "PRAGMA synchronous=NORMAL", "opening it");
    if (schema < schema_version) {
      // One writer at a time makes or upgrades it: another process may be
      // doing the same, and what it found may have changed since.
      exec(db_, "BEGIN IMMEDIATE", "making its table");
      try {
        const std::int64_t now = read_int(db_, "PRAGMA user_version");
        if (now < schema_version)
          for (const char* sql : create_schema_sql)
            exec(db_, sql, "making its table");
        // Schema 1's digests are of another sampling: its rows would never
        // be found again, and are dropped.
        const bool old_rows =
            (now == 1 || now == 2) &&
            read_int(db_,
                     "SELECT count(*) FROM sqlite_schema"
                     " WHERE type = 'table' AND name = 'clip_measures'") > 0;
        if (old_rows && now == 2) upgrade_schema_2(db_);
        if (old_rows)
          exec(db_, "DROP TABLE clip_measures", "upgrading its table");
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

namespace {

// The clip row of this content in the current format, as a look-up's
// answer.
stored_measures find_clip(sqlite3* db, std::int64_t size,
                          const std::string& content, std::string_view engine) {
  statement s(db,
              "SELECT engine, measures FROM clips"
              " WHERE size = ?1 AND content = ?2 AND format = ?3",
              "reading it");
  s.bind_int(1, size);
  s.bind_blob(2, content);
  s.bind_int(3, current_format());
  stored_measures out;
  if (!s.step()) {
    // A row of an earlier measure format holds less than the measure keeps
    // now: the clip is measured anew, and the run says why.
    statement earlier(db,
                      "SELECT 1 FROM clips WHERE size = ?1 AND content = ?2"
                      " AND format < ?3 LIMIT 1",
                      "reading it");
    earlier.bind_int(1, size);
    earlier.bind_blob(2, content);
    earlier.bind_int(3, current_format());
    if (earlier.step()) out.what = stored_measures::state::older;
    return out;
  }
  const auto* row_engine =
      reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0));
  if (row_engine == nullptr || engine != row_engine) {
    out.what = stored_measures::state::other_engine;
    out.engine = row_engine ? row_engine : "";
    return out;
  }
  std::optional<clip_measures> m = decode_measures(s.column_blob(1));
  if (!m) {
    out.what = stored_measures::state::damaged;
    return out;
  }
  out.what = stored_measures::state::found;
  out.measures = std::move(*m);
  return out;
}

hash128 hash_of_bytes(std::string_view b) {
  hash128 h;
  for (int i = 0; i < 8; ++i) {
    h.lo |= std::uint64_t{static_cast<unsigned char>(b[i])} << (8 * i);
    h.hi |= std::uint64_t{static_cast<unsigned char>(b[8 + i])} << (8 * i);
  }
  return h;
}

// One transaction, rolled back on any throw.
template <typename F>
void in_transaction(sqlite3* db, std::string_view doing, F&& work) {
  exec(db, "BEGIN IMMEDIATE", doing);
  try {
    work();
    exec(db, "COMMIT", doing);
  } catch (...) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

}  // namespace

stored_measures measure_store::find_at(const std::string& clip_path,
                                       const file_identity& id,
                                       std::string_view engine) {
  std::string content;
  {
    statement s(db_,
                "SELECT content, inode, size, mtime_ns, ctime_ns"
                " FROM clip_paths WHERE path = ?1",
                "reading it");
    const std::string path = absolute_path(clip_path);
    s.bind_text(1, path);
    if (!s.step()) return {};
    sqlite3_stmt* r = s.get();
    if (sqlite3_column_int64(r, 1) != static_cast<std::int64_t>(id.inode))
      return {};
    // Another size or modification time is a write; a status change
    // time alone (a copy that took the same inode on another mount, a
    // chmod, or a write with its times set back) is the digest's to settle.
    if (sqlite3_column_int64(r, 2) != id.size ||
        sqlite3_column_int64(r, 3) != id.mtime_ns) {
      stored_measures out;
      out.written_here = true;
      return out;
    }
    if (sqlite3_column_int64(r, 4) != id.ctime_ns) return {};
    content = std::string(s.column_blob(0));
  }
  if (content.size() != 16) return {};
  stored_measures out = find_clip(db_, id.size, content, engine);
  out.content = hash_of_bytes(content);
  return out;
}

stored_measures measure_store::find(const file_identity& id,
                                    std::string_view engine) {
  stored_measures out =
      find_clip(db_, id.size, content_bytes(id.content), engine);
  out.content = id.content;
  return out;
}

void measure_store::save(const file_identity& id, std::string_view engine,
                         const std::string& clip_path, const clip_measures& m) {
  const std::string blob = encode_measures(m);
  const std::string content = content_bytes(id.content);
  const std::string path = absolute_path(clip_path);
  in_transaction(db_, "writing to it", [&] {
    statement clip(db_, save_clip_sql, "writing to it");
    clip.bind_int(1, id.size);
    clip.bind_blob(2, content);
    clip.bind_int(3, format_of_blob(blob));
    clip.bind_text(4, engine);
    clip.bind_blob(5, blob);
    clip.step();
    // The clip's rows of other measure formats stand for nothing now.
    statement stale(db_,
                    "DELETE FROM clips WHERE size = ?1 AND content = ?2"
                    " AND format <> ?3",
                    "writing to it");
    stale.bind_int(1, id.size);
    stale.bind_blob(2, content);
    stale.bind_int(3, format_of_blob(blob));
    stale.step();
    statement where(db_, save_path_sql, "writing to it");
    bind_path_row(where, path, id, content);
    where.step();
  });
}

void measure_store::remember_path(const std::string& clip_path,
                                  const file_identity& id) {
  const std::string content = content_bytes(id.content);
  const std::string path = absolute_path(clip_path);
  statement where(db_, save_path_sql, "writing to it");
  bind_path_row(where, path, id, content);
  where.step();
}

store_rows measure_store::prune() {
  // The paths first, read whole: the files are looked at outside the
  // transaction, which holds the store's lock only while rows go.
  std::vector<std::string> gone;
  {
    statement s(db_, "SELECT path FROM clip_paths", "reading it");
    while (s.step()) {
      const auto* p =
          reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0));
      if (p == nullptr) continue;
      struct stat st;
      // Only a file that is surely gone: a folder that cannot be read, or
      // a card not mounted now, may still hold it.
      if (::lstat(p, &st) != 0 && (errno == ENOENT || errno == ENOTDIR))
        gone.emplace_back(p);
    }
  }
  store_rows dropped;
  in_transaction(db_, "pruning it", [&] {
    statement drop(db_, "DELETE FROM clip_paths WHERE path = ?1", "pruning it");
    for (const std::string& p : gone) {
      sqlite3_reset(drop.get());
      drop.bind_text(1, p);
      drop.step();
      dropped.paths += sqlite3_changes(db_);
    }
    exec(db_,
         "DELETE FROM clips WHERE NOT EXISTS (SELECT 1 FROM clip_paths p"
         " WHERE p.size = clips.size AND p.content = clips.content)",
         "pruning it");
    dropped.clips = sqlite3_changes(db_);
  });
  return dropped;
}

store_rows measure_store::rows() {
  store_rows r;
  r.clips = read_int(db_, "SELECT count(*) FROM clips");
  r.paths = read_int(db_, "SELECT count(*) FROM clip_paths");
  return r;
}

merge_counts measure_store::merge_from(const std::string& other,
                                       std::string_view prefer_engine) {
  auto refuse = [&](const std::string& why) -> merge_counts {
    throw store_error("cannot take in " + other + ": " + why +
                      "; nothing taken");
  };
  struct stat st;
  if (::stat(other.c_str(), &st) != 0)
    return refuse(std::string("it cannot be opened (") + std::strerror(errno) +
                  ")");
  if (!S_ISREG(st.st_mode)) return refuse("it is not a regular file");
  struct stat ours;
  if (::stat(path_.c_str(), &ours) == 0 && ours.st_dev == st.st_dev &&
      ours.st_ino == st.st_ino)
    return refuse("it is this store itself");
  {
    held_descriptor fd(
        ::open(other.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0)
      return refuse(std::string("it cannot be opened (") +
                    std::strerror(errno) + ")");
    const file_header h = read_header(fd.get());
    if (!h.sqlite)
      return refuse(
          "it is damaged or not a measure store (it has no SQLite header)");
    if (h.application_id != store_application_id) {
      const std::string why = refusal_of(h.application_id, h.user_version);
      return refuse(why.empty() ? "it is not a measure store of this schema"
                                : why);
    }
    if (h.user_version != schema_version)
      return refuse(h.user_version > schema_version
                        ? "it was made by a later clipcull-select (schema " +
                              std::to_string(h.user_version) + ")"
                        : "it is of an earlier schema (" +
                              std::to_string(h.user_version) +
                              "); a run with it as --store upgrades it");
  }
  // Read as a file no one changes, so that nothing is written beside it:
  // changes still in its WAL would be missed, and are refused instead.
  std::error_code ec;
  const auto wal = std::filesystem::file_size(other + "-wal", ec);
  if (!ec && wal > 0)
    return refuse(
        "it has changes pending beside it (its -wal file): close the "
        "program that writes it, or open it once with clipcull-select");
  if (exists(other + "-journal"))
    return refuse("it has an unfinished change beside it (its -journal)");
  sqlite3* theirs = nullptr;
  if (sqlite3_open_v2(immutable_uri(other).c_str(), &theirs,
                      SQLITE_OPEN_READONLY | SQLITE_OPEN_URI,
                      nullptr) != SQLITE_OK) {
    sqlite3_close(theirs);
    return refuse("it cannot be opened");
  }
  struct closer {
    sqlite3* db;
    ~closer() { sqlite3_close(db); }
  } close_theirs{theirs};
  merge_counts counts;
  try {
    {
      statement check(theirs, "PRAGMA quick_check", "checking it");
      std::string said;
      while (check.step()) {
        const auto* t =
            reinterpret_cast<const char*>(sqlite3_column_text(check.get(), 0));
        if (said.empty() && t != nullptr) said = t;
      }
      if (said != "ok") return refuse("it is damaged (" + said + ")");
    }
    in_transaction(db_, "taking in another store", [&] {
      statement clips(theirs,
                      "SELECT size, content, format, engine, measures"
                      " FROM clips",
                      "reading the other store");
      statement mine(db_,
                     "SELECT engine FROM clips WHERE size = ?1 AND"
                     " content = ?2 AND format = ?3",
                     "reading it");
      statement put(db_, save_clip_sql, "writing to it");
      while (clips.step()) {
        sqlite3_stmt* r = clips.get();
        const std::int64_t size = sqlite3_column_int64(r, 0);
        const std::string content(clips.column_blob(1));
        const std::int64_t format = sqlite3_column_int64(r, 2);
        const auto* engine_p =
            reinterpret_cast<const char*>(sqlite3_column_text(r, 3));
        const std::string blob(clips.column_blob(4));
        // Only rows a look-up here could use, and could read.
        if (engine_p == nullptr || content.size() != 16 ||
            format != current_format() || format_of_blob(blob) != format ||
            !decode_measures(blob)) {
          ++counts.skipped;
          continue;
        }
        const std::string engine(engine_p);
        sqlite3_reset(mine.get());
        mine.bind_int(1, size);
        mine.bind_blob(2, content);
        mine.bind_int(3, format);
        if (mine.step()) {
          const auto* here =
              reinterpret_cast<const char*>(sqlite3_column_text(mine.get(), 0));
          const bool take = !prefer_engine.empty() && engine == prefer_engine &&
                            (here == nullptr || prefer_engine != here);
          if (!take) {
            ++counts.kept;
            continue;
          }
          ++counts.replaced;
        } else {
          ++counts.added;
        }
        sqlite3_reset(put.get());
        put.bind_int(1, size);
        put.bind_blob(2, content);
        put.bind_int(3, format);
        put.bind_text(4, engine);
        put.bind_blob(5, blob);
        put.step();
      }
      statement paths(theirs,
                      "SELECT path, inode, size, mtime_ns, ctime_ns, content"
                      " FROM clip_paths",
                      "reading the other store");
      statement add(db_,
                    "INSERT OR IGNORE INTO clip_paths"
                    " (path, inode, size, mtime_ns, ctime_ns, content)"
                    " VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                    "writing to it");
      while (paths.step()) {
        sqlite3_stmt* r = paths.get();
        const auto* p =
            reinterpret_cast<const char*>(sqlite3_column_text(r, 0));
        const std::string content(paths.column_blob(5));
        if (p == nullptr || content.size() != 16) continue;
        const std::string path(p);
        file_identity id;
        id.inode = static_cast<std::uint64_t>(sqlite3_column_int64(r, 1));
        id.size = sqlite3_column_int64(r, 2);
        id.mtime_ns = sqlite3_column_int64(r, 3);
        id.ctime_ns = sqlite3_column_int64(r, 4);
        sqlite3_reset(add.get());
        bind_path_row(add, path, id, content);
        add.step();
        counts.paths += sqlite3_changes(db_);
      }
    });
  } catch (const store_error& e) {
    // What SQLite said of either file, with whose it was.
    const std::string what = e.what();
    if (what.starts_with("cannot take in ")) throw;
    return refuse(what);
  }
  return counts;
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

void measure_store::copy_to(const std::string& path) {
  statement s(db_, "VACUUM INTO ?1", "copying it");
  s.bind_text(1, path);
  s.step();
}
