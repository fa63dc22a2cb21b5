#ifndef CLIPCULL_BATCH_TEXT_H_
#define CLIPCULL_BATCH_TEXT_H_

#include <cstddef>
#include <string_view>

// One character read from UTF-8 text.
struct utf8_char {
  char32_t code;     // bad_utf8 when the bytes form no well-formed character
  std::size_t size;  // bytes taken, at least 1
};

// Stands for a byte that starts no well-formed sequence (a stray
// continuation, an overlong form, an encoded surrogate, a cut-off tail);
// such a byte is read alone. No character has this value.
inline constexpr char32_t bad_utf8 = 0xFFFFFFFF;

// The character that starts at byte `at` of `text`; `at` < text.size().
utf8_char read_utf8(std::string_view text, std::size_t at);

// White space as the path list and the numbers of the command line strip it:
// U+0009-000D, U+001C-001F, U+0020, U+0085, U+00A0, U+1680, U+2000-200A,
// U+2028, U+2029, U+202F, U+205F, U+3000. U+FEFF and U+200B are not in it.
bool is_white_space(char32_t c);

#endif  // CLIPCULL_BATCH_TEXT_H_
