#include <stdexcept>

#include "output/records.h"

std::string json_string(std::string_view) { throw std::logic_error("todo"); }
std::string format_double(double) { throw std::logic_error("todo"); }
std::string record_line(const record&, std::string_view) { throw std::logic_error("todo"); }
void emit(const record&, std::string_view, std::FILE*) { throw std::logic_error("todo"); }
double round_decimal(double, int) { throw std::logic_error("todo"); }
long long round_integer(double) { throw std::logic_error("todo"); }
std::string decode_utf8(std::string_view) { throw std::logic_error("todo"); }
void setup_streams() {}
