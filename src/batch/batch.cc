#include "batch/batch.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <exception>
#include <optional>
#include <stdexcept>

#include "output/records.h"

namespace {

// i clips as a percentage of the batch. Dividing first and multiplying
// second is what decides ties: 23 of 80 gives 28.749999999999996, so 28.7.
double percent_of(long long i, long long total) {
  const double share = static_cast<double>(i) / static_cast<double>(total);
  return round_decimal(share * 100.0, 1);
}

void emit_progress(std::FILE* out, long long idx, long long total, double pct,
                   const std::string& nome, json_value eta_sec) {
  emit({{"idx", idx},
        {"total", total},
        {"pct", pct},
        {"file", nome},
        {"eta_sec", std::move(eta_sec)}},
       "PROGRESS", out);
}

void emit_file_done(std::FILE* out, const std::string& file_path,
                    long long approved, double rejected_sec,
                    double duracao_total) {
  emit({{"file_path", file_path},
        {"approved", approved},
        {"rejected_sec", rejected_sec},
        {"duracao_total", duracao_total}},
       "FILE_DONE", out);
}

// The last component of a POSIX path, for the program's own name.
std::string program_name(const char* argv0) {
  if (argv0 == nullptr || *argv0 == '\0') return "clipcull";
  const char* slash = std::strrchr(argv0, '/');
  return slash ? std::string(slash + 1) : std::string(argv0);
}

std::string read_all(std::FILE* in) {
  std::string text;
  char buf[1 << 16];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) text.append(buf, n);
  if (std::ferror(in)) {
    throw std::runtime_error(std::string("cannot read standard input: ") +
                             std::strerror(errno));
  }
  return text;
}

void write_text(std::FILE* out, const std::string& text, const char* what) {
  if (std::fputs(text.c_str(), out) == EOF || std::fflush(out) != 0) {
    throw std::runtime_error(std::string("cannot write ") + what + ": " +
                             std::strerror(errno));
  }
}

// Only async-signal-safe calls: the signal may land on any thread, in the
// middle of a record or of the scan.
void describe_and_end(int sig) {
  static constexpr char kInterrupted[] = "clipcull: interrupted (SIGINT)\n";
  static constexpr char kTerminated[] = "clipcull: terminated (SIGTERM)\n";
  const bool interrupt = sig == SIGINT;
  [[maybe_unused]] const ssize_t n =
      ::write(2, interrupt ? kInterrupted : kTerminated,
              interrupt ? sizeof kInterrupted - 1 : sizeof kTerminated - 1);
  ::raise(sig);  // the default action again: the process ends by the signal
}

// An interrupt or a request to end stops the batch at once, as the default
// action does, and says so on standard error first. A signal that was
// ignored when the process started (a background job's SIGINT) stays so.
void report_stop_signal(int sig) {
  struct sigaction old;
  if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) return;
  struct sigaction sa {};
  sa.sa_handler = describe_and_end;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESETHAND | SA_NODEFER;
  if (::sigaction(sig, &sa, nullptr) != 0)
    throw std::runtime_error(std::string("cannot handle a stop signal: ") +
                             std::strerror(errno));
}

}  // namespace

int run_batch(const params& p, double window_sec, std::string_view input_utf8,
              std::FILE* out, const analyse_fn& analyse,
              const clock_fn& clock) {
  const std::vector<std::string> file_list = split_paths(input_utf8);
  const long long total = static_cast<long long>(file_list.size());
  if (total == 0) {
    emit({{"msg", std::string("Nenhum arquivo recebido.")}}, "ERROR", out);
    return 1;
  }

  const double t_start = clock();
  for (long long idx = 0; idx < total; ++idx) {
    const std::string& file_path = file_list[idx];
    const std::string nome = base_name(file_path);
    emit_progress(out, idx, total, percent_of(idx, total), nome, nullptr);

    clip_result r;
    std::optional<std::string> failure;
    try {
      r = analyse(file_path, p, window_sec);
    } catch (const std::exception& e) {
      failure = e.what();
    }

    if (failure) {
      emit({{"file_path", file_path},
            {"msg", *failure},
            {"path_diag", path_diagnostic(file_path)}},
           "ERROR", out);
      emit_file_done(out, file_path, 0, 0.0, 0.0);
      continue;
    }

    for (const segment& s : r.segments) {
      emit({{"file_path", file_path},
            {"start_sec", round_decimal(s.start_sec, 3)},
            {"end_sec", round_decimal(s.end_sec, 3)},
            {"score", s.score}},
           "SEGMENT", out);
    }
    // Failed clips count in the divisor: their time is inside `elapsed`.
    const double elapsed = clock() - t_start;
    const double avg_per_file = elapsed / static_cast<double>(idx + 1);
    const double remaining =
        static_cast<double>(total - idx - 1) * avg_per_file;
    emit_file_done(out, file_path, static_cast<long long>(r.segments.size()),
                   round_decimal(r.rejected_sec, 1),
                   round_decimal(r.total_sec, 1));
    emit_progress(out, idx + 1, total, percent_of(idx + 1, total), nome,
                  round_integer(remaining));
  }
  emit_progress(out, total, total, 100.0, std::string(), 0LL);
  return 0;
}

double monotonic_seconds() {
  using seconds = std::chrono::duration<double>;
  return std::chrono::duration_cast<seconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int clipcull_main(int argc, char** argv, const analyse_fn& analyse) {
  setup_streams();
  report_stop_signal(SIGINT);
  report_stop_signal(SIGTERM);
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const command_line cl =
      parse_command_line(args, program_name(argc > 0 ? argv[0] : nullptr));
  switch (cl.what) {
    case command_line::action::help:
      write_text(stdout, cl.text, "standard output");
      return 0;
    case command_line::action::refuse:
      write_text(stderr, cl.text, "standard error");
      return 2;
    case command_line::action::run:
      break;
  }
  const params p = get_params(cl.opts.agressividade);
  const std::string input = decode_utf8(read_all(stdin));
  return run_batch(p, cl.opts.window_sec, input, stdout, analyse,
                   monotonic_seconds);
}
