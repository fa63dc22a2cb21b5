// Command line: arbitrary words through the option parser and the number
// texts.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "batch/command_line.h"
#include "check.h"
#include "output/records.h"

namespace {

bool same_double(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::memcmp(&a, &b, sizeof a) == 0;
}

bool same_options(const options& a, const options& b) {
  return a.agressividade == b.agressividade &&
         same_double(a.window_sec, b.window_sec);
}

bool digit(char c) { return c >= '0' && c <= '9'; }

// For plain ASCII words (no underscore, no white space, no word form), the
// number grammars by hand: [+-]?digits, and [+-]?(d+.?d*|.d+)([eE][+-]?d+)?.
bool plain_ascii(std::string_view w) {
  for (const char c : w)
    if (c <= ' ' || c > '~' || c == '_' || c == 'i' || c == 'I' || c == 'n' ||
        c == 'N')
      return false;
  return true;
}

std::size_t skip_digits(std::string_view w, std::size_t at) {
  while (at < w.size() && digit(w[at])) ++at;
  return at;
}

bool integer_grammar(std::string_view w) {
  std::size_t at = w.empty() || (w[0] != '+' && w[0] != '-') ? 0 : 1;
  const std::size_t end = skip_digits(w, at);
  return end > at && end == w.size();
}

bool double_grammar(std::string_view w) {
  std::size_t at = w.empty() || (w[0] != '+' && w[0] != '-') ? 0 : 1;
  std::size_t end = skip_digits(w, at);
  bool digits = end > at;
  if (end < w.size() && w[end] == '.') {
    const std::size_t frac = skip_digits(w, end + 1);
    digits = digits || frac > end + 1;
    end = frac;
  }
  if (!digits) return false;
  if (end < w.size() && (w[end] == 'e' || w[end] == 'E')) {
    at = end + 1;
    if (at < w.size() && (w[at] == '+' || w[at] == '-')) ++at;
    end = skip_digits(w, at);
    if (end == at) return false;
  }
  return end == w.size();
}

void check_number_texts(const std::string& word) {
  long long n = 0;
  double d = 0;
  const bool is_int = parse_integer_text(word, &n);
  const bool is_double = parse_double_text(word, &d);
  if (plain_ascii(word)) {
    FUZZ_CHECK(is_int == integer_grammar(word));
    FUZZ_CHECK(is_double == double_grammar(word));
    if (is_double) FUZZ_CHECK(same_double(d, std::strtod(word.c_str(), 0)));
  }
  // Every integer text is a double text of the same value.
  if (is_int) {
    FUZZ_CHECK(is_double);
    if (n > -(1LL << 53) && n < (1LL << 53))
      FUZZ_CHECK(d == static_cast<double>(n));
  }
  // White space round the text is allowed and changes nothing.
  const std::string padded = "\t " + word + "\xC2\xA0\n";
  long long n2 = 0;
  double d2 = 0;
  FUZZ_CHECK(parse_integer_text(padded, &n2) == is_int);
  FUZZ_CHECK(parse_double_text(padded, &d2) == is_double);
  if (is_int) FUZZ_CHECK(n2 == n);
  if (is_double) FUZZ_CHECK(same_double(d2, d));
  // What the parser gives back reads back as itself.
  if (is_int) {
    FUZZ_CHECK(parse_integer_text(std::to_string(n), &n2) && n2 == n);
  }
  if (is_double) {
    FUZZ_CHECK(parse_double_text(format_double(d), &d2) && same_double(d2, d));
  }
}

bool starts_with(const std::string& s, std::string_view p) {
  return s.compare(0, p.size(), p) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  // Arguments cannot hold a NUL, so it separates the words.
  std::vector<std::string> words(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0)
      words.emplace_back();
    else
      words.back() += static_cast<char>(data[i]);
  }
  if (size == 0) words.clear();

  const command_line cl = parse_command_line(words, "clipcull");
  const std::string usage = "usage: clipcull [-h]";
  switch (cl.what) {
    case command_line::action::run: {
      FUZZ_CHECK(cl.text.empty());
      const command_line again = parse_command_line(words, "clipcull");
      FUZZ_CHECK(again.what == command_line::action::run);
      FUZZ_CHECK(same_options(again.opts, cl.opts));
      // The settings written out as options give the same settings.
      const std::vector<std::string> canonical = {
          "--agressividade=" + std::to_string(cl.opts.agressividade),
          "--window-sec=" + format_double(cl.opts.window_sec)};
      const command_line written = parse_command_line(canonical, "clipcull");
      FUZZ_CHECK(written.what == command_line::action::run);
      FUZZ_CHECK(same_options(written.opts, cl.opts));
      break;
    }
    case command_line::action::help:
      FUZZ_CHECK(starts_with(cl.text, usage));
      FUZZ_CHECK(cl.text.find("\noptions:\n") != std::string::npos);
      break;
    case command_line::action::refuse:
      FUZZ_CHECK(starts_with(cl.text, usage));
      FUZZ_CHECK(cl.text.find("\nclipcull: error: ") != std::string::npos);
      FUZZ_CHECK(cl.text.back() == '\n');
      // Whatever the words hold, the refusal is the usage line and one line
      // of reason, in UTF-8 a terminal shows as it stands.
      if (const auto chars = code_points(cl.text)) {
        std::size_t line_ends = 0;
        for (const char32_t c : *chars) {
          line_ends += c == '\n';
          FUZZ_CHECK(c == '\n' || !(c < 0x20 || (c >= 0x7F && c <= 0x9F)));
        }
        FUZZ_CHECK(line_ends == 2);
      } else {
        FUZZ_CHECK(!"the refusal is not UTF-8");
      }
      break;
  }

  for (const std::string& word : words) check_number_texts(word);
  return 0;
}
