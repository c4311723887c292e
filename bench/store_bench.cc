// Benchmark of the keyed store with the job's configuration (pages of 26 entries, 28 page
// slots, the work index's key length of 12): 30,000 distinct keys added, found and removed in
// random order, each phase beside a std::map doing the same work in memory, with the time
// per operation, the ratio to the map, and the page reads and writes per operation; and the
// page traffic of the three phases with keys in random and in sorted order.
//
//   store_bench [--benchmark_filter=REGEX]   (built with -DTARV_BENCH=ON)
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/posix_host.h"
#include "store/store.h"
#include "support/runtime.h"

namespace {

using tarv::store::IndexFile;
using tarv::store::Store;

constexpr int kKeys = 30000;

// kKeys distinct keys of 12 characters, from a fixed seed; in random or in sorted order.
std::vector<std::string> make_keys(bool sorted, unsigned seed = 7) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> letter('A', 'Z');
  std::set<std::string> distinct;
  while (distinct.size() < static_cast<std::size_t>(kKeys)) {
    std::string key(12, ' ');
    for (char& c : key) c = static_cast<char>(letter(random));
    distinct.insert(key);
  }
  std::vector<std::string> keys(distinct.begin(), distinct.end());
  if (!sorted) std::shuffle(keys.begin(), keys.end(), random);
  return keys;
}

std::vector<std::string> shuffled(std::vector<std::string> keys, unsigned seed) {
  std::mt19937 random(seed);
  std::shuffle(keys.begin(), keys.end(), random);
  return keys;
}

// A configured store with an empty work index in a scratch directory of its own.
class StoreRun {
 public:
  StoreRun() : host_(console_), rt_(host_, heap_, {}), store_(rt_) {
    std::string pattern = (std::filesystem::temp_directory_path() / "storebench.XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("no scratch directory");
    dir_ = pattern;
    store_.storeconfig(86, 26, 28);
    if (!store_.createindex(index, (dir_ / "TARVWRK.INX").string(), 12, false)) {
      throw std::runtime_error("no work index");
    }
  }
  ~StoreRun() {
    if (store_.is_open(index)) store_.closeindex(index);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  Store& store() { return store_; }

  void add(const std::vector<std::string>& keys) {
    std::uint16_t recno = 1;
    for (const auto& key : keys) {
      const bool added = store_.addkey(index, recno++, key);
      benchmark::DoNotOptimize(added);
    }
  }
  void find(const std::vector<std::string>& keys) {
    for (const auto& key : keys) {
      const std::optional<std::uint16_t> found = store_.findkey(index, key);
      benchmark::DoNotOptimize(found);
    }
  }
  void remove(const std::vector<std::string>& keys) {
    for (const auto& key : keys) {
      const std::optional<std::uint16_t> removed = store_.removekey(index, 0, key);
      benchmark::DoNotOptimize(removed);
    }
  }

  IndexFile index;

 private:
  std::filesystem::path dir_;
  tarv::platform::MemoryConsole console_;
  tarv::platform::PosixHost host_;
  tarv::platform::MemoryBudget heap_;
  tarv::support::Runtime rt_;
  Store store_;
};

enum class Phase { add, find, remove };

// The same phase on a std::map; returns its time in seconds.
double map_phase(Phase phase, const std::vector<std::string>& added,
                 const std::vector<std::string>& used) {
  std::map<std::string, std::uint16_t> map;
  std::uint16_t recno = 1;
  auto fill = [&](const std::vector<std::string>& keys) {
    for (const auto& k : keys) map.emplace(k, recno++);
  };
  if (phase != Phase::add) fill(added);
  auto start = std::chrono::steady_clock::now();
  if (phase == Phase::add) fill(used);
  if (phase == Phase::find) {
    for (const auto& k : used) benchmark::DoNotOptimize(map.find(k));
  }
  if (phase == Phase::remove) {
    for (const auto& k : used) map.erase(k);
  }
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  benchmark::DoNotOptimize(map);
  return took.count();
}

void store_phase(benchmark::State& state, Phase phase) {
  const auto added = make_keys(false);
  const auto used = phase == Phase::add ? added : shuffled(added, 11);
  double store_seconds = 0;
  double map_seconds = 0;
  std::uint64_t reads = 0;
  std::uint64_t writes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    {
      StoreRun run;
      if (phase != Phase::add) run.add(added);
      const auto reads0 = run.store().page_reads();
      const auto writes0 = run.store().page_writes();
      auto start = std::chrono::steady_clock::now();
      state.ResumeTiming();
      if (phase == Phase::add) run.add(used);
      if (phase == Phase::find) run.find(used);
      if (phase == Phase::remove) run.remove(used);
      state.PauseTiming();
      std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      store_seconds += took.count();
      reads += run.store().page_reads() - reads0;
      writes += run.store().page_writes() - writes0;
    }
    map_seconds += map_phase(phase, added, used);
    state.ResumeTiming();
  }
  const double ops = static_cast<double>(state.iterations()) * kKeys;
  state.counters["store_ns_per_op"] = store_seconds / ops * 1e9;
  state.counters["map_ns_per_op"] = map_seconds / ops * 1e9;
  state.counters["store_to_map"] = store_seconds / map_seconds;
  state.counters["reads_per_op"] = static_cast<double>(reads) / ops;
  state.counters["writes_per_op"] = static_cast<double>(writes) / ops;
}

void BM_StoreAdd(benchmark::State& state) { store_phase(state, Phase::add); }
void BM_StoreFind(benchmark::State& state) { store_phase(state, Phase::find); }
void BM_StoreRemove(benchmark::State& state) { store_phase(state, Phase::remove); }

// Page reads and writes per operation of each phase, with the keys added, found and removed
// in random order (range 0) or in sorted order (range 1). The counts are exact: one run.
void BM_StorePageTraffic(benchmark::State& state) {
  const bool sorted = state.range(0) == 1;
  const auto keys = make_keys(sorted);
  for (auto _ : state) {
    StoreRun run;
    auto& s = run.store();
    std::uint64_t r0 = s.page_reads(), w0 = s.page_writes();
    run.add(keys);
    std::uint64_t r1 = s.page_reads(), w1 = s.page_writes();
    run.find(keys);
    std::uint64_t r2 = s.page_reads(), w2 = s.page_writes();
    const auto pages = run.index.nrecs - 1;
    run.remove(keys);
    std::uint64_t r3 = s.page_reads(), w3 = s.page_writes();
    auto per = [](std::uint64_t n) { return static_cast<double>(n) / kKeys; };
    state.counters["pages"] = static_cast<double>(pages);
    state.counters["add_reads"] = per(r1 - r0);
    state.counters["add_writes"] = per(w1 - w0);
    state.counters["find_reads"] = per(r2 - r1);
    state.counters["find_writes"] = per(w2 - w1);
    state.counters["remove_reads"] = per(r3 - r2);
    state.counters["remove_writes"] = per(w3 - w2);
  }
  state.SetLabel(sorted ? "sorted" : "random");
}

BENCHMARK(BM_StoreAdd)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_StoreFind)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_StoreRemove)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_StorePageTraffic)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
