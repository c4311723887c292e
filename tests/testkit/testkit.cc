// Test helpers: scratch directories, files, and running jobs.
#include "testkit/testkit.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "main/job.h"
#include "platform/console.h"
#include "platform/posix_host.h"

#ifndef TARV_BINARY_DIR
#define TARV_BINARY_DIR "."
#endif

namespace tarv::testkit {

namespace fs = std::filesystem;

TempDir::TempDir() {
  // Lower-case names only: the job folds every parameter to lower case, so a path that a
  // test passes on a command line names this directory as spelled.
  std::random_device seed;
  std::mt19937 random(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = "tarvtest.";
    for (int i = 0; i < 8; ++i) name += static_cast<char>('a' + random() % 26);
    fs::path candidate = fs::temp_directory_path() / name;
    if (::mkdir(candidate.c_str(), 0700) == 0) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot make a scratch directory");
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Files made immutable or read-only by a test must not keep the directory alive.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path_, ignored);
}

std::string readfile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void writefile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool exists(const std::string& path) {
  std::error_code ignored;
  return fs::exists(fs::symlink_status(path, ignored));
}

int setimmutable(const std::string& path, bool on) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  int flags = 0;
  int error = 0;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
    error = errno;
  } else {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) error = errno;
  }
  ::close(fd);
  return error;
}

JobResult runinprocess(const std::vector<std::string>& args, const std::vector<std::string>& env,
                       const std::string& input, const std::string& cwd, std::uint32_t heaplimit) {
  fs::path saved = fs::current_path();
  if (!cwd.empty()) fs::current_path(cwd);
  platform::MemoryConsole console(input);
  platform::PosixHost host(console);
  platform::Heap heap(heaplimit);
  JobResult result;
  result.code = tarv::runtarv(host, heap, platform::Process{args, env});
  result.output = console.output();
  fs::current_path(saved);
  return result;
}

std::string programpath(const std::string& program) {
  return std::string(TARV_BINARY_DIR) + "/" + program;
}

JobResult runprogram(const std::vector<std::string>& args, const std::vector<std::string>& env,
                     const std::string& input, const std::string& cwd, const std::string& program) {
  std::string path = programpath(program);
  int inpipe[2];
  int outpipe[2];
  if (::pipe(inpipe) != 0 || ::pipe(outpipe) != 0) throw std::runtime_error("pipe failed");
  pid_t child = ::fork();
  if (child == 0) {
    ::dup2(inpipe[0], 0);
    ::dup2(outpipe[1], 1);
    ::close(inpipe[1]);
    ::close(outpipe[0]);
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
    std::vector<char*> argv{path.data()};
    std::vector<std::string> argcopy(args);
    for (auto& a : argcopy) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envcopy(env);
    std::vector<char*> envp;
    for (auto& e : envcopy) envp.push_back(e.data());
    envp.push_back(nullptr);
    ::execve(path.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(inpipe[0]);
  ::close(outpipe[1]);
  std::size_t written = 0;
  while (written < input.size()) {
    ssize_t n = ::write(inpipe[1], input.data() + written, input.size() - written);
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  ::close(inpipe[1]);
  JobResult result;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(outpipe[0], buffer, sizeof buffer);
    if (n <= 0) break;
    result.output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(outpipe[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  result.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace tarv::testkit
