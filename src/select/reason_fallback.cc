#include "analysis/judge.h"

// Until the judgement's own definition is linked in, which then takes
// precedence over this weak one.
[[gnu::weak]] std::string_view reason_name(cut_reason r) {
  switch (r) {
    case cut_reason::shake:
      return "shake";
    case cut_reason::jerky:
      return "jerky";
    case cut_reason::soft_focus:
      return "soft_focus";
    case cut_reason::independent_motion:
      return "independent_motion";
    case cut_reason::drift:
      return "drift";
    case cut_reason::head_trim:
      return "head_trim";
    case cut_reason::tail_trim:
      return "tail_trim";
    case cut_reason::unfinished_window:
      return "unfinished_window";
    case cut_reason::not_decoded:
      return "not_decoded";
    case cut_reason::margin:
      return "margin";
    case cut_reason::too_short:
      return "too_short";
  }
  return "unknown";
}
