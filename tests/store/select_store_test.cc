#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <thread>

#include "fixtures.h"
#include "older_blob.h"
#include "same.h"
#include "store/hash.h"
#include "store/identity.h"
#include "store/measure_blob.h"
#include "store/store.h"

namespace {

// Three frames with every kind of value a decode can leave: a NaN time, a
// missing timestamp, a timecode, counts at their bounds, sound, pictures.
clip_measures sample_measures() {
  clip_measures m;
  m.fps = 30000.0 / 1001.0;
  m.total_frames = -1;
  m.decoded_frames = 3;
  m.width = 1920;
  m.height = 1080;
  m.timecode = "01:00:00;02";
  m.pts_sec = {0.0, std::numeric_limits<double>::quiet_NaN(), 0.0667333};
  pair_measure a{0.25f, -1.5f, 312.0625, {}};
  pair_measure b{-0.0f, 3e-7f, 1e-300, {}};
  for (int i = 0; i < level_count; ++i) {
    a.consistent[i] = static_cast<std::uint16_t>(1000 * i);
    b.consistent[i] = 57600;
  }
  m.pairs = {a, b};
  m.time_base = {1, 30000};
  m.r_frame_rate = {30000, 1001};
  m.avg_frame_rate = {30000, 1001};
  m.pts = {0, no_pts, 2002};
  m.audio = {true, 2, 48000};
  m.pictures = {{0, std::string("\xff\xd8\0\xff\xd9", 5)}, {2, ""}};
  m.motion = {{-2.5f, 0.125f, -0.003f, 1.01f, 0.25f, 0.5f},
              {0.0f, -0.0f, 0.0f, 1.0f, 1.0f, 0.0f}};
  m.tone = {{0.0f, 0.0f, 0.0f}, {127.5f, 42.25f, 1.75f}, {255.0f, 0.5f, 3e-7f}};
  return m;
}

// The blob with its body changed by `edit` and a digest that fits again, so
// that only the checks on the body itself can refuse it.
std::string resealed(std::string blob,
                     const std::function<void(std::string&)>& edit) {
  std::string body = blob.substr(0, blob.size() - 16);
  edit(body);
  const hash128 h = hash_bytes(body);
  for (std::uint64_t v : {h.lo, h.hi})
    for (int i = 0; i < 8; ++i)
      body += static_cast<char>((v >> (8 * i)) & 0xFF);
  return body;
}

void put_u64(std::string& s, std::size_t at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i)
    s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

void put_f32(std::string& s, std::size_t at, float v) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(v);
  for (int i = 0; i < 4; ++i)
    s[at + i] = static_cast<char>((bits >> (8 * i)) & 0xFF);
}

// Offsets in the body of sample_measures' blob: the camera motions and the
// tones end it, two pairs' and three frames'.
std::size_t tone_count_at(const std::string& body) {
  return body.size() - 3 * 12 - 8;
}
std::size_t motion_count_at(const std::string& body) {
  return tone_count_at(body) - 2 * 24 - 8;
}
constexpr std::size_t fps_at = 8;
constexpr std::size_t decoded_at = 24;
constexpr std::size_t frame_count_at = 44 + 11;
constexpr std::size_t pair_count_at = frame_count_at + 8;

}  // namespace

TEST(Hash, PiecesHashAsTheWhole) {
  std::string bytes;
  for (int i = 0; i < 100; ++i) bytes += static_cast<char>(i * 37);
  const hash128 whole = hash_bytes(bytes);
  for (std::size_t cut : {0, 1, 7, 8, 9, 15, 64, 99, 100}) {
    SCOPED_TRACE(cut);
    hasher h;
    h.update(std::string_view(bytes).substr(0, cut));
    h.update(std::string_view(bytes).substr(cut, 3));
    h.update(
        std::string_view(bytes).substr(std::min<std::size_t>(cut + 3, 100)));
    EXPECT_EQ(h.digest(), whole);
  }
  // Trailing zero bytes and one flipped bit are other inputs.
  EXPECT_NE(hash_bytes("a"), hash_bytes(std::string("a\0", 2)));
  EXPECT_NE(hash_bytes(""), hash_bytes(std::string(8, '\0')));
  std::string flipped = bytes;
  flipped[50] ^= 1;
  EXPECT_NE(hash_bytes(flipped), whole);
}

TEST(MeasureBlob, RoundTripsEveryBit) {
  const clip_measures m = sample_measures();
  const std::optional<clip_measures> back = decode_measures(encode_measures(m));
  ASSERT_TRUE(back);
  expect_same_measures(*back, m);
}

