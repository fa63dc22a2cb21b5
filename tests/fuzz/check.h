#ifndef CLIPCULL_TESTS_FUZZ_CHECK_H_
#define CLIPCULL_TESTS_FUZZ_CHECK_H_

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A failed property aborts, which libFuzzer reports as a crash with the
// input that caused it. Independent of NDEBUG, unlike assert.
#define FUZZ_CHECK(cond)                                                    \
  do {                                                                      \
    if (!(cond)) {                                                          \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, \
                   #cond);                                                  \
      std::abort();                                                         \
    }                                                                       \
  } while (0)

// The code points of well-formed UTF-8, or nothing when the bytes are not
// well-formed. Written from the definition (shortest form, no surrogates,
// nothing above U+10FFFF), not from the program's own reader.
inline std::optional<std::vector<char32_t>> code_points(std::string_view s) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    const unsigned b = static_cast<unsigned char>(s[i]);
    int len = 0;
    while (len < 8 && (b & (0x80u >> len))) ++len;
    if (len == 0) {
      out.push_back(b);
      ++i;
      continue;
    }
    if (len == 1 || len > 4 || s.size() - i < static_cast<std::size_t>(len))
      return std::nullopt;
    char32_t c = b & (0x7Fu >> len);
    for (int k = 1; k < len; ++k) {
      const unsigned cb = static_cast<unsigned char>(s[i + k]);
      if ((cb >> 6) != 2) return std::nullopt;
      c = (c << 6) | (cb & 0x3F);
    }
    static constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < least[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
      return std::nullopt;
    out.push_back(c);
    i += len;
  }
  return out;
}

inline void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

#endif  // CLIPCULL_TESTS_FUZZ_CHECK_H_
