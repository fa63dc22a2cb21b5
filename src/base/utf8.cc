/*
 * Steps through UTF-8 one character or ill-formed subpart at a time, and builds cleaned text from
 * those steps. decode_utf8 advances by the size read_utf8 returns, which is never 0, so its loop
 * ends on any input.
 */
#include "base/utf8.h"

namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

}  // namespace

utf8_char read_utf8(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return {lead, 1};
  std::size_t need;                    // continuation bytes after the lead
  char32_t code;                       // the lead's payload bits
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1, code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2, code = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;  // no overlong forms
    if (lead == 0xED) hi = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3, code = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;  // no overlong forms
    if (lead == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return {bad_utf8, 1};  // stray continuation, C0, C1 or F5..FF
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (at + k >= text.size()) return {bad_utf8, k};
    const auto b = static_cast<unsigned char>(text[at + k]);
    // The offending byte is not counted, so it is read afresh as a lead: E2 41 gives a bad subpart
    // of size 1, then 'A'.
    if (b < lo || b > hi) return {bad_utf8, k};
    // E2 82 AC: 0x2 becomes 0x82, then 0x20AC.
    code = (code << 6) | (b & 0x3F);
    // Only the second byte has a narrowed range.
    lo = 0x80;
    hi = 0xBF;
  }
  return {code, need + 1};
}

std::string decode_utf8(std::string_view bytes) {
  std::string out;
  // A first guess only: one bad byte grows to three.
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const utf8_char ch = read_utf8(bytes, at);
    if (ch.code == bad_utf8)
      out += replacement_character;
    else
      out.append(bytes.substr(at, ch.size));
    at += ch.size;
  }
  return out;
}

void append_hex(std::string& out, unsigned value, int digits) {
  static constexpr char hex_digits[] = "0123456789abcdef";
  // 0x1F with 2 digits shifts by 4, then 0, giving "1f".
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
    out += hex_digits[(value >> shift) & 0xF];
}
