// Job benchmark: generates KT7740 libraries of thousands of modules from a fixed seed, times
// tarv's /DELETE, /INSERT and /EXTRACT jobs on them, each with its waits for the disk and
// without them (a preloaded shim makes the syncs return at once), against the floor of
// copying the library once through a 16 KiB buffer, against cp and against a durable copy;
// times /DELETE in place beside the ar tools' in-place deletion from an archive of the same
// modules; and prints each job's median time, its ratios and its peak resident memory beside
// the limits the job is to keep. Then, on loop-mounted images of file systems that share
// blocks and of XFS that does not (superuser only; left out with the reason otherwise), it
// times jobs that update one library in place, syncs shimmed, and prints them beside the
// same jobs on the image that does not share.
//
//   job_bench TARV [--smoke] [--runs R] [--sizes N[,N...]] [--scratch DIR] [--keep DIR]
//                  [--image-size N] [--no-images]
//
// --image-size sets the modules of the library on the images (default 60,000; with --smoke
// the smoke size); --no-images leaves the images out.
// TARV is the tarv program to measure. The libraries live in a fresh directory made inside
// DIR (default /tmp) and removed at the end; --keep moves each program's last output into a
// directory of its own (named by N and the job), for comparing two builds byte for byte.
// The exit code is 1 when a job ended with an unexpected exit code or wrote a file of the
// wrong size, 0 otherwise (limits that are not met are shown as OVER but do not fail the run).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "builder/library_builder.h"
#include "support/coding.h"
#include "support/module_format.h"
#include "support/module_walk.h"
#include "testkit/child_process.h"
#include "testkit/loop_mount.h"

namespace {

namespace support = tarv::support;
namespace testkit = tarv::testkit;

// The generated modules (the layout is the program's own, support/module_layout.h): a
// descriptor of 44 bytes with a lower-case name, random spare words, a source date in the
// 1980s and a version; random pages in pages of kPageLength bytes; 1 to 4 externals of 0 to 3
// items in each list; 1 to 6 links. Every byte the format does not interpret is random.
constexpr std::size_t kEndMarkerSize = support::kWordSize;
constexpr std::size_t kPageLength = 512;

constexpr std::uint64_t kSeed = 0x7740'1990'0530'0116ULL;
constexpr std::size_t kCopyBufferSize = 16 * 1024;
constexpr std::size_t kSmallModule = 1024;  // most modules have 1 to 8 KiB of pages
constexpr std::size_t kLargeModule = 8 * 1024;
constexpr std::size_t kHugeModule = 60 * 1024;  // one in kHugeShare up to about 64 KiB
constexpr std::uint32_t kHugeShare = 100;
constexpr std::size_t kReplaced = 100;  // /INSERT: modules that replace old ones
constexpr std::size_t kAppended = 100;  // /INSERT: modules with new names
constexpr std::size_t kMinSize = 2 * kReplaced;
constexpr std::size_t kMaxSize = 60000;              // entry numbers are 16 bits, appends included
constexpr std::size_t kTargetSize = 30000;           // the time ratios are limits from here on
constexpr std::size_t kDefaultImageModules = 60000;  // on the loop-mounted images
constexpr unsigned kJobTimeoutSeconds = 600;
constexpr std::size_t kQuickRuns = 25;
constexpr double kQuickBudgetMs = 100;
// The limits the jobs are to keep (from N = kTargetSize on): without its syncs a job as a
// ratio to cp (its own work against the kernel's copy), with them to the durable copy; the
// extractions in ms and as a ratio to the floor; peak RSS as an allowance above tarv HELP
// plus a share per name handed to the job.
constexpr double kDeleteOneCp = 1.0;
constexpr double kDeleteManyCp = 1.1;
constexpr double kInsertCp = 1.0;
constexpr double kSyncedDurable = 1.05;
constexpr double kExtractLastFloor = 0.4;
constexpr double kExtractFirstMs = 2;
constexpr std::size_t kDurableBufferSize = 1 << 20;
constexpr long kRssAllowanceKib = 1536;
constexpr double kRssBytesPerName = 128;
// "The same" at the smallest and the largest N: peak RSS within kRssDriftKib, a time within
// kTimeDrift times the smaller one plus kTimeDriftMs (process start-up varies by that much).
constexpr long kRssDriftKib = 256;
constexpr double kTimeDrift = 1.25;
constexpr double kTimeDriftMs = 0.5;

// ------------------------------- random and names -------------------------------------

// SplitMix64: small, fast, and the same sequence on every host and standard library.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E37'79B9'7F4A'7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58'476D'1CE4'E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D0'49BB'1331'11EBULL;
    return z ^ (z >> 31);
  }
  // A number from lo to hi, both included.
  std::size_t between(std::size_t lo, std::size_t hi) {
    return lo + static_cast<std::size_t>(next() % (hi - lo + 1));
  }
  std::uint16_t word() { return static_cast<std::uint16_t>(next()); }

 private:
  std::uint64_t state_;
};

// The name of module i (from 1): a prefix letter and eight digits, scattered over the key
// range by a multiplier that is prime to 10^8, so that names are unique and not in order.
std::string bench_name(char prefix, std::size_t i) {
  constexpr std::uint64_t kScatter = 48271;
  constexpr std::uint64_t kRange = 100'000'000;
  char text[16];
  std::snprintf(text, sizeof text, "%c%08llu", prefix,
                static_cast<unsigned long long>((i * kScatter) % kRange));
  return text;
}

// ------------------------------- module generator -------------------------------------

struct ModuleInfo {
  std::string name;
  std::uint16_t kind = 0;
  std::uint64_t bytes = 0;  // descriptor and body
};

using Bytes = std::vector<std::uint8_t>;

void append_word(Bytes& out, std::uint16_t value) {
  std::uint8_t bytes[support::kWordSize];
  support::put_high16(bytes, value);
  out.insert(out.end(), bytes, bytes + sizeof bytes);
}

void append_random(Bytes& out, Random& rnd, std::size_t count) {
  std::size_t end = out.size() + count;
  while (out.size() < end) {
    std::uint64_t value = rnd.next();
    for (int b = 0; b < 8 && out.size() < end; ++b, value >>= 8)
      out.push_back(static_cast<std::uint8_t>(value));
  }
}

std::size_t page_bytes(Random& rnd) {
  if (rnd.between(1, kHugeShare) == 1) return rnd.between(kLargeModule + 1, kHugeModule);
  return rnd.between(kSmallModule, kLargeModule);
}

