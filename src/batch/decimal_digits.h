#ifndef CLIPCULL_BATCH_DECIMAL_DIGITS_H_
#define CLIPCULL_BATCH_DECIMAL_DIGITS_H_

// The value 0 to 9 of a decimal digit of any script (fullwidth, Arabic-Indic,
// Devanagari, ...), or -1 when the code point is not a decimal digit.
int decimal_digit_value(char32_t c);

#endif  // CLIPCULL_BATCH_DECIMAL_DIGITS_H_
