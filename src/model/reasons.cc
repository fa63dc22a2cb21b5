#include "model/reasons.h"

#include <stdexcept>

namespace {

// One row per reason, at its enumerator. Picture faults in strong hues; the
// trims in greys and the margin in a pale tint, so that what the judge saw
// stands out from what the rules add.
constexpr std::array<reason_info, reason_count> table = {{
    {cut_reason::shake, "shake", "Shake", "#d62728", true},
    {cut_reason::jerky, "jerky", "Jerky motion", "#ff7f0e", true},
    {cut_reason::soft_focus, "soft_focus", "Soft focus", "#9467bd", true},
    {cut_reason::independent_motion, "independent_motion",
     "Parts moving on their own", "#8c564b", true},
    {cut_reason::drift, "drift", "Drift over the window", "#e377c2", true},
    {cut_reason::head_trim, "head_trim", "Head trim", "#4d4d4d", false},
    {cut_reason::tail_trim, "tail_trim", "Tail trim", "#858585", false},
    {cut_reason::unfinished_window, "unfinished_window", "Unfinished window",
     "#bcbd22", false},
    {cut_reason::not_decoded, "not_decoded", "Not decoded", "#111111", false},
    {cut_reason::margin, "margin", "Margin round a rejection", "#f4b8b8",
     false},
    {cut_reason::too_short, "too_short", "Too short to keep", "#17becf", false},
    {cut_reason::whip, "whip", "Whip pan", "#1f77b4", true},
    {cut_reason::jolt, "jolt", "Jolt", "#ff00aa", true},
    {cut_reason::soft_clip, "soft_clip", "Soft from start to end", "#6a3d9a",
     true},
}};

// The order a legend lists them: what the judge saw in the picture first,
// then what the rules add.
constexpr std::array<cut_reason, reason_count> legend_order = {
    cut_reason::shake,
    cut_reason::jolt,
    cut_reason::whip,
    cut_reason::jerky,
    cut_reason::soft_focus,
    cut_reason::soft_clip,
    cut_reason::independent_motion,
    cut_reason::drift,
    cut_reason::too_short,
    cut_reason::margin,
    cut_reason::head_trim,
    cut_reason::tail_trim,
    cut_reason::unfinished_window,
    cut_reason::not_decoded,
};

constexpr std::array<reason_info, reason_count> legend = [] {
  std::array<reason_info, reason_count> out{};
  for (int i = 0; i < reason_count; ++i)
    out[i] = table[static_cast<int>(legend_order[i])];
  return out;
}();

constexpr bool lower_snake(std::string_view s) {
  if (s.empty() || s.front() == '_' || s.back() == '_') return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || c == '_')) return false;
  return true;
}

constexpr bool hex_colour(std::string_view s) {
  if (s.size() != 7 || s[0] != '#') return false;
  for (char c : s.substr(1))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Every enumerator has its row, at its place: a missing row leaves the
// table's last one empty, its enumerator shake's and so out of place.
constexpr bool rows_in_order() {
  for (int i = 0; i < reason_count; ++i)
    if (static_cast<int>(table[i].reason) != i) return false;
  return true;
}
static_assert(rows_in_order(), "one row per cut_reason, in its order");

// Each name, label and colour tells its reason apart: the exports key
// their metadata by the name and the report's legend by the colour.
constexpr bool rows_apart() {
  for (int i = 0; i < reason_count; ++i) {
    if (!lower_snake(table[i].name) || table[i].label.empty() ||
        !hex_colour(table[i].colour))
      return false;
    for (int j = 0; j < i; ++j)
      if (table[i].name == table[j].name || table[i].label == table[j].label ||
          table[i].colour == table[j].colour)
        return false;
  }
  return true;
}
static_assert(rows_apart(), "reason names, labels and colours unique");

// The legend lists each reason once.
constexpr bool legend_whole() {
  std::array<int, reason_count> seen{};
  for (cut_reason r : legend_order) {
    const int i = static_cast<int>(r);
    if (i < 0 || i >= reason_count || seen[i]++ > 0) return false;
  }
  return true;
}
static_assert(legend_whole(), "the legend lists every reason once");

}  // namespace

const std::array<reason_info, reason_count>& all_reasons() { return legend; }

const reason_info& about(cut_reason r) {
  const auto i = static_cast<std::size_t>(r);
  if (i >= table.size()) throw std::out_of_range("not a cut reason");
  return table[i];
}
