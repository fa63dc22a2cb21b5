#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "select/engine_loader.h"
#include "select/select.h"

int main(int argc, char** argv) {
  try {
    // The program's own file, wherever it was started from; the name it
    // was started by where /proc is not mounted.
    std::error_code ec;
    std::filesystem::path exe =
        std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) exe = argv[0];
    engine_loader module(engine_module_path(exe.string()));
    return select_main(std::vector<std::string>(argv + 1, argv + argc), module);
  } catch (const std::exception& e) {
    // Outside the analysis of a clip nothing is recoverable; what was
    // written stands.
    std::fprintf(stderr, "clipcull-select: %s\n", e.what());
    return 1;
  }
}
