// A program run as a child process for the robustness tests: standard input held open
// until the test lets it go, standard output collected, an optional limit on the size of
// the files it writes, and a SIGKILL at any moment.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "testkit/testkit.h"

namespace tarv::testkit {

// A program (tarv unless another is named by its full path) as a child process in `dir`,
// with TARVWORK set to `dir`, whose standard input stays open until wait() (so a key wait
// really waits), optionally with a limit on the size of the files it writes. The
// limit is set between fork and exec; SIGXFSZ is ignored so that a write beyond the limit
// fails with EFBIG instead of killing the process.
class Child {
 public:
  Child(const std::vector<std::string>& args, const std::string& dir,
        std::optional<rlim_t> filesize = std::nullopt, std::string program = {}) {
    std::string path = program.empty() ? programpath("tarv") : std::move(program);
    std::vector<std::string> strings = args;
    std::string env = "TARVWORK=" + dir;
    std::vector<char*> argv{path.data()};
    for (auto& a : strings) argv.push_back(a.data());
    argv.push_back(nullptr);
    char* envp[] = {env.data(), nullptr};
    int in[2];
    int out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[1]);
      ::close(out[0]);
      if (::chdir(dir.c_str()) != 0) ::_exit(126);
      if (filesize) {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{*filesize, *filesize};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(125);
      }
      ::execve(path.c_str(), argv.data(), envp);
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (in_ >= 0) ::close(in_);
    if (out_ >= 0) ::close(out_);
  }

  // Reads standard output until it holds `text` (true) or ends (false).
  bool readuntil(const std::string& text) {
    while (output.find(text) == std::string::npos) {
      char buffer[4096];
      ssize_t n = ::read(out_, buffer, sizeof buffer);
      if (n <= 0) return false;
      output.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }

  // Ends standard input, reads the rest of the output and gives the exit status as runprogram
  // does (128 + the signal for a killed process).
  int wait() {
    ::close(in_);
    in_ = -1;
    readuntil(std::string(1, '\0'));
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  void kill() { ::kill(pid_, SIGKILL); }

  std::string output;

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
};

// The full path of a program found on PATH, empty when there is none.
inline std::string findprogram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  for (std::size_t at = 0; at <= dirs.size();) {
    std::size_t end = dirs.find(':', at);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(at, end - at) + "/" + name;
    if (end > at && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    at = end + 1;
  }
  return {};
}

}  // namespace tarv::testkit
