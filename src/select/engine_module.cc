#include "select/engine_module.h"

#include <dlfcn.h>
#include <link.h>

#include <filesystem>
#include <stdexcept>

// Built into the module alone (CLIPCULL_ENGINE_MODULE): there it binds the
// entry to the engine; in the program it must not, or the program would
// link OpenCV after all.
#ifdef CLIPCULL_ENGINE_MODULE
#include "analysis/thumbnails.h"

extern "C" __attribute__((visibility("default"))) const engine_entry*
clipcull_engine_entry() {
  static const engine_entry entry = {engine_abi, measure_clip, engine_version,
                                     grab_thumbnails, set_decode_path_log};
  return &entry;
}
#endif

const engine_entry& engine_module::entry() {
  // Once, whichever thread asks first; a load that failed is tried again.
  std::call_once(loaded_, [this] {
    // Never closed: the engine's worker threads and OpenCV's own live
    // until the process ends.
    void* handle = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
      throw std::runtime_error("cannot load the engine: " +
                               std::string(dlerror()));
    auto* get = reinterpret_cast<const engine_entry* (*)()>(
        dlsym(handle, engine_entry_symbol));
    const engine_entry* e = get ? get() : nullptr;
    if (e == nullptr || e->abi != engine_abi)
      throw std::runtime_error("the engine " + path_ +
                               " is of another build of clipcull-select");
    if (decode_path_log_) e->set_decode_path_log(decode_path_log_);
    entry_ = e;
  });
  return *entry_;
}

void engine_module::set_decode_path_log(
    std::function<void(const std::string&)> log) {
  decode_path_log_ = std::move(log);
  if (entry_ != nullptr) entry_->set_decode_path_log(decode_path_log_);
}

clip_measures engine_module::measure(const std::string& clip,
                                     const measure_hooks& hooks) {
  return entry().measure(clip, hooks);
}

std::string engine_module::version() { return entry().version(); }

std::vector<std::string> engine_module::thumbnails(
    const std::string& clip, const std::vector<long long>& frames,
    const std::vector<double>& pts_sec, int width) {
  return entry().thumbnails(clip, frames, pts_sec, width);
}

std::vector<std::string> engine_module::loaded_files() {
  entry();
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
  if (fs::exists(beside, ec)) return beside.string();
  return (dir / ".." / "libexec" / "clipcull" / "clipcull-engine.so")
      .lexically_normal()
      .string();
}
