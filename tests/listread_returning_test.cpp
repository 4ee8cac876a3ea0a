// The free-format reader: for each input the error number that ends the read
// (0: none) and every item as it stands then, so that the values stored before
// a failure are seen too.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics.hpp"
#include "errornumbers.hpp"
#include "handunit.hpp"
#include "listread.hpp"
#include "records.hpp"
#include "textreal.hpp"

using namespace cellreport;
using testsupport::handunit;

namespace {

// What every item holds before the read: an item that gets no value keeps it.
constexpr double kept = 77.0;

struct listresult {
  int number = 0;
  int oserror = 0;
  std::vector<double> items;
};

bool sameitems(const std::vector<double> &a, const std::vector<double> &b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::isnan(a[i]) && std::isnan(b[i])) continue;
    if (std::memcmp(&a[i], &b[i], sizeof(double)) != 0) return false;  // -0.0 is not 0.0
  }
  return true;
}

std::string show(const std::vector<double> &items) {
  std::string text;
  for (double v : items) text += testing::PrintToString(v) + (std::signbit(v) && v == 0 ? "(-0) " : " ");
  return text;
}

listresult readitems(fileunit &unit, std::size_t count) {
  listresult result;
  result.items.assign(count, kept);
  try {
    readlist(unit, result.items.data(), count);
  } catch (const runended &end) {
    result.number = end.number;
    result.oserror = end.oserror;
  }
  return result;
}

struct listcase {
  std::string input;
  std::size_t count;
  int number;
  std::vector<double> items;
};

// Each case from a memory file with the reader's own buffer, and again with a
// buffer of three bytes that every record read moves or grows: the reader must
// not keep a view of a record across the next one.
void check(const std::vector<listcase> &cases) {
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.input) + " count " + std::to_string(c.count));
    for (std::size_t buffer : {std::size_t{0}, std::size_t{3}}) {
      handunit u(c.input, buffer);
      listresult r = readitems(u.unit, c.count);
      EXPECT_EQ(r.number, c.number) << "buffer " << buffer;
      EXPECT_EQ(r.oserror, 0);
      EXPECT_TRUE(sameitems(r.items, c.items)) << "got " << show(r.items) << " want " << show(c.items);
    }
  }
}

const double inf = HUGE_VAL;

}  // namespace

TEST(Listread, NumbersAndSeparators) {
  check({
      {"1.0", 1, 0, {1.0}},
      {"   5.43000000000000", 1, 0, {5.43}},
      {"  0.5000000000000000  0.5000000000000000  0.0000000000000000", 3, 0, {0.5, 0.5, 0.0}},
      {"  -2.715  2.715  0.0", 3, 0, {-2.715, 2.715, 0.0}},
      {"-0", 1, 0, {-0.0}},
      {"007", 1, 0, {7.0}},
      {".5", 1, 0, {0.5}},
      {"+3", 1, 0, {3.0}},
      {"1,2,3", 3, 0, {1, 2, 3}},
      {"1 , 2 ,3", 3, 0, {1, 2, 3}},
      {"1\t2\t\t3", 3, 0, {1, 2, 3}},
      {"1\t,\t2", 2, 0, {1, 2}},
      {"1.0 \r 2.0", 2, 0, {1, 2}},  // a carriage return between values is a blank
      {"\r1.0", 1, 0, {1}},
      {"1.0\r\n2.0\r\n", 2, 0, {1, 2}},
      {"1.0/2", 1, 0, {1}},
      {"1.0)", 1, 0, {1}},  // a closing parenthesis ends a number; the read is done
      {"1.5 2.5 anything at all", 2, 0, {1.5, 2.5}},
      {"1.0 ! scale", 1, 0, {1.0}},
      {"\n\n   \n\t\n  4.5", 1, 0, {4.5}},
  });
}

