// Job benchmark: generates KT7740 libraries of thousands of modules from a fixed seed, times
// tarv's /DELETE, /INSERT and /EXTRACT jobs on them against the floor of copying the library
// once through a 16 KiB buffer, and prints each job's median time, its ratio to that floor
// and its peak resident memory beside the limits the job is to keep.
//
//   job_bench TARV [--smoke] [--runs R] [--sizes N[,N...]] [--scratch DIR]
//
// TARV is the tarv program to measure. The libraries live in a fresh directory made inside
// DIR (default /tmp) and removed at the end. The exit code is 1 when a job ended with an
// unexpected exit code or wrote a new library of the wrong size, 0 otherwise (limits that
// are not met yet are shown as OVER but do not fail the run).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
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
constexpr std::size_t kMaxSize = 60000;     // entry numbers are 16 bits, appends included
constexpr std::size_t kTargetSize = 30000;  // the time ratios are limits from here on
constexpr unsigned kJobTimeoutSeconds = 600;
constexpr std::size_t kQuickRuns = 25;
constexpr double kQuickBudgetMs = 100;
// The limits the jobs are to keep: times as ratios to the floor (from N = kTargetSize on) or
// in ms, peak RSS as an allowance above tarv HELP plus a share per name handed to the job.
constexpr double kDeleteOneRatio = 1.25;
constexpr double kDeleteManyRatio = 1.4;
constexpr double kInsertRatio = 1.25;
constexpr double kExtractLastRatio = 0.6;
constexpr double kExtractFirstMs = 5;
constexpr long kRssAllowanceKib = 1024;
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
std::string benchname(char prefix, std::size_t i) {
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

void appendword(Bytes& out, std::uint16_t value) {
  std::uint8_t bytes[support::kWordSize];
  support::puthigh16(bytes, value);
  out.insert(out.end(), bytes, bytes + sizeof bytes);
}

void appendrandom(Bytes& out, Random& rnd, std::size_t count) {
  std::size_t end = out.size() + count;
  while (out.size() < end) {
    std::uint64_t value = rnd.next();
    for (int b = 0; b < 8 && out.size() < end; ++b, value >>= 8)
      out.push_back(static_cast<std::uint8_t>(value));
  }
}

std::size_t pagebytes(Random& rnd) {
  if (rnd.between(1, kHugeShare) == 1) return rnd.between(kLargeModule + 1, kHugeModule);
  return rnd.between(kSmallModule, kLargeModule);
}

// The descriptor of a module with `pages` bytes of pages, as the library builder plans it.
support::ModuleDescriptor descriptor(Random& rnd, std::string_view name, std::uint16_t kind,
                                     std::size_t pages) {
  testkit::ModulePlan plan;
  plan.kind = kind;
  plan.name = std::string(name);
  plan.rawname = true;
  std::size_t pagecount = (pages + kPageLength - 1) / kPageLength;
  plan.pagecount = static_cast<std::uint16_t>(pagecount);
  plan.pagelength = static_cast<std::uint16_t>(kPageLength);
  plan.lastpagelength = static_cast<std::uint16_t>(pages - (pagecount - 1) * kPageLength);
  for (std::uint16_t& word : plan.reserveda) word = rnd.word();
  std::size_t year = rnd.between(80, 90), month = rnd.between(1, 12), day = rnd.between(1, 28);
  plan.sourcedate = support::dateword(support::kYearBase + static_cast<int>(year),
                                      static_cast<int>(month), static_cast<int>(day));
  std::size_t hour = rnd.between(0, 23), minute = rnd.between(0, 59);
  plan.sourcetime = support::timeword(static_cast<int>(hour), static_cast<int>(minute));
  plan.version = static_cast<std::uint8_t>(rnd.between(1, 9));
  plan.revision = static_cast<std::uint8_t>(rnd.between(0, 99));
  for (std::uint16_t& word : plan.reservedb) word = rnd.word();
  return testkit::descriptorof(plan);
}

// Writes the body of a generated module, step by step of the module walk: random counts,
// random external names, random bytes.
class RandomBody final : public support::BodyVisitor {
 public:
  RandomBody(Bytes& out, Random& rnd) : out_(out), rnd_(rnd) {}
  bool bytes(const support::BodyStep& step, std::int64_t count) override {
    if (step.part != support::BodyPart::externalname) {
      appendrandom(out_, rnd_, static_cast<std::size_t>(count));
      return true;
    }
    std::string name = benchname('x', rnd_.between(1, 99999));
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
    appendword(out_, entries);
    return true;
  }

 private:
  Bytes& out_;
  Random& rnd_;
};

Bytes buildmodule(Random& rnd, std::string_view name, std::uint16_t kind) {
  std::size_t pages = pagebytes(rnd);
  support::ModuleDescriptor desc = descriptor(rnd, name, kind, pages);
  std::array<std::uint8_t, support::kHeadSize> head{};
  Bytes out(head.begin(), head.begin() + static_cast<long>(support::encodehead(desc, head)));
  RandomBody body(out, rnd);
  support::walkbody(desc, body);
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
    Bytes module = buildmodule(rnd, name, kind);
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

std::uint16_t randomkind(Random& rnd) { return static_cast<std::uint16_t>(rnd.between(1, 6)); }

std::vector<ModuleInfo> makelibrary(const std::string& path, std::size_t n) {
  Random rnd(kSeed ^ n);
  ModuleFile file(path);
  std::vector<ModuleInfo> modules;
  modules.reserve(n);
  for (std::size_t i = 1; i <= n; ++i)
    modules.push_back(file.add(rnd, benchname('m', i), randomkind(rnd)));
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

std::uint64_t totalbytes(const std::vector<ModuleInfo>& modules) {
  std::uint64_t sum = 0;
  for (const ModuleInfo& m : modules) sum += m.bytes;
  return sum;
}

// --------------------------------- processes ------------------------------------------

using Clock = std::chrono::steady_clock;

double millisince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Sample {
  double ms = 0;
  long rsskib = 0;
  int code = 0;  // exit code, 128 + signal number, or kNotStarted
};

constexpr int kNotStarted = -1;  // the launcher could not fork

// Exit codes 126 (no /dev/null or no such directory) and 127 (exec failed) come from here.
[[noreturn]] void childexec(char* const* args, char* const* env, const char* cwd) {
  int devnull = ::open("/dev/null", O_RDWR);
  if (devnull < 0 || ::dup2(devnull, 0) < 0 || ::dup2(devnull, 1) < 0 || ::chdir(cwd) != 0)
    ::_exit(126);
  ::alarm(kJobTimeoutSeconds);  // survives exec: a job that hangs is ended by SIGALRM
  ::execve(args[0], args, env);
  ::_exit(127);
}

std::vector<char*> pointers(const std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (const std::string& s : strings) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// Runs one program with standard input and output on /dev/null, in `cwd`, and returns its
// wall time and its own peak resident memory.
Sample runprocess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                  const std::string& cwd) {
  std::vector<char*> args = pointers(argv), envp = pointers(env);
  Clock::time_point start = Clock::now();
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) childexec(args.data(), envp.data(), cwd.c_str());
  int status = 0;
  struct rusage usage {};
  while (::wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) throw std::runtime_error(std::string("wait4: ") + std::strerror(errno));
  }
  Sample sample;
  sample.ms = millisince(start);
  sample.rsskib = usage.ru_maxrss;
  sample.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return sample;
}

// Requests to the launcher and its replies travel as text: a count line, then per string a
// length line and the string's bytes.
void putstrings(std::FILE* out, const std::vector<std::string>& strings) {
  std::fprintf(out, "%zu\n", strings.size());
  for (const std::string& s : strings) {
    std::fprintf(out, "%zu\n", s.size());
    std::fwrite(s.data(), 1, s.size(), out);
  }
}

bool getcount(std::FILE* in, std::size_t& count) {
  return std::fscanf(in, "%zu", &count) == 1 && std::fgetc(in) == '\n';
}

bool getstrings(std::FILE* in, std::vector<std::string>& strings) {
  std::size_t count = 0;
  if (!getcount(in, count)) return false;
  strings.assign(count, {});
  for (std::string& s : strings) {
    std::size_t size = 0;
    if (!getcount(in, size)) return false;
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
    putstrings(requests_, argv);
    putstrings(requests_, env);
    putstrings(requests_, {cwd});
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
    while (getstrings(in, argv) && getstrings(in, env) && getstrings(in, cwd) && cwd.size() == 1) {
      Sample sample{0, 0, kNotStarted};
      try {
        sample = runprocess(argv, env, cwd[0]);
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

std::string findprogram(std::string_view name) {
  for (const char* dir : {"/bin/", "/usr/bin/"}) {
    std::string path = std::string(dir) + std::string(name);
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  throw std::runtime_error("no " + std::string(name) + " in /bin or /usr/bin");
}

// ----------------------------------- floor --------------------------------------------

void writeall(int fd, const char* data, std::size_t size, const std::string& path) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("cannot write " + path);
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// The least a job does: read the library once and write it once through a 16 KiB buffer
// into a file beside the target, then rename that file into place.
void floorcopy(const std::string& from, const std::string& target) {
  std::vector<char> buffer(kCopyBufferSize);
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
    writeall(out, buffer.data(), static_cast<std::size_t>(n), temp);
  }
  ::close(in);
  if (::close(out) != 0 || ::rename(temp.c_str(), target.c_str()) != 0)
    throw std::runtime_error("cannot move " + temp + " to " + target);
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

std::optional<std::uint64_t> filesize(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

// What one measured thing is: how to run it, what it must leave behind, and its limits.
struct Job {
  std::string label;
  std::vector<std::string> argv;  // empty: the in-process floor copy
  int expectedcode = 0;
  std::string output;                        // file the job writes, removed before each run
  std::optional<std::uint64_t> outputbytes;  // its size after a sound run
  std::optional<std::size_t> names;          // names handed to the job: RSS limit applies
  double ratiolimit = 0;                     // at most this times the floor (0: none)
  double mslimit = 0;                        // under this many ms (0: none)
};

struct Bench {
  Launcher& launcher;
  std::string scratch;
  std::vector<std::string> env;
  int runs = 5;
};

std::string checkrun(const Job& job, const Sample& sample, const std::string& path) {
  char text[160];
  if (sample.code == kNotStarted) return "could not be started";
  if (sample.code != job.expectedcode) {
    std::snprintf(text, sizeof text, "exit code %d, %d expected", sample.code, job.expectedcode);
    return text;
  }
  if (!job.outputbytes) return {};
  std::optional<std::uint64_t> size = filesize(path);
  if (!size) return job.output + " not written";
  if (*size != *job.outputbytes) {
    std::snprintf(text, sizeof text, "%s has %llu bytes, %llu expected", job.output.c_str(),
                  static_cast<unsigned long long>(*size),
                  static_cast<unsigned long long>(*job.outputbytes));
    return text;
  }
  return {};
}

// Each run starts without the file it writes (a job's new library, the floor's and cp's
// targets), so that no run pays for dropping the previous one and all do the same work.
Sample runonce(const Bench& bench, const Job& job, const std::string& lib) {
  std::string output = bench.scratch + "/" + job.output;
  if (!job.output.empty()) ::unlink(output.c_str());
  if (!job.argv.empty()) return bench.launcher.run(job.argv, bench.env, bench.scratch);
  Clock::time_point start = Clock::now();
  floorcopy(lib, output);
  return Sample{millisince(start), 0, 0};
}

// Whether a quick job gets another timed run after the rounds: process start-up alone varies
// by a millisecond, so such a job runs until kQuickBudgetMs are spent or kQuickRuns are done.
bool anotherrun(const Bench& bench, const std::vector<double>& times) {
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

void runtallied(const Bench& bench, const Job& job, const std::string& lib, bool timed,
                Tally& tally) {
  Sample sample = runonce(bench, job, lib);
  std::string fault = checkrun(job, sample, bench.scratch + "/" + job.output);
  if (tally.fault.empty()) tally.fault = fault;
  tally.rsskib = std::max(tally.rsskib, sample.rsskib);
  if (timed) tally.times.push_back(sample.ms);
}

// The jobs run in rounds, each job once a round, so that a change in the machine's load
// touches the floor and the jobs alike: one warm-up round (the page cache then holds the
// library), then the timed rounds, then the extra runs of quick jobs. Every run is checked.
std::vector<Figures> measure(const Bench& bench, const std::vector<Job>& jobs,
                             const std::string& lib) {
  std::vector<Tally> tallies(jobs.size());
  for (int round = 0; round <= bench.runs; ++round) {
    for (std::size_t j = 0; j < jobs.size(); ++j)
      runtallied(bench, jobs[j], lib, round > 0, tallies[j]);
  }
  std::vector<Figures> figures;
  for (std::size_t j = 0; j < jobs.size(); ++j) {
    while (anotherrun(bench, tallies[j].times)) runtallied(bench, jobs[j], lib, true, tallies[j]);
    if (!jobs[j].output.empty()) ::unlink((bench.scratch + "/" + jobs[j].output).c_str());
    figures.push_back(Figures{median(tallies[j].times), tallies[j].rsskib, tallies[j].fault});
  }
  return figures;
}

// ---------------------------------- the jobs ------------------------------------------

constexpr const char* kOldLib = "old.p22";
constexpr const char* kNewLib = "new.p22";
constexpr const char* kObjects = "objects.p22";

struct SizeSetup {
  std::size_t n = 0;
  std::vector<ModuleInfo> modules;
  std::uint64_t libbytes = 0;
  double generatems = 0;
};

void writenames(const std::string& path, const std::vector<ModuleInfo>& modules,
                const std::vector<std::size_t>& picks) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (!file) throw std::runtime_error("cannot create " + path);
  for (std::size_t i : picks) std::fprintf(file, "%s\n", modules[i].name.c_str());
  if (std::fclose(file) != 0) throw std::runtime_error("cannot write " + path);
}

std::uint64_t bytesof(const std::vector<ModuleInfo>& modules,
                      const std::vector<std::size_t>& picks) {
  std::uint64_t sum = 0;
  for (std::size_t i : picks) sum += modules[i].bytes;
  return sum;
}

std::vector<std::string> tarvcall(const std::string& tarv, std::string_view operation,
                                  std::vector<std::string> items) {
  std::vector<std::string> argv{tarv, std::string(operation), std::string("=") + kNewLib,
                                std::string("lib-") + kOldLib};
  for (std::string& item : items) argv.push_back(std::move(item));
  return argv;
}

// /DELETE of `count` names spread over the library; more than one name goes through a
// PARAMIN file, since the command line cannot hold thousands.
Job deletejob(const std::string& tarv, const Bench& bench, const SizeSetup& size,
              std::size_t count) {
  std::vector<std::size_t> picks = spread(size.n, count);
  Job job;
  char label[64];
  std::snprintf(label, sizeof label, "/DELETE %zu name%s", count, count == 1 ? "" : "s");
  job.label = label;
  if (count == 1) {
    job.argv = tarvcall(tarv, "/DELETE", {size.modules[picks[0]].name});
  } else {
    std::string file = "names" + std::to_string(count) + ".txt";
    writenames(bench.scratch + "/" + file, size.modules, picks);
    job.argv = tarvcall(tarv, "/DELETE", {"PARAMIN-" + file});
  }
  job.output = kNewLib;
  job.outputbytes = size.libbytes - bytesof(size.modules, picks);
  job.names = count;
  job.ratiolimit = count == 1 ? kDeleteOneRatio : kDeleteManyRatio;
  return job;
}

// /INSERT from one object file: kReplaced modules with the names and kinds of old modules
// spread over the library, then kAppended modules with new names.
Job insertjob(const std::string& tarv, const Bench& bench, const SizeSetup& size) {
  Random rnd(kSeed ^ (size.n << 20) ^ 0x1A5E);
  std::vector<std::size_t> picks = spread(size.n, kReplaced);
  ModuleFile file(bench.scratch + "/" + kObjects);
  std::uint64_t added = 0;
  for (std::size_t i : picks)
    added += file.add(rnd, size.modules[i].name, size.modules[i].kind).bytes;
  for (std::size_t i = 1; i <= kAppended; ++i)
    added += file.add(rnd, benchname('a', i), randomkind(rnd)).bytes;
  file.finish();
  Job job;
  job.label = "/INSERT 100+100";
  job.argv = tarvcall(tarv, "/INSERT", {kObjects});
  job.output = kNewLib;
  job.outputbytes = size.libbytes - bytesof(size.modules, picks) + added;
  job.names = kReplaced + kAppended;
  job.ratiolimit = kInsertRatio;
  return job;
}

Job extractjob(const std::string& tarv, const SizeSetup& size, bool first) {
  const ModuleInfo& module = first ? size.modules.front() : size.modules.back();
  Job job;
  job.label = first ? "/EXTRACT first" : "/EXTRACT last";
  job.argv = tarvcall(tarv, "/EXTRACT", {module.name});
  job.output = kNewLib;
  job.outputbytes = module.bytes + kEndMarkerSize;
  job.names = 1;
  if (first)
    job.mslimit = kExtractFirstMs;
  else
    job.ratiolimit = kExtractLastRatio;
  return job;
}

// The jobs measured at one size; the floor comes first, the others' ratios are to it.
std::vector<Job> jobsfor(const std::string& tarv, const Bench& bench, const SizeSetup& size) {
  std::vector<Job> jobs;
  Job floor;
  floor.label = "floor: 16 KiB copy";
  floor.output = "floor.p22";
  floor.outputbytes = size.libbytes;
  jobs.push_back(floor);
  Job cp;
  cp.label = "cp";
  cp.argv = {findprogram("cp"), kOldLib, "cp.p22"};
  cp.output = "cp.p22";
  cp.outputbytes = size.libbytes;
  jobs.push_back(cp);
  std::size_t last = 0;
  for (std::size_t count : {std::size_t{1}, std::size_t{1000}, std::size_t{10000}}) {
    std::size_t capped = std::min(count, size.n);
    if (capped != last) jobs.push_back(deletejob(tarv, bench, size, capped));
    last = capped;
  }
  jobs.push_back(insertjob(tarv, bench, size));
  jobs.push_back(extractjob(tarv, size, true));
  jobs.push_back(extractjob(tarv, size, false));
  return jobs;
}

// ---------------------------------- the table -----------------------------------------

struct Result {
  Job job;
  std::size_t n = 0;  // 0 for the baselines
  Figures figures;
  double floorms = 0;
};

struct Report {
  long baselinekib = 0;  // peak RSS of tarv HELP
  std::vector<Result> results;
  bool broken = false;
};

long rsslimit(const Report& report, const Job& job) {
  double names = static_cast<double>(*job.names);
  return report.baselinekib + kRssAllowanceKib +
         static_cast<long>(names * kRssBytesPerName / 1024 + 0.5);
}

void printheader() {
  std::printf("\n%-20s %6s %10s %8s %6s %-4s %9s %9s %-4s  %s\n", "job", "N", "median ms",
              "x floor", "limit", "ok", "RSS KiB", "RSS lim", "ok", "check");
  std::printf("%s\n", std::string(100, '-').c_str());
}

void printrow(const Report& report, const Result& r) {
  const Job& job = r.job;
  std::string n = r.n ? std::to_string(r.n) : "-";
  std::string ratio = "-", limit = "", verdict = "";
  if (r.floorms > 0) {
    double x = r.figures.ms / r.floorms;
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", x);
    ratio = text;
    if (job.ratiolimit > 0 && r.n >= kTargetSize) {
      std::snprintf(text, sizeof text, "%.2fx", job.ratiolimit);
      limit = text;
      verdict = x <= job.ratiolimit ? "ok" : "OVER";
    }
  }
  if (job.mslimit > 0) {
    char text[32];
    std::snprintf(text, sizeof text, "<%gms", job.mslimit);
    limit = text;
    verdict = r.figures.ms < job.mslimit ? "ok" : "OVER";
  }
  std::string rss = job.argv.empty() ? "-" : std::to_string(r.figures.rsskib);
  std::string rsslim, rssok;
  if (job.names) {
    long cap = rsslimit(report, job);
    rsslim = std::to_string(cap);
    rssok = r.figures.rsskib <= cap ? "ok" : "OVER";
  }
  std::printf("%-20s %6s %10.2f %8s %6s %-4s %9s %9s %-4s  %s\n", job.label.c_str(), n.c_str(),
              r.figures.ms, ratio.c_str(), limit.c_str(), verdict.c_str(), rss.c_str(),
              rsslim.c_str(), rssok.c_str(), r.figures.fault.empty() ? "ok" : "! FAILED");
}

void printfaults(const Report& report) {
  for (const Result& r : report.results) {
    if (r.figures.fault.empty()) continue;
    std::string where = r.n ? " at N=" + std::to_string(r.n) : "";
    std::printf("! %s%s: %s\n", r.job.label.c_str(), where.c_str(), r.figures.fault.c_str());
  }
}

// The limits that compare sizes: /EXTRACT of the first module takes the same time, and every
// job the same peak memory, at the smallest and the largest N.
void printscaling(const Report& report, std::size_t smallest, std::size_t largest) {
  if (smallest == largest) return;
  std::printf("\nthe same at the smallest N (from %zu) and at N=%zu:\n", smallest, largest);
  for (const Result& big : report.results) {
    if (big.n != largest || big.job.argv.empty() || !big.job.names) continue;
    const Result* small = nullptr;
    for (const Result& r : report.results) {
      if (r.job.label == big.job.label && r.n != largest && (!small || r.n < small->n)) small = &r;
    }
    if (!small) continue;
    long drift = big.figures.rsskib - small->figures.rsskib;
    std::printf("  %-20s RSS  %7ld KiB at N=%-6zu %7ld KiB   limit +%ld KiB     %s\n",
                big.job.label.c_str(), small->figures.rsskib, small->n, big.figures.rsskib,
                kRssDriftKib, drift <= kRssDriftKib ? "ok" : "OVER");
    if (big.job.mslimit > 0) {
      double bound = small->figures.ms * kTimeDrift + kTimeDriftMs;
      std::printf("  %-20s time %7.2f ms  at N=%-6zu %7.2f ms    limit %.2f ms    %s\n",
                  big.job.label.c_str(), small->figures.ms, small->n, big.figures.ms, bound,
                  big.figures.ms <= bound ? "ok" : "OVER");
    }
  }
}

// ---------------------------------- the run -------------------------------------------

struct Options {
  std::string tarv;
  std::string scratchparent = "/tmp";
  std::vector<std::size_t> sizes;
  int runs = 0;
  bool smoke = false;
};

[[noreturn]] void usage(const std::string& complaint) {
  std::fprintf(stderr,
               "job_bench: %s\nusage: job_bench TARV [--smoke] [--runs R] [--sizes N[,N...]] "
               "[--scratch DIR]\n",
               complaint.c_str());
  std::exit(2);
}

std::vector<std::size_t> parsesizes(const std::string& text) {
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

Options parseoptions(int argc, char** argv) {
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
      options.sizes = parsesizes(value());
    else if (arg == "--scratch")
      options.scratchparent = value();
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

void addresult(Report& report, const Job& job, std::size_t n, const Figures& figures,
               double floorms) {
  Result result{job, n, figures, floorms};
  if (!figures.fault.empty()) report.broken = true;
  printrow(report, result);
  std::fflush(stdout);
  report.results.push_back(std::move(result));
}

void runbaselines(const Bench& bench, const std::string& tarv, Report& report) {
  std::vector<Job> jobs(2);
  jobs[0].label = "/bin/true";
  jobs[0].argv = {findprogram("true")};
  jobs[1].label = "tarv HELP";
  jobs[1].argv = {tarv, "HELP"};
  jobs[1].expectedcode = 1;
  std::vector<Figures> figures = measure(bench, jobs, "");
  report.baselinekib = figures[1].rsskib;
  for (std::size_t j = 0; j < jobs.size(); ++j) addresult(report, jobs[j], 0, figures[j], 0);
}

void runsize(const Bench& bench, const std::string& tarv, std::size_t n, Report& report) {
  SizeSetup size;
  size.n = n;
  std::string lib = bench.scratch + "/" + kOldLib;
  Clock::time_point start = Clock::now();
  size.modules = makelibrary(lib, n);
  size.libbytes = totalbytes(size.modules) + kEndMarkerSize;
  std::vector<Job> jobs = jobsfor(tarv, bench, size);
  size.generatems = millisince(start);
  std::printf(
      "N=%zu: library of %.1f MB generated with its object file and name lists in %.0f ms\n", n,
      static_cast<double>(size.libbytes) / 1e6, size.generatems);
  std::vector<Figures> figures = measure(bench, jobs, lib);
  for (std::size_t j = 0; j < jobs.size(); ++j)
    addresult(report, jobs[j], n, figures[j], figures[0].ms);
}

int runbench(const Options& options) {
  std::string tarv = std::filesystem::absolute(options.tarv).string();
  if (::access(tarv.c_str(), X_OK) != 0) usage("cannot run " + tarv);
  Launcher launcher;
  Scratch scratch(options.scratchparent);
  Bench bench{launcher, scratch.path(), {"TARVWORK=" + scratch.path()}, options.runs};
  std::printf("tarv job benchmark: %s\nseed %#llx, scratch %s\n", tarv.c_str(),
              static_cast<unsigned long long>(kSeed), bench.scratch.c_str());
  std::printf(
      "median of %d runs after one warm-up run (a quick job: up to %zu runs within %g ms)\n",
      bench.runs, kQuickRuns, kQuickBudgetMs);
  std::printf(
      "time ratios are limits at N >= %zu; RSS limit = tarv HELP + %ld KiB + %g bytes per name\n",
      kTargetSize, kRssAllowanceKib, kRssBytesPerName);
  Report report;
  printheader();
  runbaselines(bench, tarv, report);
  for (std::size_t n : options.sizes) {
    std::printf("\n");
    runsize(bench, tarv, n, report);
  }
  std::printf("\n");
  printfaults(report);
  auto [smallest, largest] = std::minmax_element(options.sizes.begin(), options.sizes.end());
  printscaling(report, *smallest, *largest);
  std::printf("\n%s\n",
              report.broken ? "! some jobs failed their checks" : "all jobs ended as expected");
  return report.broken ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options = parseoptions(argc, argv);
  try {
    return runbench(options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "job_bench: %s\n", e.what());
    return 2;
  }
}