// The descriptor of a module with `pages` bytes of pages, as the library builder plans it.
support::ModuleDescriptor descriptor(Random& rnd, std::string_view name, std::uint16_t kind,
                                     std::size_t pages) {
  testkit::ModulePlan plan;
  plan.kind = kind;
  plan.name = std::string(name);
  plan.raw_name = true;
  std::size_t pagecount = (pages + kPageLength - 1) / kPageLength;
  plan.pagecount = static_cast<std::uint16_t>(pagecount);
  plan.pagelength = static_cast<std::uint16_t>(kPageLength);
  plan.lastpagelength = static_cast<std::uint16_t>(pages - (pagecount - 1) * kPageLength);
  for (std::uint16_t& word : plan.reserved_a) word = rnd.word();
  std::size_t year = rnd.between(80, 90), month = rnd.between(1, 12), day = rnd.between(1, 28);
  plan.sourcedate = support::date_word(support::kYearBase + static_cast<int>(year),
                                       static_cast<int>(month), static_cast<int>(day));
  std::size_t hour = rnd.between(0, 23), minute = rnd.between(0, 59);
  plan.sourcetime = support::time_word(static_cast<int>(hour), static_cast<int>(minute));
  plan.version = static_cast<std::uint8_t>(rnd.between(1, 9));
  plan.revision = static_cast<std::uint8_t>(rnd.between(0, 99));
  for (std::uint16_t& word : plan.reserved_b) word = rnd.word();
  return testkit::descriptor_of(plan);
}

// Writes the body of a generated module, step by step of the module walk: random counts,
// random external names, random bytes.
class RandomBody final : public support::BodyVisitor {
 public:
  RandomBody(Bytes& out, Random& rnd) : out_(out), rnd_(rnd) {}
  bool bytes(const support::BodyStep& step, std::int64_t count) override {
    if (step.part != support::BodyPart::external_name) {
      append_random(out_, rnd_, static_cast<std::size_t>(count));
      return true;
    }
    std::string name = bench_name('x', rnd_.between(1, 99999));
    name.resize(support::kExternalNameSize, ' ');
    out_.insert(out_.end(), name.begin(), name.end());
    return true;
  }
  bool count(const support::BodyStep& step, std::uint16_t& entries) override {
    switch (step.part) {
      case support::BodyPart::externalcount:
        entries = static_cast<std::uint16_t>(rnd_.between(1, 4));
        break;
      case support::BodyPart::linkcount:
        entries = static_cast<std::uint16_t>(rnd_.between(1, 6));
        break;
      default:  // the items of an external
        entries = static_cast<std::uint16_t>(rnd_.between(0, 3));
        break;
    }
    append_word(out_, entries);
    return true;
  }

 private:
  Bytes& out_;
  Random& rnd_;
};

Bytes build_module(Random& rnd, std::string_view name, std::uint16_t kind) {
  std::size_t pages = page_bytes(rnd);
  support::ModuleDescriptor desc = descriptor(rnd, name, kind, pages);
  std::array<std::uint8_t, support::kHeadSize> head{};
  Bytes out(head.begin(), head.begin() + static_cast<long>(support::encode_head(desc, head)));
  RandomBody body(out, rnd);
  support::walk_body(desc, body);
  return out;
}

// Writes modules to a file and ends it with the end marker.
class ModuleFile {
 public:
  explicit ModuleFile(const std::string& path)
      : path_(path), file_(std::fopen(path.c_str(), "wb")) {
    if (!file_) throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
  }
  ModuleFile(const ModuleFile&) = delete;
  ModuleFile& operator=(const ModuleFile&) = delete;
  ~ModuleFile() {
    if (file_) std::fclose(file_);
  }
  ModuleInfo add(Random& rnd, std::string name, std::uint16_t kind) {
    Bytes module = build_module(rnd, name, kind);
    put(module);
    return ModuleInfo{std::move(name), kind, module.size()};
  }
  void finish() {
    put(std::vector<std::uint8_t>(kEndMarkerSize, 0));
    int result = std::fclose(file_);
    file_ = nullptr;
    if (result != 0) throw std::runtime_error("cannot write " + path_);
  }

 private:
  void put(const std::vector<std::uint8_t>& bytes) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size())
      throw std::runtime_error("cannot write " + path_);
  }
  std::string path_;
  std::FILE* file_;
};

std::uint16_t random_kind(Random& rnd) { return static_cast<std::uint16_t>(rnd.between(1, 6)); }

std::vector<ModuleInfo> make_library(const std::string& path, std::size_t n) {
  Random rnd(kSeed ^ n);
  ModuleFile file(path);
  std::vector<ModuleInfo> modules;
  modules.reserve(n);
  for (std::size_t i = 1; i <= n; ++i)
    modules.push_back(file.add(rnd, bench_name('m', i), random_kind(rnd)));
  file.finish();
  return modules;
}

// Indices (from 0) of `count` modules spread evenly over a library of n modules.
std::vector<std::size_t> spread(std::size_t n, std::size_t count) {
  std::vector<std::size_t> picks;
  std::size_t step = n / count;
  for (std::size_t k = 0; k < count; ++k) picks.push_back(k * n / count + step / 2);
  return picks;
}

std::uint64_t total_bytes(const std::vector<ModuleInfo>& modules) {
  std::uint64_t sum = 0;
  for (const ModuleInfo& m : modules) sum += m.bytes;
  return sum;
}

// --------------------------------- processes ------------------------------------------

using Clock = std::chrono::steady_clock;

double millis_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Sample {
  double ms = 0;
  long rsskib = 0;
  int code = 0;  // exit code, 128 + signal number, or kNotStarted
};

constexpr int kNotStarted = -1;  // the launcher could not start the program

// Runs one program in `cwd` with nothing on standard input, through the test kit's child
// runner (which also gathers its output), and returns its wall time and its own peak
// resident memory.
Sample run_process(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   const std::string& cwd) {
  std::vector<std::string> rest(argv.begin() + 1, argv.end());
  Clock::time_point start = Clock::now();
  testkit::ChildProcess child(argv[0], rest,
                              {.env = env, .cwd = cwd, .timeout = kJobTimeoutSeconds});
  Sample sample;
  sample.code = child.wait();
  sample.ms = millis_since(start);
  sample.rsskib = child.peak_rss();
  return sample;
}

// Requests to the launcher and its replies travel as text: a count line, then per string a
// length line and the string's bytes.
void put_strings(std::FILE* out, const std::vector<std::string>& strings) {
  std::fprintf(out, "%zu\n", strings.size());
  for (const std::string& s : strings) {
    std::fprintf(out, "%zu\n", s.size());
    std::fwrite(s.data(), 1, s.size(), out);
  }
}