// The exponent forms, words and range ends as a read delivers them.
TEST(Listread, TheFormsOfANumber) {
  const double nan = std::nan("");
  check({
      {"1.0d0", 1, 0, {1.0}},
      {"1.0D+02", 1, 0, {100.0}},
      {"1.0q-1", 1, 0, {0.1}},
      {"1.5+3", 1, 0, {1500.0}},
      {"1.5-3", 1, 0, {0.0015}},
      {"1e", 1, 0, {1.0}},
      {".+5", 1, 0, {0.0}},
      {"Infinity inf +INF -Infinity", 4, 0, {inf, inf, inf, -inf}},
      {"nan NaN(q7_x)", 2, 0, {nan, nan}},
      {"Infin", 1, errornumber::conversionerror, {kept}},
      {"Info", 1, errornumber::conversionerror, {kept}},
      {"nan1", 1, errornumber::conversionerror, {kept}},
      {"1e400", 1, errornumber::conversionerror, {kept}},
      {"1e-400 -1e-400", 2, 0, {0.0, -0.0}},
      {"4.9e-324", 1, 0, {4.9e-324}},
      {"2e-324", 1, 0, {0.0}},
      {"1e1000000", 1, errornumber::conversionerror, {kept}},
      {"1e-1000000 0e1000000", 2, 0, {0.0, 0.0}},
      {"1e+5+5", 1, errornumber::conversionerror, {kept}},
      {"1e5.0", 1, errornumber::conversionerror, {kept}},
      {"1 2 1e400", 3, errornumber::conversionerror, {1, 2, kept}},
  });
}

// However the nine numbers fall on lines, the same nine values come out.
TEST(Listread, NineValuesInEveryLayout) {
  const std::vector<std::string> numbers = {"4.0", "0.0", "-1.25", "1.0", "5.0", "0.0", "-1.0", "2.0", "6.5e1"};
  const std::vector<double> values = {4.0, 0.0, -1.25, 1.0, 5.0, 0.0, -1.0, 2.0, 65.0};
  auto join = [&](auto separator) {
    std::string text;
    for (std::size_t i = 0; i < 9; ++i) text += numbers[i] + separator(i);
    return text;
  };
  const std::vector<std::string> layouts = {
      join([](std::size_t i) { return i % 3 == 2 ? "\n" : " "; }),
      join([](std::size_t) { return " "; }),
      join([](std::size_t) { return "\n"; }),
      join([](std::size_t i) { return i % 3 == 2 ? "\n\n   \n" : "\t"; }),
      join([](std::size_t i) { return i % 3 == 2 ? "\r\n" : ", "; }),
      join([](std::size_t i) { return i == 4 ? ",\n" : "  "; }),
      join([](std::size_t i) { return i % 2 ? "\n" : " "; }) + "trailing words",
  };
  std::vector<listcase> cases;
  for (auto &layout : layouts) cases.push_back({layout, 9, 0, values});
  check(cases);
}

TEST(Listread, NullValuesAndCommas) {
  check({
      {"1,,3", 3, 0, {1, kept, 3}},
      {",2,3", 3, 0, {kept, 2, 3}},
      {"  ,2", 2, 0, {kept, 2}},
      {"\n \n,2", 2, 0, {kept, 2}},  // the first character of the read that is not a blank
      {",,3", 3, 0, {kept, kept, 3}},
      {", ,3", 3, 0, {kept, kept, 3}},
      {"1,\n,3", 3, 0, {1, kept, 3}},  // commas at the end of one line and the start of the next
      {"1\n,2\n,3", 3, 0, {1, 2, 3}},  // a comma after a line that ended with a value
      {"1,\n2", 2, 0, {1, 2}},
      {"1,,", 3, errornumber::endoffile, {1, kept, kept}},
      {"(1,2),,3", 3, 0, {1, kept, 3}},
  });
}

