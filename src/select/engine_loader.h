#ifndef CLIPCULL_SELECT_ENGINE_LOADER_H_
#define CLIPCULL_SELECT_ENGINE_LOADER_H_

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "model/engine.h"

// The engine module at `path`, loaded by the first call that needs it: it
// brings OpenCV and FFmpeg with some two hundred shared libraries, whose
// loading alone costs a quarter of a second, more than a whole run over
// measures already stored. A call that needs it throws std::runtime_error
// naming the module when it cannot be loaded.
class engine_loader final : public engine {
 public:
  explicit engine_loader(std::string path) : path_(std::move(path)) {}

  clip_measures measure(int fd, const std::string& clip,
                        const measure_hooks& hooks) override;
  std::string version() override;
  std::vector<std::string> thumbnails(const std::string& clip,
                                      const std::vector<long long>& frames,
                                      const std::vector<double>& pts_sec,
                                      int width) override;
  void expect_next(const std::string& clip) override;
  // Every shared object of the process once the module is in, the module
  // and the libraries it brought included.
  std::vector<std::string> files() override;

 private:
  engine& loaded();
  std::string path_;
  std::once_flag once_;
  engine* engine_ = nullptr;
};

// Where the module is for the program at `exe`: beside it in a build tree,
// else in ../libexec/clipcull/ as installed.
std::string engine_module_path(const std::string& exe);

#endif  // CLIPCULL_SELECT_ENGINE_LOADER_H_
