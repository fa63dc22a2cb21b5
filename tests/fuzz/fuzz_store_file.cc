// The measure store's open of a file someone gave as the store: a real
// SQLite file of a chosen mark, schema version and tables, then bytes of
// it overwritten by the input. The open either takes it for a store, which
// can then be read and written, or refuses it; a file refused as another
// program's or a later store's is left byte for byte as it was.

#include <fuzzer/FuzzedDataProvider.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "check.h"
#include "store/store.h"

namespace {

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void remove_store(const std::string& path) {
  for (const char* end : {"", "-wal", "-shm", "-journal"})
    std::remove((path + end).c_str());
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
  };
  const std::int64_t marks[] = {0, 0x636c6373, in.ConsumeIntegral<int32_t>()};
  const std::string sql =
      std::string(in.PickValueInArray(tables)) +
      "PRAGMA application_id=" + std::to_string(in.PickValueInArray(marks)) +
      "; PRAGMA user_version=" +
      std::to_string(in.ConsumeIntegralInRange(-1, 4)) + ";" +
      (in.ConsumeBool() ? "PRAGMA journal_mode=WAL;" : "");
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  sqlite3_close(db);
  // Then some bytes of the file as the input says.
  bool overwritten = false;
  {
    std::string bytes = read_all(path);
    while (!bytes.empty() && in.remaining_bytes() > 2) {
      overwritten = true;
      const std::size_t at =
          in.ConsumeIntegralInRange<std::size_t>(0, bytes.size() - 1);
      bytes[at] = static_cast<char>(in.ConsumeIntegral<std::uint8_t>());
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }
  const std::string before = read_all(path);
  try {
    measure_store s(path);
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
    if (what.find("left as it was") != std::string::npos)
      FUZZ_CHECK(read_all(path) == before);
  }
  remove_store(path);
  return 0;
}