TEST(Listread, RepeatCounts) {
  check({
      {"3*0.0", 3, 0, {0, 0, 0}},
      {"2*", 2, 0, {kept, kept}},
      {"2*\n5", 3, 0, {kept, kept, 5}},
      {"2*,5", 3, 0, {kept, kept, 5}},
      {"2* 5", 3, 0, {kept, kept, 5}},
      {"2*\t5", 3, 0, {kept, kept, 5}},
      {"2*,,5", 3, 0, {kept, kept, 5}},  // the comma after the asterisk goes with the null values
      {"1 2*", 3, 0, {1, kept, kept}},
      {"2*1.5 7", 4, errornumber::endoffile, {1.5, 1.5, 7, kept}},
      {"5*1.0 9", 2, 0, {1, 1}},  // a repeat that outlasts the list is dropped
      {"+2*4", 2, 0, {4, 4}},
      {"0002*4", 2, 0, {4, 4}},
      {"2147483647*1", 3, 0, {1, 1, 1}},
      {"2*-0", 2, 0, {-0.0, -0.0}},
      {"2*(1.5,\n2) 4", 3, 0, {1.5, 1.5, 4}},  // a pair over two records, repeated
      {"2*/", 3, 0, {kept, kept, kept}},
      {"1 2*/ 5", 3, 0, {1, kept, kept}},
      // Not a 32-bit count of at least 1.
      {"1.5*2", 1, errornumber::conversionerror, {kept}},
      {"1e2*2", 1, errornumber::conversionerror, {kept}},
      {"1-2*3", 1, errornumber::conversionerror, {kept}},
      {"0*4", 1, errornumber::conversionerror, {kept}},
      {"-2*4", 2, errornumber::conversionerror, {kept, kept}},
      {"-0*4", 1, errornumber::conversionerror, {kept}},
      {"2147483648*1", 1, errornumber::conversionerror, {kept}},
      {"99999999999999999999*1", 1, errornumber::conversionerror, {kept}},
      // Syntax.
      {"*4", 1, errornumber::syntaxerror, {kept}},
      {"+*4", 1, errornumber::syntaxerror, {kept}},
      {"1-*4", 1, errornumber::syntaxerror, {kept}},
      {"2 *1.0", 3, errornumber::syntaxerror, {2, kept, kept}},  // the asterisk begins the next value
      {"2*3*4", 2, errornumber::syntaxerror, {kept, kept}},
      {"2*1-", 2, errornumber::syntaxerror, {kept, kept}},
      {"2*x", 2, errornumber::syntaxerror, {kept, kept}},
      {"2*\r5", 2, errornumber::syntaxerror, {kept, kept}},
      {"2*)", 2, errornumber::syntaxerror, {kept, kept}},
      {"2*T", 2, errornumber::conversionerror, {kept, kept}},
      {"2*'a'", 2, errornumber::conversionerror, {kept, kept}},
      {"2*1e400", 2, errornumber::conversionerror, {kept, kept}},
  });
}

TEST(Listread, TheSlashEndsTheRead) {
  check({
      {"1.0 /", 3, 0, {1, kept, kept}},
      {"/", 1, 0, {kept}},
      {"/ 5", 1, 0, {kept}},
      {",/", 3, 0, {kept, kept, kept}},
      {"\n\n /", 2, 0, {kept, kept}},
      {"1 2 3 /", 2, 0, {1, 2}},
      {"1,/", 2, 0, {1, kept}},
  });
}

TEST(Listread, CharactersNotAllowedWhereTheyStand) {
  std::vector<listcase> cases = {
      {"1.0abc", 1, errornumber::syntaxerror, {kept}},
      {"1.0 ! scale", 2, errornumber::syntaxerror, {1, kept}},
      {"1 2 x", 3, errornumber::syntaxerror, {1, 2, kept}},
      {"1.0\r2.0", 2, errornumber::syntaxerror, {kept, kept}},
      {"1.0\r\r\n2.0", 2, errornumber::syntaxerror, {kept, kept}},  // the carriage return left in the record
      {std::string("1\0", 2), 1, errornumber::syntaxerror, {kept}},
      {"1\xb2", 1, errornumber::syntaxerror, {kept}},
      {"1(", 1, errornumber::syntaxerror, {kept}},
      {"1'", 1, errornumber::syntaxerror, {kept}},
      {"1\"", 1, errornumber::syntaxerror, {kept}},
      {"1T", 1, errornumber::syntaxerror, {kept}},
      {"1x", 1, errornumber::syntaxerror, {kept}},
      {"1 )", 2, errornumber::syntaxerror, {1, kept}},
      {")", 1, errornumber::syntaxerror, {kept}},
      {"-e5", 1, errornumber::syntaxerror, {kept}},
      {".e5", 1, errornumber::syntaxerror, {kept}},
      {"+.e1", 1, errornumber::syntaxerror, {kept}},
      {"1e-", 1, errornumber::syntaxerror, {kept}},
      {"1e-+5", 1, errornumber::syntaxerror, {kept}},
      {"1+e5", 1, errornumber::syntaxerror, {kept}},
      {"1in", 1, errornumber::syntaxerror, {kept}},
      {"+-inf", 1, errornumber::syntaxerror, {kept}},
  };
  for (const char *text : {"+", "-", ".", "1.0e+", "1-", "--1", "1.2.3", "1e5e5", "e5", "0x1A", "1;2", "!"})
    cases.push_back({text, 1, errornumber::syntaxerror, {kept}});
  // Bytes that share their low seven bits with a blank are no blanks.
  for (const char *text : {"\xa0", "\x89", "\x8d", "\x8a"}) cases.push_back({text, 1, errornumber::syntaxerror, {kept}});
  check(cases);
}

