// clipcull-select under hostile and careless use, through the built
// program: files changed or swapped under a run, foreign files given as the
// store, export sets written at once, cut short or onto a full disk.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.h"
#include "process.h"
#include "select_process.h"
#include "store/measure_blob.h"

namespace {

namespace fs = std::filesystem;

// A folder of its own under the scratch folder, made anew.
std::string fresh_dir(const std::string& name) {
  const std::string dir = scratch_path(name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// The names in a folder, hidden ones included.
std::set<std::string> names_in(const std::string& dir) {
  std::set<std::string> names;
  for (const fs::directory_entry& e : fs::directory_iterator(dir))
    names.insert(e.path().filename().string());
  return names;
}

// Every path a run said it wrote, in text ("wrote PATH") and in JSON, its
// set's manifest included.
std::set<std::string> announced(const process_result& r) {
  std::set<std::string> paths;
  for (const std::string& line : lines_of(r.err)) {
    if (line.starts_with("wrote ")) paths.insert(line.substr(6));
    const std::string listed = ": its files are listed in ";
    if (line.starts_with("set ") && line.find(listed) != std::string::npos)
      paths.insert(line.substr(line.find(listed) + listed.size()));
  }
  for (const std::string& line : lines_of_type(r.out, "export")) {
    const std::string p = json_field(line, "path");
    if (json_field(line, "error") == "null")
      paths.insert(p.substr(1, p.size() - 2));
  }
  for (const std::string& line : lines_of_type(r.out, "set")) {
    const std::string p = json_field(line, "manifest");
    paths.insert(p.substr(1, p.size() - 2));
  }
  return paths;
}

// The paths of the JSON records of one type ("removed", "kept").
std::set<std::string> paths_of_type(const process_result& r,
                                    const std::string& type) {
  std::set<std::string> paths;
  for (const std::string& line : lines_of_type(r.out, type)) {
    const std::string p = json_field(line, "path");
    paths.insert(p.substr(1, p.size() - 2));
  }
  return paths;
}

// Every file of a folder with its bytes, hidden ones included.
std::map<std::string, std::string> contents_of(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& e : fs::directory_iterator(dir))
    files[e.path().filename().string()] =
        e.is_regular_file() ? read_bytes(e.path().string()) : "(folder)";
  return files;
}

// Waits until inotify reports one of `mask` on what `wd` watches, for at
// most 60 s; false when it never came.
bool wait_for_event(int inotify_fd, std::uint32_t mask,
                    const std::string& name_part = "") {
  const auto until =
      std::chrono::steady_clock::now() + std::chrono::seconds(60);
  alignas(inotify_event) char buf[8192];
  while (std::chrono::steady_clock::now() < until) {
    const ssize_t n = read(inotify_fd, buf, sizeof buf);
    if (n <= 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    for (char* p = buf; p < buf + n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(p);
      const std::string name = e->len ? e->name : "";
      if ((e->mask & mask) && name.find(name_part) != std::string::npos)
        return true;
      p += sizeof(inotify_event) + e->len;
    }
  }
  return false;
}

// A PAL DV stream: fixed-size frames of 144000 bytes, one after another,
// so that a frame rewritten in the middle keeps the file's size.
constexpr std::size_t dv_frame_bytes = 144000;
std::string dv_clip(const std::string& name, const std::string& source) {
  return run_ffmpeg(
      {"-f", "lavfi", "-i", source + "=size=720x576:rate=25", "-frames:v",
       "100", "-c:v", "dvvideo", "-pix_fmt", "yuv420p", "-f", "dv"},
      name);
}

void set_mtime_ns(const std::string& path, long long mtime_ns) {
  const timespec t{mtime_ns / 1000000000, mtime_ns % 1000000000};
  const timespec times[2] = {t, t};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

long long mtime_ns_of(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return -1;
  return st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
}

// A tmpfs of `size` ("16m") on `dir`, in a mount namespace of this test
// process alone, so that nothing else sees the mount and it goes with the
// process whatever happens; unmounted when the value goes. Where the
// machine allows none, `why_not` says why.
class private_tmpfs {
 public:
  private_tmpfs(const std::string& dir, const std::string& size) {
    if (geteuid() != 0) {
      why_not = "needs root, to mount a file system";
    } else if (unshare(CLONE_NEWNS) != 0 ||
               mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) !=
                   0) {
      why_not = std::string("no mount namespace here: ") + std::strerror(errno);
    } else if (mount("tmpfs", dir.c_str(), "tmpfs", 0,
                     ("size=" + size).c_str()) != 0) {
      why_not = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
    } else {
      dir_ = dir;
    }
  }
  ~private_tmpfs() {
    if (!dir_.empty()) umount2(dir_.c_str(), MNT_DETACH);
  }
  private_tmpfs(const private_tmpfs&) = delete;
  private_tmpfs& operator=(const private_tmpfs&) = delete;

  std::string why_not;

 private:
  std::string dir_;
};

// Rewrites frame 50 of the DV clip at `clip` in place with that of `b`'s
// bytes, and sets its modification time back to `mtime_ns`.
void rewrite_middle_frame(const std::string& clip, const std::string& b,
                          long long mtime_ns) {
  const int fd = open(clip.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  const std::string frame = b.substr(50 * dv_frame_bytes, dv_frame_bytes);
  ASSERT_EQ(pwrite(fd, frame.data(), frame.size(), 50 * dv_frame_bytes),
            static_cast<ssize_t>(frame.size()));
  close(fd);
  set_mtime_ns(clip, mtime_ns);
}

ino_t inode_of(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The bytes of `a` with frame `frame` taken from `b`.
std::string with_frame_of(const std::string& a, const std::string& b,
                          std::size_t frame) {
  std::string out = a;
  out.replace(frame * dv_frame_bytes, dv_frame_bytes,
              b.substr(frame * dv_frame_bytes, dv_frame_bytes));
  return out;
}

// A user for runs that must not be root (root passes every permission
// and every process limit): one no other process runs as.
int other_uid() { return 60000 + static_cast<int>(getpid() % 4000); }

void write_file_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Runs `sql` on a new SQLite file at `path`, then `pending` in WAL mode,
// left in the WAL at the close as a crashed program leaves it: the file's
// header holds what `sql` set, the WAL what `pending` wrote.
void database_with_pending_wal(const std::string& path, const std::string& sql,
                               const std::string& pending) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr),
            SQLITE_OK);
  ASSERT_EQ(
      sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr),
      SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, pending.c_str(), nullptr, nullptr, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  ASSERT_GT(fs::file_size(path + "-wal"), 0u);
}

// The same, with `pending` half done in the old journal's mode instead:
// copied mid-transaction, the file and its journal are what a program that
// crashed there leaves, a journal that SQLite rolls back on its next open.
void database_with_hot_journal(const std::string& path, const std::string& sql,
                               const std::string& pending) {
  const std::string live = path + ".live";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(live.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr),
            SQLITE_OK);
  // A cache of a few pages spills the change into the file before the end.
  ASSERT_EQ(sqlite3_exec(db, ("PRAGMA cache_size=2; BEGIN; " + pending).c_str(),
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  write_file_bytes(path, read_bytes(live));
  write_file_bytes(path + "-journal", read_bytes(live + "-journal"));
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  fs::remove(live);
  ASSERT_GT(fs::file_size(path + "-journal"), 0u);
}

// A run over a clip the store at `store` holds and one it lacks, the store
// being read-only for `cause`: the first is read back, the second measured
// and said not to be kept, once and for the real cause, and nothing in the
// store's folder changes.
void expect_read_only_store_read(const std::string& store,
                                 const std::string& known,
                                 const std::string& fresh,
                                 const select_run_options& o,
                                 const std::string& cause) {
  const std::string dir = fs::path(store).parent_path().string();
  const std::map<std::string, std::string> before = contents_of(dir);
  const process_result r =
      run_select({"--json", "--store", store, known, fresh}, o);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(count_field(r.out, "from_store"), 1) << r.err;
  EXPECT_EQ(count_field(r.out, "measured"), 1) << r.err;
  EXPECT_EQ(json_field(lines_of_type(r.out, "summary").at(0), "store"),
            "\"" + store + "\"");
  const std::string said = "measure store " + store + ": it is read-only (";
  const std::size_t at = r.err.find(said);
  ASSERT_NE(at, std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(said, at + 1), std::string::npos) << r.err;
  const std::string line = r.err.substr(at, r.err.find('\n', at) - at);
  EXPECT_NE(line.find(cause), std::string::npos) << line;
  EXPECT_NE(line.find("not kept"), std::string::npos) << line;
  EXPECT_EQ(r.err.find("going on without it"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("No such file"), std::string::npos) << r.err;
  EXPECT_TRUE(contents_of(dir) == before) << "the store's folder changed";
}

}  // namespace

TEST(SelectHostile, AnyChangeToAStoredClipIsMeasuredAgain) {
  const std::string a = read_bytes(dv_clip("dv-a.dv", "testsrc2"));
  const std::string b = read_bytes(dv_clip("dv-b.dv", "smptebars"));
  ASSERT_EQ(a.size(), 100 * dv_frame_bytes);
  const std::string store = fresh_dir("identity") + "/measures.sqlite";
  const std::string clip = scratch_path("identity/clip.dv");
  struct {
    const char* what;
    std::function<void(long long mtime_ns)> change;
    bool measured;
  } cases[] = {
      {"unchanged", [](long long) {}, false},
      {"a middle frame rewritten, size and time set back",
       [&](long long mtime_ns) { rewrite_middle_frame(clip, b, mtime_ns); },
       true},
      // The status change time alone moved: the digest, the same, settles
      // it, as for a copy that took the same inode on another mount.
      {"its times set back alone (touch -r)",
       [&](long long mtime_ns) { set_mtime_ns(clip, mtime_ns); }, false},
      {"another file on the same device and inode, as after a remount",
       [&](long long mtime_ns) {
         const ino_t was = inode_of(clip);
         fs::remove(clip);
         // New files until one gets the freed inode, as file systems hand
         // them out again; failing that, this case is only another inode.
         bool reused = false;
         for (int i = 0; i < 500 && !reused; ++i) {
           const std::string name = "identity/try" + std::to_string(i);
           write_scratch_file(name, "");
           reused = inode_of(scratch_path(name)) == was;
           if (reused) fs::rename(scratch_path(name), clip);
         }
         for (int i = 0; i < 500; ++i)
           fs::remove(scratch_path("identity/try" + std::to_string(i)));
         if (!reused) std::fprintf(stderr, "note: no inode was reused\n");
         write_scratch_file("identity/clip.dv", with_frame_of(a, b, 30));
         set_mtime_ns(clip, mtime_ns);
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_scratch_file("identity/clip.dv", a);
    const process_result first = run_select({"--json", "--store", store, clip});
    ASSERT_EQ(first.status, 0) << first.err;
    const process_result stored =
        run_select({"--json", "--store", store, clip});
    ASSERT_EQ(count_field(stored.out, "from_store"), 1) << stored.err;
    c.change(mtime_ns_of(clip));
    const process_result again = run_select({"--json", "--store", store, clip});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(count_field(again.out, "measured"), c.measured ? 1 : 0);
  }
}

TEST(SelectHostile, TheFileDecodedIsTheFileIdentified) {
  // A store that knows the engine's version already: the engine is then
  // loaded only for the first clip to measure, a quarter of a second after
  // the clip was identified.
  const std::string dir = fresh_dir("swap");
  const std::string store = dir + "/measures.sqlite";
  ASSERT_EQ(run_select(
                {"--store", store, make_clip("swap-prime.mp4", {.frames = 10})})
                .status,
            0);
  const std::string first = make_clip("swap/first.mp4", {.frames = 24});
  const std::string second =
      make_clip("swap/second.mp4", {.frames = 18, .source = "smptebars"});
  const std::string listed = dir + "/clip.mp4";
  const std::string kept = dir + "/first-kept.mp4";
  fs::rename(first, listed);
  fs::create_hard_link(listed, kept);

  // Another file renamed over the path as soon as the run opens it.
  const int in = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(in, 0);
  ASSERT_GE(inotify_add_watch(in, listed.c_str(), IN_OPEN), 0);
  int out_fd, err_fd;
  const pid_t pid =
      start_select({"--json", "--store", store, listed}, {}, &out_fd, &err_fd);
  const bool opened = wait_for_event(in, IN_OPEN);
  fs::rename(second, listed);
  const process_result r = finish_select(pid, out_fd, err_fd);
  close(in);
  ASSERT_TRUE(opened);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> clips = lines_of_type(r.out, "clip");
  ASSERT_EQ(clips.size(), 1u);
  EXPECT_EQ(json_field(clips[0], "frames"), "24") << r.out;

  // Nothing of the second file is kept under the first file's identity
  // (whose status changed as its name went: it is measured again).
  const process_result again = run_select({"--json", "--store", store, kept});
  EXPECT_EQ(json_field(lines_of_type(again.out, "clip").at(0), "frames"), "24");
}

TEST(SelectHostile, AFileNotOursGivenAsTheStoreIsLeftAsItWas) {
  const std::string clip = make_clip("foreign-clip.mp4", {.frames = 10});
  const std::string dir = fresh_dir("foreign");
  auto database = [&](const std::string& name, const char* sql) {
    const std::string path = dir + "/" + name;
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    return path;
  };
  const std::string device_link = dir + "/device.sqlite";
  fs::create_symlink("/dev/full", device_link);
  const bool journal_before = fs::exists("/dev/full-journal");
  struct {
    const char* what;
    std::string store;
    const char* says;
  } cases[] = {
      {"another program's database",
       database("other.db",
                "CREATE TABLE notes (body TEXT); INSERT INTO notes "
                "VALUES ('keep me'); PRAGMA user_version=7"),
       "another program's database"},
      {"an unmarked database with a table of that name",
       database("lookalike.db",
                "CREATE TABLE clip_measures (x); PRAGMA user_version=1"),
       "another program's database"},
      {"a store of a later schema",
       database("later.sqlite",
                "PRAGMA application_id=1668047731; PRAGMA user_version=9;"
                "CREATE TABLE clip_measures (device, inode)"),
       "made by a later clipcull-select (schema 9)"},
      {"a link to a device", device_link, "not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const bool device = c.store == device_link;
    const std::string before = device ? "" : read_bytes(c.store);
    const process_result r = run_select({"--json", "--store", c.store, clip});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("measure store " + c.store + ": "), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(lines_of_type(r.out, "clip").size(), 1u);
    EXPECT_EQ(json_field(lines_of_type(r.out, "summary").at(0), "store"),
              "null");
    if (!device) {
      EXPECT_TRUE(read_bytes(c.store) == before) << "the file was changed";
    }
  }
  if (!journal_before) {
    EXPECT_FALSE(fs::exists("/dev/full-journal"));
  }
  EXPECT_EQ(names_in(dir),
            (std::set<std::string>{"device.sqlite", "later.sqlite",
                                   "lookalike.db", "other.db"}));

  // A store name that reads as an SQLite URI is a plain file name: the
  // measures are kept in that very file, and found again.
  // SQLite's own name for a database that keeps nothing is refused.
  EXPECT_EQ(run_select({"--store", ":memory:", clip}).status, 2);
  const std::string uri = "file:kept.sqlite?mode=memory";
  select_run_options in_dir;
  in_dir.cwd = fresh_dir("uri");
  ASSERT_EQ(run_select({"--json", "--store", uri, clip}, in_dir).status, 0);
  EXPECT_TRUE(fs::is_regular_file(in_dir.cwd + "/" + uri));
  const process_result again =
      run_select({"--json", "--store", uri, clip}, in_dir);
  EXPECT_EQ(count_field(again.out, "from_store"), 1) << again.err;
}

TEST(SelectHostile, AForeignOrLaterStoreKeepsItsUnfinishedChanges) {
  const std::string clip = make_clip("unfinished-clip.mp4", {.frames = 10});
  // Rows big enough to spill out of a small cache.
  const std::string rows =
      "INSERT INTO notes SELECT randomblob(2000) FROM"
      " (WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n"
      " WHERE i < 40) SELECT i FROM n);";
  const std::string foreign =
      "CREATE TABLE notes (body BLOB); PRAGMA user_version=7;";
  const std::string later =
      "CREATE TABLE notes (body BLOB); PRAGMA application_id=1668047731;"
      " PRAGMA user_version=4;";
  using maker =
      void (*)(const std::string&, const std::string&, const std::string&);
  struct {
    const char* what;
    std::string sql;
    maker make;
    const char* says;
  } cases[] = {
      {"another program's, with a WAL", foreign, database_with_pending_wal,
       "another program's database"},
      {"another program's, with a hot journal", foreign,
       database_with_hot_journal, "another program's database"},
      {"a later store, with a WAL", later, database_with_pending_wal,
       "made by a later clipcull-select (schema 4)"},
      {"a later store, with a hot journal", later, database_with_hot_journal,
       "made by a later clipcull-select (schema 4)"},
      // Without a mark or a schema version, only its tables tell.
      {"an unmarked one, with a WAL", "CREATE TABLE notes (body BLOB);",
       database_with_pending_wal, "another program's database"},
      {"an unmarked one, with a hot journal", "CREATE TABLE notes (body BLOB);",
       database_with_hot_journal, "another program's database"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = fresh_dir("unfinished");
    const std::string store = dir + "/measures.sqlite";
    c.make(store, c.sql, rows);
    const std::map<std::string, std::string> before = contents_of(dir);
    const process_result r = run_select({"--json", "--store", store, clip});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("left as it was"), std::string::npos) << r.err;
    EXPECT_EQ(count_field(r.out, "measured"), 1);
    const std::map<std::string, std::string> after = contents_of(dir);
    EXPECT_EQ(names_in(dir).size(), before.size());
    for (const auto& [name, bytes] : before) {
      SCOPED_TRACE(name);
      if (!after.count(name)) {
        ADD_FAILURE() << "removed";
        continue;
      }
      EXPECT_TRUE(after.at(name) == bytes) << "changed";
    }
  }
}

TEST(SelectHostile, HardLinksOfOneClipAreMeasuredOnce) {
  const std::string dir = fresh_dir("links");
  const std::string clip = make_clip("links/a.mp4", {.frames = 30});
  const std::string other =
      make_clip("links/b.mp4", {.frames = 20, .source = "smptebars"});
  fs::create_hard_link(clip, dir + "/a-link.mp4");
  fs::create_hard_link(clip, dir + "/a-link2.mp4");
  const std::vector<std::string> paths = {clip, dir + "/a-link.mp4", other,
                                          dir + "/a-link2.mp4"};
  struct {
    const char* what;
    std::vector<std::string> store;
    long long measured, from_store;
  } cases[] = {
      {"with a store", {"--store", dir + "/measures.sqlite"}, 2, 2},
      // Nothing read back, but each file still decoded once.
      {"without one", {"--no-store"}, 4, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = c.store;
    args.push_back("--json");
    args.insert(args.end(), paths.begin(), paths.end());
    const process_result r = run_select(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count_field(r.out, "measured"), c.measured);
    EXPECT_EQ(count_field(r.out, "from_store"), c.from_store);
    // One decode of each file: the log names each decode once.
    std::size_t decodes = 0;
    for (const std::string& line : lines_of(r.err))
      decodes += line.starts_with("measured ") ? 1 : 0;
    EXPECT_EQ(decodes, 2u) << r.err;
    // And every link is judged as the file it is, to the segment.
    const std::vector<std::string> clips = lines_of_type(r.out, "clip");
    ASSERT_EQ(clips.size(), 4u);
    const auto judged = [](const std::string& line) {
      return std::regex_replace(
          line, std::regex("\"(path|from_store)\": (\"[^\"]*\"|true|false)"),
          "");
    };
    EXPECT_EQ(judged(clips[1]), judged(clips[0]));
    EXPECT_EQ(judged(clips[3]), judged(clips[0]));
    EXPECT_NE(judged(clips[2]), judged(clips[0]));
  }
}

TEST(SelectHostile, AStoreOnAReadOnlyMountIsReadNotWritten) {
  const std::string known = make_clip("ro-mount-known.mp4", {.frames = 20});
  const std::string fresh =
      make_clip("ro-mount-new.mp4", {.frames = 20, .source = "smptebars"});
  const std::string dir = fresh_dir("ro-mount");
  const private_tmpfs mounted(dir, "16m");
  if (!mounted.why_not.empty()) GTEST_SKIP() << mounted.why_not;
  const std::string store = dir + "/measures.sqlite";
  ASSERT_EQ(run_select({"--store", store, known}).status, 0);
  ASSERT_EQ(
      mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
      << std::strerror(errno);
  expect_read_only_store_read(store, known, fresh, {}, "Read-only file system");
}

TEST(SelectHostile, AStoreFileNotWritableIsReadNotWritten) {
  const std::string known = make_clip("ro-file-known.mp4", {.frames = 20});
  const std::string fresh =
      make_clip("ro-file-new.mp4", {.frames = 20, .source = "smptebars"});
  const std::string dir = fresh_dir("ro-file");
  const std::string store = dir + "/measures.sqlite";
  select_run_options o;
  if (geteuid() == 0) {
    // Root writes any file: the run goes as another user. The clips are
    // opened to it first, as a change of mode is a change of the file.
    o.uid = other_uid();
    open_scratch_to_others();
    chmod(known.c_str(), 0644);
    chmod(fresh.c_str(), 0644);
  }
  ASSERT_EQ(run_select({"--store", store, known}).status, 0);
  // Its folder open to all: only the file itself is read-only.
  chmod(dir.c_str(), 0777);
  chmod(store.c_str(), 0444);
  expect_read_only_store_read(store, known, fresh, o, "Permission denied");
}

TEST(SelectHostile, AnExportSetIsWholeAndEveryFileAnnounced) {
  const std::string x = make_clip("set-x.mp4", {.frames = 40});
  const std::string y =
      make_clip("set-y.mp4", {.frames = 40, .source = "smptebars"});
  // Long enough to keep a stretch: its kept ranges make a list of its rate.
  const std::string z = make_clip("set-z.mp4", {.frames = 150, .fps = 30});
  const std::string w = make_clip("set-w.mp4", {.frames = 125});
  // Every format's file, as a lone run named "r" writes them, its manifest
  // among them.
  const std::string formats_dir = fresh_dir("set-formats");
  ASSERT_EQ(
      run_select({"--no-store", "-o", formats_dir, "--name", "r", x}).status,
      0);
  const std::set<std::string> whole_set = names_in(formats_dir);
  ASSERT_TRUE(whole_set.count(".r.clipset"));
  // Which of the clips each file of the set names; one set names one.
  auto clips_named = [](const std::string& dir, const std::string& prefix) {
    std::set<std::string> named;
    for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
      if (!e.path().filename().string().starts_with(prefix)) continue;
      const std::string text = read_bytes(e.path().string());
      for (const char* name : {"set-x.mp4", "set-y.mp4", "set-z.mp4"})
        if (text.find(name) != std::string::npos) named.insert(name);
    }
    return named;
  };
  auto in = [](const std::string& dir, std::set<std::string> names) {
    std::set<std::string> paths;
    for (const std::string& n : names) paths.insert(dir + "/" + n);
    return paths;
  };

  {
    SCOPED_TRACE("a re-run with fewer formats: those replaced, the rest kept");
    const std::string dir = fresh_dir("set-rerun");
    // Two rates: a list of each, and a review list of each.
    ASSERT_EQ(run_select({"--no-store", "-o", dir, "--name", "r", w, z}).status,
              0);
    ASSERT_TRUE(fs::exists(dir + "/r-30fps.edl"));
    // Files of nobody's set stay, names like a continuation's included.
    write_scratch_file("set-rerun/r-2.edl", "TITLE: r-2\n");
    write_scratch_file("set-rerun/r-3.otio", "{}");
    write_scratch_file("set-rerun/notes.txt", "mine");
    const std::map<std::string, std::string> before = contents_of(dir);
    const process_result r =
        run_select({"--json", "--no-store", "-q", "-o", dir, "--name", "r",
                    "--format", "csv,edl", y});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(announced(r),
              in(dir, {".r.clipset", "r.csv", "r.edl", "r-review.edl"}));
    // The lists of the earlier rates are that format's stale files.
    const std::set<std::string> stale = {"r-25fps.edl", "r-30fps.edl",
                                         "r-review-25fps.edl",
                                         "r-review-30fps.edl"};
    EXPECT_EQ(paths_of_type(r, "removed"), in(dir, stale));
    const std::set<std::string> kept = {
        "r.otio", "r-review.otio", "r.fcpxml",   "r.xml", "r-review.xml",
        "r.mlt",  "r-review.mlt",  "r.kdenlive", "r.html"};
    EXPECT_EQ(paths_of_type(r, "kept"), in(dir, kept));
    // Said even with -q.
    EXPECT_NE(r.err.find("removed " + dir + "/r-30fps.edl, "),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("kept " + dir + "/r.otio, "), std::string::npos)
        << r.err;
    const std::map<std::string, std::string> after = contents_of(dir);
    for (const std::string& n : kept)
      EXPECT_TRUE(after.at(n) == before.at(n)) << n;
    for (const char* n : {"r-2.edl", "r-3.otio", "notes.txt"})
      EXPECT_TRUE(after.at(n) == before.at(n)) << n;
    for (const std::string& n : stale) EXPECT_EQ(after.count(n), 0u) << n;

    // --replace: the set whole, of this run's formats alone; nobody's
    // files still stay.
    const process_result whole =
        run_select({"--json", "--no-store", "-o", dir, "--name", "r",
                    "--format", "csv", "--replace", y});
    ASSERT_EQ(whole.status, 0) << whole.err;
    std::set<std::string> dropped = kept;
    dropped.insert({"r.edl", "r-review.edl"});
    EXPECT_EQ(paths_of_type(whole, "removed"), in(dir, dropped));
    EXPECT_EQ(names_in(dir),
              (std::set<std::string>{".r.clipset", "r.csv", "r-2.edl",
                                     "r-3.otio", "notes.txt"}));
  }
  {
    SCOPED_TRACE("two runs of one name at once");
    const std::string dir = fresh_dir("set-together");
    int out[2], err[2];
    pid_t pids[2];
    for (int i = 0; i < 2; ++i)
      pids[i] = start_select(
          {"--json", "--no-store", "-o", dir, "--name", "r", i == 0 ? x : y},
          {}, &out[i], &err[i]);
    for (int i = 0; i < 2; ++i) {
      const process_result r = finish_select(pids[i], out[i], err[i]);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(announced(r), in(dir, whole_set));
    }
    EXPECT_EQ(names_in(dir), whole_set);
    EXPECT_EQ(clips_named(dir, "r").size(), 1u);
  }
  {
    SCOPED_TRACE("eight runs at once, by default names");
    const std::string dir = fresh_dir("set-second");
    constexpr int runs = 8;
    int out[runs], err[runs];
    pid_t pids[runs];
    for (int i = 0; i < runs; ++i)
      pids[i] = start_select({"--json", "--no-store", "-o", dir, "--format",
                              "csv,edl,otio", i % 2 == 1 ? y : x},
                             {}, &out[i], &err[i]);
    std::set<std::string> said, names;
    for (int i = 0; i < runs; ++i) {
      const process_result r = finish_select(pids[i], out[i], err[i]);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(paths_of_type(r, "removed").empty()) << r.err;
      for (const std::string& p : announced(r)) said.insert(p);
      for (const std::string& line : lines_of_type(r.out, "set"))
        names.insert(json_field(line, "name"));
    }
    EXPECT_EQ(names.size(), static_cast<std::size_t>(runs));
    // Every file left was announced, and each set names one clip.
    for (const std::string& n : names_in(dir))
      EXPECT_TRUE(said.count(dir + "/" + n)) << n;
    for (const std::string& quoted : names) {
      const std::string name = quoted.substr(1, quoted.size() - 2);
      EXPECT_EQ(clips_named(dir, name + ".").size(), 1u) << name;
    }
  }
  {
    SCOPED_TRACE("SIGINT while the set is written");
    const std::string dir = fresh_dir("set-interrupted");
    ASSERT_EQ(run_select({"--no-store", "-o", dir, "--name", "r", x}).status,
              0);
    const std::string before = read_bytes(dir + "/r.csv");
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, dir.c_str(), IN_CREATE), 0);
    int out_fd, err_fd;
    const pid_t pid = start_select({"--no-store", "-o", dir, "--name", "r", y},
                                   {}, &out_fd, &err_fd);
    const bool writing = wait_for_event(watch, IN_CREATE, ".tmp");
    kill(pid, SIGINT);
    const process_result r = finish_select(pid, out_fd, err_fd);
    close(watch);
    ASSERT_TRUE(writing);
    EXPECT_EQ(r.status, 128 + SIGINT) << r.err;
    // No temporary and no lock left; the earlier set whole, or the new one.
    EXPECT_EQ(names_in(dir), whole_set);
    EXPECT_EQ(clips_named(dir, "r").size(), 1u);
  }
  {
    SCOPED_TRACE("a full disk");
    const std::string dir = fresh_dir("set-full");
    ASSERT_EQ(run_select({"--no-store", "-o", dir, "--name", "r", x}).status,
              0);
    const std::string report = read_bytes(dir + "/r.html");
    // Room for the small files, not for the report.
    select_run_options full;
    full.file_size_limit = 9000;
    const process_result r =
        run_select({"--json", "--no-store", "-o", dir, "--name", "r", y}, full);
    EXPECT_EQ(r.status, 1) << r.err;
    // The earlier report is kept, and said to be the earlier run's.
    EXPECT_EQ(names_in(dir), whole_set);
    EXPECT_EQ(read_bytes(dir + "/r.html"), report);
    std::set<std::string> want = whole_set;
    want.erase("r.html");
    EXPECT_EQ(announced(r), in(dir, want));
    EXPECT_EQ(paths_of_type(r, "kept"), in(dir, {"r.html"}));
    EXPECT_EQ(clips_named(dir, "r").size(), 2u);
    EXPECT_NE(r.err.find("cannot write " + dir + "/r.html: File too large"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("kept " + dir + "/r.html, the earlier run's file"),
              std::string::npos)
        << r.err;
  }
}

TEST(SelectHostile, AFullDiskKeepsTheEarlierSetAndSaysEveryFile) {
  const std::string x = make_clip("full-x.mp4", {.frames = 40});
  const std::string y =
      make_clip("full-y.mp4", {.frames = 40, .source = "smptebars"});
  const std::string dir = fresh_dir("full-disk");
  const private_tmpfs mounted(dir, "2m");
  if (!mounted.why_not.empty()) GTEST_SKIP() << mounted.why_not;
  const std::string out = dir + "/out";
  ASSERT_EQ(run_select({"--no-store", "-o", out, "--name", "r", x}).status, 0);
  const std::map<std::string, std::string> before = contents_of(out);
  // Every block of the file system taken.
  {
    std::ofstream filler(dir + "/filler", std::ios::binary);
    const std::string block(4096, 'f');
    while (filler.write(block.data(), block.size())) {
    }
  }
  const process_result r =
      run_select({"--json", "--no-store", "-o", out, "--name", "r", y});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(lines_of_type(r.out, "clip").size(), 1u);
  // The earlier set whole, and nothing of this run's left behind.
  EXPECT_TRUE(contents_of(out) == before);
  // Every file this run could not write is said, the main FCP 7 XML and
  // each review file included; every earlier file is said kept.
  std::set<std::string> failed;
  for (const std::string& line : lines_of_type(r.out, "export")) {
    EXPECT_NE(json_field(line, "error"), "null") << line;
    const std::string p = json_field(line, "path");
    failed.insert(p.substr(1, p.size() - 2));
  }
  std::set<std::string> files;
  for (const auto& [name, bytes] : before)
    if (name != ".r.clipset") files.insert(out + "/" + name);
  EXPECT_EQ(failed, files);
  EXPECT_EQ(paths_of_type(r, "kept"), files);
  EXPECT_NE(r.err.find("cannot write " + out + "/r.xml: "), std::string::npos)
      << r.err;
}

TEST(SelectHostile, ANameNeverTakesAnotherSetsFiles) {
  const std::string x = make_clip("names-x.mp4", {.frames = 125});
  const std::string z = make_clip("names-z.mp4", {.frames = 150, .fps = 30});
  const std::string dir = fresh_dir("names");
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{
           {"--name", "day1-review", x},
           {"--name", "x", x, z},  // x-25fps.edl, x-30fps.edl...
           {"--name", "a-2", "--format", "edl", x}}) {
    std::vector<std::string> full = {"--no-store", "-o", dir};
    full.insert(full.end(), args.begin(), args.end());
    ASSERT_EQ(run_select(full).status, 0);
  }
  write_scratch_file("names/notes.csv", "mine");
  const std::map<std::string, std::string> before = contents_of(dir);
  struct {
    std::vector<std::string> args;
    std::string says;  // empty: the run goes ahead
  } cases[] = {
      {{"--name", "day1"}, "set day1-review in " + dir + " holds day1-review."},
      {{"--name", "x-25fps", "--format", "edl"},
       "set x in " + dir + " holds x-25fps.edl"},
      // A second list of "a" would be a-2.edl.
      {{"--name", "a", "--format", "edl"},
       "set a-2 in " + dir + " holds a-2.edl"},
      {{"--name", "notes", "--format", "csv"},
       dir + "/notes.csv exists and is no export set's file"},
      // Formats without review files write no day1-review file.
      {{"--name", "day1", "--format", "fcpxml,csv"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1] + (c.args.size() > 2 ? " " + c.args[3] : ""));
    std::vector<std::string> args = {"--json", "--no-store", "-o", dir};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(x);
    const process_result r = run_select(args);
    std::map<std::string, std::string> now = contents_of(dir);
    if (c.says.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      for (const auto& [name, bytes] : before)
        EXPECT_EQ(now[name], bytes) << name;
      continue;
    }
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");  // refused before any clip was read
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_TRUE(now == before);
  }

  {
    SCOPED_TRACE("a folder given with a trailing slash");
    const std::string slashed = fresh_dir("names-slash") + "/";
    for (int round = 0; round < 2; ++round) {
      const process_result r = run_select(
          {"--json", "--no-store", "-o", slashed, "--name", "s", x, z});
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(paths_of_type(r, "removed").empty()) << r.err;
      const std::set<std::string> said = announced(r);
      EXPECT_TRUE(said.count(slashed + "s-25fps.edl")) << round;
      EXPECT_TRUE(said.count(slashed + "s-review-30fps.edl")) << round;
      for (const std::string& p : said) EXPECT_TRUE(fs::exists(p)) << p;
      EXPECT_EQ(names_in(slashed).size(), said.size());
    }
  }
  {
    SCOPED_TRACE("a long name whose files fit");
    const std::string long_dir = fresh_dir("names-long");
    const std::string name(240, 'n');
    const process_result r =
        run_select({"--no-store", "-o", long_dir, "--name", name, "--format",
                    "csv,otio,xmeml", x});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(long_dir + "/" + name + "-review.xml"));
    EXPECT_TRUE(fs::exists(long_dir + "/." + name + ".clipset"));
  }
}

TEST(SelectHostile, AKilledRunLeavesOneRunsWholeSet) {
  const std::string x = make_clip("killed-x.mp4", {.frames = 40});
  const std::string y =
      make_clip("killed-y.mp4", {.frames = 40, .source = "smptebars"});
  // The report's run time changes from run to run; the other formats are
  // the same bytes for the same clips.
  const std::string formats = "csv,edl,otio,fcpxml,xmeml,mlt,kdenlive";
  auto set_r = [](const std::string& dir) {
    std::map<std::string, std::string> files;
    for (const auto& [name, bytes] : contents_of(dir))
      if (name == ".r.clipset" || name.starts_with("r.") ||
          name.starts_with("r-"))
        files[name] = bytes;
    return files;
  };
  auto leftovers = [](const std::string& dir) {
    std::vector<std::string> left;
    for (const std::string& n : names_in(dir))
      if (n.ends_with(".tmp") || n.ends_with(".pending") ||
          n.ends_with(".lock"))
        left.push_back(n);
    return left;
  };
  std::map<std::string, std::string> whole[2];
  for (int v = 0; v < 2; ++v) {
    const std::string dir = fresh_dir("killed-ref-" + std::to_string(v));
    ASSERT_EQ(run_select({"--no-store", "-o", dir, "--name", "r", "--format",
                          formats, v == 0 ? x : y})
                  .status,
              0);
    whole[v] = set_r(dir);
  }
  ASSERT_NE(whole[0], whole[1]);

  const std::string dir = fresh_dir("killed");
  ASSERT_EQ(run_select({"--no-store", "-o", dir, "--name", "r", "--format",
                        formats, x})
                .status,
            0);
  const int signals[] = {SIGINT, SIGTERM, SIGKILL};
  for (int round = 0; round < 36; ++round) {
    const int sig = signals[round % 3];
    SCOPED_TRACE("round " + std::to_string(round) + ", signal " +
                 std::to_string(sig));
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, dir.c_str(), IN_CREATE), 0);
    int out_fd, err_fd;
    const pid_t pid =
        start_select({"--no-store", "-o", dir, "--name", "r", "--format",
                      formats, round % 2 == 0 ? y : x},
                     {}, &out_fd, &err_fd);
    // While the set's files are written or placed, at a spread of moments.
    const bool writing = wait_for_event(watch, IN_CREATE, ".tmp");
    std::this_thread::sleep_for(std::chrono::microseconds(250 * (round % 13)));
    kill(pid, sig);
    const process_result r = finish_select(pid, out_fd, err_fd);
    close(watch);
    ASSERT_TRUE(writing);
    EXPECT_TRUE(r.status == 0 || r.status == 128 + sig) << r.status;
    if (sig == SIGKILL) {
      // The next run into the folder completes or forgets what the killed
      // one left.
      const process_result next = run_select(
          {"--no-store", "-o", dir, "--name", "other", "--format", "csv", x});
      ASSERT_EQ(next.status, 0) << next.err;
    }
    EXPECT_EQ(leftovers(dir), std::vector<std::string>{});
    const std::map<std::string, std::string> now = set_r(dir);
    EXPECT_TRUE(now == whole[0] || now == whole[1]);
  }
}

TEST(SelectHostile, WhatAnExportWouldGetWrongIsSaid) {
  const std::string dir = fresh_dir("silent");
  const std::string plain = make_clip("silent/plain.mp4", {.frames = 10});
  // Bytes that are not UTF-8: an MLT resource cannot hold them.
  const std::string odd = dir + "/odd\xff.mp4";
  fs::copy_file(plain, odd);
  const process_result r = run_select(
      {"--no-store", "-o", dir + "/out", "--format", "mlt,csv", plain, odd});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find(odd + ": its name cannot be held by mlt"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find(plain + ": its name"), std::string::npos) << r.err;

  // A clip removed once measured, while the next one is.
  const std::string gone = make_clip("silent/gone.mp4", {.frames = 10});
  const std::string next = make_clip("silent/next.mp4", {.frames = 150});
  const int in = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(in, 0);
  ASSERT_GE(inotify_add_watch(in, next.c_str(), IN_OPEN), 0);
  int out_fd, err_fd;
  const pid_t pid = start_select(
      {"--no-store", "-o", dir + "/out2", "--format", "csv", gone, next}, {},
      &out_fd, &err_fd);
  const bool opened = wait_for_event(in, IN_OPEN);
  fs::remove(gone);
  const process_result g = finish_select(pid, out_fd, err_fd);
  close(in);
  ASSERT_TRUE(opened);
  EXPECT_EQ(g.status, 1) << g.err;
  EXPECT_NE(g.err.find(gone + ": gone before its export"), std::string::npos)
      << g.err;
}

TEST(SelectHostile, AClipChangedBetweenItsMeasureAndItsExportIsLeftOut) {
  const std::string a = read_bytes(dv_clip("changed-a.dv", "testsrc2"));
  const std::string b = read_bytes(dv_clip("changed-b.dv", "smptebars"));
  const std::string dir = fresh_dir("changed");
  const std::string clip = dir + "/clip.dv";
  // Measured after the clip, long enough for the change to land before the
  // exports.
  const std::string next = make_clip("changed/next.mp4", {.frames = 150});
  struct {
    const char* what;
    std::function<void(long long mtime_ns)> change;
    bool changed;
  } cases[] = {
      {"another file of its size and time renamed over it",
       [&](long long mtime_ns) {
         const std::string other = write_scratch_file("changed/other.dv", b);
         set_mtime_ns(other, mtime_ns);
         fs::rename(other, clip);
       },
       true},
      {"a middle frame rewritten in place, its time set back",
       [&](long long mtime_ns) { rewrite_middle_frame(clip, b, mtime_ns); },
       true},
      // Its status time moves as it would for a write: the content tells.
      {"its mode changed alone",
       [&](long long) { ASSERT_EQ(chmod(clip.c_str(), 0600), 0); }, false},
  };
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_scratch_file("changed/clip.dv", a);
    const std::string out = dir + "/out" + std::to_string(++row);
    const int in = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(in, 0);
    ASSERT_GE(inotify_add_watch(in, next.c_str(), IN_OPEN), 0);
    int out_fd, err_fd;
    const pid_t pid = start_select({"--no-store", "-o", out, "--name", "r",
                                    "--format", "csv,edl,html", clip, next},
                                   {}, &out_fd, &err_fd);
    // The next clip opens once this one is identified, before its decode.
    const bool opened = wait_for_event(in, IN_OPEN);
    c.change(mtime_ns_of(clip));
    const process_result r = finish_select(pid, out_fd, err_fd);
    close(in);
    ASSERT_TRUE(opened);
    const bool said = r.err.find(clip + ": changed since it was measured") !=
                      std::string::npos;
    EXPECT_EQ(said, c.changed) << r.err;
    EXPECT_EQ(r.status, c.changed ? 1 : 0) << r.err;
    // The timelines place no segment of the old content over the new file;
    // the report names the clip as failed, and why.
    for (const char* file : {"/r.csv", "/r.edl"}) {
      const std::string text = read_bytes(out + file);
      EXPECT_NE(text.find("next.mp4"), std::string::npos) << file;
      EXPECT_EQ(text.find("clip.dv") != std::string::npos, !c.changed) << file;
    }
    EXPECT_EQ(
        read_bytes(out + "/r.html").find("changed since it was measured") !=
            std::string::npos,
        c.changed);
  }
}

TEST(SelectHostile, OneUnreadableFolderCostsOnlyItself) {
  const std::string top = fresh_dir("walk");
  const std::string clip = make_clip("walk-clip.mp4", {.frames = 10});
  std::set<std::string> want;
  for (int i = 0; i < 10; ++i) {
    const std::string sub = top + "/d" + std::to_string(i);
    fs::create_directories(sub);
    fs::copy_file(clip, sub + "/c.mp4");
    want.insert(sub + "/c.mp4");
  }
  const std::string locked = top + "/locked";
  fs::create_directories(locked);
  fs::copy_file(clip, locked + "/hidden-away.mp4");
  select_run_options o;
  if (geteuid() == 0) {
    // Root reads any folder: the run goes as another user.
    o.uid = other_uid();
    open_scratch_to_others();
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(top))
      chmod(e.path().c_str(), e.is_directory() ? 0755 : 0644);
    chmod(top.c_str(), 0755);
  }
  chmod(locked.c_str(), 0);
  const process_result r = run_select({"--json", "--no-store", top}, o);
  chmod(locked.c_str(), 0755);
  EXPECT_EQ(r.status, 1) << r.err;
  std::set<std::string> got;
  for (const std::string& line : lines_of_type(r.out, "clip")) {
    const std::string p = json_field(line, "path");
    got.insert(p.substr(1, p.size() - 2));
  }
  EXPECT_EQ(got, want);
  EXPECT_NE(r.err.find(locked + ": cannot be read"), std::string::npos)
      << r.err;
}

