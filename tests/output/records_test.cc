/*
 * Checks the output text byte for byte: how numbers are rounded and printed, how strings are
 * escaped or repaired, and how these join into one tagged line per record. The table tests walk an
 * array of cases, and SCOPED_TRACE names the row that fails. The conversions are tested alone
 * first, then record_line on whole records, some of whose values come from round_decimal and
 * round_integer. The last two tests, left out on Windows, send bytes through real descriptors to
 * check the errors of write_fully and its work with read_fully over non-blocking pipes.
 */
#include "output/records.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include "output/streams.h"
#include "base/system_reason.h"
#include "base/utf8.h"
#include "base/write_fully.h"

namespace {

#ifdef _WIN32
const std::string eol = "\r\n";
#else
const std::string eol = "\n";
#endif

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Finite values print the shortest digits that read back as the same double, with a point or an
// exponent so that they stay floats. Positional layout runs from 0.0001 up to just below 1e16:
// 0.00009999 turns into 9.999e-05 and 1e16 into 1e+16. An exponent has a sign and at least two
// digits.
TEST(FormatDouble, LayoutAtTheSwitchPoints) {
  struct {
    double x;
    const char* want;
  } cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {2.0, "2.0"},
      {100.0, "100.0"},  // never 100 or 1e2
      {33.3, "33.3"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {0.5, "0.5"},
      {123456.789, "123456.789"},
      {1e15, "1000000000000000.0"},
      {1.5e15, "1500000000000000.0"},
      {1234567890123456.8, "1234567890123456.8"},
      {1e16, "1e+16"},
      {1.2345678901234568e+17, "1.2345678901234568e+17"},
      {1e100, "1e+100"},
      {1.5e300, "1.5e+300"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {0.0001, "0.0001"},
      {-0.0001, "-0.0001"},
      {0.00012345, "0.00012345"},
      {0.00009999, "9.999e-05"},
      {0.00001, "1e-05"},
      {-1.25e-7, "-1.25e-07"},
      {5e-324, "5e-324"},
      {nan, "NaN"},
      {inf, "Infinity"},
      {-inf, "-Infinity"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    // Comparing text tells -0.0 from 0.0, which are equal as doubles, and lets NaN be checked,
    // which equals nothing.
    EXPECT_EQ(format_double(c.x), c.want);
  }
}

// Rounding goes by the binary value stored, not by the decimal in the source. 12.25 is stored
// exactly, so it is a true tie and goes to the even 12.2; 0.35 is stored slightly low and gives
// 0.3. Scaling first would lose this: 0.35 * 10 is exactly 3.5 in doubles, which would round to 4
// and give 0.4.
TEST(RoundDecimal, TiesFollowTheExactValue) {
  struct {
    double x;
    int n;
    double want;
  } cases[] = {
      {0.0625, 3, 0.062},  // exact tie: even digit
      {0.1875, 3, 0.188},
      {12.25, 1, 12.2},
      {0.75, 1, 0.8},
      {0.25, 1, 0.2},
      {1.0005, 3, 1.0},    // stored just below the midpoint
      {2.0005, 3, 2.001},  // stored just above
      {0.45, 1, 0.5},
      {0.35, 1, 0.3},
      {28.749999999999996, 1, 28.7},
      {61.25000000000001, 1, 61.3},
      {2.52, 3, 2.52},
      {-12.25, 1, -12.2},
      {1e308, 3, 1e308},  // 309 integer digits fit the buffer
      {-1.7976931348623157e308, 1, -1.7976931348623157e308},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.x);
    EXPECT_EQ(round_decimal(c.x, c.n), c.want);
  }
}

TEST(RoundDecimal, KeepsSignAndNonFinite) {
  const double r = round_decimal(-0.04, 1);
  EXPECT_EQ(r, 0.0);
  // The comparison above holds for both zeros, so the sign needs a check of its own.
  EXPECT_TRUE(std::signbit(r));
  EXPECT_EQ(format_double(r), "-0.0");
  EXPECT_FALSE(std::signbit(round_decimal(0.04, 1)));

  EXPECT_EQ(round_decimal(inf, 3), inf);
  EXPECT_EQ(round_decimal(-inf, 1), -inf);
  EXPECT_TRUE(std::isnan(round_decimal(nan, 1)));
}

// A cast of an out-of-range double to long long is undefined, so such values must be caught before
// it. LLONG_MAX has no double of its own and converts to 2^63, so a check for x > LLONG_MAX would
// let 2^63 through. The odd value above 2^52 rules out adding 0.5: the sum would round to
// 4503599627370498.
TEST(RoundInteger, TiesToEvenAndSaturates) {
  struct {
    double x;
    long long want;
  } cases[] = {
      {0.5, 0},
      {1.5, 2},
      {2.5, 2},
      {3.5, 4},
      {-0.5, 0},
      {-1.5, -2},
      {-2.5, -2},
      {84.0, 84},
      {83.6, 84},
      {-0.4, 0},
      {2.4999999999999996, 2},                 // just below the tie
      {4503599627370497.0, 4503599627370497},  // odd, above 2^52
      {-9223372036854775808.0, LLONG_MIN},
      {9223372036854775808.0, LLONG_MAX},  // 2^63 does not fit
      {1e300, LLONG_MAX},
      {-1e300, LLONG_MIN},
      {inf, LLONG_MAX},
      {-inf, LLONG_MIN},
      {nan, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.x);
    EXPECT_EQ(round_integer(c.x), c.want);
  }
}

TEST(JsonString, EscapesExactlyTheRecordSet) {
  struct {
    // A std::string built with an explicit length can hold the NUL byte of the control-character
    // row; a plain literal would end there.
    std::string in;
    const char* want;
  } cases[] = {
      {"X.MP4", R"("X.MP4")"},
      {"a\"b", R"("a\"b")"},
      {"C:\\clips\\X.MP4", R"("C:\\clips\\X.MP4")"},
      {"line1\nline2", R"("line1\nline2")"},
      {"\b\t\f\r", R"("\b\t\f\r")"},
      {std::string("\x00\x0b\x1b\x1f", 4), R"("\u0000\u000b\u001b\u001f")"},
      {"a/b", R"("a/b")"},
      {"\x7f", "\"\x7f\""},
      {"\xc2\x85", "\"\xc2\x85\""},          // C1 control, raw
      {"\xe2\x80\xa8", "\"\xe2\x80\xa8\""},  // U+2028, raw
      {"\xc3\xa9", "\"\xc3\xa9\""},          // é stays C3 A9
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},  // U+FFFD is a character
      {"\xff", R"("?")"},
      {"\xed\xa0\x80", R"("???")"},  // encoded surrogate
      {"a\xe2\x82", R"("a?")"},      // cut off at the end
      {"\xc0\x80x", R"("??x")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(json_string(c.in), c.want);
  }
}

// E2 82 is a valid start that was cut off, so it counts as one piece. After ED only 80 to 9F may
// follow, so in ED A0 80 each byte fails alone and gives three replacements.
TEST(DecodeUtf8, OneReplacementPerMaximalSubpart) {
  const std::string fffd = "\xef\xbf\xbd";
  struct {
    // Some literals are split after a hex escape because the escape takes every hex digit that
    // follows: \xff and b written together would be one escape.
    std::string in;
    std::string want;
  } cases[] = {
      {"X.MP4", "X.MP4"},
      {"\xc3\xa9", "\xc3\xa9"},
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},  // 4 bytes
      {"\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},  // U+10FFFF
      {"\xed\x9f\xbf", "\xed\x9f\xbf"},          // U+D7FF
      {"\xff", fffd},
      {"a\xff"
       "b",
       "a" + fffd + "b"},
      {"\xed\xa0\x80", fffd + fffd + fffd},
      {"\xe2\x82", fffd},
      {"\xe2\x82"
       "a",
       fffd + "a"},
      {"\xc0\x80", fffd + fffd},
      {"\xf4\x90\x80\x80", fffd + fffd + fffd + fffd},
      {"\xe0\x80\x80", fffd + fffd + fffd},
      {"\xf0\x9f\x98", fffd},  // cut-off 4-byte sequence
      {"\x80\xbf", fffd + fffd},
  };
  for (const auto& c : cases) {
    // The raw input may not be valid text, so the trace shows it escaped.
    SCOPED_TRACE(json_string(c.in));
    EXPECT_EQ(decode_utf8(c.in), c.want);
  }
}

// Fields keep the order they are given in. Integers and doubles stay apart in the text: 3LL prints
// as 3 and 100.0 as 100.0. A null pointer prints as null.
TEST(RecordLine, ExampleRecords) {
  struct {
    record obj;
    const char* prefix;
    std::string want;
  } cases[] = {
      {{{"idx", 0LL},
        {"total", 3LL},
        {"pct", 0.0},
        {"file", "X.MP4"},
        {"eta_sec", nullptr}},
       "PROGRESS",
       R"(PROGRESS:{"idx": 0, "total": 3, "pct": 0.0, "file": "X.MP4", "eta_sec": null})"},
      {{{"idx", 1LL},
        {"total", 3LL},
        {"pct", round_decimal(1.0 / 3.0 * 100.0, 1)},
        {"file", "X.MP4"},
        {"eta_sec", round_integer(84.0)}},
       "PROGRESS",
       R"(PROGRESS:{"idx": 1, "total": 3, "pct": 33.3, "file": "X.MP4", "eta_sec": 84})"},
      {{{"file_path", "X.MP4"},
        {"start_sec", round_decimal(2.52, 3)},
        {"end_sec", round_decimal(8.32, 3)},
        {"score", 1.0}},
       "SEGMENT",
       R"(SEGMENT:{"file_path": "X.MP4", "start_sec": 2.52, "end_sec": 8.32, "score": 1.0})"},
      {{{"file_path", "X.MP4"},
        {"approved", 2LL},
        {"rejected_sec", 45.2},
        {"duracao_total", 60.1}},
       "FILE_DONE",
       R"(FILE_DONE:{"file_path": "X.MP4", "approved": 2, "rejected_sec": 45.2, "duracao_total": 60.1})"},
      {{{"file_path", "X.MP4"},
        {"msg", "Primeiro frame invalido"},
        {"path_diag", "X.MP4"}},
       "ERROR",
       R"(ERROR:{"file_path": "X.MP4", "msg": "Primeiro frame invalido", "path_diag": "X.MP4"})"},
      {{{"file_path", "X.MP4"},
        {"approved", 0LL},
        {"rejected_sec", 0.0},
        {"duracao_total", 0.0}},
       "FILE_DONE",
       R"(FILE_DONE:{"file_path": "X.MP4", "approved": 0, "rejected_sec": 0.0, "duracao_total": 0.0})"},
      {{{"msg", "Nenhum arquivo recebido."}},
       "ERROR",
       R"(ERROR:{"msg": "Nenhum arquivo recebido."})"},
      {{{"idx", 3LL},
        {"total", 3LL},
        {"pct", 100.0},
        {"file", ""},
        {"eta_sec", 0LL}},
       "PROGRESS",
       R"(PROGRESS:{"idx": 3, "total": 3, "pct": 100.0, "file": "", "eta_sec": 0})"},
      // A message with a line break still gives one line.
      {{{"file_path", "C:\\a\"b\xc3\xa9.MP4"},
        {"msg", "bad\nframe"},
        {"path_diag", "x"}},
       "ERROR",
       R"(ERROR:{"file_path": "C:\\a\"b)"
       "\xc3\xa9"
       R"(.MP4", "msg": "bad\nframe", "path_diag": "x"})"},
      {{{"n", -3LL}, {"t", round_decimal(-0.04, 1)}},
       "X",
       R"(X:{"n": -3, "t": -0.0})"},
      {{}, "X", "X:{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    // The wanted texts carry no line end, so adding it here also proves that the line has exactly
    // one, after the closing brace.
    EXPECT_EQ(record_line(c.obj, c.prefix), c.want + eol);
  }
}

#ifndef _WIN32
TEST(WriteFully, FailuresNameTheStreamAndTheReason) {
  setup_streams();  // a closed pipe must be an error, not a kill
  int closed[2];
  ASSERT_EQ(pipe(closed), 0);
  // With its only read end closed, a write to this pipe fails with EPIPE.
  close(closed[0]);
  // Every write to this Linux device fails with ENOSPC, as on a full disk.
  const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  struct {
    int fd;
    std::string want;
  } cases[] = {
      {full, "cannot write records: " + std::string(std::strerror(ENOSPC))},
      {closed[1], "cannot write records: " + std::string(std::strerror(EPIPE))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    try {
      write_fully(c.fd, "ERROR:{}\n", "records");
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), c.want);
    }
  }
  close(full);
  close(closed[1]);
  // Some failures leave errno at 0, which the system calls "Success".
  EXPECT_NE(system_reason(0), std::strerror(0));
}

// A front-end on an event loop hands over non-blocking pipes: every byte
// must pass both ways, however slowly the other end keeps up.
TEST(WriteFully, NonBlockingPipesLoseNothing) {
  // 1 MiB is far more than a pipe holds by default, so the writer meets a full pipe. The running
  // number makes a lost, repeated or swapped piece visible.
  std::string text;
  for (int i = 0; text.size() < (1 << 20); ++i)
    text += "PROGRESS:{\"idx\": " + std::to_string(i) + "}\n";
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
  ASSERT_EQ(fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
  std::string got;
  // The reader must run before the write starts, since nothing else empties the pipe.
  std::thread reader([&] { got = read_fully(fds[0], "test pipe"); });
  write_fully(fds[1], text, "test pipe");
  // The reader sees the end only once the write end is closed; joining first would wait forever.
  close(fds[1]);
  reader.join();
  close(fds[0]);
  // Comparing inside EXPECT_TRUE keeps a failure from printing both texts in full.
  EXPECT_TRUE(got == text) << got.size() << " of " << text.size() << " bytes";
}
#endif

}  // namespace