// Runs of blanks of every length and at every alignment, before and between
// values, and the first other byte right after them.
TEST(Listread, RunsOfBlanks) {
  std::vector<listcase> cases;
  const std::string mix = " \t \r  \t\t \r\r       \t ";
  for (std::size_t lead = 0; lead <= mix.size(); ++lead) {
    std::string blanks = mix.substr(0, lead);
    cases.push_back({blanks + "1.5" + blanks + " 2" + blanks, 2, 0, {1.5, 2}});
    cases.push_back({blanks + "\xa0" + "1", 1, errornumber::syntaxerror, {kept}});
    cases.push_back({blanks + "\x89", 1, errornumber::syntaxerror, {kept}});
    cases.push_back({"3" + blanks + "\n" + blanks, 2, errornumber::endoffile, {3, kept}});
  }
  check(cases);
}

TEST(Listread, TruthValuesAndCharacterConstants) {
  const std::string x2049(2049, 'x');
  check({
      {"T", 1, errornumber::conversionerror, {kept}},
      {"f", 1, errornumber::conversionerror, {kept}},
      {".true.", 1, errornumber::conversionerror, {kept}},
      {".F", 1, errornumber::conversionerror, {kept}},
      {"t 1", 1, errornumber::conversionerror, {kept}},
      {"Text", 1, errornumber::conversionerror, {kept}},
      {"1 T", 2, errornumber::conversionerror, {1, kept}},
      {"'1.0'", 1, errornumber::conversionerror, {kept}},
      {"\"1.0\"", 1, errornumber::conversionerror, {kept}},
      {"'it''s'", 1, errornumber::conversionerror, {kept}},
      {"'a\"b'", 1, errornumber::conversionerror, {kept}},
      {"1 'x'", 2, errornumber::conversionerror, {1, kept}},
      {"'ab\ncd'", 1, errornumber::conversionerror, {kept}},  // over a record end
      {"'ab\n\n\ncd\"'", 1, errornumber::conversionerror, {kept}},
      {"'abc", 1, errornumber::syntaxerror, {kept}},      // never closed
      {"'abc\n\n", 1, errornumber::syntaxerror, {kept}},
      {"'a\"b", 1, errornumber::syntaxerror, {kept}},
      {"'ab\n\x1a\ncd'", 1, errornumber::syntaxerror, {kept}},  // control-Z ends the file
      {"1 2 3\n4 'open\n5 6\n", 9, errornumber::syntaxerror, {1, 2, 3, 4, kept, kept, kept, kept, kept}},
      {"'" + x2049 + "'", 1, errornumber::conversionerror, {kept}},
      {"'" + x2049 + "x'", 1, errornumber::syntaxerror, {kept}},
      {"'" + std::string(2048, 'x') + "'''", 1, errornumber::conversionerror, {kept}},  // the doubled quote is one character
      {"'" + x2049 + "'''", 1, errornumber::syntaxerror, {kept}},
      {"'" + std::string(1500, 'x') + "\n" + std::string(600, 'x') + "'", 1, errornumber::syntaxerror, {kept}},
  });
}

