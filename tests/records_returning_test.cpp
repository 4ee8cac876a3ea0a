// The record reader on units made by hand: which records a file gives, over
// every buffer size and through a pipe, and how reading ends.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "childrun.hpp"
#include "childsetup.hpp"
#include "diagnostics.hpp"
#include "errornumbers.hpp"
#include "faults.hpp"
#include "handunit.hpp"
#include "listread.hpp"
#include "records.hpp"
#include "sanitizers.hpp"

using namespace cellreport;
using testsupport::handunit;

namespace {

// Byte strings become fileunits through handunit, getrecord or getrecordopen takes records from
// them, and the tests compare records, end number and system error with expected values. For the
// tables, allrecords drains a unit into a readout, so one comparison covers both what was read and
// how reading stopped. The two readers end differently: getrecord throws runended, while
// getrecordopen returns false and leaves any system error in the unit. Several tests size their
// input from initialbuffersize, so that a line or the file's end falls at a chosen place in the
// buffer.
struct readout {
  std::vector<std::string> records;
  int number = 0;  // how reading ended
  int oserror = 0;
  bool operator==(const readout &) const = default;
};

// Lets a failed comparison print both sides; PrintToString escapes control bytes, so a stray
// carriage return or control-Z shows up in the message.
std::ostream &operator<<(std::ostream &out, const readout &r) {
  out << "{";
  for (auto &record : r.records) out << testing::PrintToString(record) << " ";
  return out << "ended " << r.number << " oserror " << r.oserror << "}";
}

// Loops until getrecord throws, which is the only way out, and keeps the numbers of that
// exception. Each record is copied into a string at once, because the view points into the unit's
// buffer and a later call may move or overwrite those bytes.
readout allrecords(fileunit &unit) {
  readout out;
  try {
    for (;;) {
      std::string_view record = getrecord(unit);
      out.records.emplace_back(record);
    }
  } catch (const runended &end) {
    out.number = end.number;
    out.oserror = end.oserror;
  }
  return out;
}

struct recordcase {
  const char *name;
  std::string bytes;
  std::vector<std::string> records;
};

// A final line feed starts no extra record, and just one carriage return is dropped before a line
// feed or at the end of the file: "a\r\r\n" gives "a\r". Control-Z ends reading only when it is
// the whole record. Inputs with a NUL carry an explicit length (12 bytes, 11 without the line
// feed), since a plain literal would stop at the NUL.
const std::vector<recordcase> recordcases = {
    {"empty file", "", {}},
    {"lines ended by line feeds", "a\nbc\n", {"a", "bc"}},
    {"last line without line feed", "a\nbc", {"a", "bc"}},
    {"empty lines", "\n\nx\n\n", {"", "", "x", ""}},
    {"carriage return and line feed", "a\r\nbc\r\n\r\n", {"a", "bc", ""}},
    {"only the carriage return before the line feed goes", "a\r\r\n\rb\r\n", {"a\r", "\rb"}},
    {"carriage return at the very end", "a\nb\r", {"a", "b"}},
    {"a lone carriage return at the end", "a\n\r", {"a", ""}},
    {"carriage returns without line feed are one record", "t\r1.0\r2\r", {"t\r1.0\r2"}},
    {"every other byte is ordinary", std::string("\t\0,'\"/\xff\x80 \x1a\x1a\n", 12),
     {std::string("\t\0,'\"/\xff\x80 \x1a\x1a", 11)}},
    {"control-Z with other characters", "\x1a \n \x1a\n", {"\x1a ", " \x1a"}},
    {"a lone control-Z is the end", "a\n\x1a\nb\nc\n", {"a"}},
    {"a lone control-Z before carriage return and line feed", "a\r\n\x1a\r\nb\r\n", {"a"}},
    {"a lone control-Z at the end of the file", "a\n\x1a", {"a"}},
    {"a lone control-Z first", "\x1a\n", {}},
};

}  // namespace

// Every buffer size, from one byte up, and a pipe handing out pieces, give the
// same records: moving the unfinished line and doubling keep the bytes.
TEST(Records, WhatAFileGivesWhateverTheBufferAndThePieces) {
  for (const auto &c : recordcases) {
    SCOPED_TRACE(c.name);
    readout expected{c.records, errornumber::endoffile, 0};
    {
      handunit u(c.bytes);
      EXPECT_EQ(allrecords(u.unit), expected) << "reader's own buffer";
    }
    for (std::size_t size : {1, 2, 3, 5, 8}) {
      handunit u(c.bytes, size);
      EXPECT_EQ(allrecords(u.unit), expected) << "buffer of " << size;
    }
    for (std::size_t piece : {1, 2, 7}) {
      handunit u(c.bytes, handunit::piped{piece});
      EXPECT_EQ(allrecords(u.unit), expected) << "pipe, pieces of " << piece;
      handunit v(c.bytes, handunit::piped{piece}, 3);
      EXPECT_EQ(allrecords(v.unit), expected) << "pipe, pieces of " << piece << ", buffer of 3";
    }
  }
}

