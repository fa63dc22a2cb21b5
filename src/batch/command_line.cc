#include "batch/command_line.h"

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "batch/decimal_digits.h"
#include "base/text.h"
#include "base/utf8.h"

namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The number text with its surrounding white space removed and every decimal
// digit of any script written as its ASCII digit; nothing when some other
// character outside ASCII remains, since no number may hold one.
std::optional<std::string> ascii_number(std::string_view text) {
  std::string out;
  bool pending_space = false;  // white space seen since the last character
  bool started = false;
  for (std::size_t at = 0; at < text.size();) {
    const utf8_char ch = read_utf8(text, at);
    at += ch.size;
    if (is_white_space(ch.code)) {
      // Inner white space stays to be refused by the grammar; any one
      // character shows it, so one ASCII space stands for it.
      pending_space = started;
      continue;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    started = true;
    const int digit = decimal_digit_value(ch.code);
    if (digit >= 0) {
      out += static_cast<char>('0' + digit);
    } else if (ch.code < 0x80) {
      out += static_cast<char>(ch.code);
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// Reads digits with single underscores between them from `text` at `*at`;
// false when there is no digit there or an underscore is misplaced. The
// digits, without underscores, are appended to `digits`.
bool read_digits(std::string_view text, std::size_t* at, std::string* digits) {
  std::size_t i = *at;
  if (i >= text.size() || !is_ascii_digit(text[i])) return false;
  for (;;) {
    *digits += text[i++];
    if (i < text.size() && is_ascii_digit(text[i])) continue;
    if (i + 1 < text.size() && text[i] == '_' && is_ascii_digit(text[i + 1])) {
      ++i;
      continue;
    }
    break;
  }
  // An underscore not followed by a digit (1_, 1__0) is left unread and so
  // refused by the caller.
  *at = i;
  return true;
}

bool equals_ignoring_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// A word made of a minus sign and digits (-3, -1.5, -.5) is a value even
// where an option could stand, so a negative number can follow an option.
bool looks_negative(std::string_view word) {
  if (word.size() < 2 || word[0] != '-') return false;
  std::size_t before_point = 0;
  std::size_t after_point = 0;
  bool point = false;
  for (std::size_t at = 1; at < word.size();) {
    const utf8_char ch = read_utf8(word, at);
    at += ch.size;
    if (ch.code == '.' && !point) {
      point = true;
    } else if (decimal_digit_value(ch.code) >= 0) {
      ++(point ? after_point : before_point);
    } else {
      return false;
    }
  }
  return point ? after_point > 0 : before_point > 0;
}

// A word that names an option, as opposed to a value or a stray word; a
// lone "-" is not one.
bool is_option_word(std::string_view word) {
  return word.size() >= 2 && word[0] == '-' && !looks_negative(word);
}

enum class option_kind { help, agressividade, window_sec, unknown };

// The option that `name` names: -h, or a leading part of one long name
// alone. The three long names differ in their first letter, so any
// non-empty part names at most one of them.
option_kind find_option(std::string_view name) {
  if (name == "-h") return option_kind::help;
  if (name.size() <= 2 || name.substr(0, 2) != "--")
    return option_kind::unknown;
  struct long_option {
    std::string_view name;
    option_kind kind;
  };
  static constexpr long_option long_options[] = {
      {"--help", option_kind::help},
      {"--agressividade", option_kind::agressividade},
      {"--window-sec", option_kind::window_sec},
  };
  for (const long_option& o : long_options)
    if (o.name.substr(0, name.size()) == name) return o.kind;
  return option_kind::unknown;
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// The offending text in quotes, readable on one line: quotes, back-slashes
// and control characters are escaped, each byte that is not UTF-8 becomes
// \udcXX.
std::string quoted(std::string_view text) {
  const bool has_single = text.find('\'') != std::string_view::npos;
  const bool has_double = text.find('"') != std::string_view::npos;
  const char quote = has_single && !has_double ? '"' : '\'';
  std::string out(1, quote);
  for (std::size_t at = 0; at < text.size();) {
    const utf8_char ch = read_utf8(text, at);
    const char32_t c = ch.code;
    if (c == bad_utf8) {
      for (std::size_t k = 0; k < ch.size; ++k) {
        const auto b = static_cast<unsigned char>(text[at + k]);
        out += "\\udc";
        append_hex(out, b, 2);
      }
    } else if (c == '\\' || c == static_cast<char32_t>(quote)) {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (is_control(c)) {
      out += "\\x";
      append_hex(out, static_cast<unsigned>(c), 2);
    } else {
      out.append(text.substr(at, ch.size));
    }
    at += ch.size;
  }
  out += quote;
  return out;
}

// A refused word as the error line shows it: as it stands when that keeps
// the line one line of UTF-8, quoted and escaped otherwise.
std::string shown_word(std::string_view word) {
  for (std::size_t at = 0; at < word.size();) {
    const utf8_char ch = read_utf8(word, at);
    if (ch.code == bad_utf8 || is_control(ch.code)) return quoted(word);
    at += ch.size;
  }
  return std::string(word);
}

std::string usage_line(std::string_view program) {
  std::string out = "usage: ";
  out += program;
  out += " [-h] [--agressividade AGRESSIVIDADE] [--window-sec WINDOW_SEC]\n";
  return out;
}

command_line help(std::string_view program) {
  command_line result;
  result.what = command_line::action::help;
  result.text = usage_line(program) +
                "\n"
                "options:\n"
                "  -h, --help            show this help message and exit\n"
                "  --agressividade AGRESSIVIDADE\n"
                "  --window-sec WINDOW_SEC\n";
  return result;
}

command_line refuse(std::string_view program, std::string_view reason) {
  command_line result;
  result.what = command_line::action::refuse;
  result.text = usage_line(program);
  result.text += program;
  result.text += ": error: ";
  result.text += reason;
  result.text += '\n';
  return result;
}

// Skips an optional sign at *at; true when it is a minus.
bool read_sign(const std::string& s, std::size_t* at) {
  if (*at >= s.size() || (s[*at] != '-' && s[*at] != '+')) return false;
  return s[(*at)++] == '-';
}

}  // namespace

bool parse_integer_text(std::string_view text, long long* out) {
  const std::optional<std::string> ascii = ascii_number(text);
  if (!ascii) return false;
  const std::string& s = *ascii;
  std::size_t at = 0;
  const bool negative = read_sign(s, &at);
  std::string digits;
  if (!read_digits(s, &at, &digits) || at != s.size()) return false;
  // Any magnitude is allowed: beyond the range the value sticks at the
  // nearest end, which is all that the aggressiveness level needs.
  const unsigned long long limit =
      negative ? static_cast<unsigned long long>(LLONG_MAX) + 1
               : static_cast<unsigned long long>(LLONG_MAX);
  unsigned long long magnitude = 0;
  for (const char d : digits) {
    const unsigned digit = static_cast<unsigned>(d - '0');
    if (magnitude > (limit - digit) / 10) {
      magnitude = limit;
      break;
    }
    magnitude = magnitude * 10 + digit;
  }
  if (!negative) {
    *out = static_cast<long long>(magnitude);
  } else if (magnitude == limit) {
    *out = LLONG_MIN;
  } else {
    *out = -static_cast<long long>(magnitude);
  }
  return true;
}

bool parse_double_text(std::string_view text, double* out) {
  const std::optional<std::string> ascii = ascii_number(text);
  if (!ascii) return false;
  const std::string& s = *ascii;
  std::size_t at = 0;
  const bool negative = read_sign(s, &at);
  const std::string_view word = std::string_view(s).substr(at);
  if (equals_ignoring_case(word, "inf") ||
      equals_ignoring_case(word, "infinity")) {
    *out = negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
    return true;
  }
  if (equals_ignoring_case(word, "nan")) {
    *out = std::copysign(std::numeric_limits<double>::quiet_NaN(),
                         negative ? -1.0 : 1.0);
    return true;
  }
  // Decimal only: digits with an optional fraction (2., .5), or a fraction
  // alone, then an optional exponent; no hexadecimal form.
  std::string plain(negative ? "-" : "");
  const bool whole = read_digits(s, &at, &plain);
  bool fraction = false;
  if (at < s.size() && s[at] == '.') {
    plain += s[at++];
    fraction = read_digits(s, &at, &plain);
  }
  if (!whole && !fraction) return false;
  if (at < s.size() && (s[at] == 'e' || s[at] == 'E')) {
    plain += s[at++];
    if (at < s.size() && (s[at] == '-' || s[at] == '+')) plain += s[at++];
    if (!read_digits(s, &at, &plain)) return false;
  }
  if (at != s.size()) return false;
  // The text is now plain C-locale decimal, which strtod rounds correctly;
  // out of range it gives infinity or a subnormal or zero, as wanted, and
  // the program never changes the locale.
  *out = std::strtod(plain.c_str(), nullptr);
  return true;
}

command_line parse_command_line(const std::vector<std::string>& args,
                                std::string_view program) {
  command_line result;
  std::vector<std::string_view> stray;
  bool options_ended = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view word = args[i];
    if (options_ended || !is_option_word(word)) {
      stray.push_back(word);
      continue;
    }
    if (word == "--") {
      options_ended = true;  // every later word is a stray word
      continue;
    }
    const std::size_t equals = word.find('=');
    const std::string_view name = word.substr(0, equals);
    const option_kind kind = find_option(name);
    if (kind == option_kind::unknown) {
      stray.push_back(word);
      continue;
    }
    if (kind == option_kind::help) {
      if (equals != std::string_view::npos)
        return refuse(program,
                      "argument -h/--help: ignored explicit argument " +
                          quoted(word.substr(equals + 1)));
      return help(program);
    }
    const bool integer = kind == option_kind::agressividade;
    const std::string option = integer ? "--agressividade" : "--window-sec";
    std::string_view value;
    if (equals != std::string_view::npos) {
      value = word.substr(equals + 1);
    } else if (i + 1 < args.size() && !is_option_word(args[i + 1])) {
      value = args[++i];
    } else {
      return refuse(program, "argument " + option + ": expected one argument");
    }
    const bool parsed =
        integer ? parse_integer_text(value, &result.opts.agressividade)
                : parse_double_text(value, &result.opts.window_sec);
    if (!parsed)
      return refuse(program, "argument " + option + ": invalid " +
                                 (integer ? "int" : "float") +
                                 " value: " + quoted(value));
  }
  if (!stray.empty()) {
    std::string reason = "unrecognized arguments:";
    for (const std::string_view word : stray) {
      reason += ' ';
      reason += shown_word(word);
    }
    return refuse(program, reason);
  }
  return result;
}
