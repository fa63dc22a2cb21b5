#include "output/record_sink.h"

#include "output/records.h"

namespace {

// Decimals of the record fields: segment bounds to the millisecond, the
// clip totals and the percentage to a tenth.
constexpr int bound_decimals = 3;
constexpr int duration_decimals = 1;
constexpr int percent_decimals = 1;

// i clips as a percentage of the batch. Dividing first and multiplying
// second is what decides ties: 23 of 80 gives 28.749999999999996, so 28.7.
double percent_of(long long i, long long total) {
  const double share = static_cast<double>(i) / static_cast<double>(total);
  return round_decimal(share * 100.0, percent_decimals);
}

}  // namespace

void json_record_sink::progress(long long idx, long long total,
                                std::string_view file,
                                std::optional<double> eta_sec) {
  json_value eta = nullptr;
  if (eta_sec) eta = round_integer(*eta_sec);
  write_(record_line({{"idx", idx},
                      {"total", total},
                      {"pct", percent_of(idx, total)},
                      {"file", std::string(file)},
                      {"eta_sec", std::move(eta)}},
                     "PROGRESS"));
}

void json_record_sink::segment(std::string_view file_path, const ::segment& s) {
  write_(record_line({{"file_path", std::string(file_path)},
                      {"start_sec", round_decimal(s.start_sec, bound_decimals)},
                      {"end_sec", round_decimal(s.end_sec, bound_decimals)},
                      {"score", s.score}},
                     "SEGMENT"));
}

void json_record_sink::file_done(std::string_view file_path, long long approved,
                                 double rejected_sec, double duracao_total) {
  write_(record_line(
      {{"file_path", std::string(file_path)},
       {"approved", approved},
       {"rejected_sec", round_decimal(rejected_sec, duration_decimals)},
       {"duracao_total", round_decimal(duracao_total, duration_decimals)}},
      "FILE_DONE"));
}

void json_record_sink::clip_error(std::string_view file_path,
                                  std::string_view msg,
                                  std::string_view path_diag) {
  write_(record_line({{"file_path", std::string(file_path)},
                      {"msg", std::string(msg)},
                      {"path_diag", std::string(path_diag)}},
                     "ERROR"));
}

void json_record_sink::batch_error(std::string_view msg) {
  write_(record_line({{"msg", std::string(msg)}}, "ERROR"));
}

void json_record_sink::closing(long long total) {
  // The whole batch is done whatever the clock says: 100.0 and no time left.
  write_(record_line({{"idx", total},
                      {"total", total},
                      {"pct", 100.0},
                      {"file", std::string()},
                      {"eta_sec", 0LL}},
                     "PROGRESS"));
}
