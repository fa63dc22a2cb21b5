/*
 * Runs a program as a child process, plays the reader and writer at its standard streams, and
 * collects what it printed and how it ended. Starting and finishing are separate steps, so a test
 * can act on the running child in between; both need the same setup. One poll loop serves the
 * streams until both outputs close, and only then is the child reaped, with one deadline over the
 * two phases. A closed descriptor is stored as -1, which poll skips and a second close ignores.
 */
#include "process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <map>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <thread>

#include "fixtures.h"

namespace {

using clock_type = std::chrono::steady_clock;

constexpr std::size_t pause_every_bytes = 256 * 1024;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

// The flag belongs to the open pipe end, which fork and dup2 share, so the child finds its own end
// non-blocking too.
void set_nonblocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  check(flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0, "fcntl");
}

void close_fd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Whether a user who is neither the owner nor in the group could run the
// program at `path` and read the modules beside it: every folder above it
// lets others through, and the files let them read and run.
bool others_reach(const std::filesystem::path& path) {
  struct stat st {};
  // For /a/b/prog this tests /a/b, /a and then the root; one folder without the search bit for
  // others is enough to say no.
  for (std::filesystem::path p = path.parent_path();; p = p.parent_path()) {
    if (::stat(p.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH)) return false;
    if (p == p.root_path() || p.empty()) break;
  }
  std::vector<std::string> files = {path.filename().string()};
  files.insert(files.end(), std::begin(program_modules),
               std::end(program_modules));
  for (const std::string& name : files) {
    const std::filesystem::path f = path.parent_path() / name;
    if (::stat(f.c_str(), &st) != 0) continue;  // a module it goes without
    if ((st.st_mode & (S_IROTH | S_IXOTH)) != (S_IROTH | S_IXOTH)) return false;
  }
  return true;
}

}  // namespace

std::string binary_for_others(const std::string& built) {
  namespace fs = std::filesystem;
  // Held during the copying as well, so that a second caller for the same program waits and gets
  // the finished copy.
  static std::mutex mutex;
  static std::map<std::string, std::string> copies;  // by the built path
  std::lock_guard<std::mutex> lock(mutex);
  if (const auto it = copies.find(built); it != copies.end()) return it->second;
  if (others_reach(built)) return copies[built] = built;
  // A build tree in a private folder: the program and its modules are
  // copied where any user can reach them, side by side as it looks for
  // them.
  const auto open = fs::perms::owner_all | fs::perms::group_read |
                    fs::perms::group_exec | fs::perms::others_read |
                    fs::perms::others_exec;
  // The map only grows, so its size gives each copy a folder number not used before; programs
  // reached in place count too.
  const fs::path dir = fs::path(process_scratch_dir()) / "for-others" /
                       std::to_string(copies.size());
  fs::create_directories(dir);
  // Opens each folder from the copy's up to and including the process's scratch folder, since one
  // closed folder on the way would block the path.
  for (fs::path p = dir; p != fs::path(process_scratch_dir()).parent_path();
       p = p.parent_path())
    fs::permissions(p, open);
  const fs::path from = built;
  std::vector<std::string> files = {from.filename().string()};
  files.insert(files.end(), std::begin(program_modules),
               std::end(program_modules));
  for (const std::string& name : files) {
    if (!fs::exists(from.parent_path() / name)) continue;
    fs::copy_file(from.parent_path() / name, dir / name,
                  fs::copy_options::overwrite_existing);
    fs::permissions(dir / name, open);
  }
  return copies[built] = (dir / from.filename()).string();
}