TEST(MeasureBlob, RefusesMeasuresWithoutTheirFrames) {
  clip_measures m = sample_measures();
  m.pairs.pop_back();
  EXPECT_THROW(encode_measures(m), std::invalid_argument);
  m = sample_measures();
  m.pts_sec.push_back(1);
  EXPECT_THROW(encode_measures(m), std::invalid_argument);
  m = sample_measures();
  m.motion.pop_back();
  EXPECT_THROW(encode_measures(m), std::invalid_argument);
  m = sample_measures();
  m.tone.pop_back();
  EXPECT_THROW(encode_measures(m), std::invalid_argument);
  // Measures without the camera's motion and tone are measures still.
  m = sample_measures();
  m.motion.clear();
  m.tone.clear();
  const std::optional<clip_measures> back = decode_measures(encode_measures(m));
  ASSERT_TRUE(back);
  expect_same_measures(*back, m);
}

TEST(MeasureBlob, AnEarlierFormatIsToldApartFromDamage) {
  const std::string older = format_2_blob(sample_measures());
  EXPECT_FALSE(decode_measures(older));
  EXPECT_TRUE(blob_predates_format(older));
  std::string damaged = older;
  damaged[30] ^= 1;
  EXPECT_FALSE(blob_predates_format(damaged));
  EXPECT_FALSE(blob_predates_format(older.substr(0, 10)));
  EXPECT_FALSE(blob_predates_format(encode_measures(sample_measures())));
  // A later format than this program's is not an earlier one.
  EXPECT_FALSE(blob_predates_format(resealed(
      encode_measures(sample_measures()), [](std::string& b) { b[4] = 9; })));
}

TEST(MeasureBlob, RefusesEveryCutAndEveryFlippedByte) {
  const std::string blob = encode_measures(sample_measures());
  for (std::size_t n = 0; n < blob.size(); ++n)
    EXPECT_FALSE(decode_measures(blob.substr(0, n))) << "cut at " << n;
  EXPECT_FALSE(decode_measures(blob + '\0'));
  for (std::size_t i = 0; i < blob.size(); ++i) {
    std::string damaged = blob;
    damaged[i] ^= 0x10;
    EXPECT_FALSE(decode_measures(damaged)) << "byte " << i;
  }
}

TEST(MeasureBlob, RefusesCountsAndValuesThatLieUnderAGoodDigest) {
  const std::string blob = encode_measures(sample_measures());
  ASSERT_TRUE(decode_measures(resealed(blob, [](std::string&) {})));
  struct {
    const char* what;
    std::function<void(std::string&)> edit;
  } cases[] = {
      {"huge frame count",
       [](std::string& b) { put_u64(b, frame_count_at, ~0ull); }},
      {"frame count past the bytes",
       [](std::string& b) { put_u64(b, frame_count_at, 1ull << 61); }},
      {"pair count that wraps a product",
       [](std::string& b) { put_u64(b, pair_count_at, (~0ull / 36) + 2); }},
      {"counts that disagree with decoded frames",
       [](std::string& b) { put_u64(b, decoded_at, 4); }},
      {"zero frames",
       [](std::string& b) {
         put_u64(b, decoded_at, 0);
         put_u64(b, frame_count_at, 0);
         put_u64(b, pair_count_at, ~0ull);
       }},
      {"NaN rate",
       [](std::string& b) {
         put_u64(b, fps_at, std::bit_cast<std::uint64_t>(std::nan("")));
       }},
      {"the earlier format version", [](std::string& b) { b[4] = 1; }},
      {"a consistency count over the pixels",
       [](std::string& b) {
         // The last u16 of the last pair.
         const clip_measures m = sample_measures();
         const std::size_t at = pair_count_at + 8 + m.pts_sec.size() * 8 +
                                m.pairs.size() * (16 + 2 * level_count) - 2;
         b[at] = static_cast<char>(0xFF);
         b[at + 1] = static_cast<char>(0xFF);
       }},
      {"bytes left over", [](std::string& b) { b += "xx"; }},
      {"camera motions short of the pairs",
       [](std::string& b) { put_u64(b, motion_count_at(b), 1); }},
      {"tones short of the frames",
       [](std::string& b) { put_u64(b, tone_count_at(b), 2); }},
      {"a NaN in a camera motion",
       [](std::string& b) { put_f32(b, motion_count_at(b) + 8, NAN); }},
      {"an inlier share over 1",
       [](std::string& b) {
         put_f32(b, motion_count_at(b) + 8 + 4 * 4, 1.5f);
       }},
      {"a negative grey level",
       [](std::string& b) { put_f32(b, tone_count_at(b) + 8, -1); }},
      {"noise that is not a number",
       [](std::string& b) { put_f32(b, tone_count_at(b) + 8 + 8, NAN); }},
  };
  for (const auto& c : cases)
    EXPECT_FALSE(decode_measures(resealed(blob, c.edit))) << c.what;
}

