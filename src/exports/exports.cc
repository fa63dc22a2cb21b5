#include "exports/exports.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <regex>
#include <stdexcept>

#include "base/file_set.h"
#include "exports/csv.h"
#include "exports/edl.h"
#include "exports/escape.h"
#include "exports/fcpxml.h"
#include "exports/kdenlive.h"
#include "exports/mlt.h"
#include "exports/otio.h"
#include "exports/report.h"
#include "exports/review.h"
#include "exports/xmeml.h"

namespace {

std::vector<export_file> one_file(std::string text) {
  std::vector<export_file> files(1);
  files[0].text = std::move(text);
  return files;
}

// A review file beside the format's own, NAME-review + extension.
std::vector<export_file> review_file(std::string text) {
  std::vector<export_file> files = one_file(std::move(text));
  files[0].suffix = "-review";
  return files;
}

std::vector<export_file> edl_files(std::vector<edl_list> lists) {
  std::vector<export_file> files;
  for (edl_list& list : lists)
    files.push_back({std::move(list.suffix), std::move(list.text),
                     std::move(list.notes), std::move(list.unwritten)});
  return files;
}

// An EDL locates a clip by a comment, which ends at a line break. (An MLT
// or Kdenlive resource is XML text, which holds no byte that is not UTF-8:
// xml_holds.)
bool edl_holds(std::string_view path) { return one_line(path) == path; }

using clips_ref = const std::vector<clip_outcome>&;

// Every format a run can write; the formats that hold any path (a file URL
// percent-encodes it, a CSV field keeps its bytes) check none.
constexpr format_row format_table[] = {
    {export_format::otio, "otio", ".otio", nullptr, true,
     [](clips_ref c, const run_info& r) { return one_file(otio_text(c, r)); },
     [](clips_ref c, const run_info& r) {
       return review_file(otio_review_text(c, r));
     },
     nullptr, nullptr, nullptr},
    {export_format::fcpxml, "fcpxml", ".fcpxml", nullptr, true,
     [](clips_ref c, const run_info& r) { return one_file(fcpxml_text(c, r)); },
     nullptr, nullptr, nullptr, nullptr},
    {export_format::xmeml, "xmeml", ".xml", nullptr, true,
     [](clips_ref c, const run_info& r) { return one_file(xmeml_text(c, r)); },
     [](clips_ref c, const run_info& r) {
       return review_file(xmeml_review_text(c, r));
     },
     nullptr, nullptr, nullptr},
    {export_format::edl, "edl", ".edl", edl_holds, true,
     [](clips_ref c, const run_info& r) { return edl_files(edl_lists(c, r)); },
     [](clips_ref c, const run_info& r) {
       return edl_files(edl_review_lists(c, r));
     },
     nullptr, nullptr, nullptr},
    {export_format::mlt, "mlt", ".mlt", xml_holds, true,
     [](clips_ref c, const run_info& r) { return one_file(mlt_text(c, r)); },
     [](clips_ref c, const run_info& r) {
       return review_file(mlt_review_text(c, r));
     },
     nullptr, nullptr, nullptr},
    {export_format::kdenlive, "kdenlive", ".kdenlive", xml_holds, true,
     [](clips_ref c, const run_info& r) {
       return one_file(kdenlive_text(c, r));
     },
     nullptr, nullptr, nullptr, nullptr},
    {export_format::csv, "csv", ".csv", nullptr, true,
     [](clips_ref c, const run_info&) { return one_file(csv_text(c)); },
     nullptr, nullptr, nullptr, nullptr},
    {export_format::html, "html", ".html", nullptr, true, nullptr, nullptr,
     [](clips_ref c) { return report_file_count(c.size()); },
     [](std::size_t k) {
       return k == 0 ? std::string() : report_page_suffix(k);
     },
     [](clips_ref c, const run_info& r, std::size_t k) {
       return report_file(c, r, k);
     }},
};

// The table holds each format once, in the enumerators' order, so that a
// format's row is found by its enumerator.
constexpr bool table_whole() {
  int n = 0;
  for (const format_row& row : format_table) {
    if (static_cast<int>(row.format) != n++) return false;
    if (row.name.empty() || !row.extension.starts_with('.')) return false;
    for (const format_row& other : format_table)
      if (&other != &row &&
          (other.name == row.name || other.extension == row.extension))
        return false;
  }
  return n == static_cast<int>(export_format::html) + 1;
}
static_assert(table_whole(), "one row per export format, in order");

const format_row& row_of(export_format f) {
  const auto i = static_cast<std::size_t>(f);
  if (i >= std::size(format_table))
    throw std::invalid_argument("not an export format");
  return format_table[i];
}

const format_row* row_named(std::string_view word) {
  for (const format_row& row : format_table)
    if (row.name == word) return &row;
  return nullptr;
}

// Whether `file` is a name that set `name` writes with one of `formats`:
// a format's own file, its review file, or a later EDL list ("-2",
// "-25fps", "-review-29.97fps-df-2").
bool could_be_ours(const std::string& name,
                   const std::vector<export_format>& formats,
                   const std::string& file) {
  static const std::regex list_suffix(
      "(-review)?-([0-9]+|[0-9]+(\\.[0-9]+)?fps(-df)?(-[0-9]+)?)");
  static const std::regex page_suffix("-page-[1-9][0-9]*");
  for (export_format f : formats) {
    const format_row& row = row_of(f);
    const std::string ext(row.extension);
    if (file == name + ext) return true;
    if (row.review_files != nullptr && file == name + "-review" + ext)
      return true;
    if (f == export_format::edl && file.size() > name.size() + ext.size() &&
        file.starts_with(name) && file.ends_with(ext) &&
        std::regex_match(
            file.substr(name.size(), file.size() - name.size() - ext.size()),
            list_suffix))
      return true;
    // A page of a report of many clips ("-page-2").
    if (f == export_format::html && file.size() > name.size() + ext.size() &&
        file.starts_with(name) && file.ends_with(ext) &&
        std::regex_match(
            file.substr(name.size(), file.size() - name.size() - ext.size()),
            page_suffix))
      return true;
  }
  return false;
}

bool lists(const set_manifest& m, const std::string& file) {
  for (const auto& entry : m.files)
    if (entry.second == file) return true;
  return false;
}

const set_manifest* set_of(const std::vector<set_manifest>& sets,
                           const std::string& name) {
  for (const set_manifest& m : sets)
    if (m.name == name) return &m;
  return nullptr;
}

bool exists_in(const std::string& dir, const std::string& file) {
  struct stat st;
  return ::lstat(path_in(dir, file).c_str(), &st) == 0;
}

// Why set `name` may not be written into `dir` now; empty when it may. A
// file it would write must be its own set's, or nobody's when `replace`.
std::string name_problem(const std::string& dir, const std::string& name,
                         const std::vector<export_format>& formats,
                         bool replace, const std::vector<set_manifest>& sets) {
  // NAME_MAX of the common file systems: the manifest's name must fit, as
  // the files' own do.
  if (manifest_file_name(name).size() > 255)
    return "the name " + name + " is too long for its set's manifest (" +
           std::to_string(255 - manifest_file_name("").size()) +
           " bytes at most)";
  for (const set_manifest& m : sets) {
    if (m.name == name) continue;
    for (const auto& entry : m.files)
      if (could_be_ours(name, formats, entry.second))
        return "set " + m.name + " in " + dir + " holds " + entry.second +
               ", a file that set " + name +
               " would write; choose another name";
  }
  if (replace) return "";
  const set_manifest* own = set_of(sets, name);
  for (export_format f : formats) {
    const format_row& row = row_of(f);
    for (const char* suffix : {"", "-review"}) {
      if (*suffix != '\0' && row.review_files == nullptr) continue;
      const std::string file = name + suffix + std::string(row.extension);
      if (exists_in(dir, file) && (own == nullptr || !lists(*own, file)))
        return path_in(dir, file) +
               " exists and is no export set's file; move it, choose another "
               "name, or pass --replace to replace it";
    }
  }
  return "";
}

// Whether a default name is free: no set has it, no file of its would
// replace anything, and no file of an earlier version's set has it.
bool name_is_free(const std::string& dir, const std::string& name,
                  const std::vector<export_format>& formats,
                  const std::vector<set_manifest>& sets) {
  return set_of(sets, name) == nullptr &&
         name_problem(dir, name, formats, false, sets).empty() &&
         !export_set_exists(dir, name);
}

}  // namespace

