/*
 * Finds the folder that loaded code came from, picks a module's path from such a folder, and loads
 * a module through the dynamic linker to look up one entry.
 */
#include "base/module_loading.h"

#include <dlfcn.h>
#include <link.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

std::string own_program_file() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.string();
}

std::string folder_of_code(const void* address) {
  Dl_info info{};
  link_map* map = nullptr;
  // Only an absolute path from the linker's list is taken; an empty or relative name falls through
  // to the program's own folder.
  if (dladdr1(address, &info, reinterpret_cast<void**>(&map),
              RTLD_DL_LINKMAP) != 0 &&
      map != nullptr && map->l_name != nullptr && map->l_name[0] == '/')
    return fs::path(map->l_name).parent_path().string();
  // The program has no name of its own in the linker's list.
  return fs::path(own_program_file()).parent_path().string();
}

std::string module_path(const std::string& dir, const std::string& name) {
  const fs::path beside = fs::path(dir) / name;
  std::error_code ec;
  if (fs::exists(beside, ec)) return beside.string();
  // From /opt/bin, name m.so gives /opt/libexec/clipcull/m.so, whether or not that file exists.
  return (fs::path(dir) / ".." / "libexec" / "clipcull" / name)
      .lexically_normal()
      .string();
}

void* module_entry(const std::string& path, const char* symbol,
                   const std::string& what) {
  // RTLD_NOW makes an unresolved function fail here, not at its first call.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr)
    throw std::runtime_error("cannot load " + what + ": " +
                             std::string(dlerror()));
  return dlsym(handle, symbol);
}
