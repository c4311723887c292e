// Helpers shared by the tests: scratch directories, files as byte strings, and running a
// job either inside the test process or as the real tarv program.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/host.h"

namespace tarv::testkit {

// The failures the running test has met so far (0 outside a test, and without a test
// framework).
int test_failures();

// A fresh directory below the system's temporary directory, removed with its content; kept
// when the running test failed while it existed, and its path then written to stderr.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
  int failures_;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
// `count` bytes of a pseudo-random sequence that `seed` chooses, the same on every run.
std::string random_bytes(std::size_t count, unsigned seed);
bool exists(const std::string& path);

// Sets or clears the immutable attribute of a file or directory (what chattr +i does), which
// refuses writes even to root; 0, or the errno of the failure (e.g. a file system without
// the attribute).
int set_immutable(const std::string& path, bool on);

// A lock on a file held by this process for as long as the object lives (held() tells that
// it was had at once): the lock an in-place job takes (an open-file-description write lock
// on a descriptor opened for writing), or a read lock as any program that reads the file
// may take, either of an open file description or a classic record lock of the process.
enum class LockKind : std::uint8_t { job, ofd_read, record_read };
class HeldLock {
 public:
  HeldLock(const std::string& path, LockKind kind);
  ~HeldLock();
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  bool held() const { return held_; }

 private:
  int fd_ = -1;
  bool held_ = false;
};

struct JobResult {
  int code = -1;
  std::string output;
  std::string errors;  // standard error: of a program run as a child, or the memory console's
};

// Runs one job in this process, with a memory console fed `input`, in directory `cwd`
// (the process's directory is restored afterwards).
JobResult run_in_process(const std::vector<std::string>& args,
                         const std::vector<std::string>& env = {}, const std::string& input = {},
                         const std::string& cwd = {}, std::uint32_t heap_limit = 0xFFFFFFFFu);

// Runs a built program (by default tarv) as a child process with the given arguments,
// environment, standard input and working directory; collects standard output and
// standard error apart.
JobResult run_program(const std::vector<std::string>& args,
                      const std::vector<std::string>& env = {}, const std::string& input = {},
                      const std::string& cwd = {}, const std::string& program = "tarv");

// Path of a program built beside the tests.
std::string program_path(const std::string& program);

}  // namespace tarv::testkit
