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
#include <mutex>
#include <regex>
#include <stdexcept>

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

// The files a signal must not leave behind: the temporaries being written
// and the set's lock. Slots of fixed size, so that the handler only reads
// memory and calls unlink, both safe in a signal handler.
constexpr int doomed_slots = 256;
constexpr std::size_t doomed_path_max = 4096;
struct doomed_file {
  std::atomic<bool> set{false};
  char path[doomed_path_max];
};
doomed_file doomed[doomed_slots];
std::mutex doomed_mu;  // guards the choice of a free slot

// The slot of `path`, or -1 when every slot is taken or the path too long
// (the file is then only removed on the ordinary ways out).
int doom(const std::string& path) {
  if (path.size() >= doomed_path_max) return -1;
  std::lock_guard<std::mutex> lock(doomed_mu);
  for (int i = 0; i < doomed_slots; ++i) {
    if (doomed[i].set.load()) continue;
    std::memcpy(doomed[i].path, path.c_str(), path.size() + 1);
    doomed[i].set.store(true);
    return i;
  }
  return -1;
}

void spare(int slot) {
  if (slot >= 0) doomed[slot].set.store(false);
}

extern "C" void remove_doomed_and_die(int sig) {
  for (doomed_file& d : doomed)
    if (d.set.load()) ::unlink(d.path);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// While it lives, SIGINT and SIGTERM remove the doomed files before they
// end the process as they would have.
class signal_cleanup {
 public:
  signal_cleanup() {
    struct sigaction sa {};
    sa.sa_handler = remove_doomed_and_die;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND;
    // A signal that was ignored when the run began stays ignored.
    for (int i = 0; i < 2; ++i) {
      sigaction(signals_[i], nullptr, &old_[i]);
      if (old_[i].sa_handler != SIG_IGN) sigaction(signals_[i], &sa, nullptr);
    }
  }
  ~signal_cleanup() {
    for (int i = 0; i < 2; ++i) sigaction(signals_[i], &old_[i], nullptr);
  }
  signal_cleanup(const signal_cleanup&) = delete;
  signal_cleanup& operator=(const signal_cleanup&) = delete;

 private:
  const int signals_[2] = {SIGINT, SIGTERM};
  struct sigaction old_[2];
};

// The lock of one set's name in its folder, held from before its first
// file is written until its last is in place: another run of the same
// name waits, so two sets are never mixed. The lock is a hidden file
// (".NAME.lock"), removed by its holder; a waiter that got the lock of a
// file removed meanwhile takes the new one.
class set_lock {
 public:
  set_lock(const std::string& dir, const std::string& name)
      : path_(dir + "/." + name + ".lock") {
    while (true) {
      fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                   0666);
      if (fd_ < 0)
        throw std::runtime_error("cannot lock the set (" + path_ +
                                 "): " + std::strerror(errno));
      int locked;
      do {
        locked = ::flock(fd_, LOCK_EX);
      } while (locked != 0 && errno == EINTR);
      struct stat held;
      struct stat now;
      if (locked == 0 && ::fstat(fd_, &held) == 0 &&
          ::stat(path_.c_str(), &now) == 0 && held.st_dev == now.st_dev &&
          held.st_ino == now.st_ino)
        break;
      ::close(fd_);
    }
    slot_ = doom(path_);
  }
  ~set_lock() {
    ::unlink(path_.c_str());
    spare(slot_);
    ::close(fd_);
  }
  set_lock(const set_lock&) = delete;
  set_lock& operator=(const set_lock&) = delete;

 private:
  std::string path_;
  int fd_ = -1;
  int slot_ = -1;
};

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
      // Doomed before it exists, so that no signal between the two leaves
      // it behind; the name holds this process's id, so a name taken
      // already is one of ours.
      slot_ = doom(path_);
      fd_ =
          ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd_ >= 0) break;
      const int err = errno;
      spare(slot_);
      slot_ = -1;
      if (err != EEXIST || attempt == 100) {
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
    spare(slot_);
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

  // Makes sure every byte is on the disk: a full disk may show only at the
  // flush or the close.
  void finish() {
    int err = ::fsync(fd_) != 0 ? errno : 0;
    if (::close(fd_) != 0 && err == 0) err = errno;
    fd_ = -1;
    if (err != 0) fail(err);
  }

  // Makes the finished file the target, replacing any older one.
  void commit() {
    if (fd_ >= 0) finish();
    if (::rename(path_.c_str(), target_.c_str()) != 0) fail(errno);
    path_.clear();
    spare(slot_);
    slot_ = -1;
  }

 private:
  [[noreturn]] void fail(int err) const {
    throw std::runtime_error(context_ + std::strerror(err));
  }

  std::string target_;
  std::string context_;
  std::string path_;
  int fd_ = -1;
  int slot_ = -1;
};

std::vector<export_file> one_file(std::string text) {
  std::vector<export_file> files(1);
  files[0].text = std::move(text);
  return files;
}

// The review files beside a format's own.
void add_review(std::vector<export_file>& files,
                std::vector<review_list> review) {
  for (review_list& r : review)
    files.push_back({std::move(r.suffix), std::move(r.text), std::move(r.notes),
                     std::move(r.unwritten)});
}