bool get_count(std::FILE* in, std::size_t& count) {
  return std::fscanf(in, "%zu", &count) == 1 && std::fgetc(in) == '\n';
}

bool get_strings(std::FILE* in, std::vector<std::string>& strings) {
  std::size_t count = 0;
  if (!get_count(in, count)) return false;
  strings.assign(count, {});
  for (std::string& s : strings) {
    std::size_t size = 0;
    if (!get_count(in, size)) return false;
    s.resize(size);
    if (std::fread(s.data(), 1, size, in) != size) return false;
  }
  return true;
}

// Starts the measured programs from a small process forked before the benchmark grows: a
// child's peak RSS includes what it held between fork and exec, so a program forked from
// the benchmark itself, holding the library's module list, would show that memory too.
class Launcher {
 public:
  Launcher() {
    int requests[2], replies[2];
    if (::pipe(requests) != 0 || ::pipe(replies) != 0) throw std::runtime_error("pipe failed");
    std::fflush(nullptr);
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid_ == 0) {
      ::close(requests[1]);
      ::close(replies[0]);
      serve(::fdopen(requests[0], "r"), ::fdopen(replies[1], "w"));
    }
    ::close(requests[0]);
    ::close(replies[1]);
    requests_ = ::fdopen(requests[1], "w");
    replies_ = ::fdopen(replies[0], "r");
    if (!requests_ || !replies_) throw std::runtime_error("fdopen failed");
  }
  Launcher(const Launcher&) = delete;
  Launcher& operator=(const Launcher&) = delete;
  ~Launcher() {
    if (requests_) std::fclose(requests_);  // the launcher reads the end and leaves
    if (replies_) std::fclose(replies_);
    int status = 0;
    if (pid_ > 0) ::waitpid(pid_, &status, 0);
  }

  Sample run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             const std::string& cwd) {
    put_strings(requests_, argv);
    put_strings(requests_, env);
    put_strings(requests_, {cwd});
    std::fflush(requests_);
    Sample sample;
    if (std::fscanf(replies_, "%la %ld %d", &sample.ms, &sample.rsskib, &sample.code) != 3)
      throw std::runtime_error("the launcher stopped answering");
    return sample;
  }

 private:
  [[noreturn]] static void serve(std::FILE* in, std::FILE* out) {
    if (!in || !out) ::_exit(1);
    std::vector<std::string> argv, env, cwd;
    while (get_strings(in, argv) && get_strings(in, env) && get_strings(in, cwd) &&
           cwd.size() == 1) {
      Sample sample{0, 0, kNotStarted};
      try {
        sample = run_process(argv, env, cwd[0]);
      } catch (const std::exception&) {
      }
      std::fprintf(out, "%a %ld %d\n", sample.ms, sample.rsskib, sample.code);
      std::fflush(out);
    }
    ::_exit(0);
  }

  pid_t pid_ = -1;
  std::FILE* requests_ = nullptr;
  std::FILE* replies_ = nullptr;
};

std::string find_program(std::string_view name) {
  for (const char* dir : {"/bin/", "/usr/bin/"}) {
    std::string path = std::string(dir) + std::string(name);
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  throw std::runtime_error("no " + std::string(name) + " in /bin or /usr/bin");
}

// --------------------------------- copies ---------------------------------------------

void write_all(int fd, const char* data, std::size_t size, const std::string& path) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("cannot write " + path);
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

void sync_file(int fd, const std::string& path) {
  if (::fdatasync(fd) != 0) throw std::runtime_error("cannot sync " + path);
}

void sync_directory(const std::string& path) {
  std::string dir = std::filesystem::path(path).parent_path().string();
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0 || ::fsync(fd) != 0) throw std::runtime_error("cannot sync " + dir);
  ::close(fd);
}

void sync_file_system(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || ::syncfs(fd) != 0)
    throw std::runtime_error("cannot sync the file system of " + dir);
  ::close(fd);
}

// Copies `from` to a temporary file beside `target` through a buffer of `buffer_size` bytes
// and renames it into place; `durable` syncs the data before the rename and the directory
// after it, as a job that must survive a crash does.
void copy_file(const std::string& from, const std::string& target, std::size_t buffer_size,
               bool durable) {
  std::vector<char> buffer(buffer_size);
  std::string temp = target + ".tmp";
  int in = ::open(from.c_str(), O_RDONLY);
  if (in < 0) throw std::runtime_error("cannot open " + from);
  int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0) throw std::runtime_error("cannot create " + temp);
  for (;;) {
    ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error("cannot read " + from);
    if (n == 0) break;
    write_all(out, buffer.data(), static_cast<std::size_t>(n), temp);
  }
  ::close(in);
  if (durable) sync_file(out, temp);
  if (::close(out) != 0 || ::rename(temp.c_str(), target.c_str()) != 0)
    throw std::runtime_error("cannot move " + temp + " to " + target);
  if (durable) sync_directory(target);
}

// The modules of the library as the members of a GNU ar archive ("m12345678.o"), for the
// in-place deletions of the ar tools.
void make_archive(const std::string& lib, const std::vector<ModuleInfo>& modules,
                  const std::string& path) {
  std::FILE* in = std::fopen(lib.c_str(), "rb");
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!in || !out) throw std::runtime_error("cannot make " + path);
  std::fputs("!<arch>\n", out);
  std::vector<char> bytes;
  for (const ModuleInfo& m : modules) {
    bytes.resize(m.bytes);
    if (std::fread(bytes.data(), 1, bytes.size(), in) != bytes.size())
      throw std::runtime_error("cannot read " + lib);
    std::string name = m.name + ".o/";
    std::fprintf(out, "%-16s%-12s%-6s%-6s%-8s%-10zu`\n", name.c_str(), "0", "0", "0", "644",
                 bytes.size());
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    if (bytes.size() % 2) std::fputc('\n', out);
  }
  std::fclose(in);
  if (std::fclose(out) != 0) throw std::runtime_error("cannot write " + path);
}

// --------------------------------- measuring ------------------------------------------

