#include "batch/paths.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "base/utf8.h"

namespace {

// Every line end of the input; a carriage return directly followed by a line
// feed is one line end, handled by the caller.
bool is_line_end(char32_t c) {
  return c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x1C ||
         c == 0x1D || c == 0x1E || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// The line without the white space at its ends.
std::string_view strip(std::string_view line) {
  std::size_t begin = line.size();
  std::size_t end = 0;
  for (std::size_t at = 0; at < line.size();) {
    const utf8_char ch = read_utf8(line, at);
    if (!is_white_space(ch.code)) {
      if (begin == line.size()) begin = at;
      end = at + ch.size;
    }
    at += ch.size;
  }
  return begin < end ? line.substr(begin, end - begin) : std::string_view();
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

std::size_t find_separator(std::string_view path, std::size_t from) {
  return path.find_first_of("/\\", from);
}

// Byte length of the drive or network share at the front of the path, or
// npos when the path names only a share (so it has no base name).
std::size_t drive_size(std::string_view path) {
  if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
    // \\server\share\..., or \\?\UNC\server\share\... with the prefix in any
    // case and either separator; a device path (\\?\C:\..., \\.\pipe\...)
    // counts its first two components the same way.
    std::size_t start = 2;
    if (path.size() >= 8 && path[2] == '?' && is_separator(path[3]) &&
        (path[4] | 0x20) == 'u' && (path[5] | 0x20) == 'n' &&
        (path[6] | 0x20) == 'c' && is_separator(path[7]))
      start = 8;
    const std::size_t first = find_separator(path, start);
    if (first == std::string_view::npos) return std::string_view::npos;
    const std::size_t second = find_separator(path, first + 1);
    return second;  // npos: nothing follows the share
  }
  // The colon must be the second character, not the second byte: in "é:x"
  // the drive is "é:".
  if (path.empty()) return 0;
  const std::size_t first_size = read_utf8(path, 0).size;
  if (first_size < path.size() && path[first_size] == ':')
    return first_size + 1;
  return 0;
}

}  // namespace

std::vector<std::string> split_paths(std::string_view utf8) {
  std::vector<std::string> paths;
  std::size_t line_start = 0;
  const auto take = [&](std::size_t line_end) {
    const std::string_view path =
        strip(utf8.substr(line_start, line_end - line_start));
    if (!path.empty()) paths.emplace_back(path);
  };
  for (std::size_t at = 0; at < utf8.size();) {
    const utf8_char ch = read_utf8(utf8, at);
    if (!is_line_end(ch.code)) {
      at += ch.size;
      continue;
    }
    take(at);
    at += ch.size;
    if (ch.code == 0x0D && at < utf8.size() && utf8[at] == '\n') ++at;
    line_start = at;
  }
  take(utf8.size());  // a final line needs no line end
  return paths;
}

std::string base_name(std::string_view path) {
  const std::size_t drive = drive_size(path);
  if (drive == std::string_view::npos) return std::string();
  const std::string_view rest = path.substr(drive);
  const std::size_t last = rest.find_last_of("/\\");
  return std::string(last == std::string_view::npos ? rest
                                                    : rest.substr(last + 1));
}

std::string path_diagnostic(std::string_view path) {
  // A lone surrogate arrives in the generalised UTF-8 form ED A0-BF 80-BF;
  // it has no UTF-8 form of its own, so it is written as \udxxx. Everything
  // else, malformed bytes included, is copied as it stands.
  std::string out;
  out.reserve(path.size());
  for (std::size_t at = 0; at < path.size(); ++at) {
    const auto b0 = static_cast<unsigned char>(path[at]);
    if (b0 == 0xED && path.size() - at >= 3) {
      const auto b1 = static_cast<unsigned char>(path[at + 1]);
      const auto b2 = static_cast<unsigned char>(path[at + 2]);
      if (b1 >= 0xA0 && b1 <= 0xBF && (b2 & 0xC0) == 0x80) {
        const unsigned code = 0xD000u | ((b1 & 0x3Fu) << 6) | (b2 & 0x3Fu);
        out += "\\u";
        append_hex(out, code, 4);
        at += 2;
        continue;
      }
    }
    out += path[at];
  }
  return out;
}
