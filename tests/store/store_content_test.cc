// The store through the built clipcull-select: a clip is known by its
// content wherever it is, a changed one never is, another engine's rows are
// said and measured again, and clips gone from disk can be pruned.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fixtures.h"
#include "process.h"
#include "select_process.h"

namespace fs = std::filesystem;

namespace {

std::string fresh_dir(const std::string& name) {
  const std::string dir = scratch_path(name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// A card of two clips of their own content, in a folder of its own.
std::string make_card(const std::string& name) {
  const std::string dir = fresh_dir(name);
  make_clip(name + "/a.mp4", {.frames = 20, .source = "testsrc2"});
  make_clip(name + "/b.mp4", {.frames = 20, .source = "testsrc"});
  return dir;
}

// Runs a program to its end, failing the test on a failure.
process_result run_command(const std::string& binary,
                           const std::vector<std::string>& args) {
  process_setup s;
  s.binary = binary.c_str();
  s.args = args;
  return run_process(s);
}

void cp_a(const std::string& from, const std::string& to) {
  const process_result r = run_command("/bin/cp", {"-a", from, to});
  ASSERT_EQ(r.status, 0) << r.err;
}

void store_exec(const std::string& store, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(store.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
      << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

long long store_count(const std::string& store, const std::string& table) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(store.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  const std::string sql = "SELECT count(*) FROM " + table;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr), SQLITE_OK);
  const long long n =
      sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : -1;
  sqlite3_finalize(s);
  sqlite3_close(db);
  return n;
}

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + 1))
    ++n;
  return n;
}

// Flips one byte in the middle of `path` and sets its times back, as a
// write that hides itself would.
void change_middle_byte(const std::string& path) {
  struct stat before;
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  const int fd = open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  const off_t middle = before.st_size / 2;
  char byte = 0;
  ASSERT_EQ(pread(fd, &byte, 1, middle), 1);
  byte = static_cast<char>(byte ^ 0x01);
  ASSERT_EQ(pwrite(fd, &byte, 1, middle), 1);
  close(fd);
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

}  // namespace

TEST(StoreByContent, ACopiedOrRenamedCardDecodesNothing) {
  const std::string card = make_card("copied/card");
  const std::string store = scratch_path("copied/measures.sqlite");
  const process_result first = run_select({"--json", "--store", store, card});
  ASSERT_EQ(first.status, 0) << first.err;
  ASSERT_EQ(count_field(first.out, "measured"), 2);

  const std::string copy = scratch_path("copied/copy");
  cp_a(card, copy);
  fs::rename(copy + "/a.mp4", copy + "/renamed.mp4");
  const process_result again =
      run_select({"--json", "--debug", "--store", store, copy});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(count_field(again.out, "measured"), 0) << again.err;
  EXPECT_EQ(count_field(again.out, "from_store"), 2);
  EXPECT_EQ(occurrences(again.err, "found in the store by its content"), 2u)
      << again.err;
  // Its new paths are kept: the next run finds each by a stat alone.
  const process_result third =
      run_select({"--json", "--debug", "--store", store, copy});
  EXPECT_EQ(count_field(third.out, "from_store"), 2);
  EXPECT_EQ(third.err.find("by its content"), std::string::npos) << third.err;
  EXPECT_EQ(store_count(store, "clips"), 2);
  EXPECT_EQ(store_count(store, "clip_paths"), 4);
}

TEST(StoreByContent, ACopyOnTheSameCardIsMeasuredOnce) {
  // Sorted first, the copy is measured; the clip after it, looked up
  // before that measure was kept, takes it rather than a decode.
  const std::string card = make_card("twice/card");
  cp_a(card + "/a.mp4", card + "/a-copy.mp4");
  const std::string store = scratch_path("twice/measures.sqlite");
  const process_result r = run_select({"--json", "--store", store, card});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(count_field(r.out, "measured"), 2) << r.err;
  EXPECT_EQ(count_field(r.out, "from_store"), 1);
  EXPECT_EQ(store_count(store, "clips"), 2);
}

