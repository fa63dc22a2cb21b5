#ifndef CLIPCULL_EXPORTS_REPORT_TIMELINE_H_
#define CLIPCULL_EXPORTS_REPORT_TIMELINE_H_

#include <string>
#include <string_view>
#include <vector>

#include "exports/clock.h"
#include "exports/outcome.h"
#include "model/clip_measures.h"
#include "judge/judge.h"

// The colour of what is kept; each reason's is in its row of the reasons'
// table.
inline constexpr std::string_view kept_colour = "#2e9d4f";

// Text made safe for HTML content and for attribute values in double quotes:
// the markup characters as references, bytes that are not UTF-8, controls
// other than tab and line ends, and noncharacters as U+FFFD.
std::string html_escape(std::string_view text);

// A time as the report prints it: "0:07.48", "1:02:03.50".
std::string clock_text(double sec);
// A length: "7.48 s" under a minute, clock_text beyond.
std::string length_text(double sec);

// The strip of kept and rejected ranges over the clip's whole length, its
// time axis and the frame-score curve, on one time scale, as inline SVG;
// times from the clip's clock.
std::string timeline_svg(const clip_outcome& clip);

// The SVG's horizontal layout, in its own units: time 0 lies at
// timeline_left and the clip's end at timeline_left + timeline_width.
inline constexpr double timeline_left = 34;
inline constexpr double timeline_width = 940;

#endif  // CLIPCULL_EXPORTS_REPORT_TIMELINE_H_
