/*
 * Renders strings for XML, JSON, CSV, file URLs and single-line text. The XML and JSON paths first
 * run their input through decode_utf8, while the CSV, URL and single-line ones work byte by byte
 * on what they are given. Each function builds its result from its arguments alone, and attr
 * relies on xml_text to escape its value.
 */
#include "exports/escape.h"

#include <cstdio>

#include "output/records.h"
#include "base/utf8.h"

namespace {

// Appends the UTF-8 bytes of a code point below U+10000.
void append_bmp(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    // U+FFFD gives EF BF BD here: the top 4 bits, then 6 and 6.
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::string xml_text(std::string_view s) {
  const std::string utf8 = decode_utf8(s);
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const char c = utf8[i];
    switch (c) {
      case '&':
        out += "&amp;";
        continue;
      case '<':
        out += "&lt;";
        continue;
      case '>':
        out += "&gt;";
        continue;
      case '"':
        out += "&quot;";
        continue;
      case '\'':
        out += "&apos;";
        continue;
      // Written raw, these three would reach the reader of an attribute value as spaces, so they
      // go out as character references.
      case '\t':
        out += "&#9;";
        continue;
      case '\n':
        out += "&#10;";
        continue;
      case '\r':
        out += "&#13;";
        continue;
      default:
        break;
    }
    const auto b = static_cast<unsigned char>(c);
    // XML 1.0 bars the control characters left below 0x20 even as references, hence the
    // replacement character.
    if (b < 0x20) {
      append_bmp(out, 0xFFFD);
    } else if (b == 0xEF && i + 2 < utf8.size() &&
               static_cast<unsigned char>(utf8[i + 1]) == 0xBF &&
               (static_cast<unsigned char>(utf8[i + 2]) & 0xFE) == 0xBE) {
      // U+FFFE and U+FFFF are well-formed UTF-8 but not XML characters.
      append_bmp(out, 0xFFFD);
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// Tells whether xml_text would carry s without replacing anything, so its tests must stay in step
// with the ones there.
bool xml_holds(std::string_view s) {
  if (decode_utf8(s) != s) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x20 && b != '\t' && b != '\n' && b != '\r') return false;
    if (b == 0xEF && i + 2 < s.size() &&
        static_cast<unsigned char>(s[i + 1]) == 0xBF &&
        (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xBE)
      return false;
  }
  return true;
}

std::string json_text(std::string_view s) {
  return json_string(decode_utf8(s));
}

// Doubles inner quotes: a"b becomes "a""b".
std::string csv_field(std::string_view s) {
  if (s.find_first_of(",\"\r\n") == std::string_view::npos)
    return std::string(s);
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

// Swaps byte for byte, so the length stays and CRLF becomes two spaces.
std::string one_line(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return out;
}

std::string file_url(std::string_view path) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out = "file://";
  for (char c : path) {
    // Unsigned, so that b >> 4 stays within hex for bytes from 0x80 up: C3 gives %C3.
    const auto b = static_cast<unsigned char>(c);
    const bool keep = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') ||
                      (b >= '0' && b <= '9') || b == '-' || b == '.' ||
                      b == '_' || b == '~' || b == '/';
    if (keep) {
      out += c;
    } else {
      out += '%';
      out += hex[b >> 4];
      out += hex[b & 0xF];
    }
  }
  return out;
}

// The result views path's own characters and is valid only as long as they are; a path ending in
// '/' gives an empty one.
std::string_view base_name(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string fixed(double x, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, x);
  return buf;
}

// The leading space lets calls follow one another after a tag name.
std::string attr(const char* name, std::string_view value) {
  return std::string(" ") + name + "=\"" + xml_text(value) + "\"";
}

std::string attr(const char* name, long long value) {
  return attr(name, std::to_string(value));
}
