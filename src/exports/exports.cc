#include "exports/exports.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "exports/csv.h"
#include "exports/edl.h"
#include "exports/fcpxml.h"
#include "exports/kdenlive.h"
#include "exports/mlt.h"
#include "exports/otio.h"
#include "exports/report.h"
#include "exports/review.h"
#include "exports/xmeml.h"

namespace {

// A file beside `path` that nothing else names, removed on destruction
// unless it became `path`. Its errors are the system's word for what went
// wrong, after `context`: the result names the file already.
class temp_file {
 public:
  explicit temp_file(const std::string& path, std::string context = "")
      : target_(path), context_(std::move(context)) {
    const std::filesystem::path p(path);
    // Opened with O_EXCL under a name of this process and call: the mode
    // is then the one the umask gives any new document.
    static std::atomic<unsigned> calls{0};
    for (int attempt = 0; fd_ < 0; ++attempt) {
      std::string name = ".";
      name += p.filename().string();
      name += '.';
      name += std::to_string(::getpid());
      name += '-';
      name += std::to_string(calls.fetch_add(1));
      name += ".tmp";
      path_ = (p.parent_path() / name).string();
      fd_ =
          ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd_ < 0 && (errno != EEXIST || attempt == 100)) {
        const int err = errno;
        path_.clear();
        fail(err);
      }
    }
  }
  temp_file(const temp_file&) = delete;
  temp_file& operator=(const temp_file&) = delete;
  ~temp_file() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  const std::string& path() const { return path_; }

  void write(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) fail(errno);
      done += static_cast<std::size_t>(n);
    }
  }

  // Makes the finished file the target, replacing any older one.
  void commit() {
    // A full disk may show only at the flush or the close.
    int err = ::fsync(fd_) != 0 ? errno : 0;
    if (::close(fd_) != 0 && err == 0) err = errno;
    fd_ = -1;
    if (err != 0) fail(err);
    if (::rename(path_.c_str(), target_.c_str()) != 0) fail(errno);
    path_.clear();
  }

 private:
  [[noreturn]] void fail(int err) const {
    throw std::runtime_error(context_ + std::strerror(err));
  }

  std::string target_;
  std::string context_;
  std::string path_;
  int fd_ = -1;
};

void write_file(const std::string& path, const std::string& bytes,
                std::string context = "") {
  temp_file f(path, std::move(context));
  f.write(bytes);
  f.commit();
}

std::vector<export_file> one_file(std::string text) {
  std::vector<export_file> files(1);
  files[0].text = std::move(text);
  return files;
}

// The review files beside a format's own.
void add_review(std::vector<export_file>& files,
                std::vector<review_list> review) {
  for (review_list& r : review)
    files.push_back({std::move(r.suffix), std::move(r.text)});
}

std::vector<export_file> edl_files(const std::vector<clip_outcome>& clips,
                                   const run_info& run) {
  std::vector<export_file> files;
  for (edl_list& list : edl_lists(clips, run))
    files.push_back({std::move(list.suffix), std::move(list.text)});
  add_review(files, edl_review_lists(clips, run));
  return files;
}

// Every format a run can write. A new format is a writer of its own file,
// an enumerator and a row here.
struct format_row {
  export_format format;
  std::string_view name;       // as --format takes it
  std::string_view extension;  // with its dot
  std::vector<export_file> (*files)(const std::vector<clip_outcome>&,
                                    const run_info&);
};

const format_row format_table[] = {
    {export_format::otio, "otio", ".otio",
     [](const std::vector<clip_outcome>& c, const run_info& r) {
       return one_file(otio_text(c, r));
     }},
    {export_format::fcpxml, "fcpxml", ".fcpxml",
     [](const std::vector<clip_outcome>& c, const run_info& r) {
       return one_file(fcpxml_text(c, r));
     }},
    {export_format::xmeml, "xmeml", ".xml",
     [](const std::vector<clip_outcome>& c, const run_info& r) {
       std::vector<export_file> files = one_file(xmeml_text(c, r));
       add_review(files, {{"-review", xmeml_review_text(c, r)}});
       return files;
     }},
    {export_format::edl, "edl", ".edl", edl_files},
    {export_format::mlt, "mlt", ".mlt",
     [](const std::vector<clip_outcome>& c, const run_info& r) {
       std::vector<export_file> files = one_file(mlt_text(c, r));
       add_review(files, {{"-review", mlt_review_text(c, r)}});
       return files;
     }},
    {export_format::kdenlive, "kdenlive", ".kdenlive",
     [](const std::vector<clip_outcome>& c, const run_info& r) {
       return one_file(kdenlive_text(c, r));
     }},
    {export_format::csv, "csv", ".csv",
     [](const std::vector<clip_outcome>& c, const run_info&) {
       return one_file(csv_text(c));
     }},
    {export_format::html, "html", ".html",
     [](const std::vector<clip_outcome>& c, const run_info& r) {
       return one_file(report_html(c, r));
     }},
};

const format_row& row_of(export_format f) {
  for (const format_row& row : format_table)
    if (row.format == f) return row;
  throw std::invalid_argument("not an export format");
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

std::string_view format_name(export_format f) { return row_of(f).name; }

std::string_view format_extension(export_format f) {
  return row_of(f).extension;
}

std::vector<export_result> write_exports(
    const std::vector<clip_outcome>& clips, const run_info& run,
    const std::string& dir, const std::vector<export_format>& formats) {
  std::vector<export_result> results;
  std::error_code made;
  std::filesystem::create_directories(dir, made);
  for (export_format f : formats) {
    const format_row& row = row_of(f);
    auto path_of = [&](const std::string& suffix) {
      return dir + "/" + run.name + suffix + std::string(row.extension);
    };
    if (made) {
      results.push_back(
          {f, path_of(""),
           "cannot make the folder " + dir + ": " + made.message()});
      continue;
    }
    // Each file fails alone: its message goes into its result and the next
    // file, and the next format, are still written.
    std::vector<export_file> files;
    try {
      files = row.files(clips, run);
    } catch (const std::exception& e) {
      results.push_back({f, path_of(""), e.what()});
      continue;
    }
    for (const export_file& file : files) {
      export_result r{f, path_of(file.suffix), ""};
      try {
        write_file(r.path, file.text);
      } catch (const std::exception& e) {
        r.error = e.what();
      }
      results.push_back(std::move(r));
    }
  }
  return results;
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
