// clipcull with the one-frame-at-a-time scan in place of the pipeline: the
// same command line, input and records, for side-by-side timing.
#include <cstdio>
#include <exception>

#include "scan.h"
#include "judge/segments.h"
#include "batch/program.h"
#include "measure/process.h"

int main(int argc, char** argv) {
  try {
    set_up_decoding_process();
    return clipcull_main(
        argc, argv,
        [](const std::string& path, const params& p, double window_sec) {
          return extract_segments(scan_clip_serial(path, p, window_sec));
        },
        {});
  } catch (const std::exception& e) {
    std::fprintf(stderr, "clipcull_serial: %s\n", e.what());
    return 3;
  }
}