TEST(FileIdentity, TellsWhatIsWrongAndSeesBothEnds) {
  EXPECT_THROW(
      {
        try {
          identify_file(scratch_path("no-such.mp4"), true);
        } catch (const clip_file_error& e) {
          EXPECT_STREQ(e.what(), "missing: no such file");
          throw;
        }
      },
      clip_file_error);
  std::filesystem::create_directories(scratch_path("a-folder.mp4"));
  try {
    identify_file(scratch_path("a-folder.mp4"), true);
    ADD_FAILURE() << "a folder was taken for a clip";
  } catch (const clip_file_error& e) {
    EXPECT_STREQ(e.what(), "not a regular file: a directory");
  }

  // Over 6 MiB, so that the ends and the samples are read apart; one byte
  // changed at either end or in a sampled block, with size and time kept,
  // still changes the digest; the status change time moves in any case.
  std::string bytes(12 << 20, 'x');
  const std::string path = write_scratch_file("big.bin", bytes);
  const file_identity first = identify_file(path, true);
  EXPECT_EQ(identify_file(path, true), first);
  const std::int64_t middle =
      static_cast<std::int64_t>(bytes.size()) - 2 * identity_edge_bytes;
  const auto sample_at = [&](int i) {
    return static_cast<std::size_t>(identity_edge_bytes +
                                    (middle - identity_sample_bytes) * i /
                                        (identity_sample_count - 1));
  };
  for (std::size_t at : {std::size_t{0}, bytes.size() - 1, sample_at(0),
                         sample_at(32) + 100, sample_at(63) + 65535}) {
    SCOPED_TRACE(at);
    // The status change time moves by the kernel's coarse clock tick.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::string changed = bytes;
    changed[at] = 'y';
    write_scratch_file("big.bin", changed);
    struct timespec times[2] = {
        {first.mtime_ns / 1000000000, first.mtime_ns % 1000000000},
        {first.mtime_ns / 1000000000, first.mtime_ns % 1000000000}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    const file_identity now = identify_file(path, true);
    EXPECT_EQ(now.mtime_ns, first.mtime_ns);
    EXPECT_NE(now.content, first.content);
    EXPECT_NE(now.ctime_ns, first.ctime_ns);
  }
}

TEST(MeasureStore, FindsAClipAgainOnlyUnchangedAndUnderItsEngine) {
  const std::string path = scratch_path("store-find/measures.sqlite");
  file_identity id{1, 42, 1000, 1234567890123456789, {5, 6}};
  const clip_measures m = sample_measures();
  {
    measure_store s(path);  // makes the folder and the file
    EXPECT_EQ(s.find(id, "e1").what, stored_measures::state::absent);
    s.save(id, "e1", "/clips/a.mp4", m);
  }
  measure_store s(path);
  const stored_measures found = s.find(id, "e1");
  ASSERT_EQ(found.what, stored_measures::state::found);
  expect_same_measures(found.measures, m);

  struct {
    const char* what;
    file_identity id;
    const char* engine;
  } misses[] = {
      {"another engine", id, "e2"},
      {"another size", {1, 42, 1001, id.mtime_ns, id.content}, "e1"},
      {"another time", {1, 42, 1000, id.mtime_ns + 1, id.content}, "e1"},
      {"other content", {1, 42, 1000, id.mtime_ns, {5, 7}}, "e1"},
      {"another inode", {1, 43, 1000, id.mtime_ns, id.content}, "e1"},
      {"another status change time",
       {1, 42, 1000, id.mtime_ns, id.content, id.ctime_ns + 1},
       "e1"},
  };
  for (const auto& c : misses)
    EXPECT_EQ(s.find(c.id, c.engine).what, stored_measures::state::absent)
        << c.what;

  // The file measured anew replaces its row: the old identity is gone.
  file_identity changed = id;
  changed.mtime_ns += 1;
  s.save(changed, "e1", "/clips/a.mp4", m);
  EXPECT_EQ(s.find(changed, "e1").what, stored_measures::state::found);
  EXPECT_EQ(s.find(id, "e1").what, stored_measures::state::absent);
}

TEST(MeasureStore, AStoreOfTheFirstSchemaIsTakenOverAndItsRowsMadeAnew) {
  const std::string path = scratch_path("store-schema-1.sqlite");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(
      sqlite3_exec(db,
                   "CREATE TABLE clip_measures (device INTEGER NOT NULL,"
                   " inode INTEGER NOT NULL, size INTEGER NOT NULL,"
                   " mtime_ns INTEGER NOT NULL, content BLOB NOT NULL,"
                   " engine TEXT NOT NULL, path TEXT NOT NULL,"
                   " measures BLOB NOT NULL, PRIMARY KEY (device, inode));"
                   "INSERT INTO clip_measures VALUES"
                   " (1, 7, 10, 20, x'00', 'e1', '/a.mp4', x'00');"
                   "PRAGMA user_version=1",
                   nullptr, nullptr, nullptr),
      SQLITE_OK);
  sqlite3_close(db);
  const file_identity id{1, 7, 10, 20, {}, 30};
  measure_store s(path);
  EXPECT_EQ(s.find(id, "e1").what, stored_measures::state::absent);
  s.save(id, "e1", "/a.mp4", sample_measures());
  EXPECT_EQ(s.find(id, "e1").what, stored_measures::state::found);
}

TEST(MeasureStore, ADamagedRowIsToldApartFromAMissingOne) {
  const std::string path = scratch_path("store-damaged.sqlite");
  const file_identity id{1, 7, 10, 20, {1, 2}};
  measure_store s(path);
  s.save(id, "e1", "/clips/a.mp4", sample_measures());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "UPDATE clip_measures SET measures = x'00ff'",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  EXPECT_EQ(s.find(id, "e1").what, stored_measures::state::damaged);
}

TEST(MeasureStore, ARowOfAnEarlierFormatIsToldApartFromADamagedOne) {
  const std::string path = scratch_path("store-older.sqlite");
  const file_identity id{1, 7, 10, 20, {1, 2}};
  measure_store s(path);
  s.save(id, "e1", "/clips/a.mp4", sample_measures());
  const std::string older = format_2_blob(sample_measures());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "UPDATE clip_measures SET measures = ?1",
                               -1, &st, nullptr),
            SQLITE_OK);
  sqlite3_bind_blob(st, 1, older.data(), static_cast<int>(older.size()),
                    SQLITE_TRANSIENT);
  EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
  sqlite3_finalize(st);
  sqlite3_close(db);
  EXPECT_EQ(s.find(id, "e1").what, stored_measures::state::older);
  // Measured again, the row is found.
  s.save(id, "e1", "/clips/a.mp4", sample_measures());
  EXPECT_EQ(s.find(id, "e1").what, stored_measures::state::found);
}

