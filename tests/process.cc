/*
 * Runs a program as a child process and plays the other end of its standard streams until it
 * exits. run_process forks, then a poll loop feeds the input, drains both outputs and reacts to
 * the first output line as the setup asks. A second loop reaps the child, and one deadline covers
 * both loops. run_clipcull is the short form for arguments and input alone, while lines_of and
 * without_eta prepare collected text for comparison.
 */
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <regex>
#include <stdexcept>
#include <thread>

namespace {

using clock_type = std::chrono::steady_clock;

constexpr std::size_t pause_every_bytes = 256 * 1024;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

void set_nonblocking(int fd) {
  // F_SETFL replaces all status flags, so the present ones are read and kept.
  const int flags = fcntl(fd, F_GETFL);
  check(flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0, "fcntl");
}

// Leaves -1 behind, so closing twice is harmless, and poll skips a negative descriptor.
void close_fd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

process_result run_process(const process_setup& setup) {
  // Writing to a child that has gone then fails with EPIPE instead of killing the test runner.
  signal(SIGPIPE, SIG_IGN);
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  // Close-on-exec drops the child's spare pipe ends. Otherwise it would hold the write end of its
  // own input and never see it end.
  check((setup.stdin_fd >= 0 || pipe2(in, O_CLOEXEC) == 0) &&
            (setup.stdout_fd >= 0 || pipe2(out, O_CLOEXEC) == 0) &&
            pipe2(err, O_CLOEXEC) == 0,
        "pipe");
  if (setup.nonblocking)
    for (const int fd : {in[0], in[1], out[0], out[1]})
      if (fd >= 0) set_nonblocking(fd);
  const pid_t pid = fork();
  check(pid >= 0, "fork");
  if (pid == 0) {
    // The defaults a front-end's child starts with, whatever the test
    // runner ignores or blocks.
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    // An ignored signal stays ignored across exec, so the setting made above would reach the
    // child.
    signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    dup2(setup.stdin_fd >= 0 ? setup.stdin_fd : in[0], 0);
    dup2(setup.stdout_fd >= 0 ? setup.stdout_fd : out[1], 1);
    dup2(err[1], 2);
    const char* binary = setup.binary ? setup.binary : CLIPCULL_BINARY;
    std::vector<char*> argv{const_cast<char*>(binary)};
    for (const std::string& a : setup.args)
      argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(binary, argv.data());
    // Skips the exit handlers and stream buffers copied from the parent.
    _exit(127);
  }
  close_fd(in[0]);
  // While the parent held this write end, reading the output would never reach its end.
  close_fd(out[1]);
  close_fd(err[1]);
  if (setup.input.empty()) close_fd(in[1]);

  process_result r{0, 0, {}, {}};
  const auto deadline =
      clock_type::now() + std::chrono::seconds(setup.guard_sec);
  std::size_t written = 0;
  std::size_t read_since_pause = 0;
  bool first_line = false;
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
    // Turns to -1 once the input is closed, which takes it out of the poll.
    fds[2].fd = in[1];
    const int n =
        poll(fds, 3, static_cast<int>(std::min<long long>(left, 1000)));
    if (n < 0 && errno == EINTR) continue;
    check(n >= 0, "poll");
    for (int k = 0; k < 2; ++k) {
      // A hang-up can arrive with data still in the pipe, so the descriptor is closed only when
      // read returns 0 or fails.
      if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR)))
        continue;
      char buf[1 << 16];
      const ssize_t got = read(fds[k].fd, buf, sizeof buf);
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (got <= 0) {
        close_fd(fds[k].fd);
        continue;
      }
      std::string& into = k == 0 ? r.out : r.err;
      into.append(buf, static_cast<std::size_t>(got));
      if (k == 0 && setup.read_pause_ms > 0 &&
          (read_since_pause += static_cast<std::size_t>(got)) >=
              pause_every_bytes) {
        read_since_pause = 0;
        std::this_thread::sleep_for(
            std::chrono::milliseconds(setup.read_pause_ms));
      }
      if (k != 0 || first_line || into.find('\n') == std::string::npos)
        continue;
      first_line = true;
      if (setup.signal_after_first_line != 0)
        kill(pid, setup.signal_after_first_line);
      if (setup.close_after_first_line) {
        r.out.resize(r.out.find('\n') + 1);  // all this reader ever took
        close_fd(fds[0].fd);
        if (setup.close_err_too) close_fd(fds[1].fd);
      }
    }
    if (in[1] >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t put = write(in[1], setup.input.data() + written,
                                setup.input.size() - written);
      // A write may take only part of the input; the next one goes on from here.
      if (put > 0) written += static_cast<std::size_t>(put);
      const bool again = put < 0 && (errno == EAGAIN || errno == EINTR);
      // A child that stopped reading shows why in its status.
      if ((put < 0 && !again) || written == setup.input.size()) close_fd(in[1]);
    }
  }
  close_fd(in[1]);
  // With its streams closed the child may still be running: wait for it
  // under the same guard.
  rusage ru{};
  // Polling without blocking lets the deadline still apply. After a kill the loop goes on until
  // the child is reaped.
  for (;;) {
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
  // An exit with 3 gives 3; death by SIGKILL, signal 9, gives 137.
  r.status = WIFEXITED(r.wait_status) ? WEXITSTATUS(r.wait_status)
                                      : 128 + WTERMSIG(r.wait_status);
  close_fd(fds[0].fd);
  close_fd(fds[1].fd);
  return r;
}

process_result run_clipcull(const std::vector<std::string>& args,
                            const std::string& input) {
  process_setup setup;
  setup.args = args;
  setup.input = input;
  return run_process(setup);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t end = text.find('\n', pos);
    // A last line without a line end still counts: "a\nb" and "a\nb\n" both give two lines.
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return lines;
}

std::string without_eta(std::string line) {
  // The closing brace in the pattern ties it to the last field. A null estimate has no digits and
  // stays as it is.
  static const std::regex eta("\"eta_sec\": [0-9]+\\}");
  return std::regex_replace(line, eta, "\"eta_sec\": 0}");
}
