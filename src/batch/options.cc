/*
 * Each of these parsing functions throws std::logic_error on any call, before writing to an out
 * parameter.
 */
#include <stdexcept>

#include "batch/batch.h"

command_line parse_command_line(const std::vector<std::string>&, std::string_view) { throw std::logic_error("todo"); }
bool parse_integer_text(std::string_view, long long*) { throw std::logic_error("todo"); }
bool parse_double_text(std::string_view, double*) { throw std::logic_error("todo"); }
