#include "select/engine_loader.h"

#include <link.h>

#include <filesystem>
#include <stdexcept>

#include "base/module_loading.h"

engine& engine_loader::loaded() {
  // Once, whichever thread asks first; a load that failed is tried again.
  std::call_once(once_, [this] {
    // Never closed: the engine's worker threads and OpenCV's own live
    // until the process ends.
    auto* entry = reinterpret_cast<engine* (*)(int)>(
        module_entry(path_, engine_entry_symbol, "the engine"));
    engine* e = entry ? entry(engine_abi) : nullptr;
    if (e == nullptr)
      throw std::runtime_error("the engine " + path_ +
                               " is of another build of clipcull-select");
    engine_ = e;
  });
  return *engine_;
}

clip_measures engine_loader::measure(int fd, const std::string& clip,
                                     const measure_hooks& hooks) {
  return loaded().measure(fd, clip, hooks);
}

std::string engine_loader::version() { return loaded().version(); }

std::vector<std::string> engine_loader::thumbnails(
    const std::string& clip, const std::vector<long long>& frames,
    const std::vector<double>& pts_sec, int width) {
  return loaded().thumbnails(clip, frames, pts_sec, width);
}

void engine_loader::expect_next(const std::string& clip) {
  loaded().expect_next(clip);
}

std::vector<std::string> engine_loader::files() {
  // Loading comes first, since the walk below sees just the objects already in the process.
  loaded();
  std::vector<std::string> files;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        // The program itself and the kernel's vDSO have no file to watch.
        if (info->dlpi_name != nullptr && info->dlpi_name[0] == '/')
          static_cast<std::vector<std::string>*>(data)->push_back(
              info->dlpi_name);
        return 0;
      },
      &files);
  return files;
}

std::string engine_module_path(const std::string& exe) {
  return module_path(std::filesystem::path(exe).parent_path().string(),
                     "clipcull-engine.so");
}
