#include <cstdio>
#include <exception>

#include "batch/program.h"
#include "measure/process.h"

int main(int argc, char** argv) {
  try {
    set_up_decoding_process();
    return clipcull_main(argc, argv);
  } catch (const std::exception& e) {
    // Outside the analysis of a clip nothing is recoverable: the records
    // already written stand, and the front-end sees a failed exit.
    std::fprintf(stderr, "clipcull: %s\n", e.what());
    return exit_failed;
  }
}
