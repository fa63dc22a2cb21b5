#include "base/file_set.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <regex>
#include <stdexcept>

#include "base/mutex.h"
#include "base/stop_signals.h"
#include "base/write_fully.h"

namespace {

// The files a signal must not leave behind: the temporaries being written
// and the folder's lock. Slots of fixed size, so that the handler only
// reads memory and calls unlink, both safe in a signal handler.
constexpr int doomed_slots = 256;
constexpr std::size_t doomed_path_max = 4096;
struct doomed_file {
  std::atomic<bool> set{false};
  char path[doomed_path_max];
};

// A slot's path is written, under `mu`, only while its `set` is false, and
// is whole before `set` turns true; only a claim under `mu` turns it true,
// so no two threads write one slot. The signal handler reads the slots
// without the lock, which a handler may not take: hence each slot's flag is
// an atomic and the slots themselves are no field GUARDED_BY `mu`.
struct doomed_registry {
  mutex mu;
  doomed_file slots[doomed_slots];

  // The first free slot, now holding `path`; -1 when none is free.
  int claim(const std::string& path) REQUIRES(mu) {
    for (int i = 0; i < doomed_slots; ++i) {
      if (slots[i].set.load()) continue;
      std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
      slots[i].set.store(true);
      return i;
    }
    return -1;
  }
};
doomed_registry doomed;

// While a set changes, SIGINT and SIGTERM only note themselves here, in
// whichever thread they land, and the change ends them when it is done.
std::atomic<int> holding_back{0};
std::atomic<int> held_signal{0};

// The slot of `path`, or -1 when every slot is taken or the path too long
// (the file is then only removed on the ordinary ways out).
int doom(const std::string& path) {
  if (path.size() >= doomed_path_max) return -1;
  mutex_lock lock(doomed.mu);
  return doomed.claim(path);
}

void spare(int slot) {
  if (slot >= 0) doomed.slots[slot].set.store(false);
}

void remove_doomed_and_die(int sig) {
  for (doomed_file& d : doomed.slots)
    if (d.set.load()) ::unlink(d.path);
  end_by_signal(sig);
}

extern "C" void on_stop_signal(int sig) {
  if (holding_back.load() > 0) {
    held_signal.store(sig);
    return;
  }
  remove_doomed_and_die(sig);
}

// SIGINT and SIGTERM wait while it lives; the one that came meanwhile, if
// any, ends the process when it goes, as it would have.
class held_signals {
 public:
  held_signals() { holding_back.fetch_add(1); }
  ~held_signals() {
    if (holding_back.fetch_sub(1) == 1)
      if (const int sig = held_signal.exchange(0); sig != 0)
        remove_doomed_and_die(sig);
  }
  held_signals(const held_signals&) = delete;
  held_signals& operator=(const held_signals&) = delete;
};

[[noreturn]] void fail(const std::string& context, int err) {
  throw std::runtime_error(context + std::strerror(err));
}

// A name of the manifest and journal texts: a backslash and a line end
// escaped, so that one line holds one name whatever bytes it has.
std::string escaped(const std::string& s) {
  std::string out;
  for (const char c : s) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

bool unescape(const std::string& s, std::string* out) {
  out->clear();
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      *out += s[i];
      continue;
    }
    if (++i == s.size()) return false;
    if (s[i] == '\\')
      *out += '\\';
    else if (s[i] == 'n')
      *out += '\n';
    else
      return false;
  }
  return true;
}

// A file's bytes, at most `limit` of them; nullopt-like false when it
// cannot be read or is larger.
bool read_small_file(const std::string& path, std::size_t limit,
                     std::string* out) {
  const int fd =
      ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::size_t>(st.st_size) > limit) {
    ::close(fd);
    return false;
  }
  out->clear();
  char buf[8192];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return n == 0;
    }
    out->append(buf, static_cast<std::size_t>(n));
    if (out->size() > limit) {
      ::close(fd);
      return false;
    }
  }
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos) {
      lines.push_back(text.substr(at));
      break;
    }
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

constexpr const char* manifest_head = "clipcull-select set 1";
constexpr const char* journal_head = "clipcull-select set change 1";
constexpr std::size_t text_limit = 64 << 20;

std::string manifest_text(const set_manifest& m) {
  std::string t =
      std::string(manifest_head) + "\nset " + escaped(m.name) + "\n";
  for (const auto& [format, file] : m.files)
    t += "file " + format + " " + escaped(file) + "\n";
  return t + "end\n";
}

std::string journal_text(const set_change& c) {
  std::string t = std::string(journal_head) + "\nset " + escaped(c.name) + "\n";
  for (const auto& [temp, final_name] : c.puts)
    t += "put " + temp + " " + escaped(final_name) + "\n";
  for (const std::string& file : c.drops) t += "drop " + escaped(file) + "\n";
  for (const auto& [format, file] : c.manifest.files)
    t += "file " + format + " " + escaped(file) + "\n";
  return t + "end\n";
}

