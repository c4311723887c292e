// Test helpers: scratch directories, files, and running jobs.
#include "testkit/testkit.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "main/job.h"
#include "platform/console.h"
#include "platform/posix_host.h"
#include "testkit/child_process.h"

#ifndef TARV_BINARY_DIR
// Without a definition from the build, programs are looked for in the current directory:
// program_path("tarv") then gives "./tarv".
#define TARV_BINARY_DIR "."
#endif

namespace tarv::testkit {

namespace fs = std::filesystem;

// Without a test framework (the fuzz targets) no test fails; the test programs link
// test_failures.cc, whose definition takes this one's place.
[[gnu::weak]] int test_failures() { return 0; }

// The failure count at construction is the baseline for the destructor, so failures met before
// this object existed do not make it keep its directory.
TempDir::TempDir() : failures_(test_failures()) {
  // Lower-case names only: the job folds every parameter to lower case, so a path that a
  // test passes on a command line names this directory as spelled.
  std::random_device seed;
  std::mt19937 random(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = "tarvtest.";
    for (int i = 0; i < 8; ++i) name += static_cast<char>('a' + random() % 26);
    fs::path candidate = fs::temp_directory_path() / name;
    // mkdir tests and claims the name in one step: a name that is already taken makes it fail, and
    // the next attempt draws another. Other errors are retried in the same way, so a temporary
    // directory that refuses writes ends in the exception below after 100 attempts.
    if (::mkdir(candidate.c_str(), 0700) == 0) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot make a scratch directory");
}

TempDir::~TempDir() {
  if (test_failures() > failures_) {
    std::cerr << "scratch directory of the failure kept: " << path_.string() << "\n";
    return;
  }
  // The calls that take an error_code report failure through it instead of throwing, which a
  // destructor must not do. remove_all sets it anew, so the message below tells of the removal
  // alone.
  std::error_code error;
  // Files made immutable or read-only by a test must not keep the directory alive.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, error);
  fs::remove_all(path_, error);
  if (error) {
    std::cerr << "scratch directory left: " << path_.string() << " (" << error.message() << ")\n";
  }
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string random_bytes(std::size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(count, '\0');
  // Each draw gives 32 bits, of which the cast keeps the lowest 8. The C++ standard fixes the
  // sequence of mt19937, so a seed gives the same bytes with every standard library.
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

bool exists(const std::string& path) {
  std::error_code ignored;
  // symlink_status does not follow a link, so a symbolic link whose target is gone still counts as
  // existing.
  return fs::exists(fs::symlink_status(path, ignored));
}

int set_immutable(const std::string& path, bool on) {
  // Opened for reading only, because an immutable file refuses to be opened for writing and its
  // attribute could then not be cleared again.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  int flags = 0;
  int error = 0;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
    // Kept before close(), which may change errno.
    error = errno;
  } else {
    // Only the one bit changes; the other attributes just read are written back as they were.
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) error = errno;
  }
  ::close(fd);
  return error;
}

HeldLock::HeldLock(const std::string& path, LockKind kind) {
  // fcntl grants a write lock only on a descriptor open for writing, and a read lock only on one
  // open for reading.
  fd_ = ::open(path.c_str(), (kind == LockKind::job ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (fd_ < 0) return;
  // The zeroed start and length, counted from SEEK_SET, cover the whole file however far it grows.
  // Open-file-description locks also require l_pid to be 0.
  struct flock range {};
  range.l_type = kind == LockKind::job ? F_WRLCK : F_RDLCK;
  range.l_whence = SEEK_SET;
  held_ = ::fcntl(fd_, kind == LockKind::record_read ? F_SETLK : F_OFD_SETLK, &range) == 0;
}

HeldLock::~HeldLock() {
  // Closing releases the lock. A classic record lock goes as soon as the process closes any
  // descriptor of that file, so a test holding record_read must not open and close the file
  // elsewhere meanwhile.
  if (fd_ >= 0) ::close(fd_);
}

JobResult run_in_process(const std::vector<std::string>& args, const std::vector<std::string>& env,
                         const std::string& input, const std::string& cwd,
                         std::uint32_t heap_limit) {
  fs::path saved = fs::current_path();
  // The working directory belongs to the whole process, so other threads see this change too while
  // the job runs. An empty cwd leaves it alone.
  if (!cwd.empty()) fs::current_path(cwd);
  platform::MemoryConsole console(input);
  platform::PosixHost host(console);
  platform::MemoryBudget heap(heap_limit);
  JobResult result;
  result.code = tarv::run_tarv(host, heap, platform::Process{args, env});
  result.output = console.output();
  result.errors = console.errors();
  fs::current_path(saved);
  return result;
}

std::string program_path(const std::string& program) {
  return std::string(TARV_BINARY_DIR) + "/" + program;
}

JobResult run_program(const std::vector<std::string>& args, const std::vector<std::string>& env,
                      const std::string& input, const std::string& cwd,
                      const std::string& program) {
  ChildProcess child(program_path(program), args,
                     {.env = env, .cwd = cwd, .input = input, .collect_errors = true});
  JobResult result;
  result.code = child.wait();
  result.output = child.output();
  result.errors = child.errors();
  return result;
}

}  // namespace tarv::testkit
