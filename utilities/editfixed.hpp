#pragma once
// Fixed-point editing of one double into a field of w columns with d decimals.

namespace cellreport {

// Writes exactly w characters (no terminating NUL) at field: right-aligned
// digits, NaN / Infinity / Inf words, or w asterisks when the text is too wide.
// Requires w >= 1 and d >= 0. Pure; never fails.
void editfixed(double value, int w, int d, char *field);

}  // namespace cellreport