std::vector<export_file> edl_files(const std::vector<clip_outcome>& clips,
                                   const run_info& run) {
  std::vector<export_file> files;
  for (edl_list& list : edl_lists(clips, run))
    files.push_back({std::move(list.suffix), std::move(list.text),
                     std::move(list.notes), std::move(list.unwritten)});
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

// Whether `file`, an EDL of `dir` named `name` + `suffix` + ".edl", is one
// of set `name`'s later lists: its suffix is one such a list has ("-2",
// "-25fps", "-29.97fps-df-2"), no file of another format shares its name
// (that would be a set of the longer name), and its title is the one such
// a list has.
bool later_list_of(const std::string& dir, const std::string& name,
                   const std::string& suffix, const std::string& file) {
  static const std::regex list_suffix(
      "(-review)?-([0-9]+|[0-9]+(\\.[0-9]+)?fps(-df)?(-[0-9]+)?)");
  if (!std::regex_match(suffix, list_suffix)) return false;
  std::error_code ec;
  for (const format_row& row : format_table)
    if (row.format != export_format::edl &&
        std::filesystem::exists(
            dir + "/" + name + suffix + std::string(row.extension), ec))
      return false;
  char head[4096];
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  const ssize_t got = ::read(fd, head, sizeof head);
  ::close(fd);
  const std::string want = "TITLE: " + name + suffix + "\n";
  return got >= static_cast<ssize_t>(want.size()) &&
         std::string_view(head, want.size()) == want;
}

// The files an earlier set of `name` may have left in `dir`: one per
// format and its review file, and the EDL lists (review lists included)
// after the first or of other rates.
std::vector<std::pair<export_format, std::string>> earlier_set(
    const std::string& dir, const std::string& name) {
  std::vector<std::pair<export_format, std::string>> files;
  std::error_code ec;
  for (const format_row& row : format_table) {
    for (const char* suffix : {"", "-review"}) {
      const std::string first =
          dir + "/" + name + suffix + std::string(row.extension);
      if (std::filesystem::is_regular_file(first, ec))
        files.emplace_back(row.format, first);
    }
  }
  const std::string ext(format_extension(export_format::edl));
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string file = it->path().filename().string();
    if (file.size() <= name.size() + ext.size() || !file.starts_with(name) ||
        !file.ends_with(ext) || !it->is_regular_file(ec))
      continue;
    const std::string suffix =
        file.substr(name.size(), file.size() - name.size() - ext.size());
    if (later_list_of(dir, name, suffix, it->path().string()))
      files.emplace_back(export_format::edl, it->path().string());
  }
  return files;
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
  switch (f) {
    case export_format::mlt:
    case export_format::kdenlive:
      return xml_holds(path);
    case export_format::edl:
      return one_line(path) == path;
    default:
      return true;
  }
}

std::string_view format_name(export_format f) { return row_of(f).name; }

std::string_view format_extension(export_format f) {
  return row_of(f).extension;
}

std::vector<export_result> write_exports(
    const std::vector<clip_outcome>& clips, const run_info& run,
    const std::string& dir, const std::vector<export_format>& formats) {
  std::vector<export_result> results;
  auto first_path = [&](export_format f) {
    return dir + "/" + run.name + std::string(format_extension(f));
  };
  auto all_fail = [&](const std::string& error) {
    for (export_format f : formats)
      results.push_back({f, first_path(f), error});
    return results;
  };
  std::error_code made;
  std::filesystem::create_directories(dir, made);
  if (made)
    return all_fail("cannot make the folder " + dir + ": " + made.message());
  const signal_cleanup cleanup;
  std::unique_ptr<set_lock> lock;
  try {
    lock = std::make_unique<set_lock>(dir, run.name);
  } catch (const std::exception& e) {
    return all_fail(e.what());
  }

  // Every file of every format finished beside its place before any is put
  // in place; a format fails as a whole, and alone: its message goes into
  // its result and the next format is still written.
  struct ready_file {
    export_format format;
    std::string path;
    std::unique_ptr<temp_file> file;
    std::vector<std::string> notes;
    std::vector<std::string> unwritten;
  };
  std::vector<ready_file> ready;
  for (export_format f : formats) {
    const format_row& row = row_of(f);
    std::vector<ready_file> mine;
    std::string path = first_path(f);
    try {
      for (const export_file& file : row.files(clips, run)) {
        path = dir + "/" + run.name + file.suffix + std::string(row.extension);
        auto t = std::make_unique<temp_file>(path);
        t->write(file.text);
        t->finish();
        mine.push_back({f, path, std::move(t), file.notes, file.unwritten});
      }
    } catch (const std::exception& e) {
      results.push_back({f, path, e.what()});
      continue;
    }
    for (ready_file& r : mine) ready.push_back(std::move(r));
  }
  std::vector<std::string> written;
  for (ready_file& r : ready) {
    try {
      r.file->commit();
      written.push_back(r.path);
      export_result done{r.format, r.path, ""};
      done.notes = std::move(r.notes);
      done.unwritten = std::move(r.unwritten);
      results.push_back(std::move(done));
    } catch (const std::exception& e) {
      results.push_back({r.format, r.path, e.what()});
    }
  }
  // The set replaces the earlier one of its name as a whole: whatever of
  // that one it did not write again goes, the old file of a format that
  // failed now included.
  for (const auto& [format, path] : earlier_set(dir, run.name)) {
    if (std::find(written.begin(), written.end(), path) != written.end())
      continue;
    if (::unlink(path.c_str()) == 0) {
      export_result r{format, path, ""};
      r.removed = true;
      results.push_back(std::move(r));
    }
  }
  std::stable_sort(results.begin(), results.end(),
                   [&](const export_result& a, const export_result& b) {
                     auto at = [&](export_format f) {
                       return std::find(formats.begin(), formats.end(), f) -
                              formats.begin();
                     };
                     return at(a.format) < at(b.format);
                   });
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
