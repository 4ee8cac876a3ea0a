// The free-format reader's scanning steps within one record, called directly:
// where each stops and which error it finds there. They never end the run,
// so this test links the product library; what readlist makes of them over
// records is the reader's table test.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "errornumbers.hpp"
#include "recordscan.hpp"

using namespace cellreport;
using cellreport::errornumber::conversionerror;
using cellreport::errornumber::syntaxerror;

namespace {

struct stepcase {
  std::string record;
  std::size_t at;
  std::size_t end;
  std::int32_t error;
};

std::string shown(const stepcase &c) { return testing::PrintToString(c.record) + " from " + std::to_string(c.at); }

}  // namespace

// Where a number's text ends, whether an asterisk makes it a count, and the
// character at which a syntax error is found.
TEST(Recordscan, WhereANumberEnds) {
  struct numbercase {
    std::string record;
    std::size_t at;
    std::size_t end;
    std::int32_t error;
    bool repeat;
  };
  const std::vector<numbercase> cases = {
      {"1.5", 0, 3, 0, false},
      {"1.5 x", 0, 3, 0, false},
      {"1.5\t2", 0, 3, 0, false},
      {"1.5,2", 0, 3, 0, false},
      {"1.5/", 0, 3, 0, false},
      {"1.5)", 0, 3, 0, false},
      {"  -2.5e+3 ", 2, 9, 0, false},
      {"1.5+3", 0, 5, 0, false},
      {"1e", 0, 2, 0, false},
      {".+5", 0, 3, 0, false},
      {"3*0.0", 0, 1, 0, true},
      {"x 12*", 2, 4, 0, true},
      {"1.5*2", 0, 3, 0, true},  // a count all the same: repeatcount refuses it
      // Words run to their own end and are never counts.
      {"Infinity*2 3", 0, 10, 0, false},
      {"+inf,", 0, 4, 0, false},
      {"Inf(1)", 0, 3, 0, false},
      {"NaN(a b) 5", 0, 8, 0, false},
      {"nan(x", 0, 5, 0, false},
      {"N/A", 0, 1, 0, false},
      {"I'm", 0, 3, 0, false},
      // Syntax errors, at the character refused.
      {"1.0abc", 0, 3, syntaxerror, false},
      {"1.0 ! scale", 4, 4, syntaxerror, false},
      {"2 *1.0", 2, 2, syntaxerror, false},
      {"--1", 0, 1, syntaxerror, false},
      {"1.2.3", 0, 3, syntaxerror, false},
      {"1e5e5", 0, 3, syntaxerror, false},
      {"e5", 0, 0, syntaxerror, false},
      {"1in", 0, 1, syntaxerror, false},
      {"+-inf", 0, 1, syntaxerror, false},
      {"1\r", 0, 1, syntaxerror, false},
      {std::string("1\0", 2), 0, 1, syntaxerror, false},
      {"1\xb2", 0, 1, syntaxerror, false},
      // No digit, or none after the last sign: found where the number ends.
      {"+", 0, 1, syntaxerror, false},
      {". 5", 0, 1, syntaxerror, false},
      {"1.0e+ 2", 0, 5, syntaxerror, false},
      {"*4", 0, 0, syntaxerror, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.record) + " from " + std::to_string(c.at));
    recordscan::numberscanned got = recordscan::delimitnumber(c.record, c.at);
    EXPECT_EQ(got.end, c.end);
    EXPECT_EQ(got.error, c.error);
    if (c.error == 0) {
      EXPECT_EQ(got.repeat, c.repeat);
    }
  }
}

// Every run length before and after every alignment, so that the word at a
// time and the bytes after it both stop at the first other byte; bytes that
// share their low seven bits with a blank are no blanks.
TEST(Recordscan, BlanksEndAtTheFirstOtherByte) {
  const std::string blanks = " \t\r\n \t\t  \r\n\n   \t\r \t  ";
  for (std::size_t lead = 0; lead < 8; ++lead) {
    for (std::size_t run = 0; run <= blanks.size(); ++run) {
      for (char other : {'1', '\xa0', '\x89', '\x8d', '\x8a', '\0'}) {
        std::string record = std::string(lead, 'x') + blanks.substr(0, run) + other + "  ";
        SCOPED_TRACE("lead " + std::to_string(lead) + " run " + std::to_string(run) + " byte " +
                     std::to_string(static_cast<unsigned char>(other)));
        EXPECT_EQ(recordscan::skipblanks(record, lead), lead + run);
      }
      std::string onlyblanks = std::string(lead, 'x') + blanks.substr(0, run);
      EXPECT_EQ(recordscan::skipblanks(onlyblanks, lead), onlyblanks.size());
    }
  }
}

