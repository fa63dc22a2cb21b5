/*
 * Stands in for the engine until it is needed: each call of the engine interface goes through
 * loaded(), which opens the shared object once, asks its entry function for an engine and keeps
 * the pointer for later calls. A load that fails throws out of whichever call set it off.
 * engine_module_path() only works out which file to load and touches no loader state.
 */
#include "select/engine_loader.h"

#include <dlfcn.h>
#include <link.h>

#include <filesystem>
#include <stdexcept>

engine& engine_loader::loaded() {
  // Once, whichever thread asks first; a load that failed is tried again.
  std::call_once(once_, [this] {
    // Never closed: the engine's worker threads and OpenCV's own live
    // until the process ends.
    void* handle = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
      throw std::runtime_error("cannot load the engine: " +
                               std::string(dlerror()));
    // A missing symbol and an entry that answers null to this engine_abi both leave e null, so
    // both end in the same error.
    auto* entry =
        reinterpret_cast<engine* (*)(int)>(dlsym(handle, engine_entry_symbol));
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
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(exe).parent_path();
  const fs::path beside = dir / "clipcull-engine.so";
  std::error_code ec;
  // With ec, a check that fails counts as absent instead of throwing. For /usr/bin/clipcull-select
  // with nothing beside it the result is /usr/libexec/clipcull/clipcull-engine.so.
  if (fs::exists(beside, ec)) return beside.string();
  return (dir / ".." / "libexec" / "clipcull" / "clipcull-engine.so")
      .lexically_normal()
      .string();
}