started_process start_process(const process_setup& setup) {
  // Writing to a child that has gone away then fails with EPIPE, which finish_process handles,
  // instead of killing the test process.
  signal(SIGPIPE, SIG_IGN);
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  // Close-on-exec keeps the spare pipe ends out of the program. If it inherited the writing end of
  // its own input, it would never see that input end. The copies dup2 makes on 0, 1 and 2 do not
  // carry the flag.
  check((setup.stdin_fd >= 0 || pipe2(in, O_CLOEXEC) == 0) &&
            (setup.stdout_fd >= 0 || pipe2(out, O_CLOEXEC) == 0),
        "pipe");
  if (setup.stderr_on_terminal) {
    // Wide enough for a whole name in a progress bar.
    winsize size{};
    size.ws_row = 50;
    size.ws_col = 200;
    check(openpty(&err[0], &err[1], nullptr, nullptr, &size) == 0, "openpty");
    // openpty takes no close-on-exec flag, so it is set afterwards on both ends.
    fcntl(err[0], F_SETFD, FD_CLOEXEC);
    fcntl(err[1], F_SETFD, FD_CLOEXEC);
  } else {
    check(pipe2(err, O_CLOEXEC) == 0, "pipe");
  }
  if (setup.nonblocking)
    for (const int fd : {in[0], in[1], out[0], out[1]})
      if (fd >= 0) set_nonblocking(fd);
  // Chosen before the fork: the child only runs it.
  const std::string built = setup.binary ? setup.binary : CLIPCULL_BINARY;
  const std::string binary = setup.uid >= 0 ? binary_for_others(built) : built;
  const pid_t pid = fork();
  check(pid >= 0, "fork");
  if (pid == 0) {
    // The defaults a front-end's child starts with, whatever the test
    // runner ignores or blocks.
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    // The signal mask outlasts execv, so a signal blocked in the test runner would stay blocked in
    // the program.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    dup2(setup.stdin_fd >= 0 ? setup.stdin_fd : in[0], 0);
    dup2(setup.stdout_fd >= 0 ? setup.stdout_fd : out[1], 1);
    dup2(err[1], 2);
    for (const auto& [k, v] : setup.env) setenv(k.c_str(), v.c_str(), 1);
    if (!setup.cwd.empty() && chdir(setup.cwd.c_str()) != 0) _exit(126);
    if (setup.file_size_limit >= 0) {
      // What a full disk does to a writer, without filling one: the write
      // fails with EFBIG instead of the signal.
      signal(SIGXFSZ, SIG_IGN);
      const rlimit lim{static_cast<rlim_t>(setup.file_size_limit),
                       static_cast<rlim_t>(setup.file_size_limit)};
      setrlimit(RLIMIT_FSIZE, &lim);
    }
    if (setup.address_space_limit >= 0) {
      const rlimit lim{static_cast<rlim_t>(setup.address_space_limit),
                       static_cast<rlim_t>(setup.address_space_limit)};
      setrlimit(RLIMIT_AS, &lim);
    }
    // Groups and limits come first, because setuid gives up the privilege that changing them may
    // need. A failed step ends the child with 126 rather than running the program as the wrong
    // user.
    if (setup.uid >= 0) {
      if (setgroups(0, nullptr) != 0 || setgid(setup.uid) != 0) _exit(126);
      if (setup.process_limit >= 0) {
        const rlimit lim{static_cast<rlim_t>(setup.process_limit),
                         static_cast<rlim_t>(setup.process_limit)};
        setrlimit(RLIMIT_NPROC, &lim);
      }
      if (setuid(setup.uid) != 0) _exit(126);
    }
    std::vector<char*> argv{const_cast<char*>(binary.c_str())};
    for (const std::string& a : setup.args)
      argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and buffered output copied from
    // the test process, which exit would run and flush a second time.
    _exit(127);
  }
  // The parent drops the child's ends: while it held a writing end itself, reading the output
  // would never come to an end.
  close_fd(in[0]);
  close_fd(out[1]);
  close_fd(err[1]);
  // With nothing to write, the program sees the end of its input at once.
  if (setup.input.empty()) close_fd(in[1]);
  return {pid, in[1], out[0], err[0]};
}

