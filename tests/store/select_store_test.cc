/*
 * Tests the storing of clip measures from the bottom up: the hash, the blob that measures are
 * encoded into, the identity of a file, and the SQLite store that ties them together.
 * sample_measures supplies the value for blob and store tests alike; resealed and the offset
 * helpers change one spot in its blob under a digest that fits. The store tests use invented
 * identities, so that device, inode, size, times and digest can be varied apart from each other.
 * old_store runs plain SQL behind the store's back, to make files of other schemas or to spoil
 * rows already saved.
 */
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
  // The lengths must agree for encode_measures to take it: three frames give three times,
  // timestamps and tones, but two pairs and two motions, one for each step between frames.
  clip_measures m;
  m.fps = 30000.0 / 1001.0;
  m.total_frames = -1;
  m.decoded_frames = 3;
  m.width = 1920;
  m.height = 1080;
  m.timecode = "01:00:00;02";
  m.pts_sec = {0.0, std::numeric_limits<double>::quiet_NaN(), 0.0667333};
  pair_measure a{0.25f, -1.5f, 312.0625, {}};
  // Values an inexact copy would lose: a negative zero, and 1e-300, which turns to zero if
  // narrowed to float.
  pair_measure b{-0.0f, 3e-7f, 1e-300, {}};
  for (int i = 0; i < level_count; ++i) {
    a.consistent[i] = static_cast<std::uint16_t>(1000 * i);
    b.consistent[i] = 57600;
  }
  m.pairs = {a, b};
  m.time_base = {1, 30000};
  m.r_frame_rate = {30000, 1001};
  m.avg_frame_rate = {30000, 1001};
  // 2002 ticks of 1/30000 s are the 0.0667333 s above, and the frame without a timestamp is the
  // one whose time is NaN.
  m.pts = {0, no_pts, 2002};
  m.audio = {true, 4, 48000, 24};
  // The length is given because the bytes hold a zero, at which a plain C string would end. The
  // second picture has no bytes at all.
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
  // The last 16 bytes are the digest, so the blob must hold at least that many. They are cut off
  // and made anew from the edited body, lo then hi, lowest byte first; the edit may change the
  // body's length too.
  std::string body = blob.substr(0, blob.size() - 16);
  edit(body);
  const hash128 h = hash_bytes(body);
  for (std::uint64_t v : {h.lo, h.hi})
    for (int i = 0; i < 8; ++i)
      body += static_cast<char>((v >> (8 * i)) & 0xFF);
  return body;
}

// Writes over eight bytes in place, lowest first whatever the host's byte order; at + 8 must not
// pass the end of the string.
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
  // Counted back from the end: three tones of three floats are 36 bytes, and their 8-byte count
  // stands before them, so it begins 44 bytes before the end.
  return body.size() - 3 * 12 - 8;
}
std::size_t motion_count_at(const std::string& body) {
  // Two motions of six floats are 48 bytes, again behind an 8-byte count: 56 bytes before the
  // tones' count.
  return tone_count_at(body) - 2 * 24 - 8;
}
constexpr std::size_t fps_at = 8;
constexpr std::size_t decoded_at = 24;
// The 11 is the length of the timecode 01:00:00;02, so this offset and the next hold only for that
// sample; a timecode of another length moves them.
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
    // substr throws for a start past the end, so it is held to 100: a cut at 99 gives pieces of
    // 99, 1 and 0 bytes.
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
  // Each case starts from a fresh sample, so just one length is off: pairs and motions must be one
  // fewer than the frames, times and tones as many.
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
  // Empty lists are taken where a list one short was refused above: it is the full number or none.
  m.motion.clear();
  m.tone.clear();
  const std::optional<clip_measures> back = decode_measures(encode_measures(m));
  ASSERT_TRUE(back);
  expect_same_measures(*back, m);
}