// A record is a view of the bytes read ahead, not a copy: the records of one
// block lie one after another, their line feed between them.
TEST(Records, TheRecordsOfABlockAreViewsOneAfterAnother) {
  handunit u("first\nsecond line\n");
  const std::string_view first = getrecord(u.unit);
  const char *const linefeed = first.data() + first.size();
  const std::string_view second = getrecord(u.unit);
  EXPECT_EQ(second, "second line");
  EXPECT_EQ(second.data(), linefeed + 1);
  EXPECT_EQ(u.unit.readahead.size, initialbuffersize);
}

TEST(Records, ALineLongerThanTheBufferIsReadWhole) {
  const std::string line(3 * initialbuffersize + 100, 'x');
  handunit u(line + "\r\n2.5\n");
  std::string_view first = getrecord(u.unit);
  EXPECT_EQ(first.size(), line.size());
  EXPECT_EQ(first, line);
  EXPECT_EQ(u.unit.readahead.size, 4 * initialbuffersize);  // doubled twice, not more
  EXPECT_EQ(getrecord(u.unit), "2.5");
  EXPECT_THROW(getrecord(u.unit), runended);
}

// A line that starts in one block and ends in the next goes to the front of
// the buffer instead of making it grow.
TEST(Records, ALineAcrossTheBlockEndMovesToTheFront) {
  std::string bytes;
  while (bytes.size() + 4 <= initialbuffersize - 3) bytes += "abc\n";
  std::size_t lines = bytes.size() / 4;
  bytes += "0123456789\nend";
  handunit u(bytes);
  const char *const front = getrecord(u.unit).data();
  for (std::size_t i = 1; i < lines; ++i) ASSERT_EQ(getrecord(u.unit), "abc");
  std::string_view crossing = getrecord(u.unit);
  EXPECT_EQ(crossing, "0123456789");
  EXPECT_EQ(crossing.data(), front);
  EXPECT_EQ(getrecord(u.unit), "end");
  EXPECT_EQ(u.unit.readahead.size, initialbuffersize);
}

// The file is exactly as long as the first read's free space, so that read
// fills the buffer and the end of the file is only met by the next one.
TEST(Records, AFileThatEndsWithTheFirstBlock) {
  for (std::string_view last : {"0 0 1\n", "0 0 1", "0 0 1\r", "0 0 1\r\n"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(last)));
    std::string rest = "1.0\n1 0 0\n0 1 0\n" + std::string(last);
    std::string bytes = std::string(initialbuffersize - rest.size() - 1, 'T') + "\n" + rest;
    ASSERT_EQ(bytes.size(), initialbuffersize);
    handunit u(bytes);
    char systemlabel[100];
    double scaling = 0, realvector[9] = {};
    readtext(u.unit, 30, systemlabel, sizeof systemlabel);
    readlist(u.unit, &scaling, 1);
    readlist(u.unit, realvector, 9);
    EXPECT_EQ(std::string(systemlabel, 100), std::string(30, 'T') + std::string(70, ' '));
    EXPECT_EQ(scaling, 1.0);
    const double unit3[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(realvector[i], unit3[i]) << i;
    EXPECT_EQ(u.unit.readahead.size, initialbuffersize);
    try {
      getrecord(u.unit);
      ADD_FAILURE() << "a record after the last";
    } catch (const runended &end) {
      EXPECT_EQ(end.number, errornumber::endoffile);
    }
  }
  // One byte more: the final line feed is all that the second read brings.
  std::string bytes = std::string(initialbuffersize - 4, 'T') + "\n1.0\n";
  ASSERT_EQ(bytes.size(), initialbuffersize + 1);
  handunit u(bytes);
  getrecord(u.unit);
  EXPECT_EQ(getrecord(u.unit), "1.0");
  EXPECT_THROW(getrecord(u.unit), runended);
}

TEST(Records, TheTitle) {
  const std::string blanks(100, ' ');
  struct titlecase {
    const char *name;
    std::string line;
    std::string stored;  // the front of systemlabel; blanks follow
  };
  const std::vector<titlecase> cases = {
      {"short", "SiO2", "SiO2"},
      {"empty", "", ""},
      {"only a carriage return", "\r", ""},
      {"thirty characters", std::string(30, 'a'), std::string(30, 'a')},
      {"longer: cut after 30", "0123456789012345678901234567890123456789", "012345678901234567890123456789"},
      {"characters with no meaning here", std::string("a\t,'/\0\xe9!b\r c", 12), std::string("a\t,'/\0\xe9!b\r c", 12)},
      {"two carriage returns keep one", "ab\r\r", "ab\r"},
      {"longer than the buffer", std::string(3 * initialbuffersize, 'L'), std::string(30, 'L')},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    handunit u(c.line + "\n1.5 ignored words\n7\n");
    char systemlabel[100];
    std::memset(systemlabel, '#', sizeof systemlabel);
    readtext(u.unit, 30, systemlabel, sizeof systemlabel);
    EXPECT_EQ(std::string(systemlabel, 100), c.stored + blanks.substr(c.stored.size()));
    // The next read starts with line 2, whatever line 1 held.
    double scaling = 0;
    readlist(u.unit, &scaling, 1);
    EXPECT_EQ(scaling, 1.5);
  }
  handunit empty("");
  char systemlabel[100];
  try {
    readtext(empty.unit, 30, systemlabel, sizeof systemlabel);
    ADD_FAILURE() << "an empty file gave a title";
  } catch (const runended &end) {
    EXPECT_EQ(end.number, errornumber::endoffile);
    EXPECT_EQ(end.oserror, 0);
  }
}