TEST(SelectHostile, TheReportsPicturesNeedNoMoreThreadsThanThereAre) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root, to run as a user of its own under a limit";
  const std::string dir = fresh_dir("nproc");
  open_scratch_to_others();
  chmod(dir.c_str(), 0777);
  const std::vector<std::string> clips = {
      make_clip("nproc/a.mp4", {.frames = 40}),
      make_clip("nproc/b.mp4", {.frames = 40, .source = "smptebars"})};
  select_run_options o;
  o.uid = other_uid();
  // LeakSanitizer's check at exit needs a thread of its own, which the
  // limit refuses.
  const char* asan = std::getenv("ASAN_OPTIONS");
  o.env["ASAN_OPTIONS"] =
      std::string(asan ? asan : "") + (asan ? ":" : "") + "detect_leaks=0";
  const std::string store = dir + "/measures.sqlite";
  std::vector<std::string> args = {"--store", store};
  args.insert(args.end(), clips.begin(), clips.end());
  // Measured without a limit, so that the limited runs only write the
  // report.
  ASSERT_EQ(run_select(args, o).status, 0);
  for (long long limit : {1, 2}) {
    SCOPED_TRACE(limit);
    o.process_limit = limit;
    std::vector<std::string> with_report = args;
    const std::string out = dir + "/out" + std::to_string(limit);
    with_report.insert(with_report.begin(),
                       {"-o", out, "--name", "r", "--format", "html"});
    const process_result r = run_select(with_report, o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_regular_file(out + "/r.html")) << r.err;
  }
}