std::vector<export_format> parse_formats(std::string_view list) {
  std::vector<export_format> out;
  std::size_t at = 0;
  while (true) {
    const std::size_t comma = std::min(list.find(',', at), list.size());
    const std::string_view word = list.substr(at, comma - at);
    const format_row* found = nullptr;
    for (const format_row& row : format_table)
      if (row.name == word) found = &row;
    if (found == nullptr) {
      std::string known;
      for (const format_row& row : format_table)
        known += (known.empty() ? "" : ", ") + std::string(row.name);
      throw std::invalid_argument("unknown export format '" +
                                  std::string(word) + "' (known: " + known +
                                  ")");
    }
    if (std::find(out.begin(), out.end(), found->format) == out.end())
      out.push_back(found->format);
    if (comma == list.size()) break;
    at = comma + 1;
  }
  return out;
}

bool format_holds_path(export_format f, std::string_view path) {
  const format_row& row = row_of(f);
  return row.holds_path == nullptr || row.holds_path(path);
}

std::span<const format_row> all_formats() { return format_table; }

std::vector<export_format> default_formats() {
  std::vector<export_format> out;
  for (const format_row& row : format_table)
    if (row.by_default) out.push_back(row.format);
  return out;
}

std::string_view format_name(export_format f) { return row_of(f).name; }