TEST(Records, AFailedReadIsReportedWithTheSystemsError) {
  int directory = ::open("/", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(directory, 0);
  handunit u(directory, true);
  try {
    getrecord(u.unit);
    ADD_FAILURE() << "reading a directory gave a record";
  } catch (const runended &end) {
    EXPECT_EQ(end.number, errornumber::readfailure);
    EXPECT_EQ(end.oserror, EISDIR);
  }

  u.unit.oserror = 0;
  std::string_view record;
  EXPECT_FALSE(getrecordinconstant(u.unit, record));
  EXPECT_EQ(u.unit.oserror, EISDIR);
}

TEST(Records, TheOpenConstantVariantGivesTheEndBackAsFalse) {
  handunit u("a\r\n\n\x1a\nb\n");
  std::string_view record;
  ASSERT_TRUE(getrecordinconstant(u.unit, record));
  EXPECT_EQ(record, "a");
  ASSERT_TRUE(getrecordinconstant(u.unit, record));
  EXPECT_EQ(record, "");
  EXPECT_FALSE(getrecordinconstant(u.unit, record));  // control-Z
  handunit v("x");
  ASSERT_TRUE(getrecordinconstant(v.unit, record));
  EXPECT_EQ(record, "x");
  EXPECT_FALSE(getrecordinconstant(v.unit, record));
  EXPECT_EQ(v.unit.oserror, 0);
}

namespace {
// The handler has to exist although it does nothing: the default action of SIGUSR1 would kill the
// process, and an ignored signal would not interrupt the read.
void nothing(int) {}
}  // namespace

// A read that a signal interrupts is repeated, not reported.
TEST(Records, AnInterruptedReadIsRepeated) {
  struct sigaction action {}, old {};
  action.sa_handler = nothing;  // no SA_RESTART: the read returns EINTR
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &old), 0);
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  handunit u(ends[0], false);
  std::atomic<bool> done{false};
  // Taken before the second thread starts, so the signals go to the thread that waits in
  // getrecord.
  pthread_t reader = ::pthread_self();
  // The pipe stays empty during up to 20 signals, 5 ms apart, so the read is blocked when they
  // arrive. The data is written only after that loop, and closing the end lets the reader see the
  // end of the file.
  std::thread interrupter([&] {
    for (int i = 0; i < 20 && !done; ++i) {
      ::pthread_kill(reader, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    (void)!::write(ends[1], "4.25\n", 5);
    ::close(ends[1]);
  });
  // An exception is turned into text instead of leaving the test, because destroying the thread
  // object before join would terminate the program.
  std::string got;
  try {
    got = std::string(getrecord(u.unit));
  } catch (const runended &end) {
    got = "ended " + std::to_string(end.number) + " oserror " + std::to_string(end.oserror);
  }
  done = true;
  // Joined before the old action is restored; a signal arriving after that could meet the default
  // action and end the process.
  interrupter.join();
  ::sigaction(SIGUSR1, &old, nullptr);
  EXPECT_EQ(got, "4.25");
}

// The buffer cannot double: 98, no system error; the open-constant variant
// gives false instead.
TEST(Records, NoMemoryForALongLine) {
#ifdef CELLREPORT_ASAN
  GTEST_SKIP() << "AddressSanitizer needs more address space than the limit leaves";
#else
  const testsupport::runresult r = testsupport::runinchild([] {
    testsupport::limitaddressspace(48u << 20);
    int result = 0;
    {
      handunit open = handunit::sparse(256u << 20);
      std::string_view record;
      if (getrecordinconstant(open.unit, record) || open.unit.oserror != 0) _exit(3);
    }
    handunit u = handunit::sparse(256u << 20);
    try {
      getrecord(u.unit);
      result = 4;
    } catch (const runended &end) {
      result = end.oserror == 0 ? end.number : 5;
    }
    _exit(result);
  });
  SKIP_UNLESS_SET_UP(r);
  ASSERT_TRUE(r.exited) << "killed by signal " << r.termsignal;
  EXPECT_EQ(r.exitstatus, errornumber::nofilebuffer);
#endif
}
