/*
 * Runs the program named by CLIPCULL_SELECT_BINARY in a child process and picks fields out of the
 * JSON lines it prints. start_select forks and hands back a process id with two read ends;
 * finish_select must follow, since it drains and closes both and reaps the child. run_select does
 * the two in a row. The text helpers stand outside the #ifdef, so they are built without the
 * program too.
 */
#include "select_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <stdexcept>

#include "fixtures.h"

#ifdef CLIPCULL_SELECT_BINARY

namespace {

// Whether a user who is neither the owner nor in the group could run the
// program at `path` and read the modules beside it: every folder above it
// lets others through, and the files let them read and run.
bool others_reach(const std::filesystem::path& path) {
  struct stat st {};
  for (std::filesystem::path p = path.parent_path();; p = p.parent_path()) {
    if (::stat(p.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH)) return false;
    if (p == p.root_path() || p.empty()) break;
  }
  for (const char* name : select_program_files) {
    const std::filesystem::path f = path.parent_path() / name;
    if (::stat(f.c_str(), &st) != 0) continue;  // a module it goes without
    // Both bits are asked of each file found, modules included: 0755 passes, 0644 and 0750 do not.
    if ((st.st_mode & (S_IROTH | S_IXOTH)) != (S_IROTH | S_IXOTH)) return false;
  }
  return true;
}

}  // namespace

std::string select_binary_for_others() {
  namespace fs = std::filesystem;
  // Worked out once per process, at the first call; later calls return the same path and copy
  // nothing.
  static const std::string binary = [] {
    const fs::path built = CLIPCULL_SELECT_BINARY;
    if (others_reach(built)) return built.string();
    // A build tree in a private folder: the program and its modules are
    // copied where any user can reach them, side by side as it looks for
    // them.
    const fs::path dir = fs::path(process_scratch_dir()) / "select-for-others";
    fs::create_directories(dir);
    const auto open = fs::perms::owner_all | fs::perms::group_read |
                      fs::perms::group_exec | fs::perms::others_read |
                      fs::perms::others_exec;
    // The scratch folder needs opening as well as the one inside it, since a file is reachable
    // only if each folder above it can be passed.
    fs::permissions(process_scratch_dir(), open);
    fs::permissions(dir, open);
    for (const char* name : select_program_files) {
      const fs::path from = built.parent_path() / name;
      if (!fs::exists(from)) continue;
      fs::copy_file(from, dir / name, fs::copy_options::overwrite_existing);
      fs::permissions(dir / name, open);
    }
    return (dir / built.filename()).string();
  }();
  return binary;
}

pid_t start_select(const std::vector<std::string>& args,
                   const select_run_options& o, int* out_fd, int* err_fd) {
  // Chosen before the fork: the child only runs it.
  const std::string binary =
      o.uid >= 0 ? select_binary_for_others() : CLIPCULL_SELECT_BINARY;
  int out[2], err[2];
  // Close-on-exec keeps these ends out of the program started; the copies dup2 makes on 1 and 2 do
  // not carry the flag, so those stay open.
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  if (o.stderr_on_terminal) {
    // Wide enough for a whole name in the bar.
    winsize size{};
    size.ws_row = 50;
    size.ws_col = 200;
    if (openpty(&err[0], &err[1], nullptr, nullptr, &size) != 0)
      throw std::runtime_error("openpty");
    fcntl(err[0], F_SETFD, FD_CLOEXEC);
    fcntl(err[1], F_SETFD, FD_CLOEXEC);
  } else if (pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe");
  }
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (const auto& [k, v] : o.env) setenv(k.c_str(), v.c_str(), 1);
    if (!o.cwd.empty() && chdir(o.cwd.c_str()) != 0) _exit(126);
    if (o.file_size_limit >= 0) {
      // What a full disk does to a writer, without filling one: the write
      // fails with EFBIG instead of the signal.
      signal(SIGXFSZ, SIG_IGN);
      const rlimit lim{static_cast<rlim_t>(o.file_size_limit),
                       static_cast<rlim_t>(o.file_size_limit)};
      setrlimit(RLIMIT_FSIZE, &lim);
    }
    if (o.address_space_limit >= 0) {
      const rlimit lim{static_cast<rlim_t>(o.address_space_limit),
                       static_cast<rlim_t>(o.address_space_limit)};
      setrlimit(RLIMIT_AS, &lim);
    }
    if (o.uid >= 0) {
      // Groups and group id go first and the user id last: once setuid has given up root, the
      // others would be refused. The group id takes the same number as the user.
      if (setgroups(0, nullptr) != 0 || setgid(o.uid) != 0) _exit(126);
      if (o.process_limit >= 0) {
        const rlimit lim{static_cast<rlim_t>(o.process_limit),
                         static_cast<rlim_t>(o.process_limit)};
        setrlimit(RLIMIT_NPROC, &lim);
      }
      if (setuid(o.uid) != 0) _exit(126);
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(binary.c_str()));
    for (const std::string& a : args)
      argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    // _exit skips the exit handlers and the buffered output that fork copied from the parent. 127
    // means execv failed, 126 that a step before it did.
    _exit(127);
  }
  // The parent's write ends must go, or the reads in finish_select would never come to an end.
  close(out[1]);
  close(err[1]);
  *out_fd = out[0];
  *err_fd = err[0];
  return pid;
}

process_result finish_select(pid_t pid, int out_fd, int err_fd) {
  process_result r{};
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  int open_fds = 2;
  while (open_fds > 0) {
    // Both streams are watched together: reading one to its end first would hang once the child
    // filled the other's pipe.
    const int n = poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error("poll");
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
        continue;
      char buf[4096];
      // A read of 0 is the end of a pipe; a terminal whose other side has closed gives an error
      // instead, so both count as the end.
      const ssize_t got = read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        (i == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(got));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  r.wait_status = status;
  // A child killed by signal 9 gives 137, as in a shell; wait_status still tells that from a plain
  // exit with 137.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

process_result run_select(const std::vector<std::string>& args,
                          const select_run_options& o) {
  int out, err;
  const pid_t pid = start_select(args, o, &out, &err);
  return finish_select(pid, out, err);
}

#endif  // CLIPCULL_SELECT_BINARY

std::vector<std::string> lines_of_type(const std::string& out,
                                       const std::string& type) {
  std::vector<std::string> found;
  for (const std::string& line : lines_of(out))
    if (line.starts_with("{\"type\": \"" + type + "\"")) found.push_back(line);
  return found;
}

std::string json_field(const std::string& line, const std::string& key) {
  // The first match wins: from {"type": "summary", "clips": 12} the key clips gives 12. The key
  // goes into the pattern unescaped, so it must hold no regex characters, and a string value ends
  // at its first quote.
  const std::regex re("\"" + key + "\": (\"[^\"]*\"|[^,}\\]]*)");
  std::smatch m;
  if (!std::regex_search(line, m, re))
    throw std::runtime_error("no " + key + " in " + line);
  return m[1];
}

long long count_field(const std::string& out, const std::string& key) {
  const std::vector<std::string> s = lines_of_type(out, "summary");
  if (s.size() != 1) throw std::runtime_error("no summary in " + out);
  return std::stoll(json_field(s[0], key));
}