TEST(StoreByContent, AChangedClipIsMeasuredAgainInPlaceOrOnACopy) {
  const std::string card = make_card("changed/card");
  const std::string store = scratch_path("changed/measures.sqlite");
  ASSERT_EQ(run_select({"-q", "--store", store, card}).status, 0);
  struct {
    const char* what;
    std::string clip;
  } cases[] = {
      // Its path row knows it: size and time as before, the status change
      // time moved, so the digest settles it.
      {"in place", card + "/a.mp4"},
      // A copy no path row knows: the digest alone.
      {"on a copy", scratch_path("changed/copy-b.mp4")},
  };
  cp_a(card + "/b.mp4", cases[1].clip);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    change_middle_byte(c.clip);
    const process_result r = run_select({"--json", "--store", store, c.clip});
    EXPECT_EQ(count_field(r.out, "from_store"), 0) << r.err;
    EXPECT_EQ(count_field(r.out, "measured") + count_field(r.out, "failed"), 1)
        << r.err;
  }
  // The unchanged one is still found.
  const process_result b =
      run_select({"--json", "--store", store, card + "/b.mp4"});
  EXPECT_EQ(count_field(b.out, "from_store"), 1) << b.err;
}

TEST(StoreByContent, ACardOnAnotherMountDecodesNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs of its own takes root";
  const std::string card = make_card("mount/card");
  const std::string store = scratch_path("mount/measures.sqlite");
  ASSERT_EQ(run_select({"-q", "--store", store, card}).status, 0);
  struct stat here;
  ASSERT_EQ(stat((card + "/a.mp4").c_str(), &here), 0);
  const std::string point = fresh_dir("mount/point");
  // The same card copied onto a tmpfs of its own, in a mount namespace of
  // its own: another device number, and the same path both times.
  const std::string script =
      "mount -t tmpfs clipcull-test \"$1\" && mkdir \"$1/card\" &&"
      " cp -a \"$2\"/. \"$1/card/\" && stat -c %d \"$1/card/a.mp4\" >&2 &&"
      " exec \"$3\" --json --store \"$4\" \"$1/card\"";
  const process_result probe = run_command("/usr/bin/unshare", {"-m", "true"});
  if (probe.status != 0)
    GTEST_SKIP() << "no mount namespace here: " << probe.err;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const process_result r =
        run_command("/usr/bin/unshare",
                    {"-m", "--propagation", "private", "sh", "-c", script, "sh",
                     point, card, CLIPCULL_SELECT_BINARY, store});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.substr(0, r.err.find('\n')), std::to_string(here.st_dev))
        << "the tmpfs is not another device";
    EXPECT_EQ(count_field(r.out, "measured"), 0) << r.err;
    EXPECT_EQ(count_field(r.out, "from_store"), 2);
  }
}

TEST(StoreByContent, AnotherEngineVersionIsSaidOnceAndMeasuredOnce) {
  const std::string card = make_card("engine/card");
  const std::string store = scratch_path("engine/measures.sqlite");
  ASSERT_EQ(run_select({"-q", "--store", store, card}).status, 0);
  store_exec(store, "UPDATE clips SET engine = 'measures 0, OpenCV 0.0'");
  const process_result r = run_select({"--json", "-q", "--store", store, card});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(count_field(r.out, "measured"), 2);
  EXPECT_EQ(occurrences(r.err, "another engine version"), 1u) << r.err;
  EXPECT_NE(r.err.find("2 clips were measured by another engine version "
                       "(measures 0, OpenCV 0.0)"),
            std::string::npos)
      << r.err;
  const process_result next = run_select({"--json", "--store", store, card});
  EXPECT_EQ(count_field(next.out, "from_store"), 2);
  EXPECT_EQ(next.err.find("another engine"), std::string::npos) << next.err;
  EXPECT_EQ(store_count(store, "clips"), 2);
}

TEST(StoreByContent, PruneDropsTheClipsGoneFromDisk) {
  const std::string card = make_card("prune/card");
  const std::string store = scratch_path("prune/measures.sqlite");
  ASSERT_EQ(run_select({"-q", "--store", store, card}).status, 0);
  fs::remove(card + "/a.mp4");
  const process_result r = run_select({"--json", "--store", store, "--prune"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("pruned 1 clip gone from disk (1 path)"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.out.find("{\"type\": \"prune\", \"clips\": 1, \"paths\": 1}"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(store_count(store, "clips"), 1);
  // With clips to run over, pruned first; the clip left is still found.
  const process_result again =
      run_select({"--json", "--prune", "--store", store, card});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.err.find("pruned 0 clips"), std::string::npos) << again.err;
  EXPECT_EQ(count_field(again.out, "from_store"), 1);

  EXPECT_EQ(run_select({"--prune", "--no-store"}).status, 2);
}
