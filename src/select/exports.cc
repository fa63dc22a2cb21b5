#include "select/exports.h"

#include <stdexcept>

// TODO: the exports themselves; this placeholder keeps the room building.
std::vector<export_format> parse_formats(std::string_view) {
  throw std::invalid_argument("no export format is built yet");
}

std::string_view format_extension(export_format) { return ""; }

std::vector<export_result> write_exports(const std::vector<clip_outcome>&,
                                         const run_info&, const std::string&,
                                         const std::vector<export_format>&) {
  return {};
}
