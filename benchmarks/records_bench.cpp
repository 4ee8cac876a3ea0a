// The record reader's cost: a 256 MiB first line (throughput and peak memory
// against a plain read of the same file into one fresh block), and the three
// reads of an ordinary structure-file head.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "listread.hpp"
#include "records.hpp"
#include "units.hpp"

using namespace cellreport;

namespace {

constexpr std::size_t longline = std::size_t{256} << 20;

// The file: a 256 MiB first line, then a scaling line. Written once, in
// pieces, left in the page cache by the writing and unlinked at once; each
// run starts again at its beginning.
int longfile() {
  static const int fd = [] {
    char name[] = "/tmp/cellreport-records-bench-XXXXXX";
    int file = ::mkstemp(name);
    if (file < 0) std::abort();
    ::unlink(name);
    std::string piece(std::size_t{1} << 20, 'x');
    for (std::size_t done = 0; done < longline; done += piece.size())
      if (::write(file, piece.data(), piece.size()) != static_cast<ssize_t>(piece.size())) std::abort();
    if (::write(file, "\n1.0\n", 5) != 5) std::abort();
    return file;
  }();
  ::lseek(fd, 0, SEEK_SET);
  return fd;
}

// VmHWM, the peak resident size, in bytes; cleared by resetpeak.
double peakresident() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) * 1024;
  return 0;
}
double resident() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) * 1024;
  return 0;
}
void resetpeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

void connect(fileunit &unit, int fd) { connectdescriptor(unit, fd, true, "/bench/CONTCAR"); }

void peakcounters(benchmark::State &state, double before) {
  double peak = peakresident();
  state.counters["peak_MiB"] = peak / (1 << 20);
  state.counters["peak_over_line"] = (peak - before) / static_cast<double>(longline);
}

void BM_LongFirstLine(benchmark::State &state) {
  longfile();
  resetpeak();
  double before = resident();
  for (auto _ : state) {
    fileunit unit{11};
    connect(unit, longfile());
    std::string_view record = getrecord(unit);
    if (record.size() != longline) state.SkipWithError("wrong record length");
    benchmark::DoNotOptimize(record.data());
    disconnectdescriptor(unit);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * longline));
  peakcounters(state, before);
}
BENCHMARK(BM_LongFirstLine)->Unit(benchmark::kMillisecond)->Iterations(5);

// The floor: the same bytes read into one block allocated at its final size.
void BM_PlainReadOfTheSameFile(benchmark::State &state) {
  longfile();
  resetpeak();
  double before = resident();
  for (auto _ : state) {
    int fd = longfile();
    char *block = static_cast<char *>(std::malloc(longline + 8));
    std::size_t got = 0;
    for (ssize_t n; (n = ::read(fd, block + got, longline + 8 - got)) > 0;) got += static_cast<std::size_t>(n);
    benchmark::DoNotOptimize(std::memchr(block, '\n', got));
    std::free(block);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * longline));
  peakcounters(state, before);
}
BENCHMARK(BM_PlainReadOfTheSameFile)->Unit(benchmark::kMillisecond)->Iterations(5);

// The copy alone: the same read into a block whose pages are already there.
void BM_PlainReadIntoTouchedMemory(benchmark::State &state) {
  longfile();
  char *block = static_cast<char *>(std::malloc(longline + 8));
  std::memset(block, 0, longline + 8);
  for (auto _ : state) {
    int fd = longfile();
    std::size_t got = 0;
    for (ssize_t n; (n = ::read(fd, block + got, longline + 8 - got)) > 0;) got += static_cast<std::size_t>(n);
    benchmark::DoNotOptimize(std::memchr(block, '\n', got));
  }
  std::free(block);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * longline));
}
BENCHMARK(BM_PlainReadIntoTouchedMemory)->Unit(benchmark::kMillisecond)->Iterations(5);

// The main routine's three reads on the head of an ordinary file.
void BM_StructureFileHead(benchmark::State &state) {
  static const char head[] =
      "graphite\n   2.46000000000000\n"
      "     2.0000000000000000    0.0000000000000000    0.0000000000000000\n"
      "    -1.0000000000000000    1.7320508075688772    0.0000000000000000\n"
      "     0.0000000000000000    0.0000000000000000    2.7235772357723578\n"
      "   C\n     8\nDirect\n";
  int fd = ::memfd_create("CONTCAR", 0);
  if (::write(fd, head, sizeof head - 1) != static_cast<ssize_t>(sizeof head - 1)) std::abort();
  fileunit unit{11};
  char systemlabel[100];
  double scaling, realvector[9];
  for (auto _ : state) {
    // Connected afresh each time, as an open does: an empty buffer of the
    // usual size, the file read from its start.
    ::lseek(fd, 0, SEEK_SET);
    connect(unit, fd);
    readtext(unit, 30, systemlabel, sizeof systemlabel);
    readlist(unit, &scaling, 1);
    readlist(unit, realvector, 9);
    benchmark::DoNotOptimize(realvector);
    disconnectdescriptor(unit);
  }
  ::close(fd);
}
BENCHMARK(BM_StructureFileHead);

}  // namespace