struct Figures {
  double ms = 0;      // median
  long rsskib = 0;    // highest of the runs
  std::string fault;  // empty when every run ended as expected
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

std::optional<std::uint64_t> file_size(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

enum class Action { program, floorcopy, durablecopy };

// What one measured thing is: how to run it, what it must leave behind, and its limits.
struct Job {
  std::string label;
  Action action = Action::program;
  std::vector<std::string> argv;  // the program and its arguments
  bool nosync = false;            // run with the nosync shim preloaded
  int expected_code = 0;
  std::string output;    // file the job writes, removed before each run
  std::string original;  // in place: the file copied to `output` before each run, untimed
  // Before each run the scratch file system is synced (untimed): the copy of the original is
  // on the disk, as a library at rest is, and what earlier runs left for the file system to
  // do (freeing replaced files) is done.
  bool settled = false;
  std::optional<std::uint64_t> output_bytes;  // its size after a sound run
  std::optional<std::size_t> names;           // names handed to the job: RSS limit applies
  double floor_limit = 0;                     // at most this times the floor (0: none)
  double cplimit = 0;                         // at most this times cp (0: none)
  double durable_limit = 0;                   // at most this times the durable copy (0: none)
  double ms_limit = 0;                        // at most this many ms (0: none)
};

struct Bench {
  Launcher& launcher;
  std::string scratch;
  std::vector<std::string> env;
  int runs = 5;
  std::string keep;  // directory that receives every job's last output; empty: none
};

std::string check_run(const Job& job, const Sample& sample, const std::string& path) {
  char text[160];
  if (sample.code == kNotStarted) return "could not be started";
  if (sample.code != job.expected_code) {
    std::snprintf(text, sizeof text, "exit code %d, %d expected", sample.code, job.expected_code);
    return text;
  }
  if (!job.output_bytes) return {};
  std::optional<std::uint64_t> size = file_size(path);
  if (!size) return job.output + " not written";
  if (*size != *job.output_bytes) {
    std::snprintf(text, sizeof text, "%s has %llu bytes, %llu expected", job.output.c_str(),
                  static_cast<unsigned long long>(*size),
                  static_cast<unsigned long long>(*job.output_bytes));
    return text;
  }
  return {};
}

// Each run starts without the file it writes (a job's new library, the copies' targets), so
// that no run pays for dropping the previous one and all do the same work; a job in place
// starts from a fresh copy of its original.
Sample run_once(const Bench& bench, const Job& job, const std::string& lib) {
  std::string output = bench.scratch + "/" + job.output;
  if (!job.output.empty()) ::unlink(output.c_str());
  if (!job.original.empty()) copy_file(bench.scratch + "/" + job.original, output, 1 << 20, false);
  if (job.settled) sync_file_system(bench.scratch);
  if (job.action == Action::program) {
    std::vector<std::string> env = bench.env;
    if (job.nosync) env.push_back(std::string("LD_PRELOAD=") + TARV_NOSYNC_SHIM);
    return bench.launcher.run(job.argv, env, bench.scratch);
  }
  Clock::time_point start = Clock::now();
  if (job.action == Action::floorcopy)
    copy_file(lib, output, kCopyBufferSize, false);
  else
    copy_file(lib, output, kDurableBufferSize, true);
  return Sample{millis_since(start), 0, 0};
}

// Whether a quick job gets another timed run after the rounds: process start-up alone varies
// by a millisecond, so such a job runs until kQuickBudgetMs are spent or kQuickRuns are done.
bool another_run(const Bench& bench, const std::vector<double>& times) {
  if (bench.runs == 1 || times.size() >= kQuickRuns) return false;
  double spent = 0;
  for (double ms : times) spent += ms;
  return spent < kQuickBudgetMs;
}

// A job's runs so far.
struct Tally {
  std::vector<double> times;
  long rsskib = 0;
  std::string fault;
};

void run_tallied(const Bench& bench, const Job& job, const std::string& lib, bool timed,
                 Tally& tally) {
  Sample sample = run_once(bench, job, lib);
  std::string fault = check_run(job, sample, bench.scratch + "/" + job.output);
  if (tally.fault.empty()) tally.fault = fault;
  tally.rsskib = std::max(tally.rsskib, sample.rsskib);
  if (timed) tally.times.push_back(sample.ms);
}

// A file name made of a label: letters and digits kept, anything else one "_".
std::string filename_of(std::size_t n, const std::string& label) {
  std::string name = std::to_string(n) + "-";
  for (char c : label) {
    if (std::isalnum(static_cast<unsigned char>(c)))
      name += c;
    else if (name.back() != '_')
      name += '_';
  }
  return name;
}

// The jobs run in rounds, each job once a round, so that a change in the machine's load
// touches the baselines and the jobs alike: one warm-up round (the page cache then holds the
// library), then the timed rounds, then the extra runs of quick jobs. Every run is checked.
std::vector<Figures> measure(const Bench& bench, const std::vector<Job>& jobs,
                             const std::string& lib, std::size_t n) {
  std::vector<Tally> tallies(jobs.size());
  for (int round = 0; round <= bench.runs; ++round) {
    for (std::size_t j = 0; j < jobs.size(); ++j)
      run_tallied(bench, jobs[j], lib, round > 0, tallies[j]);
  }
  std::vector<Figures> figures;
  for (std::size_t j = 0; j < jobs.size(); ++j) {
    while (another_run(bench, tallies[j].times)) run_tallied(bench, jobs[j], lib, true, tallies[j]);
    if (!jobs[j].output.empty()) {
      std::string output = bench.scratch + "/" + jobs[j].output;
      if (bench.keep.empty() || jobs[j].action != Action::program) {
        ::unlink(output.c_str());
      } else {
        // Jobs share output names: one more untimed run makes the output this job's own.
        run_tallied(bench, jobs[j], lib, false, tallies[j]);
        std::string kept = bench.keep + "/" + filename_of(n, jobs[j].label);
        if (::rename(output.c_str(), kept.c_str()) != 0)
          std::filesystem::copy_file(output, kept,
                                     std::filesystem::copy_options::overwrite_existing);
        ::unlink(output.c_str());
      }
    }
    figures.push_back(Figures{median(tallies[j].times), tallies[j].rsskib, tallies[j].fault});
  }
  return figures;
}

// ---------------------------------- the jobs ------------------------------------------

constexpr const char* kOldLib = "old.p22";
constexpr const char* kNewLib = "new.p22";
constexpr const char* kInPlace = "inplace.p22";
constexpr const char* kArchive = "old.a";
constexpr const char* kArchiveInPlace = "inplace.a";
constexpr const char* kObjects = "objects.p22";

struct SizeSetup {
  std::size_t n = 0;
  std::vector<ModuleInfo> modules;
  std::uint64_t lib_bytes = 0;
  double generate_ms = 0;
};

void write_names(const std::string& path, const std::vector<ModuleInfo>& modules,
                 const std::vector<std::size_t>& picks) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (!file) throw std::runtime_error("cannot create " + path);
  for (std::size_t i : picks) std::fprintf(file, "%s\n", modules[i].name.c_str());
  if (std::fclose(file) != 0) throw std::runtime_error("cannot write " + path);
}

std::uint64_t bytes_of(const std::vector<ModuleInfo>& modules,
                       const std::vector<std::size_t>& picks) {
  std::uint64_t sum = 0;
  for (std::size_t i : picks) sum += modules[i].bytes;
  return sum;
}

std::vector<std::string> tarv_call(const std::string& tarv, std::string_view operation,
                                   std::vector<std::string> items, const char* newlib = kNewLib,
                                   const char* oldlib = kOldLib) {
  std::vector<std::string> argv{tarv, std::string(operation), std::string("=") + newlib,
                                std::string("lib-") + oldlib};
  for (std::string& item : items) argv.push_back(std::move(item));
  return argv;
}

// /DELETE of `count` names spread over the library; more than one name goes through a
// PARAMIN file, since the command line cannot hold thousands.
Job delete_job(const std::string& tarv, const Bench& bench, const SizeSetup& size,
               std::size_t count) {
  std::vector<std::size_t> picks = spread(size.n, count);
  Job job;
  char label[64];
  std::snprintf(label, sizeof label, "/DELETE %zu name%s", count, count == 1 ? "" : "s");
  job.label = label;
  if (count == 1) {
    job.argv = tarv_call(tarv, "/DELETE", {size.modules[picks[0]].name});
  } else {
    std::string file = "names" + std::to_string(count) + ".txt";
    write_names(bench.scratch + "/" + file, size.modules, picks);
    job.argv = tarv_call(tarv, "/DELETE", {"PARAMIN-" + file});
  }
  job.output = kNewLib;
  job.output_bytes = size.lib_bytes - bytes_of(size.modules, picks);
  job.names = count;
  job.cplimit = count == 1 ? kDeleteOneCp : kDeleteManyCp;
  job.durable_limit = kSyncedDurable;
  return job;
}

// /INSERT from one object file: kReplaced modules with the names and kinds of old modules
// spread over the library, then kAppended modules with new names.
Job insert_job(const std::string& tarv, const Bench& bench, const SizeSetup& size) {
  Random rnd(kSeed ^ (size.n << 20) ^ 0x1A5E);
  std::vector<std::size_t> picks = spread(size.n, kReplaced);
  ModuleFile file(bench.scratch + "/" + kObjects);
  std::uint64_t added = 0;
  for (std::size_t i : picks)
    added += file.add(rnd, size.modules[i].name, size.modules[i].kind).bytes;
  for (std::size_t i = 1; i <= kAppended; ++i)
    added += file.add(rnd, bench_name('a', i), random_kind(rnd)).bytes;
  file.finish();
  Job job;
  job.label = "/INSERT 100+100";
  job.argv = tarv_call(tarv, "/INSERT", {kObjects});
  job.output = kNewLib;
  job.output_bytes = size.lib_bytes - bytes_of(size.modules, picks) + added;
  job.names = kReplaced + kAppended;
  job.cplimit = kInsertCp;
  job.durable_limit = kSyncedDurable;
  return job;
}

Job extract_job(const std::string& tarv, const SizeSetup& size, bool first) {
  const ModuleInfo& module = first ? size.modules.front() : size.modules.back();
  Job job;
  job.label = first ? "/EXTRACT first" : "/EXTRACT last";
  job.argv = tarv_call(tarv, "/EXTRACT", {module.name});
  job.output = kNewLib;
  job.output_bytes = module.bytes + kEndMarkerSize;
  job.names = 1;
  if (first)
    job.ms_limit = kExtractFirstMs;
  else
    job.floor_limit = kExtractLastFloor;
  return job;
}

// /DELETE of the middle module with the old library as the new one, and the same deletion
// by the ar tools found on the machine from an archive of the same modules.
std::vector<Job> in_place_jobs(const std::string& tarv, const Bench& bench, const SizeSetup& size) {
  std::size_t pick = spread(size.n, 1)[0];
  const ModuleInfo& module = size.modules[pick];
  std::vector<Job> jobs;
  Job job;
  job.label = "/DELETE 1 in place";
  job.argv = tarv_call(tarv, "/DELETE", {module.name}, kInPlace, kInPlace);
  job.output = kInPlace;
  job.original = kOldLib;
  job.output_bytes = size.lib_bytes - module.bytes;
  job.names = 1;
  jobs.push_back(job);
  std::uint64_t archive_bytes = 0;
  for (const char* tool : {"llvm-ar", "ar"}) {
    std::string program = testkit::find_program(tool);
    if (program.empty()) {
      std::printf("%s: not on the machine\n", tool);
      continue;
    }
    if (archive_bytes == 0) {
      make_archive(bench.scratch + "/" + kOldLib, size.modules, bench.scratch + "/" + kArchive);
      archive_bytes = *file_size(bench.scratch + "/" + kArchive);
    }
    Job ar;
    ar.label = std::string(tool) + " d in place";
    ar.argv = {program, "d", kArchiveInPlace, module.name + ".o"};
    ar.output = kArchiveInPlace;
    ar.original = kArchive;
    std::uint64_t member = 60 + module.bytes + module.bytes % 2;
    ar.output_bytes = archive_bytes - member;
    jobs.push_back(ar);
  }
  return jobs;
}

// The jobs measured at one size: the baselines first (the ratios are to them), then every
// tarv job with its waits for the disk and without them (nosync), then the jobs in place.
std::vector<Job> jobs_for(const std::string& tarv, const Bench& bench, const SizeSetup& size) {
  std::vector<Job> jobs;
  Job floor;
  floor.label = "floor: 16 KiB copy";
  floor.action = Action::floorcopy;
  floor.output = "floor.p22";
  floor.output_bytes = size.lib_bytes;
  jobs.push_back(floor);
  Job durable;
  durable.label = "durable copy";
  durable.action = Action::durablecopy;
  durable.output = "durable.p22";
  durable.output_bytes = size.lib_bytes;
  jobs.push_back(durable);
  Job cp;
  cp.label = "cp";
  cp.argv = {find_program("cp"), kOldLib, "cp.p22"};
  cp.output = "cp.p22";
  cp.output_bytes = size.lib_bytes;
  jobs.push_back(cp);
  std::vector<Job> tarv_jobs;
  std::size_t last = 0;
  for (std::size_t count : {std::size_t{1}, std::size_t{1000}, std::size_t{10000}}) {
    std::size_t capped = std::min(count, size.n);
    if (capped != last) tarv_jobs.push_back(delete_job(tarv, bench, size, capped));
    last = capped;
  }
  tarv_jobs.push_back(insert_job(tarv, bench, size));
  tarv_jobs.push_back(extract_job(tarv, size, true));
  tarv_jobs.push_back(extract_job(tarv, size, false));
  for (Job& job : tarv_jobs) {
    // With its syncs a job is held to the durable copy; without them to cp and the floor.
    Job synced = job;
    synced.cplimit = synced.floor_limit = synced.ms_limit = 0;
    jobs.push_back(synced);
    job.label += " nosync";
    job.nosync = true;
    job.durable_limit = 0;
    jobs.push_back(job);
  }
  for (Job& job : in_place_jobs(tarv, bench, size)) jobs.push_back(job);
  return jobs;
}

// ---------------------------------- the table -----------------------------------------

struct Baselines {
  double floor_ms = 0;
  double durable_ms = 0;
  double cpms = 0;
};

struct Result {
  Job job;
  std::size_t n = 0;  // 0 for the start-up baselines
  Figures figures;
  Baselines base;
};

struct Report {
  long baseline_kib = 0;  // peak RSS of tarv HELP
  std::vector<Result> results;
  bool broken = false;
};

long rsslimit(const Report& report, const Job& job) {
  double names = static_cast<double>(*job.names);
  return report.baseline_kib + kRssAllowanceKib +
         static_cast<long>(names * kRssBytesPerName / 1024 + 0.5);
}

void print_header() {
  std::printf("\n%-26s %6s %9s %7s %7s %7s %-11s %-4s %8s %8s %-4s %s\n", "job", "N", "median ms",
              "x floor", "x cp", "x dur", "limit", "ok", "RSS KiB", "RSS lim", "ok", "check");
  std::printf("%s\n", std::string(120, '-').c_str());
}

std::string ratio_text(double ms, double base) {
  if (base <= 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", ms / base);
  return text;
}

void print_row(const Report& report, const Result& r) {
  const Job& job = r.job;
  std::string n = r.n ? std::to_string(r.n) : "-";
  std::string limit, verdict;
  char text[32];
  auto judge = [&](double limitx, double base, const char* what) {
    if (limitx <= 0 || base <= 0 || r.n < kTargetSize) return;
    std::snprintf(text, sizeof text, "%.2fx %s", limitx, what);
    limit = text;
    verdict = r.figures.ms <= limitx * base ? "ok" : "OVER";
  };
  judge(job.floor_limit, r.base.floor_ms, "floor");
  judge(job.cplimit, r.base.cpms, "cp");
  judge(job.durable_limit, r.base.durable_ms, "dur");
  if (job.ms_limit > 0) {
    std::snprintf(text, sizeof text, "<=%gms", job.ms_limit);
    limit = text;
    verdict = r.figures.ms <= job.ms_limit ? "ok" : "OVER";
  }
  bool baseline = r.n == 0 || job.label == "floor: 16 KiB copy";
  std::string xfloor = baseline ? "-" : ratio_text(r.figures.ms, r.base.floor_ms);
  std::string xcp = baseline ? "-" : ratio_text(r.figures.ms, r.base.cpms);
  std::string xdur = baseline ? "-" : ratio_text(r.figures.ms, r.base.durable_ms);
  std::string rss = job.action == Action::program ? std::to_string(r.figures.rsskib) : "-";
  std::string rsslim, rssok;
  if (job.names) {
    long cap = rsslimit(report, job);
    rsslim = std::to_string(cap);
    rssok = r.figures.rsskib <= cap ? "ok" : "OVER";
  }
  std::printf("%-26s %6s %9.2f %7s %7s %7s %-11s %-4s %8s %8s %-4s %s\n", job.label.c_str(),
              n.c_str(), r.figures.ms, xfloor.c_str(), xcp.c_str(), xdur.c_str(), limit.c_str(),
              verdict.c_str(), rss.c_str(), rsslim.c_str(), rssok.c_str(),
              r.figures.fault.empty() ? "ok" : "! FAILED");
}

void print_faults(const Report& report) {
  for (const Result& r : report.results) {
    if (r.figures.fault.empty()) continue;
    std::string where = r.n ? " at N=" + std::to_string(r.n) : "";
    std::printf("! %s%s: %s\n", r.job.label.c_str(), where.c_str(), r.figures.fault.c_str());
  }
}

// The limits that compare sizes: /EXTRACT of the first module takes the same time, and every
// job the same peak memory, at the smallest and the largest N.
void print_scaling(const Report& report, std::size_t smallest, std::size_t largest) {
  if (smallest == largest) return;
  std::printf("\nthe same at the smallest N (from %zu) and at N=%zu:\n", smallest, largest);
  for (const Result& big : report.results) {
    if (big.n != largest || big.job.action != Action::program || !big.job.names) continue;
    const Result* small = nullptr;
    for (const Result& r : report.results) {
      if (r.job.label == big.job.label && r.n != largest && (!small || r.n < small->n)) small = &r;
    }
    if (!small) continue;
    long drift = big.figures.rsskib - small->figures.rsskib;
    std::printf("  %-26s RSS  %7ld KiB at N=%-6zu %7ld KiB   limit +%ld KiB     %s\n",
                big.job.label.c_str(), small->figures.rsskib, small->n, big.figures.rsskib,
                kRssDriftKib, drift <= kRssDriftKib ? "ok" : "OVER");
    if (big.job.ms_limit > 0) {
      double bound = small->figures.ms * kTimeDrift + kTimeDriftMs;
      std::printf("  %-26s time %7.2f ms  at N=%-6zu %7.2f ms    limit %.2f ms    %s\n",
                  big.job.label.c_str(), small->figures.ms, small->n, big.figures.ms, bound,
                  big.figures.ms <= bound ? "ok" : "OVER");
    }
  }
}

// ---------------------------------- the run -------------------------------------------

struct Options {
  std::string tarv;
  std::string scratch_parent = "/tmp";
  std::vector<std::size_t> sizes;
  int runs = 0;
  bool smoke = false;
  std::string keep;
  std::size_t image_modules = 0;
  bool images = true;
};

[[noreturn]] void usage(const std::string& complaint) {
  std::fprintf(stderr,
               "job_bench: %s\nusage: job_bench TARV [--smoke] [--runs R] [--sizes N[,N...]] "
               "[--scratch DIR] [--keep DIR] [--image-size N] [--no-images]\n",
               complaint.c_str());
  std::exit(2);
}

std::vector<std::size_t> parse_sizes(const std::string& text) {
  std::vector<std::size_t> sizes;
  std::size_t begin = 0;
  while (begin <= text.size()) {
    std::size_t end = std::min(text.find(',', begin), text.size());
    std::string part = text.substr(begin, end - begin);
    char* stop = nullptr;
    unsigned long value = std::strtoul(part.c_str(), &stop, 10);
    if (part.empty() || *stop != '\0' || value < kMinSize || value > kMaxSize)
      usage("sizes must be " + std::to_string(kMinSize) + " to " + std::to_string(kMaxSize));
    sizes.push_back(value);
    begin = end + 1;
  }
  return sizes;
}

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--smoke")
      options.smoke = true;
    else if (arg == "--runs")
      options.runs = std::atoi(value().c_str());
    else if (arg == "--sizes")
      options.sizes = parse_sizes(value());
    else if (arg == "--scratch")
      options.scratch_parent = value();
    else if (arg == "--keep")
      options.keep = value();
    else if (arg == "--image-size")
      options.image_modules = parse_sizes(value()).at(0);
    else if (arg == "--no-images")
      options.images = false;
    else if (arg.starts_with("--") || !options.tarv.empty())
      usage("unknown argument " + arg);
    else
      options.tarv = arg;
  }
  if (options.tarv.empty()) usage("no tarv program given");
  if (options.sizes.empty())
    options.sizes = options.smoke ? std::vector<std::size_t>{kMinSize}
                                  : std::vector<std::size_t>{1000, 10000, 30000};
  if (options.runs == 0) options.runs = options.smoke ? 1 : 5;
  if (options.image_modules == 0)
    options.image_modules = options.smoke ? kMinSize : kDefaultImageModules;
  if (options.runs < 1) usage("--runs must be at least 1");
  return options;
}

