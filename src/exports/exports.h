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
  // What the writer did to hold a clip, the file written all the same
  // ("PATH: conformed from 120 fps to 60 fps ..."), and what it could not
  // write and left out ("PATH: left out a kept span of ..."); each a line
  // naming the clip.
  std::vector<std::string> notes = {};
  std::vector<std::string> unwritten = {};
};

// Parses a comma-separated list ("otio,fcpxml"), in the order given,
// duplicates dropped. Throws std::invalid_argument naming an unknown format.
std::vector<export_format> parse_formats(std::string_view list);

// The word --format takes for a format ("xmeml").
std::string_view format_name(export_format f);

// The file name extension of a format, with its dot (".otio").
std::string_view format_extension(export_format f);

// Whether a format's file locates a clip at `path` by that very path: an
// MLT or Kdenlive resource is XML text, which holds no byte that is not
// UTF-8; an EDL comment is one line. The other formats hold any path (a
// file URL percent-encodes it, a CSV field keeps its bytes).
bool format_holds_path(export_format f, std::string_view path);

// What became of one file of a set.
struct export_result {
  export_format format;
  std::string path;  // the file written, or the one that could not be
  // Empty when the file was written; else what went wrong ("File too
  // large"), without the path.
  std::string error;
  // A file of an earlier set of the same name that this one replaced as a
  // whole, removed.
  bool removed = false;
  // Of a file written, its export_file's: to be said, and what it left
  // out, to be said as a failure of the run.
  std::vector<std::string> notes = {};
  std::vector<std::string> unwritten = {};
};

// Writes every requested format into `dir` (made when missing) as
// run.name + the file's suffix + extension, one result per file, in the
// order of `formats`: a format of several files (one EDL list per rate)
// has a result for each. A format that cannot be written reports its
// error and the others are still written; every file is replaced only
// once all of them are complete. The set replaces the earlier set of its
// name as a whole: the files of that one this run does not write again
// are removed. A lock on the name makes another run of the same name
// wait, and SIGINT or SIGTERM meanwhile leaves no temporary file behind.
std::vector<export_result> write_exports(
    const std::vector<clip_outcome>& clips, const run_info& run,
    const std::string& dir, const std::vector<export_format>& formats);

// Whether `dir` holds a file of some format's set named `name`: the name
// with a format's extension, or with a later file's suffix before it
// ("NAME-2.edl", "NAME-25fps.edl"). False where the folder cannot be read.
bool export_set_exists(const std::string& dir, const std::string& name);

#endif  // CLIPCULL_EXPORTS_EXPORTS_H_
