#ifndef CLIPCULL_SELECT_ENGINE_MODULE_H_
#define CLIPCULL_SELECT_ENGINE_MODULE_H_

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "analysis/measures.h"

// The decoding half of the engine lives in a module of its own, loaded on
// first need: it brings OpenCV and FFmpeg with some two hundred shared
// libraries, whose loading alone costs a quarter of a second, more than a
// whole run over measures already stored.

// What the module hands out; `abi` changes with this struct.
struct engine_entry {
  int abi;
  clip_measures (*measure)(const std::string&, const measure_hooks&);
  std::string (*version)();
  std::vector<std::string> (*thumbnails)(const std::string&,
                                         const std::vector<long long>&,
                                         const std::vector<double>&, int);
  void (*set_decode_path_log)(std::function<void(const std::string&)>);
};
inline constexpr int engine_abi = 3;

// The module's one exported symbol.
extern "C" const engine_entry* clipcull_engine_entry();
inline constexpr const char* engine_entry_symbol = "clipcull_engine_entry";

// The module at `path`, loaded by the first call that needs it. Throws
// std::runtime_error naming the module when it cannot be loaded.
class engine_module {
 public:
  explicit engine_module(std::string path) : path_(std::move(path)) {}
  clip_measures measure(const std::string& clip, const measure_hooks& hooks);
  std::string version();
  std::vector<std::string> thumbnails(const std::string& clip,
                                      const std::vector<long long>& frames,
                                      const std::vector<double>& pts_sec,
                                      int width);
  // Every shared object of the process once the module is in, the module
  // and the libraries it brought included: what its version depends on.
  std::vector<std::string> loaded_files();
  // Where the engine says how it decodes each clip (the direct reader or
  // the capture, and why): given to the module now if it is loaded, else
  // when it loads. Loads nothing by itself.
  void set_decode_path_log(std::function<void(const std::string&)> log);

 private:
  const engine_entry& entry();
  std::string path_;
  std::once_flag loaded_;
  const engine_entry* entry_ = nullptr;
  std::function<void(const std::string&)> decode_path_log_;
};

// Where the module is for the program at `exe`: beside it in a build tree,
// else in ../libexec/clipcull/ as installed.
std::string engine_module_path(const std::string& exe);

#endif  // CLIPCULL_SELECT_ENGINE_MODULE_H_
