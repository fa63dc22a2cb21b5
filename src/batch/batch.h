#ifndef CLIPCULL_BATCH_BATCH_H_
#define CLIPCULL_BATCH_BATCH_H_

#include <functional>
#include <string>
#include <string_view>

#include "measure/analysis.h"
#include "output/record_sink.h"

// Exit statuses: a finished batch, an empty path list, a refused command
// line, and a failure outside the analysis of a clip.
inline constexpr int exit_done = 0;
inline constexpr int exit_no_paths = 1;
inline constexpr int exit_refused = 2;
inline constexpr int exit_failed = 3;

// What the driver calls: the analysis of one clip and a clock in seconds.
using analyse_fn =
    std::function<clip_result(const std::string&, const params&, double)>;
using clock_fn = std::function<double()>;
// Told, before each clip's analysis, the path of the clip after it (empty
// for the last), so that its open can overlap the end of this one.
using expect_fn = std::function<void(const std::string&)>;

// Runs the whole batch over the already decoded input text, sending its
// records to `out`; returns the exit status (0, or 1 for an empty path
// list). The clock is read once before the first clip and once after each
// successful one; a failed clip costs only its records. `expect_next`, when
// set, hears of each next path; the records do not depend on it.
int run_batch(const params& p, double window_sec, std::string_view input_utf8,
              record_sink& out, const analyse_fn& analyse,
              const clock_fn& clock, const expect_fn& expect_next = {});

// Seconds on a monotonic clock, so that an adjusted wall clock cannot make
// an estimate negative.
double monotonic_seconds();

#endif  // CLIPCULL_BATCH_BATCH_H_
