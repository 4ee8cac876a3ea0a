#pragma once
// The alternate stack that the fatal-signal handler runs on. The trace's
// catcher runs on it too once it is in place, so that a walk that runs out of
// the ordinary stack still ends with its end text.

namespace cellreport {

// Makes the tool's own stack the process's alternate signal stack.
void installsignalstack();

// Whether the process's alternate signal stack is in place and is the tool's
// own: one set up by someone else may not hold a signal frame at all.
bool onownsignalstack();

}  // namespace cellreport
