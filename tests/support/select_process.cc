/*
 * Runs the select binary through the general process helpers and picks values out of its JSON
 * Lines output. A run goes either through run_select in one call, or through start_select and
 * later finish_select, which needs the pid and both descriptors that start_select gave.
 */
#include "select_process.h"

#include <fcntl.h>

#include <regex>
#include <stdexcept>

namespace {

process_setup select_setup(const std::vector<std::string>& args,
                           const select_run_options& o) {
  // Open for the process's whole life, shared by every run.
  static const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
  // The caller's options are copied first, so args, binary and stdin_fd set in them are
  // overwritten.
  process_setup setup = o;
  setup.args = args;
  setup.binary = CLIPCULL_SELECT_BINARY;
  setup.stdin_fd = null;
  return setup;
}

}  // namespace

pid_t start_select(const std::vector<std::string>& args,
                   const select_run_options& o, int* out_fd, int* err_fd) {
  const started_process p = start_process(select_setup(args, o));
  *out_fd = p.out_fd;
  *err_fd = p.err_fd;
  return p.pid;
}

process_result finish_select(pid_t pid, int out_fd, int err_fd) {
  return finish_process({pid, -1, out_fd, err_fd}, {});
}

process_result run_select(const std::vector<std::string>& args,
                          const select_run_options& o) {
  const process_setup setup = select_setup(args, o);
  return run_process(setup);
}

std::vector<std::string> lines_of_type(const std::string& out,
                                       const std::string& type) {
  std::vector<std::string> found;
  // The type must be the line's first key, spaced exactly so; the closing quote keeps "clip" from
  // matching a longer type name.
  for (const std::string& line : lines_of(out))
    if (line.starts_with("{\"type\": \"" + type + "\"")) found.push_back(line);
  return found;
}

std::string json_field(const std::string& line, const std::string& key) {
  // The quoted form is tried first, so a comma inside a string does not cut it. The key enters the
  // pattern unescaped.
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
