#include "output/records.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <stdexcept>

#include "base/utf8.h"

namespace {

#ifdef _WIN32
// stdout is in binary mode (setup_streams), so the CR is written here.
constexpr std::string_view line_end = "\r\n";
#else
constexpr std::string_view line_end = "\n";
#endif

// Decimal exponents that a double is written for in fixed layout (1e-04 is
// 0.0001, 1e+15 is 1000000000000000.0); beyond them, d.ddde±XX.
constexpr int fixed_exponent_min = -4;
constexpr int fixed_exponent_max = 15;

void append_json_string(std::string& out, std::string_view utf8) {
  out += '"';
  for (std::size_t i = 0; i < utf8.size();) {
    const utf8_char step = read_utf8(utf8, i);
    if (step.code == bad_utf8) {
      out += '?';
    } else if (step.size > 1) {
      out.append(utf8.substr(i, step.size));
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
            append_hex(out, c, 2);
          } else {
            out += static_cast<char>(c);
          }
      }
    }
    i += step.size;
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
  if (p >= 0 && p <= fixed_exponent_max) {
    if (k <= p + 1) {
      out += digits;
      out.append(p + 1 - k, '0');
      out += ".0";
    } else {
      out.append(digits, 0, p + 1);
      out += '.';
      out.append(digits, p + 1);
    }
  } else if (p >= fixed_exponent_min && p < 0) {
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
  line += line_end;
  return line;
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