process_result finish_process(const started_process& p,
                              const process_setup& setup) {
  const pid_t pid = p.pid;
  int in[2] = {-1, p.in_fd}, out[2] = {p.out_fd, -1}, err[2] = {p.err_fd, -1};
  process_result r{0, 0, {}, {}};
  const auto deadline =
      clock_type::now() + std::chrono::seconds(setup.guard_sec);
  std::size_t written = 0;
  std::size_t read_since_pause = 0;
  bool first_line = false;
  // From here on fds holds the live output descriptors; out and err keep the old numbers, so
  // closing goes through fds.
  pollfd fds[3] = {
      {out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - clock_type::now())
                          .count();
    if (left <= 0) {
      kill(pid, SIGKILL);
      r.hung = true;
      break;
    }
    fds[2].fd = in[1];
    // Waits at most a second at a time, and less when the guard is nearer, before the deadline is
    // looked at again.
    const int n =
        poll(fds, 3, static_cast<int>(std::min<long long>(left, 1000)));
    if (n < 0 && errno == EINTR) continue;
    check(n >= 0, "poll");
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR)))
        continue;
      char buf[1 << 16];
      const ssize_t got = read(fds[k].fd, buf, sizeof buf);
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      // Zero is the end of the stream. An error counts as the end too: a pseudo-terminal on Linux
      // reports EIO once its other side is closed.
      if (got <= 0) {
        close_fd(fds[k].fd);
        continue;
      }
      std::string& into = k == 0 ? r.out : r.err;
      into.append(buf, static_cast<std::size_t>(got));
      // Counts bytes since the last pause; with full reads of 64 KiB the pause comes after every
      // fourth.
      if (k == 0 && setup.read_pause_ms > 0 &&
          (read_since_pause += static_cast<std::size_t>(got)) >=
              pause_every_bytes) {
        read_since_pause = 0;
        std::this_thread::sleep_for(
            std::chrono::milliseconds(setup.read_pause_ms));
      }
      // Only standard output counts, and the whole text so far is searched, since the first line
      // may arrive over several reads.
      if (k != 0 || first_line || into.find('\n') == std::string::npos)
        continue;
      first_line = true;
      if (setup.signal_after_first_line != 0)
        kill(pid, setup.signal_after_first_line);
      if (setup.close_after_first_line) {
        // One read can bring more than a line: "a\nb" is cut back to "a\n".
        r.out.resize(r.out.find('\n') + 1);  // all this reader ever took
        close_fd(fds[0].fd);
        if (setup.close_err_too) close_fd(fds[1].fd);
      }
    }
    if (in[1] >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t put = write(in[1], setup.input.data() + written,
                                setup.input.size() - written);
      if (put > 0) written += static_cast<std::size_t>(put);
      // A full pipe or an interrupted call leaves `written` as it is, and a later round offers the
      // same rest again.
      const bool again = put < 0 && (errno == EAGAIN || errno == EINTR);
      // A child that stopped reading shows why in its status.
      if ((put < 0 && !again) || written == setup.input.size()) close_fd(in[1]);
    }
  }
  // Closed before the wait, so that a child still reading its input meets the end of it.
  close_fd(in[1]);
  // With its streams closed the child may still be running: wait for it
  // under the same guard.
  rusage ru{};
  for (;;) {
    // WNOHANG keeps the deadline in force while waiting. After a kill the loop goes on until the
    // child is reaped, which also fills in its resource usage.
    const pid_t got = wait4(pid, &r.wait_status, WNOHANG, &ru);
    if (got == pid) break;
    check(got >= 0 || errno == EINTR, "wait4");
    if (clock_type::now() > deadline) {
      kill(pid, SIGKILL);
      r.hung = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  r.max_rss_kb = ru.ru_maxrss;
  // A child killed by SIGKILL, signal 9, gives 137.
  r.status = WIFEXITED(r.wait_status) ? WEXITSTATUS(r.wait_status)
                                      : 128 + WTERMSIG(r.wait_status);
  close_fd(fds[0].fd);
  close_fd(fds[1].fd);
  return r;
}

process_result run_process(const process_setup& setup) {
  return finish_process(start_process(setup), setup);
}

process_result run_clipcull(const std::vector<std::string>& args,
                            const std::string& input) {
  process_setup setup;
  setup.args = args;
  setup.input = input;
  return run_process(setup);
}

// "a\n\nb\n" gives "a", "" and "b": empty lines are kept, but a final line end adds none, and an
// empty text has no lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return lines;
}

// The closing brace is part of the pattern, so the estimate must be the record's last field:
// "eta_sec": 12} becomes "eta_sec": 0}, while a value that is not a number stays.
std::string without_eta(std::string line) {
  static const std::regex eta("\"eta_sec\": [0-9]+\\}");
  return std::regex_replace(line, eta, "\"eta_sec\": 0}");
}