TEST(SelectHostile, AnEngineThatDoesNotLoadForTheReportIsSaid) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's shadow memory needs more address space";
#endif
  // Every clip from the store, so that only the report needs the engine;
  // an address space too small for its libraries keeps it out.
  const std::string dir = fresh_dir("no-engine");
  const std::string clip = make_clip("no-engine/a.mp4", {.frames = 40});
  const std::string store = dir + "/measures.sqlite";
  ASSERT_EQ(run_select({"--store", store, clip}).status, 0);
  // Measures kept without their pictures, as before the measure kept them:
  // the report's pictures need the engine.
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(store.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* read = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT measures FROM clips", -1, &read,
                                 nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(read), SQLITE_ROW);
    std::optional<clip_measures> m = decode_measures(std::string_view(
        static_cast<const char*>(sqlite3_column_blob(read, 0)),
        static_cast<std::size_t>(sqlite3_column_bytes(read, 0))));
    sqlite3_finalize(read);
    ASSERT_TRUE(m);
    m->pictures.clear();
    const std::string blob = encode_measures(*m);
    sqlite3_stmt* write = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "UPDATE clips SET measures = ?1", -1,
                                 &write, nullptr),
              SQLITE_OK);
    sqlite3_bind_blob(write, 1, blob.data(), static_cast<int>(blob.size()),
                      SQLITE_STATIC);
    EXPECT_EQ(sqlite3_step(write), SQLITE_DONE);
    sqlite3_finalize(write);
    sqlite3_close(db);
  }
  select_run_options small;
  small.address_space_limit = 100LL << 20;
  const process_result r = run_select({"--store", store, "-o", dir + "/out",
                                       "--name", "r", "--format", "html", clip},
                                      small);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("the report has no pictures: cannot load the engine"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(fs::is_regular_file(dir + "/out/r.html"));
}

TEST(SelectHostile, AnyStrictnessIsClampedAsClipcullClampsIt) {
  const std::string clip = make_clip("clamp.mp4", {.frames = 40});
  struct {
    const char* given;
    const char* as;
  } cases[] = {
      {"99999999999999999999999", "10"},
      {"-99999999999999999999999", "1"},
      {"11", "10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    const process_result r =
        run_select({"--no-store", "--agressividade", c.given, clip});
    EXPECT_EQ(r.status, 0) << r.err;
    // The verdict lines; the summary's last figure is the time taken.
    auto verdict = [](const std::string& out) {
      std::vector<std::string> lines = lines_of(out);
      lines.pop_back();
      return lines;
    };
    EXPECT_EQ(
        verdict(r.out),
        verdict(run_select({"--no-store", "--agressividade", c.as, clip}).out));
  }
}