// Reads a manifest's or a journal's text, whichever `head` names; false
// for anything else, or one cut short.
bool parse_set_text(const std::string& text, const char* head, set_change* c) {
  const std::vector<std::string> lines = lines_of(text);
  if (lines.size() < 3 || lines.front() != head || lines.back() != "end")
    return false;
  if (!lines[1].starts_with("set ") || !unescape(lines[1].substr(4), &c->name))
    return false;
  c->manifest.name = c->name;
  for (std::size_t i = 2; i + 1 < lines.size(); ++i) {
    const std::string& l = lines[i];
    std::string a, b;
    if (l.starts_with("put ")) {
      const std::size_t space = l.find(' ', 4);
      if (space == std::string::npos || !unescape(l.substr(space + 1), &b))
        return false;
      c->puts.emplace_back(l.substr(4, space - 4), b);
    } else if (l.starts_with("drop ")) {
      if (!unescape(l.substr(5), &a)) return false;
      c->drops.push_back(a);
    } else if (l.starts_with("file ")) {
      const std::size_t space = l.find(' ', 5);
      if (space == std::string::npos || !unescape(l.substr(space + 1), &b))
        return false;
      c->manifest.files.emplace_back(l.substr(5, space - 5), b);
    } else {
      return false;
    }
  }
  // A name is a file of the folder itself, never a way out of it.
  auto plain = [](const std::string& n) {
    return !n.empty() && n != "." && n != ".." &&
           n.find('/') == std::string::npos;
  };
  for (const auto& [t, f] : c->puts)
    if (!plain(t) || !plain(f)) return false;
  for (const std::string& d : c->drops)
    if (!plain(d)) return false;
  for (const auto& [fmt, f] : c->manifest.files)
    if (!plain(f)) return false;
  return plain(c->name);
}

bool exists_here(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

void sync_folder(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

std::atomic<unsigned> temp_calls{0};

// Writes `text` as `dir`/`final_name` in one rename, doomed meanwhile.
void write_whole(const std::string& dir, const std::string& final_name,
                 const std::string& text) {
  temp_file t(dir);
  t.write(text);
  t.finish();
  if (::rename(path_in(dir, t.name()).c_str(),
               path_in(dir, final_name).c_str()) != 0)
    fail("", errno);
  t.release();
}

// Applies a journal's change: what was placed already is not placed
// again, what is gone already is not removed again.
set_change_trouble apply_change(const std::string& dir, const set_change& c) {
  set_change_trouble trouble;
  for (const auto& [temp, final_name] : c.puts) {
    const std::string from = path_in(dir, temp);
    if (!exists_here(from)) continue;
    if (::rename(from.c_str(), path_in(dir, final_name).c_str()) != 0)
      trouble.not_placed.emplace_back(final_name, std::strerror(errno));
  }
  // The manifest lists what the folder holds of the set now.
  set_manifest m;
  m.name = c.name;
  for (const auto& entry : c.manifest.files) {
    bool placed = exists_here(path_in(dir, entry.second));
    for (const auto& [name, why] : trouble.not_placed)
      if (name == entry.second) placed = false;
    if (placed) m.files.push_back(entry);
  }
  const std::string manifest = manifest_file_name(c.name);
  try {
    if (m.files.empty()) {
      if (::unlink(path_in(dir, manifest).c_str()) != 0 && errno != ENOENT)
        fail("", errno);
    } else {
      write_whole(dir, manifest, manifest_text(m));
    }
  } catch (const std::exception& e) {
    trouble.manifest_error = e.what();
  }
  for (const std::string& file : c.drops)
    if (::unlink(path_in(dir, file).c_str()) != 0 && errno != ENOENT)
      trouble.not_dropped.emplace_back(file, std::strerror(errno));
  sync_folder(dir);
  return trouble;
}

// The process id in a name of ours (".clipcull-PID-N.tmp",
// ".clipcull-PID-N.pending") or of an earlier version's temporaries
// (".FILE.PID-N.tmp"); 0 for any other name.
pid_t owner_of(const std::string& name, bool* journal) {
  static const std::regex ours(
      "\\.clipcull-([0-9]{1,9})-[0-9]+\\.(tmp|pending)");
  static const std::regex older("\\..+\\.([0-9]{1,9})-[0-9]+\\.tmp");
  std::smatch m;
  if (std::regex_match(name, m, ours)) {
    *journal = m[2] == "pending";
    return static_cast<pid_t>(std::stol(m[1]));
  }
  *journal = false;
  if (std::regex_match(name, m, older))
    return static_cast<pid_t>(std::stol(m[1]));
  return 0;
}

bool runs(pid_t pid) {
  return pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH;
}

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return names;
  while (const dirent* e = ::readdir(d)) names.emplace_back(e->d_name);
  ::closedir(d);
  return names;
}

}  // namespace

std::string manifest_file_name(const std::string& name) {
  return "." + name + ".clipset";
}