TEST(Listread, Pairs) {
  check({
      {"(1.0, 2.0)", 1, 0, {1}},
      {"( 1.5 ,\n -2.5e3\n )", 1, 0, {1.5}},
      {"(1,2) 3", 2, 0, {1, 3}},
      {"(1,2),3", 2, 0, {1, 3}},
      {"(1,2)(3,4)", 2, 0, {1, 3}},
      {"(-0.0,1)", 1, 0, {-0.0}},
      {"(1,inf)", 1, 0, {1}},
      {"(1,-Infinity)", 1, 0, {1}},
      {"(1,I)", 1, 0, {1}},
      {"(1,NA)", 1, 0, {1}},
      {"(1, NaN (x y))", 1, 0, {1}},
      {"(1, nan(x)\n)", 1, 0, {1}},
      {"(1, 2.5d)", 1, 0, {1}},
      {"(1, +2.5E17)", 1, 0, {1}},
      {"(1, .5)", 1, 0, {1}},
      {"(1, 5.)", 1, 0, {1}},
      // The first number is stored before the form fails.
      {"(1.0 2.0)", 1, errornumber::syntaxerror, {1}},
      {"(1.0)", 1, errornumber::syntaxerror, {1}},
      {"(1.0, 2.0e+5)", 1, errornumber::syntaxerror, {1}},
      {"(1, NaN(x\n))", 1, errornumber::syntaxerror, {1}},
      {"(1, INFINITYX)", 1, errornumber::syntaxerror, {1}},
      {"(1, Infx)", 1, errornumber::syntaxerror, {1}},
      {"(1, NaNa)", 1, errornumber::syntaxerror, {1}},
      {"(1, x)", 1, errornumber::syntaxerror, {1}},
      {"(1, +)", 1, errornumber::syntaxerror, {1}},
      {"(1, .)", 1, errornumber::syntaxerror, {1}},
      {"(1, 1.2.3)", 1, errornumber::syntaxerror, {1}},
      {"(1,(2))", 1, errornumber::syntaxerror, {1}},
      {"(1,2", 1, errornumber::endoffile, {1}},
      {"(1", 1, errornumber::endoffile, {1}},
      {"(1,2,3)", 1, errornumber::syntaxerror, {1}},
      // Before the first number.
      {"((1,2),3)", 1, errornumber::syntaxerror, {kept}},
      {"(1*2, 3)", 1, errornumber::syntaxerror, {kept}},
      {"(,1)", 1, errornumber::syntaxerror, {kept}},
      {"(/)", 1, errornumber::syntaxerror, {kept}},
      {"(x,1)", 1, errornumber::syntaxerror, {kept}},
      {"()", 1, errornumber::syntaxerror, {kept}},
      {"(\n", 1, errornumber::endoffile, {kept}},
      {"(T,1)", 1, errornumber::conversionerror, {kept}},
      {"(1.5e400,2)", 1, errornumber::conversionerror, {kept}},
  });
}

TEST(Listread, TheEndOfTheFile) {
  check({
      {"", 1, errornumber::endoffile, {kept}},
      {"\n\n  \n\t", 1, errornumber::endoffile, {kept}},
      {"1 2 3\n4 5 6\n7 8", 9, errornumber::endoffile, {1, 2, 3, 4, 5, 6, 7, 8, kept}},
      {"1 2 3\n\n\n", 9, errornumber::endoffile, {1, 2, 3, kept, kept, kept, kept, kept, kept}},
      {"1 2 3\n\x1a\n4 5 6 7 8 9", 9, errornumber::endoffile, {1, 2, 3, kept, kept, kept, kept, kept, kept}},
      {"1 2 3\n\x1a\r\n4 5 6 7 8 9", 9, errornumber::endoffile, {1, 2, 3, kept, kept, kept, kept, kept, kept}},
      {"1 2 3\n\x1a\x1a 4 5 6 7 8 9", 9, errornumber::syntaxerror, {1, 2, 3, kept, kept, kept, kept, kept, kept}},  // an ordinary byte
  });
}

// Each read starts with a new record and looks at nothing after the last
// character it used.
TEST(Listread, EachReadStartsWithTheNextRecord) {
  handunit u("1.5 2.5 3.5\n4 5\n6 7 8 9 10 11 12 13 14 15 'never closed\n");
  double scaling = kept, realvector[9];
  readlist(u.unit, &scaling, 1);
  EXPECT_EQ(scaling, 1.5);
  readlist(u.unit, realvector, 9);
  const double expected[9] = {4, 5, 6, 7, 8, 9, 10, 11, 12};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(realvector[i], expected[i]);
  std::string_view record;
  EXPECT_FALSE(getrecordinconstant(u.unit, record));  // the third line was the last
}

namespace {

// What textreal makes of text: the value, or nullopt for a rejection.
std::optional<double> converted(std::string_view text) {
  double value;
  if (!textreal(text.data(), text.size(), value)) return std::nullopt;
  return value;
}

}  // namespace

