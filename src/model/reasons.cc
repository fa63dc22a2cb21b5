#include "model/reasons.h"

#include <stdexcept>

namespace {

// Picture faults in strong hues; the trims in greys and the margin in a
// pale tint, so that what the judge saw stands out from what the rules add.
constexpr std::array<reason_info, reason_count> table = {{
    {cut_reason::shake, "shake", "Shake", "#d62728", true},
    {cut_reason::jerky, "jerky", "Jerky motion", "#ff7f0e", true},
    {cut_reason::soft_focus, "soft_focus", "Soft focus", "#9467bd", true},
    {cut_reason::independent_motion, "independent_motion",
     "Parts moving on their own", "#8c564b", true},
    {cut_reason::drift, "drift", "Drift over the window", "#e377c2", true},
    {cut_reason::too_short, "too_short", "Too short to keep", "#17becf", false},
    {cut_reason::margin, "margin", "Margin round a rejection", "#f4b8b8",
     false},
    {cut_reason::head_trim, "head_trim", "Head trim", "#4d4d4d", false},
    {cut_reason::tail_trim, "tail_trim", "Tail trim", "#858585", false},
    {cut_reason::unfinished_window, "unfinished_window", "Unfinished window",
     "#bcbd22", false},
    {cut_reason::not_decoded, "not_decoded", "Not decoded", "#111111", false},
}};

// The row of each reason, by its enumerator.
constexpr std::array<int, reason_count> rows = [] {
  std::array<int, reason_count> r{};
  for (int i = 0; i < reason_count; ++i)
    r[static_cast<int>(table[i].reason)] = i;
  return r;
}();

}  // namespace

const std::array<reason_info, reason_count>& all_reasons() { return table; }

const reason_info& about(cut_reason r) {
  const auto i = static_cast<std::size_t>(r);
  if (i >= rows.size()) throw std::out_of_range("not a cut reason");
  return table[rows[i]];
}