std::string path_in(const std::string& dir, const std::string& file) {
  if (!dir.empty() && dir.back() == '/') return dir + file;
  return dir + "/" + file;
}

std::vector<set_manifest> read_manifests(const std::string& dir) {
  std::vector<set_manifest> sets;
  for (const std::string& n : names_in(dir)) {
    if (!n.starts_with('.') || !n.ends_with(".clipset")) continue;
    std::string text;
    set_change c;
    if (!read_small_file(path_in(dir, n), text_limit, &text) ||
        !parse_set_text(text, manifest_head, &c) || !c.puts.empty() ||
        !c.drops.empty() || manifest_file_name(c.name) != n)
      continue;
    sets.push_back(std::move(c.manifest));
  }
  return sets;
}

folder_lock::folder_lock(const std::string& dir)
    : path_(path_in(dir, ".clipcull.lock")) {
  while (true) {
    fd_ =
        ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd_ < 0)
      throw std::runtime_error("cannot lock the folder (" + path_ +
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

folder_lock::~folder_lock() {
  ::unlink(path_.c_str());
  spare(slot_);
  ::close(fd_);
}

std::vector<std::string> tidy_folder(const std::string& dir) {
  std::vector<std::string> said;
  const std::vector<std::string> names = names_in(dir);
  // Journals first: their temporaries are files to place, not leftovers.
  for (const std::string& n : names) {
    bool journal = false;
    const pid_t pid = owner_of(n, &journal);
    if (pid == 0 || !journal || runs(pid)) continue;
    std::string text;
    set_change c;
    const std::string path = path_in(dir, n);
    if (read_small_file(path, text_limit, &text) &&
        parse_set_text(text, journal_head, &c)) {
      const held_signals held;
      const set_change_trouble t = apply_change(dir, c);
      said.push_back("completed the change of set " + c.name +
                     " that a stopped run had begun");
      for (const auto& [file, why] : t.not_placed)
        said.push_back("cannot place " + path_in(dir, file) + ": " + why);
      for (const auto& [file, why] : t.not_dropped)
        said.push_back("cannot remove " + path_in(dir, file) + ": " + why);
    }
    ::unlink(path.c_str());
  }
  for (const std::string& n : names_in(dir)) {
    bool journal = false;
    const pid_t pid = owner_of(n, &journal);
    if (pid == 0 || journal || runs(pid)) continue;
    if (::unlink(path_in(dir, n).c_str()) == 0)
      said.push_back("removed " + path_in(dir, n) +
                     ", left by a run that stopped");
  }
  return said;
}

signal_cleanup::signal_cleanup() : handler_(on_stop_signal) {}

temp_file::temp_file(const std::string& dir) : dir_(dir) {
  // Opened with O_EXCL under a name of this process and call: the mode is
  // then the one the umask gives any new document.
  for (int attempt = 0; fd_ < 0; ++attempt) {
    name_ = ".clipcull-" + std::to_string(::getpid()) + "-" +
            std::to_string(temp_calls.fetch_add(1)) + ".tmp";
    const std::string path = path_in(dir_, name_);
    // Doomed before it exists, so that no signal between the two leaves
    // it behind; the name holds this process's id, so a name taken
    // already is one of ours.
    slot_ = doom(path);
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ >= 0) break;
    const int err = errno;
    spare(slot_);
    slot_ = -1;
    if (err != EEXIST || attempt == 100) {
      name_.clear();
      fail("", err);
    }
  }
}

temp_file::~temp_file() {
  if (fd_ >= 0) ::close(fd_);
  if (slot_ >= 0 && !name_.empty()) ::unlink(path_in(dir_, name_).c_str());
  spare(slot_);
}

void temp_file::write(const std::string& bytes) {
  write_fully(fd_, bytes);  // the system's word alone: the caller names it
}

void temp_file::finish() {
  if (fd_ < 0) return;
  int err = ::fsync(fd_) != 0 ? errno : 0;
  if (::close(fd_) != 0 && err == 0) err = errno;
  fd_ = -1;
  if (err != 0) fail("", err);
}

void temp_file::release() {
  spare(slot_);
  slot_ = -1;
}

set_change_trouble change_set(const std::string& dir, const set_change& change,
                              std::vector<temp_file*> temps) {
  const held_signals held;
  temp_file journal(dir);
  journal.write(journal_text(change));
  journal.finish();
  const std::string placed =
      journal.name().substr(0, journal.name().size() - 4) + ".pending";
  if (::rename(path_in(dir, journal.name()).c_str(),
               path_in(dir, placed).c_str()) != 0)
    fail("cannot write the set's journal: ", errno);
  journal.release();
  sync_folder(dir);
  // From here the journal answers for the temporaries: a run killed now
  // leaves them to the next run, which places them.
  for (temp_file* t : temps) t->release();
  set_change_trouble trouble = apply_change(dir, change);
  ::unlink(path_in(dir, placed).c_str());
  return trouble;
}
