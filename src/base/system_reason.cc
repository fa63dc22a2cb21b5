/*
 * Words errno values through strerror, for messages of their own or within a sentence.
 */
#include "base/system_reason.h"

#include <cstring>

std::string system_reason(int errno_value) {
  if (errno_value == 0) return "the system gave no reason";
  return std::strerror(errno_value);
}

std::string system_reason_in_sentence(int errno_value) {
  std::string text = std::strerror(errno_value);
  // Only an ASCII capital is lowered.
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z')
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}
