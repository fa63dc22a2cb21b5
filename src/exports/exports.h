#ifndef CLIPCULL_EXPORTS_EXPORTS_H_
#define CLIPCULL_EXPORTS_EXPORTS_H_

#include <cstddef>
#include <span>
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

// What the program knows of a format, one row each. A new format is an
// enumerator, a writer of its own file and a row of the table in
// exports.cc: --format, the defaults and the help take it from there.
struct format_row {
  export_format format;
  std::string_view name;       // as --format takes it
  std::string_view extension;  // with its dot
  // Whether its file can locate a clip at `path` by that very path; null
  // where it holds any path.
  bool (*holds_path)(std::string_view path);
  bool by_default;  // written with -o and no --format
  // Its own files, and the review files beside them ("-review" before the
  // extension), null where it has none.
  std::vector<export_file> (*files)(const std::vector<clip_outcome>& clips,
                                    const run_info& run);
  std::vector<export_file> (*review_files)(
      const std::vector<clip_outcome>& clips, const run_info& run);
  // For a format whose files are too large to hold together (the
  // report's pages), in place of `files`: how many, what file k's name
  // adds, and file k itself, each made only when it is written; null for
  // the others.
  std::size_t (*file_count)(const std::vector<clip_outcome>& clips);
  std::string (*suffix_at)(std::size_t k);
  export_file (*file_at)(const std::vector<clip_outcome>& clips,
                         const run_info& run, std::size_t k);
};

// Every format, in the order the help lists them.
std::span<const format_row> all_formats();

// The formats written with -o and no --format, in the table's order.
std::vector<export_format> default_formats();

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
  // Empty when the file was written (or kept, or removed); else what went
  // wrong ("File too large"), without the path.
  std::string error;
  // A file of the earlier set of the same name that this one no longer
  // holds, removed (`error` set where it could not be); or one it holds
  // on, written by an earlier run. `why` says which, for the user.
  bool removed = false;
  bool kept = false;
  std::string why = "";
  // Of a file written, its export_file's: to be said, and what it left
  // out, to be said as a failure of the run.
  std::vector<std::string> notes = {};
  std::vector<std::string> unwritten = {};
};

// How a run's set treats what is in its folder.
struct export_set_options {
  // Replaces files that no set lists, and removes the earlier set's files
  // of formats this run was not asked for: without it they stay, and a
  // file that no set lists is never written over.
  bool replace = false;
  // The name of a run not given one (run_info::name empty): this, or the
  // first free "_N" after it, chosen under the folder's lock.
  std::string default_name;
};

struct export_set_report {
  std::string name;      // the set's, chosen or given
  std::string manifest;  // the path of its manifest; empty when not written
  std::vector<export_result> files;
  // What the run put right of runs that stopped in this folder before.
  std::vector<std::string> tidied;
  // What went wrong beside the files (the set's manifest), for the user.
  std::vector<std::string> problems;
};

// Writes every requested format into `dir` (made when missing) as
// NAME + the file's suffix + extension, one result per file, in the order
// of `formats`: a format of several files (one EDL list per rate) has a
// result for each. A format that cannot be written reports its error for
// each of its files, the earlier set's files of that format are kept, and
// the others are still written. The set knows its files by its manifest:
// it replaces only files its earlier run listed (or, with `replace`,
// nobody's), removes only such files, and refuses a name whose files
// another set lists. Every file is placed in one step that SIGINT and
// SIGTERM wait for, with the folder's lock held from the choice of the
// name: another run into the folder waits, and a run killed outright is
// completed by the next one.
export_set_report write_export_set(const std::vector<clip_outcome>& clips,
                                   const run_info& run, const std::string& dir,
                                   const std::vector<export_format>& formats,
                                   const export_set_options& options);

// write_export_set with the run's own name and no replacing.
std::vector<export_result> write_exports(
    const std::vector<clip_outcome>& clips, const run_info& run,
    const std::string& dir, const std::vector<export_format>& formats);

// Why a set named `name` could not be written into `dir` with `formats`,
// for the user, before any work: a file it would write is another set's,
// or (without `replace`) exists and is nobody's, or the name is too long
// for its manifest. Empty when it can.
std::string set_name_problem(const std::string& dir, const std::string& name,
                             const std::vector<export_format>& formats,
                             bool replace);

// Whether `dir` holds a file of some format's set named `name`: the name
// with a format's extension, or with a later file's suffix before it
// ("NAME-2.edl", "NAME-25fps.edl"). False where the folder cannot be read.
bool export_set_exists(const std::string& dir, const std::string& name);

#endif  // CLIPCULL_EXPORTS_EXPORTS_H_
