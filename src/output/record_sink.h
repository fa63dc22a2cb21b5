#ifndef CLIPCULL_OUTPUT_RECORD_SINK_H_
#define CLIPCULL_OUTPUT_RECORD_SINK_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "judge/segments.h"

// Where the batch sends what it has to say, one call per record, with the
// values as the batch computed them: rounding and layout are the sink's.
// A new output format is a new sink; the batch loop stays as it is.
class record_sink {
 public:
  virtual ~record_sink() = default;

  // Before clip `idx` (counted from 0, no estimate yet) or after it, with
  // the seconds the rest of the batch is expected to take.
  virtual void progress(long long idx, long long total, std::string_view file,
                        std::optional<double> eta_sec) = 0;
  virtual void segment(std::string_view file_path, const ::segment& s) = 0;
  virtual void file_done(std::string_view file_path, long long approved,
                         double rejected_sec, double duracao_total) = 0;
  // A clip whose analysis failed with `msg`.
  virtual void clip_error(std::string_view file_path, std::string_view msg,
                          std::string_view path_diag) = 0;
  // A failure of the batch as a whole.
  virtual void batch_error(std::string_view msg) = 0;
  // The last record of a batch of `total` clips.
  virtual void closing(long long total) = 0;
};

// Receives each finished record line, line end included; throws when it
// cannot pass it on.
using line_writer = std::function<void(std::string_view line)>;

// The records as PREFIX:{JSON} lines, the front-end's format.
class json_record_sink final : public record_sink {
 public:
  explicit json_record_sink(line_writer write) : write_(std::move(write)) {}

  void progress(long long idx, long long total, std::string_view file,
                std::optional<double> eta_sec) override;
  void segment(std::string_view file_path, const ::segment& s) override;
  void file_done(std::string_view file_path, long long approved,
                 double rejected_sec, double duracao_total) override;
  void clip_error(std::string_view file_path, std::string_view msg,
                  std::string_view path_diag) override;
  void batch_error(std::string_view msg) override;
  void closing(long long total) override;

 private:
  line_writer write_;
};

#endif  // CLIPCULL_OUTPUT_RECORD_SINK_H_
