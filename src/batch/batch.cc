/*
 * Analyses the clips of the path text one by one, in input order, and sends the outcome of each to
 * the sink. A progress record opens each clip; its segments or an error follow, then file_done.
 * Analysis, clock and look-ahead are passed in as callables, so the loop only orders the calls and
 * estimates the time left.
 */
#include "batch/batch.h"

#include <chrono>
#include <exception>
#include <optional>
#include <vector>

#include "batch/paths.h"
#include "flow/opencv_parts_loading.h"

int run_batch(const params& p, double window_sec, std::string_view input_utf8,
              record_sink& out, const analyse_fn& analyse,
              const clock_fn& clock, const expect_fn& expect_next) {
  const std::vector<std::string> file_list = split_paths(input_utf8);
  const long long total = static_cast<long long>(file_list.size());
  if (total == 0) {
    out.batch_error("Nenhum arquivo recebido.");
    return exit_no_paths;
  }

  const double t_start = clock();
  for (long long idx = 0; idx < total; ++idx) {
    const std::string& file_path = file_list[idx];
    const std::string name = base_name(file_path);
    out.progress(idx, total, name, std::nullopt);

    if (expect_next)
      expect_next(idx + 1 < total ? file_list[idx + 1] : std::string());
    clip_result r;
    std::optional<std::string> failure;
    try {
      r = analyse(file_path, p, window_sec);
    } catch (const missing_opencv_parts&) {
      // This clip then gets no file_done record and the run no closing one.
      throw;  // no clip can be read: the run ends
    } catch (const std::exception& e) {
      failure = e.what();
    }

    if (failure) {
      out.clip_error(file_path, *failure, path_diagnostic(file_path));
      out.file_done(file_path, 0, 0.0, 0.0);
      // Skips the second progress record, so a failed clip gives no estimate.
      continue;
    }

    // Sent only once the analysis has returned, so a clip that fails midway leaves no segments
    // behind.
    for (const segment& s : r.segments) out.segment(file_path, s);
    // Failed clips count in the divisor: their time is inside `elapsed`.
    const double elapsed = clock() - t_start;
    const double avg_per_file = elapsed / static_cast<double>(idx + 1);
    // With 5 clips, 2 done and 20 s elapsed, 3 * 10 = 30 s remain; after the last clip it is 0.
    const double remaining =
        static_cast<double>(total - idx - 1) * avg_per_file;
    out.file_done(file_path, static_cast<long long>(r.segments.size()),
                  r.rejected_sec, r.total_sec);
    out.progress(idx + 1, total, name, remaining);
  }
  out.closing(total);
  return exit_done;
}

double monotonic_seconds() {
  using seconds = std::chrono::duration<double>;
  return std::chrono::duration_cast<seconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
