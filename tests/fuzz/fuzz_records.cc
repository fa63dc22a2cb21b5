// Record writer: arbitrary texts, doubles and integers through one record
// line, read back by a strict JSON reader of our own.

#include <fuzzer/FuzzedDataProvider.h>

#include <cfenv>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "output/records.h"
#include "base/utf8.h"
#include "record_reader.h"

namespace {

bool same_bits(double a, double b) { return std::memcmp(&a, &b, 8) == 0; }

// Reads one record line; its strings in the writer's one spelling.
struct reader {
  std::string_view s;
  std::size_t at = 0;

  void expect(std::string_view lit) {
    FUZZ_CHECK(s.substr(at, lit.size()) == lit);
    at += lit.size();
  }

  char next() {
    FUZZ_CHECK(at < s.size());
    return s[at++];
  }

  std::string string_value() {
    const std::optional<std::string> text = read_record_string(s, at);
    FUZZ_CHECK(text.has_value());
    FUZZ_CHECK(code_points(*text).has_value());
    return *text;
  }

  // The raw text of a number or bare word, up to the next separator.
  std::string_view token() {
    const std::size_t end = s.find_first_of(",}", at);
    FUZZ_CHECK(end != std::string_view::npos);
    const std::string_view t = s.substr(at, end - at);
    at = end;
    return t;
  }
};

// A double's text: the bare words, or a JSON number with a point or an
// exponent in the one layout the record format allows, whose digits are the
// shortest that read back.
void check_double_text(std::string_view t, double x) {
  if (!std::isfinite(x) || x == 0) {
    const char* want = std::isnan(x)     ? "NaN"
                       : x > 0           ? "Infinity"
                       : x < 0           ? "-Infinity"
                       : std::signbit(x) ? "-0.0"
                                         : "0.0";
    FUZZ_CHECK(t == want);
    return;
  }

  std::size_t at = 0;
  if (std::signbit(x)) {
    FUZZ_CHECK(t.substr(0, 1) == "-");
    at = 1;
  }
  const std::size_t int_end = t.find_first_not_of("0123456789", at);
  const std::string_view int_part = t.substr(at, int_end - at);
  FUZZ_CHECK(!int_part.empty() && int_end != std::string_view::npos);
  std::string digits;  // significant digits, trailing zeros dropped
  int p;               // decimal exponent of the first of them
  if (t.find('e') == std::string_view::npos) {
    FUZZ_CHECK(t[int_end] == '.');
    const std::string_view frac = t.substr(int_end + 1);
    FUZZ_CHECK(!frac.empty() &&
               frac.find_first_not_of("0123456789") == std::string_view::npos);
    if (int_part != "0") {
      FUZZ_CHECK(int_part[0] != '0');
      p = static_cast<int>(int_part.size()) - 1;
      digits = std::string(int_part) + std::string(frac);
      FUZZ_CHECK(frac == "0" || frac.back() != '0');
    } else {
      const std::size_t first = frac.find_first_not_of('0');
      FUZZ_CHECK(first != std::string_view::npos && frac.back() != '0');
      p = -static_cast<int>(first) - 1;
      digits = frac.substr(first);
    }
    FUZZ_CHECK(p >= -4 && p <= 15);
  } else {
    FUZZ_CHECK(int_part.size() == 1 && int_part[0] != '0');
    digits = int_part;
    std::size_t e = int_end;
    if (t[e] == '.') {
      e = t.find('e', e);
      FUZZ_CHECK(e != std::string_view::npos && e > int_end + 1);
      digits += t.substr(int_end + 1, e - int_end - 1);
      FUZZ_CHECK(digits.find_first_not_of("0123456789") == std::string::npos &&
                 digits.back() != '0');
    }
    FUZZ_CHECK(t[e] == 'e' && e + 2 < t.size());
    FUZZ_CHECK(t[e + 1] == '+' || t[e + 1] == '-');
    const std::string_view exp = t.substr(e + 2);
    FUZZ_CHECK(exp.size() >= 2 &&
               exp.find_first_not_of("0123456789") == std::string_view::npos &&
               (exp.size() == 2 || exp[0] != '0'));
    p = std::atoi(std::string(exp).c_str()) * (t[e + 1] == '-' ? -1 : 1);
    FUZZ_CHECK(p < -4 || p > 15);
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  FUZZ_CHECK(same_bits(std::strtod(std::string(t).c_str(), nullptr), x));

  // No shorter digits read back: neither neighbour one digit shorter does.
  // glibc's printf rounds in the current mode.
  const int k = static_cast<int>(digits.size());
  char buf[64];
  if (k > 1) {
    for (const int mode : {FE_DOWNWARD, FE_UPWARD}) {
      std::fesetround(mode);
      std::snprintf(buf, sizeof buf, "%.*e", k - 2, x);
      std::fesetround(FE_TONEAREST);
      FUZZ_CHECK(!same_bits(std::strtod(buf, nullptr), x));
    }
  }
  // Of k digits, the nearest is the one when it reads back.
  std::snprintf(buf, sizeof buf, "%.*e", k - 1, x);
  if (same_bits(std::strtod(buf, nullptr), x)) {
    std::string near;
    const char* c = buf + (buf[0] == '-');
    for (; *c != 'e'; ++c)
      if (*c != '.') near += *c;
    FUZZ_CHECK(near == digits && std::atoi(c + 1) == p);
  }
}

void check_integer_text(std::string_view t, long long n) {
  const std::size_t at = t.substr(0, 1) == "-" ? 1 : 0;
  FUZZ_CHECK(t.size() > at && (t[at] != '0' || t.size() == at + 1));
  FUZZ_CHECK(t != "-0");
  long long back = 0;
  const auto res = std::from_chars(t.data(), t.data() + t.size(), back);
  FUZZ_CHECK(res.ec == std::errc() && res.ptr == t.data() + t.size());
  FUZZ_CHECK(back == n);
}

void check_rounding(double x) {
  for (const int n : {1, 3}) {
    const double r = round_decimal(x, n);
    if (!std::isfinite(x)) {
      FUZZ_CHECK(std::isnan(x) ? std::isnan(r) : same_bits(r, x));
      continue;
    }
    char fixed[400];
    std::snprintf(fixed, sizeof fixed, "%.*f", n, x);
    FUZZ_CHECK(same_bits(r, std::strtod(fixed, nullptr)));
    // Below 10^12 the record shows the fixed digits, trailing zeros trimmed
    // down to one decimal.
    if (std::fabs(x) < 1e12) {
      std::string trimmed(fixed);
      while (trimmed.back() == '0' && trimmed[trimmed.size() - 2] != '.')
        trimmed.pop_back();
      FUZZ_CHECK(format_double(r) == trimmed);
    }
  }
  if (x > -9223372036854775808.0 && x < 9223372036854775808.0)
    FUZZ_CHECK(round_integer(x) == std::llrint(x));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  FuzzedDataProvider in(data, size);
  std::vector<std::uint8_t> raw_double = in.ConsumeBytes<std::uint8_t>(8);
  raw_double.resize(8);
  double x;
  std::memcpy(&x, raw_double.data(), 8);
  const long long n = in.ConsumeIntegral<long long>();
  const std::string raw = in.ConsumeRandomLengthString();
  const std::string text = decode_utf8(in.ConsumeRemainingBytesAsString());

  const record rec = {{"file_path", text},
                      {"msg", raw},
                      {"start_sec", x},
                      {"approved", n},
                      {"eta_sec", nullptr}};
  const std::string line = record_line(rec, "SEGMENT");
  FUZZ_CHECK(!line.empty() && line.back() == '\n');
  FUZZ_CHECK(line.find_first_of("\r\n") == line.size() - 1);

  reader r{line};
  r.expect("SEGMENT:{\"file_path\": ");
  FUZZ_CHECK(r.string_value() == text);
  r.expect(", \"msg\": ");
  // Bytes that are not UTF-8 come back as '?', one per replacement that the
  // input decoding would make.
  const std::string msg = r.string_value();
  if (code_points(raw)) {
    FUZZ_CHECK(msg == raw);
  } else {
    const auto got = *code_points(msg);
    const auto want = *code_points(decode_utf8(raw));
    FUZZ_CHECK(got.size() == want.size());
    for (std::size_t i = 0; i < got.size(); ++i)
      FUZZ_CHECK(got[i] == want[i] || (got[i] == '?' && want[i] == 0xFFFD));
  }
  r.expect(", \"start_sec\": ");
  check_double_text(r.token(), x);
  r.expect(", \"approved\": ");
  check_integer_text(r.token(), n);
  r.expect(", \"eta_sec\": null}\n");
  FUZZ_CHECK(r.at == line.size());

  check_rounding(x);
  return 0;
}
