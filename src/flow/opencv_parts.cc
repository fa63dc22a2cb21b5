#include "flow/opencv_parts.h"

#include <dlfcn.h>
#include <link.h>

#include <filesystem>
#include <mutex>

// Defined where a program links the module in; null otherwise.
#pragma weak clipcull_opencv_parts

namespace {

namespace fs = std::filesystem;

// The folder of the file that holds this code: a module's, by the path it
// was loaded from, or the program's.
fs::path own_folder() {
  Dl_info info{};
  link_map* map = nullptr;
  if (dladdr1(reinterpret_cast<void*>(&own_folder), &info,
              reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) != 0 &&
      map != nullptr && map->l_name != nullptr && map->l_name[0] == '/')
    return fs::path(map->l_name).parent_path();
  // The program has no name of its own in the linker's list; the kernel's
  // is the file itself, links followed, however it was started.
  std::error_code ec;
  return fs::read_symlink("/proc/self/exe", ec).parent_path();
}

// Beside the code when built, in ../libexec/clipcull once installed.
fs::path module_path() {
  const fs::path dir = own_folder();
  const fs::path beside = dir / opencv_parts_module;
  std::error_code ec;
  if (fs::exists(beside, ec)) return beside;
  return (dir / ".." / "libexec" / "clipcull" / opencv_parts_module)
      .lexically_normal();
}

struct loaded_parts {
  std::once_flag once;
  const opencv_parts* parts = nullptr;
  std::string failure;  // why it did not load, once tried
};

loaded_parts& state() {
  static loaded_parts* const s = new loaded_parts;  // never destroyed
  return *s;
}

void load(loaded_parts& s) {
  if (clipcull_opencv_parts != nullptr) {
    s.parts = clipcull_opencv_parts(opencv_parts_abi);
    return;
  }
  const fs::path path = module_path();
  // Never closed: OpenCV's threads and caches live until the process ends.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    s.failure = std::string("cannot load the OpenCV parts: ") + dlerror();
    return;
  }
  using entry_fn = const opencv_parts* (*)(int);
  auto* entry = reinterpret_cast<entry_fn>(
      dlsym(handle, "clipcull_opencv_parts"));
  s.parts = entry ? entry(opencv_parts_abi) : nullptr;
  if (s.parts == nullptr)
    s.failure = path.string() + " is of another build of clipcull";
}

}  // namespace

const opencv_parts& opencv() {
  loaded_parts& s = state();
  std::call_once(s.once, [&s] { load(s); });
  if (s.parts == nullptr) throw missing_opencv_parts(s.failure);
  return *s.parts;
}
