#ifndef CLIPCULL_MODEL_REASONS_H_
#define CLIPCULL_MODEL_REASONS_H_

#include <array>
#include <string_view>

// Why a stretch of a clip was cut.
enum class cut_reason {
  shake,               // the picture moves too much (steadiness)
  jerky,               // its motion changes too much from pair to pair
  soft_focus,          // too little fine detail (sharpness)
  independent_motion,  // parts of the picture move on their own
  drift,               // the window's summed motion is over its limit
  head_trim,           // the start of every clip
  tail_trim,           // the end of every clip, and the last window's length
  unfinished_window,   // frames of a window that never filled
  not_decoded,         // declared by the header but never decoded
  margin,              // the safety margin round a rejection
  too_short,           // a usable run shorter than half a window
  // clipcull-select's own judge alone gives the reasons from here on;
  // clipcull's records never name them.
  whip,       // a very fast move of a few tenths of a second
  jolt,       // one bump of the camera, dying away
  soft_clip,  // soft from start to end: a flag over the whole clip
  // A new reason goes last, and reason_count below counts to it.
};

// What every program and export says of a reason. A new reason is a new
// enumerator, its row of the table in reasons.cc at its place, and its
// place in the legend there; the build refuses a table that misses one.
struct reason_info {
  cut_reason reason;
  std::string_view name;    // lower-case, for logs and exports: "soft_focus"
  std::string_view label;   // for people: "Soft focus"
  std::string_view colour;  // in the report and the editors' markers
  // What the judge saw in the picture itself, rather than what a rule of
  // the trims, the margin or the decode added.
  bool seen_in_picture;
};

inline constexpr int reason_count = static_cast<int>(cut_reason::soft_clip) + 1;

// Every reason, in the order a legend lists them.
const std::array<reason_info, reason_count>& all_reasons();

const reason_info& about(cut_reason r);

inline std::string_view reason_name(cut_reason r) { return about(r).name; }

#endif  // CLIPCULL_MODEL_REASONS_H_
