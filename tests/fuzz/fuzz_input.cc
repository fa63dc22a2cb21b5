// Input side: raw bytes through the UTF-8 decoding, the path list and the
// base name.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "batch/paths.h"
#include "check.h"
#include "base/utf8.h"

namespace {

// The decoding from the table of well-formed byte sequences: the longest
// prefix that some row still admits is one character when complete, and one
// U+FFFD otherwise (at least one byte).
std::string reference_decode(std::string_view s) {
  // Inclusive bounds for each byte position. Only the first len entries count; the rest are zero
  // and never compared.
  struct row {
    unsigned char lo[4], hi[4];
    std::size_t len;
  };
  // The lead ranges don't overlap, so at most one row matches, and leads 0x80 to 0xC1 and 0xF5 to
  // 0xFF match none. The narrowed second bytes after 0xE0, 0xED, 0xF0 and 0xF4 shut out overlong
  // forms, surrogates and values above U+10FFFF.
  static constexpr row rows[] = {
      {{0x00}, {0x7F}, 1},
      {{0xC2, 0x80}, {0xDF, 0xBF}, 2},
      {{0xE0, 0xA0, 0x80}, {0xE0, 0xBF, 0xBF}, 3},
      {{0xE1, 0x80, 0x80}, {0xEC, 0xBF, 0xBF}, 3},
      {{0xED, 0x80, 0x80}, {0xED, 0x9F, 0xBF}, 3},
      {{0xEE, 0x80, 0x80}, {0xEF, 0xBF, 0xBF}, 3},
      {{0xF0, 0x90, 0x80, 0x80}, {0xF0, 0xBF, 0xBF, 0xBF}, 4},
      {{0xF1, 0x80, 0x80, 0x80}, {0xF3, 0xBF, 0xBF, 0xBF}, 4},
      {{0xF4, 0x80, 0x80, 0x80}, {0xF4, 0x8F, 0xBF, 0xBF}, 4},
  };
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto lead = static_cast<unsigned char>(s[i]);
    const row* r = nullptr;
    for (const row& candidate : rows)
      if (lead >= candidate.lo[0] && lead <= candidate.hi[0]) r = &candidate;
    // Starting at 1 keeps the outer loop moving even when no row matches. E2 82 41 stops at k = 2,
    // giving one U+FFFD and then 'A'; ED A0 80 stops at k = 1, and its two leftover bytes match no
    // row, so it gives three.
    std::size_t k = 1;
    while (r && k < r->len && i + k < s.size() &&
           static_cast<unsigned char>(s[i + k]) >= r->lo[k] &&
           static_cast<unsigned char>(s[i + k]) <= r->hi[k])
      ++k;
    if (r && k == r->len)
      out.append(s.substr(i, k));
    else
      out += "\xEF\xBF\xBD";
    i += k;
  }
  return out;
}

// Each of these is also in is_space; 0x1F is a space there but ends no line.
bool is_line_end(char32_t c) {
  return (c >= 0x0A && c <= 0x0D) || (c >= 0x1C && c <= 0x1E) || c == 0x85 ||
         c == 0x2028 || c == 0x2029;
}

bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 ||
         c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The path list over code points: lines, CR LF as one end, stripped, empty
// ones dropped.
std::vector<std::string> reference_paths(const std::vector<char32_t>& text) {
  // Starts with one open line, so back() is valid and text after the last line end still counts.
  std::vector<std::vector<char32_t>> lines(1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!is_line_end(text[i])) {
      lines.back().push_back(text[i]);
      continue;
    }
    // Without this skip CR LF would only add an empty line, which is dropped below.
    if (text[i] == 0x0D && i + 1 < text.size() && text[i + 1] == 0x0A) ++i;
    lines.emplace_back();
  }
  std::vector<std::string> out;
  for (const auto& line : lines) {
    std::size_t b = 0, e = line.size();
    while (b < e && is_space(line[b])) ++b;
    while (e > b && is_space(line[e - 1])) --e;
    if (b == e) continue;
    std::string path;
    for (std::size_t i = b; i < e; ++i) append_utf8(path, line[i]);
    out.push_back(path);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string text = decode_utf8(bytes);
  const auto chars = code_points(text);
  // Must hold before chars is dereferenced for reference_paths.
  FUZZ_CHECK(chars.has_value());
  // Decoding again changes nothing, since U+FFFD is itself well-formed.
  FUZZ_CHECK(decode_utf8(text) == text);
  FUZZ_CHECK(text == reference_decode(bytes));
  if (code_points(bytes)) FUZZ_CHECK(text == bytes);

  const std::vector<std::string> paths = split_paths(text);
  FUZZ_CHECK(paths == reference_paths(*chars));
  for (const std::string& path : paths) {
    const auto pc = code_points(path);
    FUZZ_CHECK(pc && !pc->empty());
    FUZZ_CHECK(!is_space(pc->front()) && !is_space(pc->back()));
    for (const char32_t c : *pc) FUZZ_CHECK(!is_line_end(c));

    const std::string name = base_name(path);
    // Checked first because the subtraction on the next line would wrap for a longer name, and
    // compare throws when its position is past the end.
    FUZZ_CHECK(name.size() <= path.size());
    FUZZ_CHECK(path.compare(path.size() - name.size(), name.size(), name) == 0);
    FUZZ_CHECK(name.find_first_of("/\\") == std::string::npos);
    FUZZ_CHECK(code_points(name).has_value());
    // Decoded input holds no lone surrogate, so nothing is escaped.
    FUZZ_CHECK(path_diagnostic(path) == path);
  }
  return 0;
}
