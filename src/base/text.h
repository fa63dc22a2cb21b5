#ifndef CLIPCULL_BASE_TEXT_H_
#define CLIPCULL_BASE_TEXT_H_

// White space as the path list and the numbers of the command line strip it:
// U+0009-000D, U+001C-001F, U+0020, U+0085, U+00A0, U+1680, U+2000-200A,
// U+2028, U+2029, U+202F, U+205F, U+3000. U+FEFF and U+200B are not in it.
bool is_white_space(char32_t c);

#endif  // CLIPCULL_BASE_TEXT_H_
