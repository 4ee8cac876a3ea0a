// Placeholder until the exact editor lands.
#include "editfixed.hpp"

#include <cstdio>
#include <cstring>

namespace cellreport {

void editfixed(double value, int w, int d, char *field) {
  char text[512];
  int n = std::snprintf(text, sizeof text, "%*.*f", w, d, value);
  if (n != w) {
    std::memset(field, '*', static_cast<std::size_t>(w));
    return;
  }
  std::memcpy(field, text, static_cast<std::size_t>(w));
}

}  // namespace cellreport
