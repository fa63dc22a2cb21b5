/*
 * Pins down how the command line and its numbers are read, mostly through tables of input and
 * expected outcome. parse_command_line turns the words into one of three actions, run, help or
 * refuse, with the options or the text to show. The number readers are also tested by themselves:
 * they return whether the text fits the grammar and give the value through a pointer. Beneath
 * them, decimal_digit_value is checked at the edges of several digit sets.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "batch/command_line.h"
#include "batch/decimal_digits.h"

namespace {

using action = command_line::action;

// Expected both for infinity spelled out and for decimal numbers too large for a double.
constexpr double inf = std::numeric_limits<double>::infinity();

// The usage lines for the program name "clipcull", with which both the help text and every refusal
// in these tables begin.
const char usage[] =
    "usage: clipcull [-h] [--agressividade AGRESSIVIDADE] "
    "[--window-sec WINDOW_SEC]\n";

// Brackets keep the words apart in a failure's trace, so that an empty word or one with spaces can
// be seen: "--agressividade" and " 5" give "[--agressividade][ 5]".
std::string joined(const std::vector<std::string>& args) {
  std::string out;
  for (const std::string& a : args) out += "[" + a + "]";
  return out;
}

// An option not given keeps its default, 7 or 1.5, and the last of a repeated option wins. Names
// may be shortened, down to "--a" or "--w". Integers beyond long long stop at its limits instead
// of being refused. A separate word such as "-3" or "-.5" is taken as a value, but "-1e3" and
// "-inf" appear here joined with "=", since a leading dash can otherwise make a word look like an
// option.
TEST(CommandLine, TakesValues) {
  struct {
    std::vector<std::string> args;
    long long agressividade;
    double window_sec;
  } cases[] = {
      {{}, 7, 1.5},
      {{"--"}, 7, 1.5},
      {{"--agressividade", "99999999999999999999999"}, LLONG_MAX, 1.5},
      {{"--agressividade", "-99999999999999999999999"}, LLONG_MIN, 1.5},
      {{"--agressividade", "-3"}, -3, 1.5},
      {{"--agressividade=-3"}, -3, 1.5},
      {{"--agr", "3"}, 3, 1.5},
      {{"--a=3"}, 3, 1.5},
      {{"--agressividade=3"}, 3, 1.5},
      {{"--agressividade", "3", "--agressividade", "9"}, 9, 1.5},
      {{"--agressividade", "\xd9\xa4\xd9\xa2"}, 42, 1.5},  // Arabic-Indic
      {{"--agressividade", " 5\t"}, 5, 1.5},
      {{"--window-sec", "-1"}, 7, -1.0},
      {{"--window-sec", "-.5"}, 7, -0.5},
      {{"--w", "2.0", "--agr", "4"}, 4, 2.0},
      {{"--window-sec=-1e3"}, 7, -1000.0},
      {{"--window-sec=-inf"}, 7, -inf},
      {{"--window-sec", "0", "--window-sec", "2.5"}, 7, 2.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.args));
    const command_line r = parse_command_line(c.args, "clipcull");
    EXPECT_EQ(r.what, action::run);
    EXPECT_EQ(r.opts.agressividade, c.agressividade);
    EXPECT_EQ(r.opts.window_sec, c.window_sec);
    // A run has nothing to print, so the text must be empty.
    EXPECT_EQ(r.text, "");
  }
}

// Kept out of the table because NaN is unequal to itself, so EXPECT_EQ could not confirm it.
TEST(CommandLine, PassesNanThrough) {
  const command_line r =
      parse_command_line({"--window-sec", "nan"}, "clipcull");
  EXPECT_EQ(r.what, action::run);
  EXPECT_TRUE(std::isnan(r.opts.window_sec));
}

// Words are taken from left to right, and help ends the reading: the bad value after "-h" is never
// reached. Stray words before it do no harm, as they are reported only once the whole line has
// been read.
TEST(CommandLine, HelpWinsOnceReached) {
  const std::string help_text = std::string(usage) +
                                "\n"
                                "options:\n"
                                "  -h, --help            show this help "
                                "message and exit\n"
                                "  --agressividade AGRESSIVIDADE\n"
                                "  --window-sec WINDOW_SEC\n";
  const std::vector<std::string> cases[] = {
      {"-h"},
      {"--help"},
      {"--he"},
      {"--h"},
      {"-h", "stray"},                 // a later stray word
      {"stray", "--bogus", "-h"},      // earlier ones too
      {"-h", "--agressividade", "x"},  // a later bad value
      {"--agressividade", "3", "--help"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(joined(args));
    const command_line r = parse_command_line(args, "clipcull");
    EXPECT_EQ(r.what, action::help);
    EXPECT_EQ(r.text, help_text);
  }
}

TEST(CommandLine, ShowsTheProgramName) {
  // 17 is the length of "usage: x.exe [-h]", so the rest of the help text is left out of this
  // comparison.
  EXPECT_EQ(parse_command_line({"-h"}, "x.exe").text.substr(0, 17),
            "usage: x.exe [-h]");
  EXPECT_EQ(parse_command_line({"foo"}, "x.exe").text,
            "usage: x.exe [-h] [--agressividade AGRESSIVIDADE] "
            "[--window-sec WINDOW_SEC]\n"
            "x.exe: error: unrecognized arguments: foo\n");
}

TEST(CommandLine, Refuses) {
  struct {
    std::vector<std::string> args;
    const char* reason;
  } cases[] = {
      {{"--agressividade", "4.0"},
       "argument --agressividade: invalid int value: '4.0'"},
      {{"--window-sec", "0x1p3"},
       "argument --window-sec: invalid float value: '0x1p3'"},
      {{"--agressividade"}, "argument --agressividade: expected one argument"},
      // An option word where the value should be leaves the value missing.
      {{"--agressividade", "--w", "2"},
       "argument --agressividade: expected one argument"},
      {{"--window-sec", "-h"}, "argument --window-sec: expected one argument"},
      {{"--window-sec", "--"}, "argument --window-sec: expected one argument"},
      {{"--window-sec", "-1e3"},
       "argument --window-sec: expected one argument"},
      {{"--agressividade", "-"},
       "argument --agressividade: invalid int value: '-'"},
      {{"--agressividade="}, "argument --agressividade: invalid int value: ''"},
      // A bad value is refused at once, before help or stray words count.
      {{"--agressividade", "x", "-h"},
       "argument --agressividade: invalid int value: 'x'"},
      {{"foo", "--w", "x"}, "argument --window-sec: invalid float value: 'x'"},
      {{"--help=x"}, "argument -h/--help: ignored explicit argument 'x'"},
      {{"foo", "--bar"}, "unrecognized arguments: foo --bar"},
      {{"foo", "--agressividade", "3", "bar"},
       "unrecognized arguments: foo bar"},
      {{"--Agressividade", "3"}, "unrecognized arguments: --Agressividade 3"},
      {{"--bar=1"}, "unrecognized arguments: --bar=1"},
      {{"-3"}, "unrecognized arguments: -3"},
      {{"-"}, "unrecognized arguments: -"},
      {{"--", "--agressividade", "3", "-h"},
       "unrecognized arguments: --agressividade 3 -h"},
      {{"--", "--"}, "unrecognized arguments: --"},
      // The offending text stays on one line and keeps its quotes apart.
      {{"--agressividade", "it's"},
       "argument --agressividade: invalid int value: \"it's\""},
      {{"--agressividade", "a\nb\\"},
       "argument --agressividade: invalid int value: 'a\\nb\\\\'"},
      {{"--agressividade", "\xff"},
       "argument --agressividade: invalid int value: '\\udcff'"},
      // So do stray words: each one that would break the line or is not
      // UTF-8 is quoted and escaped like a value, the others stand as given.
      {{"two\nlines", "plain"}, "unrecognized arguments: 'two\\nlines' plain"},
      {{"caf\xe9", "caf\xc3\xa9"},
       "unrecognized arguments: 'caf\\udce9' caf\xc3\xa9"},
      {{"--x=\xe2\x82", "\x1b[2J"},
       "unrecognized arguments: '--x=\\udce2\\udc82' '\\x1b[2J'"},
      {{"line\xe2\x80\xa8sep", "tab\there"},
       "unrecognized arguments: line\xe2\x80\xa8sep 'tab\\there'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.args));
    const command_line r = parse_command_line(c.args, "clipcull");
    EXPECT_EQ(r.what, action::refuse);
    // The whole text is compared, so the usage lines, the single reason and the final newline are
    // all part of what is promised.
    EXPECT_EQ(r.text,
              std::string(usage) + "clipcull: error: " + c.reason + "\n");
  }
}

// White space around the number is allowed, then one sign, then decimal digits of any script, even
// mixed, with single underscores between digits. One past either end of long long still succeeds
// and gives the limit: 9223372036854775808 reads as LLONG_MAX.
TEST(IntegerText, FollowsTheGrammar) {
  struct {
    const char* text;
    bool ok;
    long long want;
  } cases[] = {
      {"42", true, 42},
      {"+42", true, 42},
      {"-0", true, 0},
      {"007", true, 7},
      {"1_000", true, 1000},
      {" \t 5 \n", true, 5},
      {"\xc2\xa0"
       "5\xe3\x80\x80",
       true, 5},                               // no-break and ideographic space
      {"\xef\xbc\x94\xef\xbc\x92", true, 42},  // fullwidth
      {"\xe0\xa5\xaa"
       "2",
       true, 42},  // Devanagari 4, ASCII 2
      {"9223372036854775807", true, LLONG_MAX},
      {"9223372036854775808", true, LLONG_MAX},
      {"-9223372036854775808", true, LLONG_MIN},
      {"-9223372036854775809", true, LLONG_MIN},
      {"", false, 0},
      {"   ", false, 0},
      {"+", false, 0},
      {"4.0", false, 0},
      {"1e3", false, 0},
      {"0x10", false, 0},
      {"_1", false, 0},
      {"1_", false, 0},
      {"1__0", false, 0},
      {"1 0", false, 0},
      {"- 1", false, 0},
      {"+-1", false, 0},
      {"\xef\xbb\xbf"
       "5",
       false, 0},                   // U+FEFF is not white space
      {"5\xe2\x80\x8b", false, 0},  // nor is U+200B
      {"\xc2\xb2", false, 0},       // superscript two is no decimal digit
      {"\xe2\x85\xa0", false, 0},   // nor is Roman numeral one
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // No case expects this value, so a reader that reports success without storing a number is
    // caught.
    long long got = -12345;
    EXPECT_EQ(parse_integer_text(c.text, &got), c.ok);
    // What a refused text leaves in `got` is not checked, so callers cannot rely on it from this
    // test.
    if (c.ok) {
      EXPECT_EQ(got, c.want);
    }
  }
}

// A digit is needed on at least one side of the point, and underscores must stand between two
// digits, so "1_.5" and "1e_5" fail. Size is no ground for refusal: 1e999 becomes infinity and
// 1e-400 zero, while 4.9e-324 must survive as the smallest subnormal. Hexadecimal, a suffix and a
// decimal comma are refused.
TEST(DoubleText, FollowsTheGrammar) {
  struct {
    const char* text;
    bool ok;
    double want;
  } cases[] = {
      {"1.5", true, 1.5},
      {"2.", true, 2.0},
      {".5", true, 0.5},
      {"-.5", true, -0.5},
      {"1e3", true, 1000.0},
      {"1.E-2", true, 0.01},
      {"1_000.5", true, 1000.5},
      {"1.2_5", true, 1.25},
      {"1e1_0", true, 1e10},
      {" +7 ", true, 7.0},
      {"\xef\xbc\x92.\xef\xbc\x95", true, 2.5},  // fullwidth
      {"0.1000000000000000055511151231257827021181583404541015625", true, 0.1},
      {"1e999", true, inf},
      {"-1e999", true, -inf},
      {"1e-400", true, 0.0},
      {"4.9e-324", true, std::numeric_limits<double>::denorm_min()},
      {"inf", true, inf},
      {"-Infinity", true, -inf},
      {"+iNF", true, inf},
      {"", false, 0},
      {".", false, 0},
      {"e3", false, 0},
      {"1e", false, 0},
      {"1e+", false, 0},
      {"1_.5", false, 0},
      {"1._5", false, 0},
      {"1_e5", false, 0},
      {"1e_5", false, 0},
      {"0x1p3", false, 0},
      {"0x10", false, 0},
      {"in", false, 0},
      {"infinit", false, 0},
      {"nan(1)", false, 0},
      {"i_nf", false, 0},
      {"1.5f", false, 0},
      {"1,5", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    double got = -12345.0;
    EXPECT_EQ(parse_double_text(c.text, &got), c.ok);
    if (c.ok) {
      // Compared exactly, with no tolerance: the long decimal that starts 0.1000 has to give the
      // very same double as the literal 0.1.
      EXPECT_EQ(got, c.want);
    }
  }
}

TEST(DoubleText, ReadsNanInAnyCase) {
  for (const char* text : {"nan", "NaN", "-NAN", "+nan", " nan "}) {
    SCOPED_TRACE(text);
    // Starts as an ordinary number, so the isnan check proves that the reader stored its result.
    double got = 0;
    EXPECT_TRUE(parse_double_text(text, &got));
    EXPECT_TRUE(std::isnan(got));
  }
}

// The code points just outside a set must give -1, as '/' and ':' do around '0' to '9'. From
// 0x1D7CE to 0x1D7FF five sets of ten follow one another without a gap, so the value starts again
// at 0 every ten: 0x1D7D8 is 10 past the start and gives 0, 0x1D7FF is 49 past it and gives 9.
TEST(DecimalDigits, KnowsWhereEachSetBeginsAndEnds) {
  struct {
    char32_t c;
    int want;
  } cases[] = {
      {U'/', -1},   {U'0', 0},    {U'9', 9},    {U':', -1},    {0x0660, 0},
      {0x0669, 9},  {0x066A, -1}, {0xFF10, 0},  {0xFF19, 9},   {0x1D7CE, 0},
      {0x1D7D8, 0}, {0x1D7FF, 9}, {0x1FBF9, 9}, {0x1FBFA, -1}, {0x10FFFF, -1},
      {0, -1},      {0x00B2, -1},
  };
  for (const auto& c : cases) {
    // Cast because a narrow stream refuses char32_t in C++20; the trace shows the code point as a
    // decimal number.
    SCOPED_TRACE(static_cast<unsigned>(c.c));
    EXPECT_EQ(decimal_digit_value(c.c), c.want);
  }
}

}  // namespace
