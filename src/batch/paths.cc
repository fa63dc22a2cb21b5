#include <stdexcept>

#include "batch/batch.h"

std::vector<std::string> split_paths(std::string_view) { throw std::logic_error("todo"); }
std::string base_name(std::string_view) { throw std::logic_error("todo"); }
std::string path_diagnostic(std::string_view) { throw std::logic_error("todo"); }
