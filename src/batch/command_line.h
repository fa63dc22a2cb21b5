#ifndef CLIPCULL_BATCH_COMMAND_LINE_H_
#define CLIPCULL_BATCH_COMMAND_LINE_H_

#include <string>
#include <string_view>
#include <vector>

// The two settings of a run.
struct options {
  long long agressividade = 7;  // saturated to the range of long long
  double window_sec = 1.5;
};

// What the command line asks for. For `help`, `text` is the help text for
// standard output; for `refuse`, the usage line and the error line for
// standard error. Both end in a line end.
struct command_line {
  enum class action { run, help, refuse };
  action what = action::run;
  options opts;
  std::string text;
};

// Parses argv[1..] as words of bytes (meant as UTF-8); `program` is the
// name shown in the usage. A refusal is always exactly two lines: any word
// it echoes that holds bytes that are not UTF-8 or control characters is
// written escaped.
command_line parse_command_line(const std::vector<std::string>& args,
                                std::string_view program);

// Whole-number and double texts of the command line, as the parser reads
// them; false when the text is refused.
bool parse_integer_text(std::string_view text, long long* out);
bool parse_double_text(std::string_view text, double* out);

#endif  // CLIPCULL_BATCH_COMMAND_LINE_H_
