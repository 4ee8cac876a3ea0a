// editfixed(v, 8, 3) against snprintf("%8.3f") on the same values.
#include <benchmark/benchmark.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "editfixed.hpp"
#include "fpmode.hpp"

namespace {

constexpr std::size_t count = 4096;  // a power of two: the index wraps by mask

// Lengths and angles as cells give them.
std::vector<double> cellvalues() {
  // The fixed seed gives the editfixed and the snprintf run the same values in the same order, so
  // their times can be compared.
  std::mt19937_64 random(1);
  std::uniform_real_distribution<double> value(0.0, 200.0);
  std::vector<double> values(count);
  for (double &v : values) v = value(random);
  return values;
}

// Negative, tiny, too wide, subnormal and any bit pattern.
std::vector<double> mixedvalues() {
  std::mt19937_64 random(2);
  // Eight characters with three decimals hold -999.999 to 9999.999; -1000.000 and 10000.000 are
  // already too wide.
  std::uniform_real_distribution<double> value(-12000.0, 12000.0);
  std::uniform_real_distribution<double> small(-1.0, 1.0);
  std::vector<double> values(count);
  for (std::size_t i = 0; i < count; ++i) {
    switch (i % 4) {
      case 0: values[i] = value(random); break;
      case 1: values[i] = small(random); break;
      case 2: values[i] = std::bit_cast<double>(random()); break;
      // The mask keeps the sign and the 52 fraction bits and clears the exponent, which leaves a
      // subnormal or a zero of either sign.
      default: values[i] = std::bit_cast<double>(random() & 0x800fffffffffffffull); break;
    }
  }
  return values;
}

template <typename Edit>
void run(benchmark::State &state, const std::vector<double> &values, Edit edit) {
  // The tool's processor mode.
  cellreport::fpmode::scopedmode mode(cellreport::fpmode::runmode);
  char field[64];
  std::size_t i = 0;
  for (auto _ : state) {
    // values must hold count entries: the mask takes index 4096 back to 0.
    edit(values[i++ & (count - 1)], field);
    // Together with ClobberMemory this makes the compiler treat field as read; otherwise it could
    // drop the stores being timed.
    benchmark::DoNotOptimize(field);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

void editfixed83(double v, char *field) { cellreport::editfixed(v, 8, 3, field); }
// The limit must match the size of field in run: a mixed value near 1e300 needs over 300
// characters and is cut there.
void snprintf83(double v, char *field) { std::snprintf(field, 64, "%8.3f", v); }

void BM_editfixed_cell(benchmark::State &state) { run(state, cellvalues(), editfixed83); }
void BM_snprintf_cell(benchmark::State &state) { run(state, cellvalues(), snprintf83); }
void BM_editfixed_mixed(benchmark::State &state) { run(state, mixedvalues(), editfixed83); }
void BM_snprintf_mixed(benchmark::State &state) { run(state, mixedvalues(), snprintf83); }

BENCHMARK(BM_editfixed_cell);
BENCHMARK(BM_snprintf_cell);
BENCHMARK(BM_editfixed_mixed);
BENCHMARK(BM_snprintf_mixed);

}  // namespace