TEST(Recordscan, TheFirstCharacterDecidesTheKind) {
  using recordscan::valuekind;
  struct kindcase {
    std::string record;
    std::size_t at;
    valuekind kind;
  };
  const std::vector<kindcase> cases = {
      {"(1,2)", 0, valuekind::pair},         {"'a'", 0, valuekind::constant},
      {"\"a\"", 0, valuekind::constant},     {"T", 0, valuekind::truth},
      {"f", 0, valuekind::truth},            {".true.", 0, valuekind::truth},
      {".F", 0, valuekind::truth},           {"1 .t", 2, valuekind::truth},
      {")", 0, valuekind::closing},          {".5", 0, valuekind::number},
      {".", 0, valuekind::number},           {"Inf", 0, valuekind::number},
      {"x", 0, valuekind::number},           {"*", 0, valuekind::number},
  };
  for (const auto &c : cases) EXPECT_EQ(recordscan::kindofvalue(c.record, c.at), c.kind) << c.record;
}

TEST(Recordscan, RepeatCounts) {
  struct countcase {
    std::string text;
    std::int32_t count;  // 0: refused with 64
  };
  const std::vector<countcase> cases = {
      {"3", 3}, {"+2", 2}, {"0002", 2}, {"2147483647", 2147483647},
      {"2147483648", 0}, {"99999999999999999999", 0}, {"0", 0}, {"-0", 0}, {"-2", 0},
      {"1.5", 0}, {"1e2", 0}, {"1-2", 0}, {"", 0},
  };
  for (const auto &c : cases) {
    recordscan::countscanned got = recordscan::repeatcount(c.text);
    EXPECT_EQ(got.error, c.count == 0 ? conversionerror : 0) << c.text;
    if (c.count != 0) {
      EXPECT_EQ(got.count, c.count) << c.text;
    }
  }
}

// The second number of a pair: how far its form goes. What follows it (the
// closing parenthesis) is for the reader to demand.
TEST(Recordscan, TheSecondNumberOfAPair) {
  const std::vector<stepcase> cases = {
      {"2.0)", 0, 3, 0},         {"-2.5e3 )", 0, 6, 0},    {".5)", 0, 2, 0},
      {"5.)", 0, 2, 0},          {"2.5d)", 0, 4, 0},       {"+2.5E17)", 0, 7, 0},
      {"2.0e+5)", 0, 4, 0},      {"inf)", 0, 3, 0},        {"-Infinity)", 0, 9, 0},
      {"INFINITYX)", 0, 8, 0},   {"I)", 0, 1, 0},          {"NA)", 0, 2, 0},
      {"NaN (x y))", 0, 9, 0},  {"nan(x)\n", 0, 6, 0},    {"NaNa)", 0, 3, 0},
      {"1, 2)", 3, 4, 0},
      {"nan(x", 0, 5, syntaxerror},  // the record ends inside the parenthesised part
      {"x)", 0, 0, syntaxerror},     {"+)", 0, 1, syntaxerror},
      {".)", 0, 1, syntaxerror},     {"(2))", 0, 0, syntaxerror},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(shown(c));
    recordscan::scanned got = recordscan::secondofpair(c.record, c.at);
    EXPECT_EQ(got.end, c.end);
    EXPECT_EQ(got.error, c.error);
  }
}

// A character constant over the records of its read: what the room holds,
// doubled quotes once, where it closes (64) and the character that no longer
// fits (59).
TEST(Recordscan, ACharacterConstantOverRecords) {
  std::vector<char> room(recordscan::constantroom);
  recordscan::openconstant constant{'\'', room.data(), 0};
  std::string first = "'it''s \"";
  recordscan::scanned got = recordscan::constantpart(first, 1, constant);
  EXPECT_EQ(got.end, first.size());
  EXPECT_EQ(got.error, 0);  // open at the record's end
  std::string second = "";  // an empty record passes as it is
  got = recordscan::constantpart(second, 0, constant);
  EXPECT_EQ(got.end, 0u);
  EXPECT_EQ(got.error, 0);
  std::string third = "x'' ' 5";
  got = recordscan::constantpart(third, 0, constant);
  EXPECT_EQ(got.end, 5u);  // past its closing quote
  EXPECT_EQ(got.error, conversionerror);
  EXPECT_EQ(std::string_view(room.data(), constant.held), "it's \"x' ");

  // At the room's limit a closing quote still closes; a doubled quote or any
  // other character is one too many.
  const std::string full(recordscan::constantroom, 'x');
  const std::vector<stepcase> limits = {
      {"\"" + full + "\"", 1, 2 + full.size(), conversionerror},
      {"\"" + full + "\"\"\"", 1, 1 + full.size(), syntaxerror},
      {"\"" + full + "y\"", 1, 1 + full.size(), syntaxerror},
  };
  for (std::size_t i = 0; i < limits.size(); ++i) {
    SCOPED_TRACE(i);
    recordscan::openconstant filling{'"', room.data(), 0};
    got = recordscan::constantpart(limits[i].record, limits[i].at, filling);
    EXPECT_EQ(got.end, limits[i].end);
    EXPECT_EQ(got.error, limits[i].error);
    EXPECT_EQ(filling.held, recordscan::constantroom);
  }
}
