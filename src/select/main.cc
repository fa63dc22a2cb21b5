#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "select/engine_module.h"
#include "select/select.h"

int main(int argc, char** argv) {
  try {
    // The program's own file, wherever it was started from; the name it
    // was started by where /proc is not mounted.
    std::error_code ec;
    std::filesystem::path exe =
        std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) exe = argv[0];
    engine_module module(engine_module_path(exe.string()));
    engine_calls engine;
    engine.measure = [&](const std::string& clip, const measure_hooks& h) {
      return module.measure(clip, h);
    };
    engine.version = [&] { return module.version(); };
    engine.files = [&] { return module.loaded_files(); };
    engine.thumbnails = [&](const std::string& clip,
                            const std::vector<long long>& frames,
                            const std::vector<double>& pts_sec, int width) {
      return module.thumbnails(clip, frames, pts_sec, width);
    };
    engine.decode_path_log = [&](std::function<void(const std::string&)> log) {
      module.set_decode_path_log(std::move(log));
    };
    return select_main(std::vector<std::string>(argv + 1, argv + argc), engine);
  } catch (const std::exception& e) {
    // Outside the analysis of a clip nothing is recoverable; what was
    // written stands.
    std::fprintf(stderr, "clipcull-select: %s\n", e.what());
    return 1;
  }
}