TEST(MeasureStore, TroubleOpeningItSaysWhatIsWrong) {
  const std::string garbage =
      write_scratch_file("garbage.sqlite", std::string(8192, '\x5a'));
  const std::string file = write_scratch_file("plain-file", "x");
  struct {
    std::string path;
    const char* says;
  } cases[] = {
      {garbage, "damaged or not a measure store"},
      {file + "/measures.sqlite", "folder cannot be made"},
      {scratch_dir(), "cannot be opened"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      measure_store s(c.path);
      ADD_FAILURE() << "opened";
    } catch (const store_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos)
          << e.what();
    }
  }
  // The garbage is left as it was.
  EXPECT_EQ(read_bytes(garbage), std::string(8192, '\x5a'));
}

TEST(MeasureStore, KeepsTheEngineVersionWhileItsFilesStayTheSame) {
  measure_store s(scratch_path("store-engine.sqlite"));
  EXPECT_FALSE(s.find_engine_version());
  const std::string a = write_scratch_file("libengine-a.so", "a");
  const std::string b = write_scratch_file("libengine-b.so", "b");
  s.save_engine_version({a, b}, "measures 1, OpenCV 4.6.0");
  EXPECT_EQ(s.find_engine_version(), "measures 1, OpenCV 4.6.0");

  // Another loader search path may bring other libraries.
  const char* was = std::getenv("LD_LIBRARY_PATH");
  const std::string before = was ? was : "";
  setenv("LD_LIBRARY_PATH", (before + ":/opt/other").c_str(), 1);
  EXPECT_FALSE(s.find_engine_version());
  if (was) {
    setenv("LD_LIBRARY_PATH", before.c_str(), 1);
  } else {
    unsetenv("LD_LIBRARY_PATH");
  }
  EXPECT_TRUE(s.find_engine_version());

  // A library replaced under the same name, as an upgrade does.
  std::filesystem::remove(b);
  write_scratch_file("libengine-b.so", "b2");
  EXPECT_FALSE(s.find_engine_version());
  s.save_engine_version({a, b}, "measures 1, OpenCV 4.6.1");
  EXPECT_EQ(s.find_engine_version(), "measures 1, OpenCV 4.6.1");
  std::filesystem::remove(a);
  EXPECT_FALSE(s.find_engine_version());

  // Without files nothing is kept: there would be nothing to check.
  measure_store fresh(scratch_path("store-engine-none.sqlite"));
  fresh.save_engine_version({}, "v");
  EXPECT_FALSE(fresh.find_engine_version());
}
