// The measure store's open of a file someone gave as the store: a real
// SQLite file of a chosen mark, schema version and tables, with a WAL or a
// journal beside it as a program that crashed leaves them, then runs of
// its bytes overwritten by the input. The open either takes it for a
// store, which can then be read and written, or refuses it; a file refused
// as another program's or a later store's is left byte for byte as it
// was, with what lies beside it.

#include <fuzzer/FuzzedDataProvider.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "check.h"
#include "store/store.h"

namespace {

constexpr std::int64_t store_mark = 0x636c6373;  // "clcs"

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_all(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

void remove_store(const std::string& path) {
  for (const std::string& p : {path, path + ".live"})
    for (const char* end : {"", "-wal", "-shm", "-journal"})
      std::remove((p + end).c_str());
}

// The file and each file beside it that exists, with its bytes.
std::map<std::string, std::string> files_of(const std::string& path) {
  std::map<std::string, std::string> files;
  for (const char* end : {"", "-wal", "-shm", "-journal"})
    if (exists(path + end)) files[end] = read_all(path + end);
  return files;
}

// A big-endian 32-bit field of SQLite's header, signed as its pragmas say.
std::int64_t header_field(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i)
    v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return static_cast<std::int32_t>(v);
}

// Whether the file's header alone shows it is none of ours: nothing then
// may open it, so even the shared memory beside it stays as it was.
bool header_refuses(const std::string& bytes) {
  if (bytes.empty()) return false;
  if (bytes.size() < 100 || bytes.compare(0, 16, "SQLite format 3\0", 16) != 0)
    return true;
  const std::int64_t schema = header_field(bytes, 60);
  const std::int64_t mark = header_field(bytes, 68);
  if (mark == store_mark) return schema < 0 || schema > 3;
  return mark != 0 || (schema != 0 && schema != 1);
}

void run(sqlite3* db, const std::string& sql) {
  sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  static const std::string path =
      "/dev/shm/clipcull-fuzz-store-" + std::to_string(getpid()) + ".sqlite";
  remove_store(path);
  FuzzedDataProvider in(data, size);
  static const char* const tables[] = {
      "",
      "CREATE TABLE notes (body TEXT); INSERT INTO notes VALUES ('x');",
      "CREATE TABLE clip_measures (x);",
      "CREATE TABLE clip_measures (device INTEGER NOT NULL, inode INTEGER "
      "NOT NULL, size INTEGER NOT NULL, mtime_ns INTEGER NOT NULL, content "
      "BLOB NOT NULL, engine TEXT NOT NULL, path TEXT NOT NULL, measures "
      "BLOB NOT NULL, PRIMARY KEY (device, inode));",
      "CREATE TABLE clip_measures (device INTEGER NOT NULL, inode INTEGER "
      "NOT NULL, size INTEGER NOT NULL, mtime_ns INTEGER NOT NULL, content "
      "BLOB NOT NULL, engine TEXT NOT NULL, path TEXT NOT NULL, measures "
      "BLOB NOT NULL, ctime_ns INTEGER NOT NULL, PRIMARY KEY (device, "
      "inode)); CREATE TABLE engine_seen (id INTEGER PRIMARY KEY, version "
      "TEXT NOT NULL, files TEXT NOT NULL);",
      // Schema 3's, a row in each: a file another store may take in.
      "CREATE TABLE clips (size INTEGER NOT NULL, content BLOB NOT NULL, "
      "format INTEGER NOT NULL, engine TEXT NOT NULL, measures BLOB NOT "
      "NULL, PRIMARY KEY (size, content, format)) WITHOUT ROWID; CREATE "
      "TABLE clip_paths (path TEXT NOT NULL PRIMARY KEY, inode INTEGER NOT "
      "NULL, size INTEGER NOT NULL, mtime_ns INTEGER NOT NULL, ctime_ns "
      "INTEGER NOT NULL, content BLOB NOT NULL) WITHOUT ROWID; CREATE TABLE "
      "engine_seen (id INTEGER PRIMARY KEY, version TEXT NOT NULL, files "
      "TEXT NOT NULL); INSERT INTO clips VALUES (9, zeroblob(16), 2, 'e1', "
      "x'00'); INSERT INTO clip_paths VALUES ('/a.mp4', 1, 9, 1, 1, "
      "zeroblob(16));",
  };
  // One choice a statement, so that the order the input is read in, and
  // so the seeds, do not depend on the compiler.
  const char* const table = in.PickValueInArray(tables);
  const int mark_kind = in.ConsumeIntegralInRange(0, 2);
  const std::int32_t other_mark = in.ConsumeIntegral<std::int32_t>();
  const int schema = in.ConsumeIntegralInRange(-1, 4);
  // What lies beside the file: nothing, a WAL-mode file closed cleanly, a
  // WAL with a change not yet in the file, or a hot journal of a change
  // that was half made.
  enum { plain, wal, pending_wal, hot_journal };
  const int side = in.ConsumeIntegralInRange(0, 3);
  const int pending_schema = in.ConsumeIntegralInRange(-1, 4);
  const std::int64_t mark = mark_kind == 0   ? 0
                            : mark_kind == 1 ? store_mark
                                             : other_mark;
  const std::string sql =
      std::string(table) + "PRAGMA application_id=" + std::to_string(mark) +
      "; PRAGMA user_version=" + std::to_string(schema) + ";";
  const std::string pending =
      "PRAGMA user_version=" + std::to_string(pending_schema) + ";";
  sqlite3* db = nullptr;
  if (side == hot_journal) {
    // Copied in the middle of the change, while another name holds it:
    // unsynced, the journal's header is whole at once.
    const std::string live = path + ".live";
    sqlite3_open(live.c_str(), &db);
    run(db, sql);
    run(db, "PRAGMA synchronous=OFF; BEGIN; " + pending);
    write_all(path, read_all(live));
    write_all(path + "-journal", read_all(live + "-journal"));
    run(db, "ROLLBACK");
    sqlite3_close(db);
  } else {
    sqlite3_open(path.c_str(), &db);
    run(db, sql);
    if (side != plain) run(db, "PRAGMA journal_mode=WAL;");
    if (side == pending_wal) {
      run(db, pending);
      sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    }
    sqlite3_close(db);
  }
  // Then runs of the file's bytes as the input says: a run from the front
  // of the input, so that a dictionary's words land whole.
  bool overwritten = false;
  {
    std::string bytes = read_all(path);
    while (!bytes.empty() && in.remaining_bytes() > 2) {
      overwritten = true;
      const std::size_t at =
          in.ConsumeIntegralInRange<std::size_t>(0, bytes.size() - 1);
      const std::size_t n = in.ConsumeIntegralInRange<std::size_t>(1, 8);
      const std::vector<char> run_bytes =
          in.ConsumeBytes<char>(std::min(n, bytes.size() - at));
      bytes.replace(at, run_bytes.size(), run_bytes.data(), run_bytes.size());
    }
    write_all(path, bytes);
  }
  const std::map<std::string, std::string> before = files_of(path);
  const bool header_says_foreign = header_refuses(before.at(""));
  {
    // Taken in by another store, the file is either taken whole or
    // refused with the reason and nothing taken; it is never changed.
    static const std::string into_path =
        "/dev/shm/clipcull-fuzz-merge-" + std::to_string(getpid()) + ".sqlite";
    remove_store(into_path);
    try {
      measure_store into(into_path);
      into.save({1, 9, 9, 9, {9, 9}, 9}, "e1", "/b.mp4", [] {
        clip_measures m;
        m.fps = 25;
        m.total_frames = 1;
        m.decoded_frames = 1;
        m.width = 2;
        m.height = 2;
        m.pts_sec = {0.0};
        m.time_base = m.r_frame_rate = m.avg_frame_rate = {1, 25};
        return m;
      }());
      try {
        into.merge_from(path, "e1");
      } catch (const store_error& e) {
        FUZZ_CHECK(std::string(e.what()).find("nothing taken") !=
                   std::string::npos);
        const store_rows now = into.rows();
        FUZZ_CHECK(now.clips == 1 && now.paths == 1);
      }
      FUZZ_CHECK(into.find({0, 0, 9, 0, {9, 9}, 0}, "e1").what ==
                 stored_measures::state::found);
    } catch (const store_error&) {
      FUZZ_CHECK(false);  // the store merged into is our own, whole
    }
    FUZZ_CHECK(files_of(path) == before);
    remove_store(into_path);
  }
  try {
    measure_store s(path);
    FUZZ_CHECK(!header_says_foreign);
    const file_identity id{1, 2, 3, 4, {5, 6}, 7};
    s.find(id, "e1");
    // One frame, each field as the blob's reader accepts it.
    clip_measures m;
    m.fps = 25;
    m.total_frames = 1;
    m.decoded_frames = 1;
    m.width = 2;
    m.height = 2;
    m.pts_sec = {0.0};
    m.time_base = m.r_frame_rate = m.avg_frame_rate = {1, 25};
    s.save(id, "e1", "/a.mp4", m);
    // A damaged file may lose what is written to it; a whole one may not.
    const bool found = s.find(id, "e1").what == stored_measures::state::found;
    FUZZ_CHECK(found || overwritten);
  } catch (const store_error& e) {
    const std::string what = e.what();
    FUZZ_CHECK(!header_says_foreign ||
               what.find("left as it was") != std::string::npos);
    if (what.find("left as it was") != std::string::npos) {
      // The file, its WAL and its journal as they were, and nothing beside
      // it removed; the shared memory too when nothing opened the file. A
      // file opened as maybe ours has readers' marks in it, as any
      // reader's open leaves.
      const std::map<std::string, std::string> after = files_of(path);
      for (const auto& [end, bytes] : before) {
        FUZZ_CHECK(after.count(end) == 1);
        if (end != "-shm" || header_says_foreign)
          FUZZ_CHECK(after.at(end) == bytes);
      }
      if (header_says_foreign) FUZZ_CHECK(after.size() == before.size());
    }
  }
  remove_store(path);
  return 0;
}
