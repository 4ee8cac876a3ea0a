#pragma once
// Conversion of the text of one free-format number to a double.
#include <cstddef>

namespace cellreport {

// text[0..length) is one number as the list reader delimits it (length >= 1).
// Returns false for a rejection (not a number, or an overflow); otherwise
// stores the correctly rounded double. Pure; takes no heap memory.
bool textreal(const char *text, std::size_t length, double &value);

}  // namespace cellreport
