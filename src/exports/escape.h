#ifndef CLIPCULL_EXPORTS_ESCAPE_H_
#define CLIPCULL_EXPORTS_ESCAPE_H_

#include <string>
#include <string_view>

// Text for an XML attribute value or character data: the five markup
// characters as entities, tab and line ends as character references so an
// attribute keeps them, bytes that are not UTF-8 and characters XML 1.0
// forbids (other controls, U+FFFE, U+FFFF) as U+FFFD.
std::string xml_text(std::string_view s);

// Whether xml_text keeps every character of `s`: it is UTF-8 with no
// character XML 1.0 forbids.
bool xml_holds(std::string_view s);

// A complete JSON string, quotes included; bytes that are not UTF-8 become
// U+FFFD.
std::string json_text(std::string_view s);

// One CSV field as RFC 4180 writes it: quoted, with doubled quotes, when it
// holds a comma, a quote or a line end; the bytes otherwise unchanged.
std::string csv_field(std::string_view s);

// Text that stays on one line of an EDL: every control character (line
// ends, tabs) becomes a space; other bytes unchanged.
std::string one_line(std::string_view s);

// The file URL of an absolute path: "file://" and the path's bytes with
// everything but the unreserved characters of RFC 3986 and '/'
// percent-encoded.
std::string file_url(std::string_view path);

// The last component of a path ("/a/b.mov" -> "b.mov").
std::string_view base_name(std::string_view path);

// x with exactly `decimals` digits after the point, rounded as printf does.
std::string fixed(double x, int decimals);

// An XML attribute with its leading space: ` name="value"`, the value
// escaped as xml_text does.
std::string attr(const char* name, std::string_view value);
std::string attr(const char* name, long long value);

#endif  // CLIPCULL_EXPORTS_ESCAPE_H_