std::string_view format_extension(export_format f) {
  return row_of(f).extension;
}

std::string set_name_problem(const std::string& dir, const std::string& name,
                             const std::vector<export_format>& formats,
                             bool replace) {
  return name_problem(dir, name, formats, replace, read_manifests(dir));
}

export_set_report write_export_set(const std::vector<clip_outcome>& clips,
                                   const run_info& asked,
                                   const std::string& dir,
                                   const std::vector<export_format>& formats,
                                   const export_set_options& options) {
  export_set_report report;
  run_info run = asked;
  std::vector<export_result>& results = report.files;
  auto first_path = [&](export_format f) {
    return path_in(dir, run.name + std::string(format_extension(f)));
  };
  auto all_fail = [&](const std::string& error) {
    for (export_format f : formats)
      results.push_back({f, first_path(f), error});
    return report;
  };
  if (run.name.empty()) run.name = options.default_name;
  std::error_code made;
  std::filesystem::create_directories(dir, made);
  if (made)
    return all_fail("cannot make the folder " + dir + ": " + made.message());
  const signal_cleanup cleanup;
  std::unique_ptr<folder_lock> lock;
  try {
    lock = std::make_unique<folder_lock>(dir);
  } catch (const std::exception& e) {
    return all_fail(e.what());
  }
  report.tidied = tidy_folder(dir);
  const std::vector<set_manifest> sets = read_manifests(dir);
  // The name is settled under the lock: two runs at once never take one.
  if (asked.name.empty()) {
    const std::string base = run.name;
    for (int n = 2; !name_is_free(dir, run.name, formats, sets); ++n)
      run.name = base + "_" + std::to_string(n);
  } else if (manifest_file_name(run.name).size() > 255) {
    // Each file of the set is checked on its own below: a clash found only
    // now costs that file's format, not the set.
    return all_fail(name_problem(dir, run.name, formats, true, {}));
  }
  report.name = run.name;
  const set_manifest* earlier = set_of(sets, run.name);

  // Every file of every format finished beside its place before any is put
  // in place; a format fails as a whole, and alone: its message goes into
  // its result, each of its other files is said not written, and the next
  // format is still written.
  struct ready_file {
    export_format format;
    std::string name;  // in the folder
    std::unique_ptr<temp_file> file;
    std::vector<std::string> notes;
    std::vector<std::string> unwritten;
  };
  std::vector<ready_file> ready;
  std::vector<export_format> written;
  for (export_format f : formats) {
    const format_row& row = row_of(f);
    std::vector<ready_file> mine;
    std::vector<std::string> names;
    std::size_t at = 0;
    try {
      // A format of files made one at a time holds none but the one
      // being written.
      const bool one_at_a_time = row.file_at != nullptr;
      std::vector<export_file> files;
      if (one_at_a_time) {
        files.resize(row.file_count(clips));
        for (std::size_t k = 0; k < files.size(); ++k)
          files[k].suffix = row.suffix_at(k);
      } else {
        files = row.files(clips, run);
      }
      if (row.review_files != nullptr)
        for (export_file& file : row.review_files(clips, run))
          files.push_back(std::move(file));
      for (const export_file& file : files)
        names.push_back(run.name + file.suffix + std::string(row.extension));
      for (; at < files.size(); ++at) {
        if (one_at_a_time) files[at] = row.file_at(clips, run, at);
        // A name of another set, or nobody's, is never written over, even
        // where it came about after the run's first check.
        for (const set_manifest& m : sets)
          if (m.name != run.name && lists(m, names[at]))
            throw std::runtime_error("it is a file of set " + m.name +
                                     "; left as it is");
        if (!options.replace && exists_in(dir, names[at]) &&
            (earlier == nullptr || !lists(*earlier, names[at])))
          throw std::runtime_error(
              "it exists and is no export set's file; left as it is");
        auto t = std::make_unique<temp_file>(dir);
        t->write(files[at].text);
        t->finish();
        mine.push_back(
            {f, names[at], std::move(t), files[at].notes, files[at].unwritten});
        // Written out: its text is not read again.
        files[at].text = std::string();
      }
    } catch (const std::exception& e) {
      if (names.empty()) names.push_back(run.name + std::string(row.extension));
      at = std::min(at, names.size() - 1);
      for (std::size_t i = 0; i < names.size(); ++i)
        results.push_back(
            {f, path_in(dir, names[i]),
             i == at ? std::string(e.what())
                     : "not written, since " + names[at] + " could not be"});
      continue;
    }
    written.push_back(f);
    for (ready_file& r : mine) ready.push_back(std::move(r));
  }

  // What becomes of the earlier set's files: those of a format written
  // again are replaced as a whole, its stale lists removed; those of a
  // format that failed now are kept; those of a format not asked for are
  // kept too, unless the run replaces the set whole.
  set_change change;
  change.name = run.name;
  change.manifest.name = run.name;
  for (const ready_file& r : ready) {
    change.puts.emplace_back(r.file->name(), r.name);
    change.manifest.files.emplace_back(std::string(format_name(r.format)),
                                       r.name);
  }
  std::vector<export_result> earlier_results;
  if (earlier != nullptr) {
    for (const auto& [word, file] : earlier->files) {
      const format_row* row = row_named(word);
      bool again = false;
      for (const ready_file& r : ready) again = again || r.name == file;
      if (again) continue;
      if (!exists_in(dir, file)) continue;
      const bool asked_for =
          row != nullptr && std::find(formats.begin(), formats.end(),
                                      row->format) != formats.end();
      const bool rewritten =
          row != nullptr && std::find(written.begin(), written.end(),
                                      row->format) != written.end();
      export_result r{row != nullptr ? row->format : export_format::otio,
                      path_in(dir, file), ""};
      if (rewritten) {
        r.removed = true;
        r.why = "a file of the earlier run of " + run.name +
                " that this one does not write";
      } else if (asked_for) {
        r.kept = true;
        r.why =
            "the earlier run's file, kept since this run could not "
            "write its format";
      } else if (options.replace) {
        r.removed = true;
        r.why = "a file of the earlier run of " + run.name +
                ", of a format this one was not asked for (--replace)";
      } else {
        r.kept = true;
        r.why = "of an earlier run of " + run.name +
                ", of a format this one was not asked for (--replace "
                "removes it)";
      }
      if (r.removed)
        change.drops.push_back(file);
      else
        change.manifest.files.emplace_back(word, file);
      earlier_results.push_back(std::move(r));
    }
  }

  std::vector<temp_file*> temps;
  for (ready_file& r : ready) temps.push_back(r.file.get());
  set_change_trouble trouble;
  try {
    trouble = change_set(dir, change, temps);
  } catch (const std::exception& e) {
    // Nothing changed: every file this run would have placed is not, and
    // the earlier set stands as it was.
    for (const ready_file& r : ready)
      results.push_back({r.format, path_in(dir, r.name), e.what()});
    for (export_result& r : earlier_results) {
      if (!r.removed) continue;
      r.removed = false;
      r.kept = true;
      r.why =
          "the earlier run's file, kept since this run's set could not "
          "be placed";
    }
    for (export_result& r : earlier_results) results.push_back(std::move(r));
    ready.clear();
    earlier_results.clear();
  }
  auto trouble_of =
      [](const std::vector<std::pair<std::string, std::string>>& list,
         const std::string& file) -> std::string {
    for (const auto& [name, why] : list)
      if (name == file) return why;
    return "";
  };
  for (ready_file& r : ready) {
    export_result done{r.format, path_in(dir, r.name),
                       trouble_of(trouble.not_placed, r.name)};
    done.notes = std::move(r.notes);
    done.unwritten = std::move(r.unwritten);
    results.push_back(std::move(done));
  }
  for (export_result& r : earlier_results) {
    const std::string file = std::filesystem::path(r.path).filename();
    if (r.removed) {
      r.error = trouble_of(trouble.not_dropped, file);
    }
    results.push_back(std::move(r));
  }
  if (trouble.manifest_error.empty() && !change.manifest.files.empty())
    report.manifest = path_in(dir, manifest_file_name(run.name));
  if (!trouble.manifest_error.empty())
    report.problems.push_back("cannot write the manifest of set " + run.name +
                              " (" +
                              path_in(dir, manifest_file_name(run.name)) +
                              "): " + trouble.manifest_error);
  // In the order of the formats asked for, the others' last.
  std::stable_sort(results.begin(), results.end(),
                   [&](const export_result& a, const export_result& b) {
                     auto at = [&](export_format f) {
                       return std::find(formats.begin(), formats.end(), f) -
                              formats.begin();
                     };
                     return at(a.format) < at(b.format);
                   });
  return report;
}

std::vector<export_result> write_exports(
    const std::vector<clip_outcome>& clips, const run_info& run,
    const std::string& dir, const std::vector<export_format>& formats) {
  return write_export_set(clips, run, dir, formats, {}).files;
}

bool export_set_exists(const std::string& dir, const std::string& name) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const std::string file = entry.path().filename().string();
    if (!file.starts_with(name)) continue;
    const std::string_view rest = std::string_view(file).substr(name.size());
    // A later file's suffix starts with a dash ("-2", "-25fps", "-25fps-2").
    for (const format_row& row : format_table)
      if (rest == row.extension ||
          (rest.starts_with('-') && rest.ends_with(row.extension)))
        return true;
  }
  return false;
}
