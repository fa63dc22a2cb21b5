/*
 * Table-driven checks of three pure string functions: one turns the batch's input text into a list
 * of paths, one takes the last component of a path, and one makes a path printable for
 * diagnostics. Each test walks its own rows and shares no state with the others, so rows can be
 * added or reordered freely. Text is UTF-8 written as byte escapes, and a failing row does not
 * stop the rows after it.
 */
#include "batch/paths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Pieces that are empty after stripping are dropped: in "a\r\r\nb" the first CR ends "a", CR LF
// ends an empty line, and only "a" and "b" remain.
TEST(SplitPaths, SplitsStripsAndDrops) {
  using paths = std::vector<std::string>;
  // A hex escape takes in every hex digit that follows, so a literal is broken before a letter
  // such as "d": "\x1cd" would be read as one escape.
  struct {
    const char* name;
    std::string input;
    paths want;
  } cases[] = {
      {"empty", "", {}},
      {"blank only", " \n\t\r\n  \xc2\xa0\n\n", {}},
      {"no final line end", "a.mp4\nb.mp4", {"a.mp4", "b.mp4"}},
      {"crlf is one boundary", "a\r\nb\r\n", {"a", "b"}},
      {"lone cr", "a\rb", {"a", "b"}},
      {"cr cr lf", "a\r\r\nb", {"a", "b"}},
      {"vt ff fs gs rs",
       "a\vb\fc\x1c"
       "d\x1d"
       "e\x1e"
       "f",
       {"a", "b", "c", "d", "e", "f"}},
      {"nel, line and paragraph separators",
       "a\xc2\x85"
       "b\xe2\x80\xa8"
       "c\xe2\x80\xa9"
       "d",
       {"a", "b", "c", "d"}},
      {"unit separator is only white space",
       "a\x1f"
       "b",
       {"a\x1f"
        "b"}},
      {"ends stripped, inner spaces kept",
       "  \tC:\\clips\\My Clip.MP4 \xc2\xa0\t\n",
       {"C:\\clips\\My Clip.MP4"}},
      {"wide spaces stripped",
       "\xe3\x80\x80\xe2\x80\x8a"
       "x\xe2\x80\xaf\xe2\x81\x9f\xe1\x9a\x80",
       {"x"}},
      {"byte-order mark kept",
       "\xef\xbb\xbf"
       "a.mp4\n",
       {"\xef\xbb\xbf"
        "a.mp4"}},
      {"zero-width space kept",
       "\xe2\x80\x8b"
       "a",
       {"\xe2\x80\x8b"
        "a"}},
      {"duplicates kept in order", "b\na\nb\n", {"b", "a", "b"}},
      // The second byte of U+2028 and of U+0085 must not split on its own.
      {"multi-byte characters intact",
       "\xe2\x82\xac\xc3\x85",
       {"\xe2\x82\xac\xc3\x85"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Compares whole vectors, so order, repeats and count matter as well as the text.
    EXPECT_EQ(split_paths(c.input), c.want);
  }
}

// The root goes first, and only what follows it can give a name: "//server/share" is all root and
// yields "", while "//server/share/X.MP4" yields "X.MP4". A drive is exactly one character before
// the colon, so "ab:X.MP4" stays whole.
TEST(BaseName, FollowsWindowsRules) {
  struct {
    const char* path;
    const char* want;
  } cases[] = {
      {"C:\\clips\\X.MP4", "X.MP4"},
      {"C:/clips/X.MP4", "X.MP4"},
      {"C:X.MP4", "X.MP4"},
      {"X.MP4", "X.MP4"},
      {"clips/sub\\X.MP4", "X.MP4"},
      {"//server/share/X.MP4", "X.MP4"},
      {"\\\\server\\share\\X.MP4", "X.MP4"},
      {"//server/share", ""},
      {"//server/share/", ""},
      {"//server", ""},
      {"C:\\clips\\", ""},
      {"C:", ""},
      {"", ""},
      {"\\\\?\\UNC\\server\\share\\X.MP4", "X.MP4"},
      {"//?/unc/server/share/X.MP4", "X.MP4"},
      {"\\\\?\\UNC\\server\\share", ""},
      {"\\\\?\\UnC\\server", ""},
      {"\\\\?\\C:\\clips\\X.MP4", "X.MP4"},
      {"\\\\.\\pipe", ""},
      // A drive: the colon is the second character, though the third byte.
      {"\xc3\xa9:X.MP4", "X.MP4"},
      {"ab:X.MP4", "ab:X.MP4"},
      {"Clip \xc3\xa9.mov", "Clip \xc3\xa9.mov"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(base_name(c.path), c.want);
  }
}

// A surrogate is three bytes, ED then A0 to BF then a continuation byte: ED B2 80 carries the bits
// D, 32 and 00, which make DC80. A high and a low one side by side are escaped separately, not
// joined.
TEST(PathDiagnostic, EscapesOnlyLoneSurrogates) {
  struct {
    // A std::string rather than a C string, because the last row holds a NUL byte that must count
    // towards its length of 3.
    std::string path;
    std::string want;
  } cases[] = {
      {"C:\\clips\\X.MP4", "C:\\clips\\X.MP4"},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xa5",
       "\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xa5"},
      {"a\xed\xb2\x80"
       "b",
       "a\\udc80b"},
      {"\xed\xb3\xbf", "\\udcff"},
      {"\xed\xa0\x80\xed\xbf\xbf", "\\ud800\\udfff"},
      {"\xed\x9f\xbf", "\xed\x9f\xbf"},  // U+D7FF is no surrogate
      {"\xed\xa0", "\xed\xa0"},          // cut off: copied
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(path_diagnostic(c.path), c.want);
  }
}

}  // namespace
