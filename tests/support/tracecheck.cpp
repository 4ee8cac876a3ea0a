/*
 * Validates trace text by its fixed column positions and cuts it into views. istrace checks the
 * header, strips one end text, then passes each complete row to rowproblem, where an empty string
 * means that the row fits. The returned views point into the caller's text, which must outlive
 * them.
 */
#include "tracecheck.hpp"

#include <algorithm>
#include <cctype>
#include <string>

namespace testsupport {

namespace {

bool ishexdigits(std::string_view s) {
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c)) && !(c >= 'A' && c <= 'F')) return false;
  return true;
}

// Blanks may only precede the digits: eight blanks and 42 pass, but 42 and eight blanks fail, as
// do blanks alone.
bool islinecolumn(std::string_view s) {
  if (s == "   Unknown") return true;
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  if (i == s.size()) return false;
  for (; i < s.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

std::string rowproblem(std::string_view row) {
  // From 70 characters on, the fixed columns and their separators lie inside the row (the last
  // ends at 56 + 10 + 2 = 68), so no substr below starts past the end and throws.
  if (row.size() < sourceat + 2) return "row too short";
  for (const tracecolumn c : {imagecolumn, pccolumn, routinecolumn, linecolumn})
    if (row.substr(c.at + c.width, 2) != "  ") return "column separators misplaced";
  if (!ishexdigits(columnof(row, pccolumn))) return "program counter is not 16 upper-case hex digits";
  if (!islinecolumn(columnof(row, linecolumn))) return "line column is not a right-aligned number or Unknown";
  if (row.substr(sourceat).empty()) return "no source column";
  return "";
}

}  // namespace

// Clamping the start gives an empty view for a short row, where substr would throw.
std::string_view columnof(std::string_view row, tracecolumn c) { return row.substr(std::min(c.at, row.size()), c.width); }

std::vector<std::string_view> tracerows(std::string_view trace) {
  std::vector<std::string_view> rows;
  trace.remove_prefix(std::min(traceheader.size(), trace.size()));
  // Text after the last line feed is dropped. An end text adds entries of its own, since it holds
  // two line feeds.
  for (std::size_t eol; (eol = trace.find('\n')) != std::string_view::npos; trace.remove_prefix(eol + 1))
    rows.push_back(trace.substr(0, eol));
  return rows;
}

testing::AssertionResult istrace(std::string_view text) {
  if (text.substr(0, traceheader.size()) != traceheader)
    return testing::AssertionFailure() << "trace does not start with the header: [" << text << "]";
  std::string_view rest = text.substr(traceheader.size());
  bool cut = false;
  for (std::string_view end : {overflowend, abnormalend}) {
    if (rest.size() >= end.size() && rest.substr(rest.size() - end.size()) == end) {
      // The end text's leading line feed goes too, so a row cut short is left without one.
      rest.remove_suffix(end.size());
      cut = true;
      break;
    }
  }
  int rows = 0;
  while (!rest.empty()) {
    std::size_t eol = rest.find('\n');
    if (eol == std::string_view::npos) {
      // Only the row that the buffer limit cut short may lack its line feed.
      if (!cut) return testing::AssertionFailure() << "last row has no line feed";
      break;
    }
    std::string_view row = rest.substr(0, eol);
    std::string problem = rowproblem(row);
    if (!problem.empty())
      return testing::AssertionFailure() << problem << ": [" << row << "]";
    ++rows;
    rest.remove_prefix(eol + 1);
  }
  // A trace cut inside its first row has no complete row and still passes.
  if (rows == 0 && !cut) return testing::AssertionFailure() << "trace has no rows";
  return testing::AssertionSuccess();
}

splitdiagnostic splittrace(std::string_view err) {
  std::size_t at = err.find(traceheader);
  if (at == std::string_view::npos) return {err, {}};
  return {err.substr(0, at), err.substr(at)};
}

}  // namespace testsupport
