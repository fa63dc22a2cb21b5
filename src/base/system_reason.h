#ifndef CLIPCULL_BASE_SYSTEM_REASON_H_
#define CLIPCULL_BASE_SYSTEM_REASON_H_

#include <string>

// The system's text for an errno value, and a plain one for 0, which some
// failures leave behind and which the system would call "Success".
std::string system_reason(int errno_value);

// The system's text for an errno value with its first letter lowered, for
// the middle of a sentence ("cannot be read: permission denied").
std::string system_reason_in_sentence(int errno_value);

#endif  // CLIPCULL_BASE_SYSTEM_REASON_H_