// The reader hands textreal exactly the text of the number (words whole, with
// their parenthesised part) and stores its result, or ends with 64 when it is
// rejected.
TEST(Listread, TheTextThatReachesTheConverter) {
  struct passcase {
    std::string input;
    std::string text;  // what textreal must be given
    std::size_t count = 1;
  };
  const std::vector<passcase> cases = {
      {"1.0d0", "1.0d0"}, {"1.0D+02", "1.0D+02"}, {"1.0q-1", "1.0q-1"}, {"1.5+3", "1.5+3"},
      {"1.5-3 x", "1.5-3"}, {"1e", "1e"}, {".+5", ".+5"}, {"1e+5+5", "1e+5+5"},
      {"1e5.0", "1e5.0"}, {"1e400", "1e400"}, {"-0e5", "-0e5"}, {"1.e5", "1.e5"},
      {"4.9e-324", "4.9e-324"}, {"1e-400", "1e-400"}, {"-1e-400", "-1e-400"},
      {"Infinity", "Infinity"}, {"inf", "inf"}, {"+INF", "+INF"}, {"-Infinity,", "-Infinity"},
      {"nan", "nan"}, {"NaN(q7_x)", "NaN(q7_x)"}, {"-nan/", "-nan"}, {"Infin", "Infin"},
      {"Info", "Info"}, {"nan1", "nan1"}, {"Inf(1)", "Inf"}, {"NaN(a b) 5", "NaN(a b)"},
      {"nan(x", "nan(x"}, {"Nx(y)z", "Nx(y)"}, {"N/A", "N"}, {"infinity*2", "infinity*2"},
      {"I'm", "I'm"}, {"n\xe9", "n\xe9"}, {"2*1e", "1e", 2}, {"3*nan(x)", "nan(x)", 3},
      {"1." + std::string(60, '3') + "7", "1." + std::string(60, '3') + "7"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.input));
    handunit u(c.input);
    listresult r = readitems(u.unit, c.count);
    std::optional<double> want = converted(c.text);
    if (want) {
      EXPECT_EQ(r.number, 0);
      EXPECT_TRUE(sameitems(r.items, std::vector<double>(c.count, *want))) << show(r.items);
    } else {
      EXPECT_EQ(r.number, errornumber::conversionerror);
      EXPECT_TRUE(sameitems(r.items, std::vector<double>(c.count, kept))) << show(r.items);
    }
  }
}

namespace {

// A terminal whose other side has written bytes and hung up: reading gives the
// bytes, then fails with EIO.
int hungupterminal(std::string_view bytes) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return -1;
  int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  if (slave < 0) return -1;
  termios mode{};
  ::tcgetattr(slave, &mode);
  ::cfmakeraw(&mode);
  ::tcsetattr(slave, TCSANOW, &mode);
  if (::write(slave, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return -1;
  ::close(slave);
  return master;
}

}  // namespace

TEST(Listread, AFailedReadEndsTheRead) {
  struct failcase {
    std::string bytes;
    std::size_t count;
    int number;
    std::vector<double> items;
  };
  const std::vector<failcase> cases = {
      {"1.0 2.0\n", 9, errornumber::readfailure, {1, 2, kept, kept, kept, kept, kept, kept, kept}},
      // Inside a character constant the failed read ends the run with 59, and
      // the system's error is kept for the diagnostic.
      {"1 'open\n", 3, errornumber::syntaxerror, {1, kept, kept}},
  };
  if (const int probe = hungupterminal(""); probe < 0)
    GTEST_SKIP() << "no pseudo-terminal to be had here";
  else
    ::close(probe);
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    int fd = hungupterminal(c.bytes);
    ASSERT_GE(fd, 0);
    handunit u(fd, false);
    listresult r = readitems(u.unit, c.count);
    EXPECT_EQ(r.number, c.number);
    EXPECT_EQ(r.oserror, EIO);
    EXPECT_TRUE(sameitems(r.items, c.items)) << show(r.items);
  }
}

TEST(Listread, ValuesThroughAPipeInPieces) {
  const std::string text = "  1.5 -2.25\t3\r\n4,5 ,6\n\n7\n 8 9\n";
  for (std::size_t piece : {1, 2, 5, 64}) {
    handunit u(text, handunit::piped{piece});
    listresult r = readitems(u.unit, 9);
    EXPECT_EQ(r.number, 0) << piece;
    EXPECT_TRUE(sameitems(r.items, {1.5, -2.25, 3, 4, 5, 6, 7, 8, 9})) << piece << ": " << show(r.items);
  }
}
