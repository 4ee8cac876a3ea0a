#pragma once
// Checks the layout of a trace as the diagnostic writer appends it.
#include <gtest/gtest.h>

#include <cstddef>
#include <string_view>
#include <vector>

namespace testsupport {

inline constexpr std::string_view traceheader =
    "Image              PC                Routine            Line        Source             \n";

// Where each column of a row starts and how wide it is, two blanks between
// columns; the source column runs to the row's end.
struct tracecolumn {
  std::size_t at, width;
};
inline constexpr tracecolumn imagecolumn{0, 17}, pccolumn{19, 16}, routinecolumn{37, 17}, linecolumn{56, 10};
inline constexpr std::size_t sourceat = 68;

// The text of column c in row (cut short where the row is).
std::string_view columnof(std::string_view row, tracecolumn c);

// The rows of a trace that starts with the header, without their line feeds.
std::vector<std::string_view> tracerows(std::string_view trace);

// The texts that end a trace cut short: by its buffer, or by a signal.
inline constexpr std::string_view overflowend = "\nStack trace buffer overflow; further frames not shown.\n";
inline constexpr std::string_view abnormalend = "\nStack trace terminated abnormally.\n";

// text must start with the trace header, followed by one or more rows in the
// row layout, each ended by a line feed, and optionally one end text
// ("\nStack trace buffer overflow; further frames not shown.\n" or
// "\nStack trace terminated abnormally.\n"). Nothing else may follow.
testing::AssertionResult istrace(std::string_view text);

// Splits standard error into its lines before the trace and the trace itself;
// the lines are everything up to the trace header.
struct splitdiagnostic {
  std::string_view lines;
  std::string_view trace;
};
splitdiagnostic splittrace(std::string_view err);

}  // namespace testsupport
