#pragma once
// The alternate stack that the fatal-signal handler runs on. The trace's
// catcher runs on it too once it is in place, so that a walk that runs out of
// the ordinary stack still ends with its end text.
#include <cstddef>

namespace cellreport {

inline constexpr std::size_t alternatestacksize = 81920;
extern char alternatestack[alternatestacksize];

}  // namespace cellreport
