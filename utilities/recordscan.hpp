#pragma once
// The scanning steps of free-format reading that stay within one record.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace cellreport {

// The steps of readlist that stay within one record. They take the record
// and a scan position; those that can meet an error give back where they
// stopped and its number (0 for none), in the manner of std::from_chars, and
// on an error end is the character refused. None takes a record or ends the
// run, so readlist is the one place that fails, and the steps can be tested
// without a file.
namespace recordscan {

struct scanned {
  std::size_t end;
  std::int32_t error;
};

// The first character at or after at that is no blank (blank, tab, carriage
// return, line feed); record.size() when there is none.
std::size_t skipblanks(std::string_view record, std::size_t at);

// What the value that starts at record[at] (at < record.size()) is, by its
// first character (and the one after a point).
enum class valuekind { number, pair, constant, truth, closing };
valuekind kindofvalue(std::string_view record, std::size_t at);

// A number from record[at]: [at, end) is its text. It ends at a blank, tab,
// comma, slash or closing parenthesis or the end of the record; repeat: it
// ended at an asterisk, which stands at end, and is a repeat count. A word
// (Inf, NaN, ...) ends only where its own rule says, and is never a count.
struct numberscanned {
  std::size_t end;
  std::int32_t error;
  bool repeat;
};
numberscanned delimitnumber(std::string_view record, std::size_t at);

// The count of a repeat, from the text before its asterisk: a 32-bit integer
// of at least 1, with an optional plus sign.
struct countscanned {
  std::int32_t count;
  std::int32_t error;
};
countscanned repeatcount(std::string_view text);

// The second number of a pair from record[at]: checked for its form only.
scanned secondofpair(std::string_view record, std::size_t at);

// A character constant goes on over records; the room collects what it
// holds, up to constantroom characters, before the read fails either way.
inline constexpr std::size_t constantroom = 2049;
struct openconstant {
  char quote;
  char *room;  // constantroom characters
  std::size_t held;
};
// The constant from record[at] to its closing quote or the end of the
// record. A closed constant is a conversion error, since no constant can be
// a double, and end is just past its quote; error 0 means the record ended
// first.
scanned constantpart(std::string_view record, std::size_t at, openconstant &constant);

}  // namespace recordscan

}  // namespace cellreport
