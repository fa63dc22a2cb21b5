#ifndef CLIPCULL_OUTPUT_RECORDS_H_
#define CLIPCULL_OUTPUT_RECORDS_H_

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

// x rounded to n decimals by its exact binary value, ties to the even digit;
// the sign survives (-0.04 gives -0.0) and non-finite values pass unchanged.
double round_decimal(double x, int n);

// The nearest integer, ties to even; never -0.
long long round_integer(double x);

#endif  // CLIPCULL_OUTPUT_RECORDS_H_
