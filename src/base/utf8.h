#ifndef CLIPCULL_BASE_UTF8_H_
#define CLIPCULL_BASE_UTF8_H_

#include <cstddef>
#include <string>
#include <string_view>

// One step through UTF-8 text: a character, or an ill-formed subpart that
// stands for one replacement character.
struct utf8_char {
  char32_t code;     // bad_utf8 for an ill-formed subpart
  std::size_t size;  // bytes taken, at least 1
};

// The code of an ill-formed subpart; no character has this value.
inline constexpr char32_t bad_utf8 = 0xFFFFFFFF;

// The character that starts at byte `at` of `text`; `at` < text.size().
// An ill-formed subpart is maximal: the lead byte plus every continuation
// byte that could still have belonged to a well-formed sequence, so C0 80
// gives two subparts and E2 82 at the end of the text gives one. Overlong
// forms, surrogates (ED A0..BF) and code points above U+10FFFF (F4 90..) are
// ill-formed at their second byte.
utf8_char read_utf8(std::string_view text, std::size_t at);

// Decodes bytes as UTF-8 into well-formed UTF-8: every maximal ill-formed
// subpart becomes one U+FFFD.
std::string decode_utf8(std::string_view bytes);

// Appends the last `digits` hex digits of `value`, in lower case, the most
// significant first: the \u00XX and \udcXX of escaped text.
void append_hex(std::string& out, unsigned value, int digits);

#endif  // CLIPCULL_BASE_UTF8_H_
