// Name resolution benchmark: a whole /INSERT job in this process whose object files are named
// without an extension, in a directory that holds N such files. Each name is first tried with
// the default extension, which matches nothing, so its directory is searched for the name in
// another letter case; the job's cost is that search.
//
//   name_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "main/job.h"
#include "platform/console.h"
#include "platform/posix_host.h"

namespace {

namespace fs = std::filesystem;

// An object file and a library that hold no module: the end marker alone.
constexpr char kEmpty[] = {0, 0};

void write_empty(const fs::path& path) {
  std::ofstream out(path, std::ios::binary);
  out.write(kEmpty, sizeof kEmpty);
}

// A scratch directory with `count` object files obj00000 ... and the old library, and a
// PARAMIN file naming every object file; removed at the end.
class ObjectDirectory {
 public:
  explicit ObjectDirectory(int count) {
    std::string pattern = (fs::temp_directory_path() / "name_bench.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    std::ofstream paramin(path_ / "objects.txt");
    for (int i = 0; i < count; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "obj%05d", i);
      write_empty(path_ / name);
      paramin << name << '\n';
    }
    write_empty(path_ / "old.p22");
  }
  ~ObjectDirectory() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void BM_InsertObjectsWithoutExtension(benchmark::State& state) {
  ObjectDirectory dir(static_cast<int>(state.range(0)));
  fs::path saved = fs::current_path();
  fs::current_path(dir.path());
  for (auto _ : state) {
    tarv::platform::MemoryConsole console;
    tarv::platform::PosixHost host(console);
    tarv::platform::MemoryBudget heap;
    tarv::platform::Process process{{"/INSERT", "=new.p22", "paramin-objects.txt", "lib-old.p22"},
                                    {}};
    std::uint16_t code = tarv::run_tarv(host, heap, process);
    if (code != 0) state.SkipWithError("the job failed");
  }
  fs::current_path(saved);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_InsertObjectsWithoutExtension)
    ->Arg(2000)
    ->Arg(4000)
    ->Arg(8000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
