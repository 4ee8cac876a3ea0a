// The cost of the file layer's own steps: connecting and closing a unit, and
// composing a diagnostic with its trace (what a failed run pays once).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "diagnostics.hpp"
#include "errornumbers.hpp"
#include "stacktrace.hpp"
#include "units.hpp"

namespace {

namespace fs = std::filesystem;

// A scratch directory with a small CONTCAR, made current for the run.
class scratch {
 public:
  scratch() : before_(fs::current_path()) {
    std::string pattern = (fs::temp_directory_path() / "cellreport-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    path_ = pattern;
    fs::current_path(path_);
    const int fd = ::open("CONTCAR", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::write(fd, "t\n1\n1 0 0\n0 1 0\n0 0 1\n", 22) != 22) std::abort();
    ::close(fd);
  }
  ~scratch() {
    fs::current_path(before_);
    fs::remove_all(path_);
  }

 private:
  fs::path before_, path_;
};

void BM_OpenAndClose(benchmark::State &state, std::int32_t unit, const char *name, const char *status) {
  scratch here;
  for (auto _ : state) {
    benchmark::DoNotOptimize(cellreport::openunit(unit, name, status).filedesc);
    cellreport::closeunit(unit);
  }
}
BENCHMARK_CAPTURE(BM_OpenAndClose, StructureFile, 11, "CONTCAR", "OLD");
BENCHMARK_CAPTURE(BM_OpenAndClose, ScriptFile, 12, "vmdrc.txt", "REPLACE");

void BM_ComposeDiagnosticLine(benchmark::State &state) {
  char buffer[cellreport::diagnosticcapacity];
  const std::string path = "/data/run1/CONTCAR";
  for (auto _ : state)
    benchmark::DoNotOptimize(
        cellreport::composediagnostic(buffer, sizeof buffer, cellreport::errornumber::filenotfound, 11, path));
}
BENCHMARK(BM_ComposeDiagnosticLine);

// After the first trace, which reads the debug information once.
void BM_TraceWarm(benchmark::State &state) {
  static char buffer[cellreport::diagnosticcapacity];
  cellreport::stacktrace(buffer, 0, sizeof buffer);
  for (auto _ : state) benchmark::DoNotOptimize(cellreport::stacktrace(buffer, 0, sizeof buffer));
}
BENCHMARK(BM_TraceWarm);

}  // namespace
