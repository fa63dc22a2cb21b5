#ifndef CLIPCULL_OUTPUT_RECORDS_H_
#define CLIPCULL_OUTPUT_RECORDS_H_

#include <cstdio>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// One value of a record: null, an integer, a double or a UTF-8 text.
using json_value = std::variant<std::nullptr_t, long long, double, std::string>;

struct field {
  std::string key;
  json_value value;
};

// A flat JSON object; fields are written in this order, never sorted.
using record = std::vector<field>;

// The JSON text of a string value: quotes, the escapes of the record format,
// every other character raw. A byte sequence that is not UTF-8 is written '?'.
std::string json_string(std::string_view utf8);

// A double as the record format writes it: shortest round-trip digits,
// fixed layout for exponents -4..15, "1e-05" style otherwise, "0.0", "NaN",
// "Infinity", "-Infinity".
std::string format_double(double x);

// PREFIX:{...} followed by the line end.
std::string record_line(const record& obj, std::string_view prefix);

// Writes one record line to `out` and flushes it. Throws std::runtime_error
// when the stream cannot be written (the reader went away, the disk is full).
void emit(const record& obj, std::string_view prefix, std::FILE* out = stdout);

// x rounded to n decimals by its exact binary value, ties to the even digit;
// the sign survives (-0.04 gives -0.0) and non-finite values pass unchanged.
double round_decimal(double x, int n);

// The nearest integer, ties to even; never -0.
long long round_integer(double x);

// Decodes bytes as UTF-8 into well-formed UTF-8: every maximal ill-formed
// subpart becomes one U+FFFD.
std::string decode_utf8(std::string_view bytes);

// Run once at start: byte-exact standard streams, and a closed pipe that
// shows up as a write error instead of a silent SIGPIPE.
void setup_streams();

#endif  // CLIPCULL_OUTPUT_RECORDS_H_
