#include "output/records.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstring>
#include <stdexcept>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

#ifdef _WIN32
// stdout is in binary mode (setup_streams), so the CR is written here.
constexpr std::string_view kLineEnd = "\r\n";
#else
constexpr std::string_view kLineEnd = "\n";
#endif

// One step through UTF-8 text: either a well-formed sequence of `len` bytes
// or an ill-formed subpart of `len` bytes that stands for one replacement.
struct utf8_step {
  bool ok;
  std::size_t len;
};

// Reads the sequence that starts at s[i]. An ill-formed subpart is maximal:
// the lead byte plus every continuation byte that could still have belonged
// to a well-formed sequence, so C0 80 gives two subparts and E2 82 at the
// end of the text gives one. Surrogates (ED A0..BF) and code points above
// U+10FFFF (F4 90..) are ill-formed at their second byte.
utf8_step next_utf8(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {true, 1};
  std::size_t need;                    // continuation bytes after the lead
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;  // no overlong forms
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return {false, 1};  // stray continuation, C0, C1 or F5..FF
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return {false, k};
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (b < lo || b > hi) return {false, k};
    lo = 0x80;
    hi = 0xBF;
  }
  return {true, need + 1};
}

void append_json_string(std::string& out, std::string_view utf8) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (std::size_t i = 0; i < utf8.size();) {
    const utf8_step step = next_utf8(utf8, i);
    if (!step.ok) {
      out += '?';
    } else if (step.len > 1) {
      out.append(utf8.substr(i, step.len));
    } else {
      const auto c = static_cast<unsigned char>(utf8[i]);
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\r':
          out += "\\r";
          break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
          } else {
            out += static_cast<char>(c);
          }
      }
    }
    i += step.len;
  }
  out += '"';
}

void append_value(std::string& out, const json_value& v) {
  if (std::holds_alternative<std::nullptr_t>(v)) {
    out += "null";
  } else if (const auto* i = std::get_if<long long>(&v)) {
    out += std::to_string(*i);
  } else if (const auto* d = std::get_if<double>(&v)) {
    out += format_double(*d);
  } else {
    append_json_string(out, std::get<std::string>(v));
  }
}

}  // namespace

std::string json_string(std::string_view utf8) {
  std::string out;
  append_json_string(out, utf8);
  return out;
}

std::string format_double(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x < 0 ? "-Infinity" : "Infinity";
  if (x == 0) return std::signbit(x) ? "-0.0" : "0.0";

  // Shortest round-trip digits, as d[.ddd]e±XX; the layout is ours.
  char buf[64];
  const auto res =
      std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  const std::string_view sci(buf, res.ptr - buf);
  const std::size_t e_pos = sci.find('e');
  std::string_view mant = sci.substr(0, e_pos);
  const bool negative = mant.front() == '-';
  if (negative) mant.remove_prefix(1);
  std::string digits;
  for (char c : mant)
    if (c != '.') digits += c;
  int p = 0;
  const std::string_view exp_text = sci.substr(e_pos + 1);
  std::from_chars(exp_text.data() + (exp_text.front() == '+'),
                  exp_text.data() + exp_text.size(), p);
  const int k = static_cast<int>(digits.size());

  std::string out = negative ? "-" : "";
  if (p >= 0 && p <= 15) {
    if (k <= p + 1) {
      out += digits;
      out.append(p + 1 - k, '0');
      out += ".0";
    } else {
      out.append(digits, 0, p + 1);
      out += '.';
      out.append(digits, p + 1);
    }
  } else if (p >= -4 && p < 0) {
    out += "0.";
    out.append(-p - 1, '0');
    out += digits;
  } else {
    out += digits[0];
    if (k > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += p < 0 ? "e-" : "e+";
    const int mag = p < 0 ? -p : p;
    if (mag < 10) out += '0';
    out += std::to_string(mag);
  }
  return out;
}

std::string record_line(const record& obj, std::string_view prefix) {
  std::string line(prefix);
  line += ":{";
  for (std::size_t i = 0; i < obj.size(); ++i) {
    if (i > 0) line += ", ";
    append_json_string(line, obj[i].key);
    line += ": ";
    append_value(line, obj[i].value);
  }
  line += '}';
  line += kLineEnd;
  return line;
}

void emit(const record& obj, std::string_view prefix, std::FILE* out) {
  const std::string line = record_line(obj, prefix);
  const char* what =
      out == stdout ? "cannot write standard output" : "cannot write record";
  errno = 0;
  if (std::fwrite(line.data(), 1, line.size(), out) != line.size() ||
      std::fflush(out) != 0)
    throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

double round_decimal(double x, int n) {
  if (!std::isfinite(x)) return x;
  if (n < 0) throw std::invalid_argument("round_decimal: negative places");
  // Every double is a multiple of 2^-1074, so it already has at most 1074
  // decimals and needs no rounding beyond that.
  if (n >= 1074) return x;
  // Fixed-point text is the exact value correctly rounded, ties to even.
  // Up to 309 integer digits, a sign, a point and n < 1074 decimals.
  char buf[1400];
  const auto res =
      std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, n);
  double r = 0;
  std::from_chars(buf, res.ptr, r);
  // The text keeps the sign ("-0.0"), but make sure of it.
  return std::copysign(r, x);
}

long long round_integer(double x) {
  // Out of range saturates: NaN gives 0, values at or beyond ±2^63 give
  // LLONG_MAX or LLONG_MIN, so the conversion below is always defined.
  if (std::isnan(x)) return 0;
  if (x >= 9223372036854775808.0) return LLONG_MAX;
  if (x <= -9223372036854775808.0) return LLONG_MIN;
  // Ties to even by hand rather than through the current rounding mode.
  double t = std::trunc(x);
  const double frac = std::fabs(x - t);  // exact
  const double step = x < 0 ? -1.0 : 1.0;
  if (frac > 0.5 || (frac == 0.5 && std::fmod(t, 2.0) != 0)) t += step;
  return static_cast<long long>(t);  // an integer, so never -0
}

std::string decode_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const utf8_step step = next_utf8(bytes, i);
    if (step.ok)
      out.append(bytes.substr(i, step.len));
    else
      out += "\xEF\xBF\xBD";  // U+FFFD
    i += step.len;
  }
  return out;
}

void setup_streams() {
#ifdef _WIN32
  // Records carry their own CR LF and paths arrive as raw UTF-8 bytes.
  if (_setmode(_fileno(stdin), _O_BINARY) == -1 ||
      _setmode(_fileno(stdout), _O_BINARY) == -1)
    throw std::runtime_error("cannot set standard streams to binary mode");
#else
  // A reader that went away becomes a write error from emit, not a kill.
  if (std::signal(SIGPIPE, SIG_IGN) == SIG_ERR)
    throw std::runtime_error(std::string("cannot ignore SIGPIPE: ") +
                             std::strerror(errno));
#endif
}
