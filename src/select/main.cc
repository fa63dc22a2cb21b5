#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "base/module_loading.h"
#include "select/engine_loader.h"
#include "select/select.h"

int main(int argc, char** argv) {
  try {
    // The program's own file, wherever it was started from; the name it
    // was started by where /proc is not mounted.
    std::string exe = own_program_file();
    if (exe.empty()) exe = argv[0];
    engine_loader module(engine_module_path(exe));
    return select_main(std::vector<std::string>(argv + 1, argv + argc), module);
  } catch (const std::exception& e) {
    // Outside the analysis of a clip nothing is recoverable; what was
    // written stands.
    std::fprintf(stderr, "clipcull-select: %s\n", e.what());
    return 1;
  }
}
