#include "select/report.h"

#include <stdexcept>

// TODO: the report itself; until then asking for it fails that one file.
void write_html_report(const std::vector<clip_outcome>&, const run_info&,
                       const std::string&) {
  throw std::runtime_error("the HTML report is not built yet");
}
