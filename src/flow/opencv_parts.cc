#include "flow/opencv_parts.h"

#include <mutex>
#include <stdexcept>
#include <string>

#include "base/module_loading.h"

// Defined where a program links the module in; null otherwise.
#pragma weak clipcull_opencv_parts

namespace {

// A thing of this file's own, which tells the file the code is in.
const char own_file_marker = 0;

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
  // Beside the code when built, in ../libexec/clipcull once installed.
  const std::string path =
      module_path(folder_of_code(&own_file_marker), opencv_parts_module);
  using entry_fn = const opencv_parts* (*)(int);
  entry_fn entry = nullptr;
  try {
    // Never closed: OpenCV's threads and caches live until the process ends.
    entry = reinterpret_cast<entry_fn>(
        module_entry(path, "clipcull_opencv_parts", "the OpenCV parts"));
  } catch (const std::runtime_error& e) {
    s.failure = e.what();  // said by opencv(), on each call
    return;
  }
  s.parts = entry ? entry(opencv_parts_abi) : nullptr;
  if (s.parts == nullptr) s.failure = path + " is of another build of clipcull";
}

}  // namespace

const opencv_parts& opencv() {
  loaded_parts& s = state();
  std::call_once(s.once, [&s] { load(s); });
  if (s.parts == nullptr) throw missing_opencv_parts(s.failure);
  return *s.parts;
}
