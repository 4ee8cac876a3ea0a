// Placeholder until the exact converter lands.
#include "textreal.hpp"

#include <charconv>

namespace cellreport {

bool textreal(const char *text, std::size_t length, double &value) {
  if (length > 0 && *text == '+') ++text, --length;
  auto [end, ec] = std::from_chars(text, text + length, value);
  return ec == std::errc() && end == text + length;
}

}  // namespace cellreport