TEST(MeasureBlob, AnEarlierFormatIsToldApartFromDamage) {
  // decode_measures gives nothing for an earlier format and for damage alike, so
  // blob_predates_format has to tell them apart. It needs a whole blob for a yes: the flipped bit
  // and the cut below both turn the answer to no.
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
  // From no bytes at all up to one short of the whole; a single byte too many is refused as well.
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
  // An edit that changes nothing must still decode; otherwise a mistake in resealed would make
  // every case below pass for the wrong reason.
  ASSERT_TRUE(decode_measures(resealed(blob, [](std::string&) {})));
  // The large counts would overflow a size check that only multiplies: 1 << 61 frames of 8 bytes
  // come to 2^64, which wraps to 0, and the pair count times 36 wraps to 56. Both results look
  // small enough to fit, so the count itself has to be held against the bytes left.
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
         // Pairs are frames less one, and 0 - 1 wraps to ~0, so the three counts agree with each
         // other; the refusal has to come from the zero itself or from the impossible number of
         // pairs.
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
         // After the 8-byte pair count come three times of 8 bytes, then two pairs, each of 16
         // bytes and level_count counts of 2 bytes; the - 2 steps back onto the last of them. Two
         // bytes of 0xFF make it 65535, above the 57600 the sample holds there.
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
         // Past the 8-byte count and four floats lies the fifth float of the first motion, 0.25 in
         // the sample.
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
  // The inner catch checks the message and throws again, so that EXPECT_THROW can check the type.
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
  // Sample 0 starts where the first edge ends, and the last sample ends where the other edge
  // begins, with the rest spread evenly between. This has to follow the layout identify_file uses,
  // or a changed byte could fall between samples and leave the digest as it was.
  const auto sample_at = [&](int i) {
    return static_cast<std::size_t>(identity_edge_bytes +
                                    (middle - identity_sample_bytes) * i /
                                        (identity_sample_count - 1));
  };
  // The first and last byte lie in the edges; the others are the very start of sample 0 and points
  // inside samples 32 and 63.
  for (std::size_t at : {std::size_t{0}, bytes.size() - 1, sample_at(0),
                         sample_at(32) + 100, sample_at(63) + 65535}) {
    SCOPED_TRACE(at);
    // The status change time moves by the kernel's coarse clock tick.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::string changed = bytes;
    changed[at] = 'y';
    write_scratch_file("big.bin", changed);
    // Access and modification time are both put back to the first modification time, split into
    // seconds and the nanoseconds left over. utimensat cannot set the status change time, which is
    // why that one still moves.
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

TEST(MeasureStore, FindsAClipByItsContentAndAtItsPathByItsStatus) {
  const std::string path = scratch_path("store-find/measures.sqlite");
  // In order: device, inode, size, modification time, content digest, status change time. The
  // braced identities in the tests below are read the same way.
  const file_identity id{1, 42, 1000, 1234567890123456789, {5, 6}, 77};
  const clip_measures m = sample_measures();
  {
    // Closed at the end of this block, so that what the second store finds has come from the file.
    measure_store s(path);  // makes the folder and the file
    EXPECT_EQ(s.find(id, "e1").what, stored_measures::state::absent);
    s.save(id, "e1", "/clips/a.mp4", m);
  }
  measure_store s(path);
  const stored_measures found = s.find(id, "e1");
  ASSERT_EQ(found.what, stored_measures::state::found);
  expect_same_measures(found.measures, m);

  // By content, whatever device, inode, times or path the copy has.
  const file_identity copy{9, 3, 1000, 5, {5, 6}, 8};
  EXPECT_EQ(s.find(copy, "e1").what, stored_measures::state::found);

  // At its path, its status alone: the digest comes from the path row.
  file_identity stat_only = id;
  // With no digest passed in, the one that find_at returns can only be the stored one.
  stat_only.content = {};
  stat_only.device = 2;  // another mount of the same file system
  const stored_measures at = s.find_at("/clips/a.mp4", stat_only, "e1");
  ASSERT_EQ(at.what, stored_measures::state::found);
  EXPECT_EQ(at.content, id.content);

  // The same inode at its path with another size or time was written in
  // place.
  struct {
    const char* what;
    std::string path;
    file_identity id;
    bool written_here;
  } path_misses[] = {
      {"another path", "/clips/b.mp4", stat_only, false},
      {"another inode",
       "/clips/a.mp4",
       {0, 43, 1000, id.mtime_ns, {}, 77},
       false},
      {"another size",
       "/clips/a.mp4",
       {0, 42, 1001, id.mtime_ns, {}, 77},
       true},
      {"another time",
       "/clips/a.mp4",
       {0, 42, 1000, id.mtime_ns + 1, {}, 77},
       true},
      // Settled by the digest: a copy on another mount may take the inode.
      {"another status change time",
       "/clips/a.mp4",
       {0, 42, 1000, id.mtime_ns, {}, 78},
       false},
  };
  // written_here is expected for just the two cases that keep the path and inode but differ in
  // size or modification time; the other misses say nothing of a change in place.
  for (const auto& c : path_misses) {
    SCOPED_TRACE(c.what);
    const stored_measures miss = s.find_at(c.path, c.id, "e1");
    EXPECT_EQ(miss.what, stored_measures::state::absent);
    EXPECT_EQ(miss.written_here, c.written_here);
  }
  struct {
    const char* what;
    file_identity id;
  } content_misses[] = {
      {"another size", {1, 42, 1001, id.mtime_ns, id.content, 77}},
      {"other content", {1, 42, 1000, id.mtime_ns, {5, 7}, 77}},
  };
  // Size and digest both take part in the match: the same digest with 1001 bytes is absent, and so
  // is a digest that differs only in hi.
  for (const auto& c : content_misses) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(s.find(c.id, "e1").what, stored_measures::state::absent);
  }

  // Another engine's row is told apart, with its version, and replaced by
  // the clip measured anew.
  const stored_measures other = s.find(id, "e2");
  EXPECT_EQ(other.what, stored_measures::state::other_engine);
  EXPECT_EQ(other.engine, "e1");
  s.save(id, "e2", "/clips/a.mp4", m);
  EXPECT_EQ(s.find(id, "e2").what, stored_measures::state::found);
  // One content has one row, so saving under e2 has put the e1 measures out.
  EXPECT_EQ(s.find(id, "e1").what, stored_measures::state::other_engine);

  // A renamed clip, remembered at its new path, is found there by status.
  s.remember_path("/clips/renamed.mp4", id);
  EXPECT_EQ(s.find_at("/clips/renamed.mp4", stat_only, "e2").what,
            stored_measures::state::found);
  EXPECT_EQ(s.rows().clips, 1);
  EXPECT_EQ(s.rows().paths, 2);
}

// A store file as an earlier clipcull-select left it: `sql` run on a new
// SQLite file.
void old_store(const std::string& path, const std::string& sql) {
  // sqlite3_open makes a missing file and opens one already there, so this also serves to change
  // rows in a store a test has filled. An ASSERT here leaves only this function, not the test that
  // called it.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
      << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

TEST(MeasureStore, AStoreOfTheFirstSchemaIsTakenOverAndItsRowsMadeAnew) {
  const std::string path = scratch_path("store-schema-1.sqlite");
  old_store(path,
            "CREATE TABLE clip_measures (device INTEGER NOT NULL,"
            " inode INTEGER NOT NULL, size INTEGER NOT NULL,"
            " mtime_ns INTEGER NOT NULL, content BLOB NOT NULL,"
            " engine TEXT NOT NULL, path TEXT NOT NULL,"
            " measures BLOB NOT NULL, PRIMARY KEY (device, inode));"
            "INSERT INTO clip_measures VALUES"
            " (1, 7, 10, 20, x'00', 'e1', '/a.mp4', x'00');"
            "PRAGMA user_version=1");
  const file_identity id{1, 7, 10, 20, {}, 30};
  // Opening the store takes the file over without keeping the old row, as rows() confirms; save
  // then has to work on the new tables in the same file.
  measure_store s(path);
  EXPECT_EQ(s.find(id, "e1").what, stored_measures::state::absent);
  EXPECT_EQ(s.rows().clips, 0);
  s.save(id, "e1", "/a.mp4", sample_measures());
  EXPECT_EQ(s.find(id, "e1").what, stored_measures::state::found);
}

std::string hex_of(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (const char ch : bytes) {
    // The cast matters where char is signed: 0xff would be -1, and the shift would give an index
    // below zero.
    out += digits[static_cast<unsigned char>(ch) >> 4];
    out += digits[static_cast<unsigned char>(ch) & 15];
  }
  return out;
}

TEST(MeasureStore, AStoreOfTheSecondSchemaKeepsItsRowsByContent) {
  const std::string path = scratch_path("store-schema-2.sqlite");
  const std::string blob = encode_measures(sample_measures());
  // Digest 5, 6 as the store writes it: lo then hi, little-endian.
  const std::string content =
      "0500000000000000"
      "0600000000000000";
  old_store(path,
            "CREATE TABLE clip_measures (device INTEGER NOT NULL,"
            " inode INTEGER NOT NULL, size INTEGER NOT NULL,"
            " mtime_ns INTEGER NOT NULL, content BLOB NOT NULL,"
            " engine TEXT NOT NULL, path TEXT NOT NULL,"
            " measures BLOB NOT NULL, ctime_ns INTEGER NOT NULL,"
            " PRIMARY KEY (device, inode));"
            "CREATE TABLE engine_seen (id INTEGER PRIMARY KEY CHECK (id = 1),"
            " version TEXT NOT NULL, files TEXT NOT NULL);"
            "INSERT INTO clip_measures VALUES (1, 7, 1000, 20, x'" +
                content + "', 'e1', '/clips/a.mp4', x'" + hex_of(blob) +
                "', 30);"
                "PRAGMA application_id=1668047731; PRAGMA user_version=2");
  measure_store s(path);
  EXPECT_EQ(s.rows().clips, 1);
  EXPECT_EQ(s.rows().paths, 1);
  // Device, inode and times all differ from the old row; size 1000 and digest 5, 6 are enough.
  EXPECT_EQ(s.find({3, 9, 1000, 0, {5, 6}, 0}, "e1").what,
            stored_measures::state::found);
  // Its path row has no device: another mount finds it by a stat.
  EXPECT_EQ(s.find_at("/clips/a.mp4", {4, 7, 1000, 20, {}, 30}, "e1").what,
            stored_measures::state::found);
}

TEST(MeasureStore, ADamagedRowIsToldApartFromAMissingOne) {
  const std::string path = scratch_path("store-damaged.sqlite");
  const file_identity id{1, 7, 10, 20, {1, 2}};
  measure_store s(path);
  s.save(id, "e1", "/clips/a.mp4", sample_measures());
  // Changed through a second connection while s is open, so find has to read the row from the file
  // to see it.
  old_store(path, "UPDATE clips SET measures = x'00ff'");
  EXPECT_EQ(s.find(id, "e1").what, stored_measures::state::damaged);
}

TEST(MeasureStore, PruneDropsTheClipsWhosePathsAreAllGone) {
  const std::string path = scratch_path("store-prune.sqlite");
  const std::string kept = write_scratch_file("prune-kept.mp4", "k");
  const std::string gone = write_scratch_file("prune-gone.mp4", "g");
  const std::string moved = write_scratch_file("prune-moved.mp4", "m");
  measure_store s(path);
  // The identities do not belong to the files written above; prune goes by whether a path still
  // exists.
  s.save({1, 1, 1, 1, {1, 1}, 1}, "e1", kept, sample_measures());
  s.save({1, 2, 2, 2, {2, 2}, 2}, "e1", gone, sample_measures());
  // One content at two paths, one of them gone: the clip stays.
  s.save({1, 3, 3, 3, {3, 3}, 3}, "e1", moved, sample_measures());
  // No file was ever written at this path, so it counts as gone; with the removed file that makes
  // the two paths dropped.
  s.remember_path(scratch_path("prune-old-name.mp4"), {1, 3, 3, 3, {3, 3}, 3});
  std::filesystem::remove(gone);
  const store_rows dropped = s.prune();
  EXPECT_EQ(dropped.clips, 1);
  EXPECT_EQ(dropped.paths, 2);
  EXPECT_EQ(s.rows().clips, 2);
  EXPECT_EQ(s.rows().paths, 2);
  EXPECT_EQ(s.find({0, 0, 2, 0, {2, 2}, 0}, "e1").what,
            stored_measures::state::absent);
  EXPECT_EQ(s.find({0, 0, 3, 0, {3, 3}, 0}, "e1").what,
            stored_measures::state::found);
  EXPECT_EQ(s.prune().clips, 0);
}

TEST(MeasureStore, MergeTakesInAnotherStoreByContent) {
  const std::string ours_path = scratch_path("merge/ours.sqlite");
  const std::string theirs_path = scratch_path("merge/theirs.sqlite");
  const clip_measures m = sample_measures();
  {
    measure_store theirs(theirs_path);
    theirs.save({1, 1, 1, 1, {1, 1}, 1}, "e1", "/shard/a.mp4", m);
    theirs.save({1, 2, 2, 2, {2, 2}, 2}, "e2", "/shard/b.mp4", m);
    theirs.save({1, 3, 3, 3, {3, 3}, 3}, "e2", "/shard/c.mp4", m);
    // A row of measures no one can read is left out.
    theirs.save({1, 4, 4, 4, {4, 4}, 4}, "e2", "/shard/d.mp4", m);
  }
  // Sizes here run from 1 to 4, so this spoils d alone.
  old_store(theirs_path, "UPDATE clips SET measures = x'00' WHERE size = 4");
  measure_store ours(ours_path);
  ours.save({7, 2, 2, 2, {2, 2}, 2}, "e1", "/here/b.mp4", m);
  ours.save({7, 3, 3, 3, {3, 3}, 3}, "e2", "/here/c.mp4", m);
  // The engine given decides a clash: b is replaced since only theirs is of e2, and c is kept
  // since ours already is. a comes in though it is of e1, as ours had no row for that content.
  const merge_counts got = ours.merge_from(theirs_path, "e2");
  EXPECT_EQ(got.added, 1);     // a
  EXPECT_EQ(got.replaced, 1);  // b: ours of e1, theirs of e2
  EXPECT_EQ(got.kept, 1);      // c
  EXPECT_EQ(got.skipped, 1);   // d
  // All four paths of the other store count, d's among them, though its measures are skipped.
  EXPECT_EQ(got.paths, 4);
  EXPECT_EQ(ours.find({0, 0, 1, 0, {1, 1}, 0}, "e1").what,
            stored_measures::state::found);
  EXPECT_EQ(ours.find({0, 0, 2, 0, {2, 2}, 0}, "e2").what,
            stored_measures::state::found);
  EXPECT_EQ(ours.find({0, 0, 4, 0, {4, 4}, 0}, "e2").what,
            stored_measures::state::absent);
  // Taken in again, nothing changes.
  const merge_counts again = ours.merge_from(theirs_path, "e2");
  EXPECT_EQ(again.added + again.replaced, 0);
  EXPECT_EQ(again.paths, 0);
}

TEST(MeasureStore, MergeRefusesADamagedOrForeignFileAndLosesNothing) {
  const std::string ours_path = scratch_path("merge-bad/ours.sqlite");
  const std::string good = scratch_path("merge-bad/good.sqlite");
  {
    measure_store g(good);
    // Forty clips bring the file past 8192 bytes, so there is plenty after the first 4096 to
    // overwrite.
    for (std::uint64_t i = 1; i <= 40; ++i)
      g.save({1, i, static_cast<std::int64_t>(i), 1, {i, i}, 1}, "e1",
             "/shard/" + std::to_string(i) + ".mp4", sample_measures());
  }
  std::string bytes = read_bytes(good);
  ASSERT_GT(bytes.size(), 8192u);
  // Its header whole, its pages past the first overwritten.
  std::string damaged_bytes = bytes;
  for (std::size_t i = 4096; i < damaged_bytes.size(); ++i)
    damaged_bytes[i] = static_cast<char>(i * 7);
  const std::string damaged =
      write_scratch_file("merge-bad/damaged.sqlite", damaged_bytes);
  // SQLite's header takes 100 bytes, so a file of 50 ends in the middle of it.
  const std::string cut =
      write_scratch_file("merge-bad/cut.sqlite", bytes.substr(0, 50));
  const std::string garbage =
      write_scratch_file("merge-bad/garbage.sqlite", std::string(8192, 'z'));
  const std::string foreign = scratch_path("merge-bad/foreign.db");
  old_store(foreign, "CREATE TABLE notes (body TEXT); PRAGMA user_version=7");
  const std::string later = scratch_path("merge-bad/later.sqlite");
  // It carries the same application id as the second-schema store above, unlike the foreign file,
  // so the refusal turns on the version.
  old_store(later, "PRAGMA application_id=1668047731; PRAGMA user_version=9");

  measure_store ours(ours_path);
  ours.save({7, 1, 1, 1, {1, 1}, 1}, "e1", "/here/a.mp4", sample_measures());
  struct {
    std::string path;
    const char* says;
  } cases[] = {
      {damaged, "damaged"},
      {cut, "damaged or not a measure store"},
      {garbage, "damaged or not a measure store"},
      {foreign, "another program's database"},
      {later, "later clipcull-select"},
      {ours_path, "this store itself"},
      {scratch_path("merge-bad/missing.sqlite"), "cannot be opened"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string before =
        std::filesystem::exists(c.path) ? read_bytes(c.path) : "";
    try {
      ours.merge_from(c.path);
      ADD_FAILURE() << "taken in";
    } catch (const store_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos)
          << e.what();
      EXPECT_NE(std::string(e.what()).find("nothing taken"), std::string::npos);
    }
    // Checked after each refusal: a merge that fails partway must leave none of the other store's
    // rows behind.
    EXPECT_EQ(ours.rows().clips, 1);
    EXPECT_EQ(ours.rows().paths, 1);
    if (c.path != ours_path && std::filesystem::exists(c.path)) {
      EXPECT_EQ(read_bytes(c.path), before);
    }
  }
  EXPECT_EQ(ours.find({0, 0, 1, 0, {1, 1}, 0}, "e1").what,
            stored_measures::state::found);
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
  ASSERT_EQ(sqlite3_prepare_v2(db, "UPDATE clips SET format = 2, measures = ?1",
                               -1, &st, nullptr),
            SQLITE_OK);
  // Bound with its length, since the blob may hold zero bytes; SQLITE_TRANSIENT makes SQLite keep
  // its own copy.
  sqlite3_bind_blob(st, 1, older.data(), static_cast<int>(older.size()),
                    SQLITE_TRANSIENT);
  EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
  sqlite3_finalize(st);
  sqlite3_close(db);
  EXPECT_EQ(s.find(id, "e1").what, stored_measures::state::older);
  // Measured again, the row is found, and the earlier one is gone.
  s.save(id, "e1", "/clips/a.mp4", sample_measures());
  EXPECT_EQ(s.find(id, "e1").what, stored_measures::state::found);
  EXPECT_EQ(s.rows().clips, 1);
}

TEST(MeasureStore, TroubleOpeningItSaysWhatIsWrong) {
  const std::string garbage =
      write_scratch_file("garbage.sqlite", std::string(8192, '\x5a'));
  const std::string file = write_scratch_file("plain-file", "x");
  // Three different failures: a file that is not SQLite, a plain file where a folder is needed,
  // and a folder where the database file should be.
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
  // Copied before setenv, which may make the pointer from getenv invalid.
  const std::string before = was ? was : "";
  setenv("LD_LIBRARY_PATH", (before + ":/opt/other").c_str(), 1);
  EXPECT_FALSE(s.find_engine_version());
  // Unset and empty are different states, so each is put back as it was. The version is then found
  // again: the failed lookup did not erase it.
  if (was) {
    setenv("LD_LIBRARY_PATH", before.c_str(), 1);
  } else {
    unsetenv("LD_LIBRARY_PATH");
  }
  EXPECT_TRUE(s.find_engine_version());

  // A library replaced under the same name, as an upgrade does.
  std::filesystem::remove(b);
  // Two bytes instead of one under the same name. Saving again afterwards records the files as
  // they now are.
  write_scratch_file("libengine-b.so", "b2");
  EXPECT_FALSE(s.find_engine_version());
  s.save_engine_version({a, b}, "measures 1, OpenCV 4.6.1");
  EXPECT_EQ(s.find_engine_version(), "measures 1, OpenCV 4.6.1");
  // A recorded file that is gone counts as a change too, so the version is no longer given out.
  std::filesystem::remove(a);
  EXPECT_FALSE(s.find_engine_version());

  // Without files nothing is kept: there would be nothing to check.
  measure_store fresh(scratch_path("store-engine-none.sqlite"));
  fresh.save_engine_version({}, "v");
  EXPECT_FALSE(fresh.find_engine_version());
}