// The scratch directory: made fresh, removed whole when the run ends.
class Scratch {
 public:
  explicit Scratch(const std::string& parent) {
    std::string pattern = parent + "/tarv-bench.XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!::mkdtemp(name.data())) throw std::runtime_error("cannot make a directory in " + parent);
    path_ = std::filesystem::absolute(name.data()).string();
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// ------------------------------ on shared blocks ---------------------------------------

// The goals of the jobs on an image that shares blocks, as ratios to the same job on the
// XFS image that does not (both with their syncs shimmed: the loop images' syncs vary
// several-fold between runs).
constexpr double kAppendShared = 0.35;
constexpr double kDeleteLateShared = 0.45;
constexpr double kDeleteMiddleShared = 0.8;
constexpr std::uint64_t kSmallestImage = 1ull << 30;
constexpr std::uint64_t kImagePerLibrary = 5;  // the library, its copy, the new one, room

// The jobs of the images: each updates a fresh copy of the library in place. A job's goal (a
// ratio to the image that does not share) is kept as its floor limit.
std::vector<Job> image_jobs(const std::string& tarv, const Bench& bench, const SizeSetup& size) {
  Random rnd(kSeed ^ (size.n << 24) ^ 0xA99E);
  ModuleFile file(bench.scratch + "/" + kObjects);
  std::uint64_t added = 0;
  for (std::size_t i = 1; i <= kAppended; ++i)
    added += file.add(rnd, bench_name('a', i), random_kind(rnd)).bytes;
  file.finish();
  std::vector<Job> jobs;
  Job append;
  append.label = "/INSERT 100 appended";
  append.argv = tarv_call(tarv, "/INSERT", {kObjects}, kInPlace, kInPlace);
  append.output = kInPlace;
  append.original = kOldLib;
  append.output_bytes = size.lib_bytes + added;
  append.floor_limit = kAppendShared;
  jobs.push_back(append);
  const std::size_t middle = spread(size.n, 1)[0];
  const std::pair<const char*, std::size_t> deletions[] = {{"/DELETE at 90 %", size.n * 9 / 10},
                                                           {"/DELETE middle", middle}};
  for (const auto& [label, pick] : deletions) {
    Job job;
    job.label = label;
    job.argv = tarv_call(tarv, "/DELETE", {size.modules[pick].name}, kInPlace, kInPlace);
    job.output = kInPlace;
    job.original = kOldLib;
    job.output_bytes = size.lib_bytes - size.modules[pick].bytes;
    job.floor_limit = pick == middle ? kDeleteMiddleShared : kDeleteLateShared;
    jobs.push_back(job);
  }
  // The walk reads the same fresh copy as the other jobs, and replaces it with the last
  // module alone.
  Job walk = extract_job(tarv, size, false);
  walk.label = "/EXTRACT last (the walk)";
  walk.argv = tarv_call(tarv, "/EXTRACT", {size.modules.back().name}, kInPlace, kInPlace);
  walk.output = kInPlace;
  walk.original = kOldLib;
  walk.floor_limit = 0;
  jobs.push_back(walk);
  // A file system that shares blocks writes out the old library's bytes before it shares
  // them: a copy made just before the run would leave that to the job. And XFS frees the
  // file a job replaced after the job has ended, while the next one runs.
  for (Job& job : jobs) {
    job.nosync = true;
    job.settled = true;
    job.names.reset();
  }
  return jobs;
}

struct ImageRow {
  testkit::ImageKind kind;
  std::vector<Figures> figures;  // by job
};

void print_images(const std::vector<Job>& jobs, const std::vector<ImageRow>& rows, std::size_t n) {
  const ImageRow* unshared = nullptr;
  for (const ImageRow& row : rows) {
    if (row.kind == testkit::ImageKind::xfs_unshared) unshared = &row;
  }
  std::printf("\nin place on loop-mounted images, N=%zu, syncs shimmed (median ms; ratio to %s)\n",
              n, testkit::image_kind_name(testkit::ImageKind::xfs_unshared));
  std::printf("%-26s %-14s %9s %8s %-6s %-4s %s\n", "job", "image", "median ms", "ratio", "goal",
              "ok", "check");
  std::printf("%s\n", std::string(80, '-').c_str());
  for (std::size_t j = 0; j < jobs.size(); ++j) {
    for (const ImageRow& row : rows) {
      const Figures& f = row.figures[j];
      std::string ratio = "-", goal, verdict;
      if (unshared && &row != unshared) {
        ratio = ratio_text(f.ms, unshared->figures[j].ms);
        if (jobs[j].floor_limit > 0) {
          char text[16];
          std::snprintf(text, sizeof text, "%.2fx", jobs[j].floor_limit);
          goal = text;
          verdict = f.ms <= jobs[j].floor_limit * unshared->figures[j].ms ? "ok" : "OVER";
        }
      }
      std::string check = f.fault.empty() ? "ok" : "! " + f.fault;
      std::printf("%-26s %-14s %9.2f %8s %-6s %-4s %s\n", jobs[j].label.c_str(),
                  testkit::image_kind_name(row.kind), f.ms, ratio.c_str(), goal.c_str(),
                  verdict.c_str(), check.c_str());
    }
  }
}

// The jobs on each image, one image after the other; an image the machine cannot make is
// left out with its reason. False when a job failed its checks.
bool run_images(Launcher& launcher, const std::string& tarv, int runs, std::size_t n) {
  const testkit::ImageKind kinds[] = {testkit::ImageKind::xfs_shared,
                                      testkit::ImageKind::xfs_unshared, testkit::ImageKind::btrfs};
  // Room for the largest library that modules of kLargeModule / 2 bytes on average make.
  const std::uint64_t bytes =
      std::max(kSmallestImage, kImagePerLibrary * n * (kLargeModule / 2 + kSmallModule));
  std::vector<ImageRow> rows;
  std::vector<Job> jobs;
  bool broken = false;
  for (testkit::ImageKind kind : kinds) {
    testkit::LoopMount mount(kind, bytes);
    if (!mount.mounted()) {
      std::printf("\n%s left out: %s\n", testkit::image_kind_name(kind),
                  mount.skip_reason().c_str());
      continue;
    }
    Scratch scratch(mount.path().string());
    Bench bench{launcher, scratch.path(), {"TARVWORK=" + scratch.path()}, runs, {}};
    SizeSetup size;
    size.n = n;
    std::string lib = bench.scratch + "/" + kOldLib;
    Clock::time_point start = Clock::now();
    size.modules = make_library(lib, n);
    size.lib_bytes = total_bytes(size.modules) + kEndMarkerSize;
    jobs = image_jobs(tarv, bench, size);
    std::printf("\n%s: library of %.1f MB generated in %.0f ms\n", testkit::image_kind_name(kind),
                static_cast<double>(size.lib_bytes) / 1e6, millis_since(start));
    std::fflush(stdout);
    ImageRow row{kind, measure(bench, jobs, lib, n)};
    for (const Figures& f : row.figures) broken = broken || !f.fault.empty();
    rows.push_back(std::move(row));
  }
  if (!rows.empty()) print_images(jobs, rows, n);
  return !broken;
}

void add_result(Report& report, const Job& job, std::size_t n, const Figures& figures,
                const Baselines& base) {
  Result result{job, n, figures, base};
  if (!figures.fault.empty()) report.broken = true;
  print_row(report, result);
  std::fflush(stdout);
  report.results.push_back(std::move(result));
}

void run_baselines(const Bench& bench, const std::string& tarv, Report& report) {
  std::vector<Job> jobs(2);
  jobs[0].label = "/bin/true";
  jobs[0].argv = {find_program("true")};
  jobs[1].label = "tarv HELP";
  jobs[1].argv = {tarv, "HELP"};
  jobs[1].expected_code = 1;
  std::vector<Figures> figures = measure(bench, jobs, "", 0);
  report.baseline_kib = figures[1].rsskib;
  for (std::size_t j = 0; j < jobs.size(); ++j) add_result(report, jobs[j], 0, figures[j], {});
}

void run_size(const Bench& bench, const std::string& tarv, std::size_t n, Report& report) {
  SizeSetup size;
  size.n = n;
  std::string lib = bench.scratch + "/" + kOldLib;
  Clock::time_point start = Clock::now();
  size.modules = make_library(lib, n);
  size.lib_bytes = total_bytes(size.modules) + kEndMarkerSize;
  std::vector<Job> jobs = jobs_for(tarv, bench, size);
  size.generate_ms = millis_since(start);
  std::printf(
      "N=%zu: library of %.1f MB generated with its object file, name lists and archive in %.0f "
      "ms\n",
      n, static_cast<double>(size.lib_bytes) / 1e6, size.generate_ms);
  std::vector<Figures> figures = measure(bench, jobs, lib, n);
  Baselines base{figures[0].ms, figures[1].ms, figures[2].ms};
  for (std::size_t j = 0; j < jobs.size(); ++j) add_result(report, jobs[j], n, figures[j], base);
}

int run_bench(const Options& options) {
  std::string tarv = std::filesystem::absolute(options.tarv).string();
  if (::access(tarv.c_str(), X_OK) != 0) usage("cannot run " + tarv);
  if (::access(TARV_NOSYNC_SHIM, R_OK) != 0) usage(std::string("no shim ") + TARV_NOSYNC_SHIM);
  // The launcher starts the jobs on the images, so it must be in the namespace that holds
  // their mounts: the benchmark enters it before it starts the launcher.
  if (options.images) testkit::enter_private_mount_namespace();
  Launcher launcher;
  Scratch scratch(options.scratch_parent);
  std::string keep;
  if (!options.keep.empty()) {
    std::filesystem::create_directories(options.keep);
    keep = std::filesystem::absolute(options.keep).string();
  }
  Bench bench{launcher, scratch.path(), {"TARVWORK=" + scratch.path()}, options.runs, keep};
  std::printf("tarv job benchmark: %s\nseed %#llx, scratch %s\n", tarv.c_str(),
              static_cast<unsigned long long>(kSeed), bench.scratch.c_str());
  std::printf(
      "median of %d runs after one warm-up run (a quick job: up to %zu runs within %g ms)\n",
      bench.runs, kQuickRuns, kQuickBudgetMs);
  std::printf(
      "floor: 16 KiB read/write, temp + rename; durable copy: 1 MiB read/write, temp, fdatasync,\n"
      "rename, directory fsync; nosync: fdatasync, fsync and syncfs preloaded to return at once\n"
      "time limits apply at N >= %zu; RSS limit = tarv HELP + %ld KiB + %g bytes per name\n",
      kTargetSize, kRssAllowanceKib, kRssBytesPerName);
  Report report;
  print_header();
  run_baselines(bench, tarv, report);
  for (std::size_t n : options.sizes) {
    std::printf("\n");
    run_size(bench, tarv, n, report);
  }
  if (options.images && !run_images(launcher, tarv, options.runs, options.image_modules))
    report.broken = true;
  std::printf("\n");
  print_faults(report);
  auto [smallest, largest] = std::minmax_element(options.sizes.begin(), options.sizes.end());
  print_scaling(report, *smallest, *largest);
  std::printf("\n%s\n",
              report.broken ? "! some jobs failed their checks" : "all jobs ended as expected");
  return report.broken ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options = parse_options(argc, argv);
  try {
    return run_bench(options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "job_bench: %s\n", e.what());
    return 2;
  }
}
