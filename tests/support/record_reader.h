#ifndef CLIPCULL_TESTS_RECORD_READER_H_
#define CLIPCULL_TESTS_RECORD_READER_H_

// Header-only and std-only, so that the fuzz targets share it with the tests.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Reads the JSON string that starts at text[at] (its opening quote) and
// moves `at` past the closing quote; nothing when it is not one. Beyond JSON
// it insists on the one spelling the record writer may use: no raw control
// character, the short escapes where they exist, \u00xx in lower case only
// for the other controls, and no escaped slash.
inline std::optional<std::string> read_record_string(std::string_view text,
                                                     std::size_t& at) {
  if (at >= text.size() || text[at] != '"') return std::nullopt;
  std::string out;
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      at = i + 1;
      return out;
    }
    if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i >= text.size()) return std::nullopt;
    constexpr std::string_view shorts = "\"\"\\\\b\bt\tn\nf\fr\r";
    const std::size_t k = shorts.find(text[i]);
    if (k != std::string_view::npos && k % 2 == 0) {
      out += shorts[k + 1];
      continue;
    }
    if (text[i] != 'u' || text.size() - i < 5) return std::nullopt;
    unsigned code = 0;
    for (std::size_t d = 1; d <= 4; ++d) {
      const char h = text[i + d];
      if (h >= '0' && h <= '9')
        code = code * 16 + static_cast<unsigned>(h - '0');
      else if (h >= 'a' && h <= 'f')
        code = code * 16 + static_cast<unsigned>(h - 'a' + 10);
      else
        return std::nullopt;
    }
    if (code >= 0x20 ||
        std::string_view("\b\t\n\f\r").find(static_cast<char>(code)) !=
            std::string_view::npos)
      return std::nullopt;
    out += static_cast<char>(code);
    i += 4;
  }
  return std::nullopt;
}

#endif  // CLIPCULL_TESTS_RECORD_READER_H_
