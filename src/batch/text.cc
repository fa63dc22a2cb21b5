/*
 * Decodes UTF-8 one character at a time and classifies code points as white space. Malformed input
 * yields bad_utf8 with size 1, so a caller stepping by size always moves on.
 */
#include "batch/text.h"

namespace {

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

// `at` must be below text.size(), since the lead byte is read unchecked.
utf8_char read_utf8(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return {lead, 1};
  std::size_t size;
  char32_t code;
  char32_t least;  // below this the form is overlong
  if ((lead & 0xE0) == 0xC0) {
    size = 2, code = lead & 0x1F, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    size = 3, code = lead & 0x0F, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    size = 4, code = lead & 0x07, least = 0x10000;
  } else {
    return {bad_utf8, 1};
  }
  // A sequence cut short by the end of the text is refused before its missing bytes are read.
  if (text.size() - at < size) return {bad_utf8, 1};
  for (std::size_t k = 1; k < size; ++k) {
    const auto b = static_cast<unsigned char>(text[at + k]);
    if (!is_continuation(b)) return {bad_utf8, 1};
    code = (code << 6) | (b & 0x3F);
  }
  // E0 80 AF gives 0x2F, below 0x800, so it is refused as overlong.
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
    return {bad_utf8, 1};
  return {code, size};
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 ||
         c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}
