#ifndef CLIPCULL_EXPORTS_EXPORTS_H_
#define CLIPCULL_EXPORTS_EXPORTS_H_

#include <string>
#include <string_view>
#include <vector>

#include "exports/outcome.h"

// The files a run can write, one per format for the whole run.
enum class export_format { otio, fcpxml, xmeml, edl, mlt, kdenlive, csv, html };

// One file of a format's output: its text, and what its name adds to the
// run's name before the format's extension ("" for the first, "-2" for a
// second EDL list).
struct export_file {
  std::string suffix;
  std::string text;
};

// Parses a comma-separated list ("otio,fcpxml"), in the order given,
// duplicates dropped. Throws std::invalid_argument naming an unknown format.
std::vector<export_format> parse_formats(std::string_view list);

// The word --format takes for a format ("xmeml").
std::string_view format_name(export_format f);

// The file name extension of a format, with its dot (".otio").
std::string_view format_extension(export_format f);

// What became of one format's file.
struct export_result {
  export_format format;
  std::string path;  // the file written, or the one that could not be
  // Empty when the file was written; else what went wrong ("Is a
  // directory"), without the path.
  std::string error;
};

// Writes every requested format into `dir` (made when missing) as
// run.name + the file's suffix + extension, and says what became of each
// file, in order: a format of several files (one EDL list per rate) has a
// result for each. A file that cannot be written reports its error and the
// others are still written; a file is replaced only once complete.
std::vector<export_result> write_exports(
    const std::vector<clip_outcome>& clips, const run_info& run,
    const std::string& dir, const std::vector<export_format>& formats);

// Whether `dir` holds a file of some format's set named `name`: the name
// with a format's extension, or with a later file's suffix before it
// ("NAME-2.edl", "NAME-25fps.edl"). False where the folder cannot be read.
bool export_set_exists(const std::string& dir, const std::string& name);

#endif  // CLIPCULL_EXPORTS_EXPORTS_H_
