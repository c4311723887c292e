// Starting a program as a child process, feeding its input and collecting its output.
#include "testkit/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>

namespace tarv::testkit {

namespace {

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Writes to a pipe whose reader may be gone without the SIGPIPE that would end this process:
// the signal is blocked in this thread for the write, and one it raised is taken back.
ssize_t write_quietly(int fd, const char* data, std::size_t size) {
  sigset_t pipe_only;
  sigset_t saved;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &saved);
  sigset_t pending;
  sigpending(&pending);
  bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  ssize_t n = ::write(fd, data, size);
  if (n < 0 && errno == EPIPE && !was_pending) {
    int error = errno;
    timespec none{0, 0};
    sigtimedwait(&pipe_only, nullptr, &none);
    errno = error;
  }
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  return n;
}

// Makes `fd` the descriptor `target` of the child, open across exec.
void place(int fd, int target) {
  if (fd == target) {
    ::fcntl(target, F_SETFD, 0);
  } else {
    ::dup2(fd, target);
  }
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           ChildOptions options)
    : input_(std::move(options.input)), hold_input_(options.hold_input) {
  // Everything the child needs is made before fork: between fork and exec it only calls
  // what is safe there.
  std::vector<std::string> arg_strings{program};
  arg_strings.insert(arg_strings.end(), args.begin(), args.end());
  std::vector<char*> argv = pointers(arg_strings);
  std::vector<char*> envp = pointers(options.env);
  rlimit limit{};
  if (options.file_size) limit = rlimit{*options.file_size, *options.file_size};
  rlimit space{};
  if (options.address_space) space = rlimit{*options.address_space, *options.address_space};
  const bool in_pipe = options.stdin_fd < 0 && options.terminal.empty();
  const bool out_pipe = options.stdout_fd < 0;
  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  auto close_all = [&] {
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
      if (fd >= 0) ::close(fd);
    }
  };
  if (in_pipe && ::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if ((out_pipe && ::pipe2(out, O_CLOEXEC) != 0) ||
      (options.collect_errors && ::pipe2(err, O_CLOEXEC) != 0)) {
    close_all();
    throw std::runtime_error("pipe failed");
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    // The duplicates lose close-on-exec; the pipes' own descriptors close at exec.
    if (!options.terminal.empty()) {
      ::setsid();
      int terminal = ::open(options.terminal.c_str(), O_RDWR);  // the controlling terminal
      if (terminal < 0) ::_exit(kNoTerminal);
      place(terminal, 0);
      if (terminal != 0) ::close(terminal);
    } else {
      place(in_pipe ? in[0] : options.stdin_fd, 0);
    }
    place(out_pipe ? out[1] : options.stdout_fd, 1);
    if (err[1] >= 0) ::dup2(err[1], 2);
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(kNoCwd);
    if (options.file_size) {
      // As a shell's `ulimit -f` leaves it: a program that does not ignore SIGXFSZ itself is
      // killed by a write beyond the limit.
      ::signal(SIGXFSZ, SIG_DFL);
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(kNoLimit);
    }
    if (options.address_space && ::setrlimit(RLIMIT_AS, &space) != 0) ::_exit(kNoLimit);
    if (options.timeout != 0) ::alarm(options.timeout);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(kNoProgram);
  }
  if (pid_ < 0) {
    int error = errno;
    close_all();
    throw std::runtime_error(std::string("fork failed: ") + std::strerror(error));
  }
  for (int fd : {in[0], out[1], err[1]}) {
    if (fd >= 0) ::close(fd);
  }
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
  // Input is fed only as far as the pipe takes it, so that output is read in between.
  if (in_ >= 0) ::fcntl(in_, F_SETFL, ::fcntl(in_, F_GETFL) | O_NONBLOCK);
  if (input_.empty() && !hold_input_) close_input();
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  close_input();
  if (out_ >= 0) ::close(out_);
  if (err_ >= 0) ::close(err_);
}

void ChildProcess::close_input() {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
}

bool ChildProcess::pump(bool finish) {
  if (in_ >= 0 && fed_ == input_.size() && (finish || !hold_input_)) close_input();
  if (out_ < 0 && err_ < 0) return false;
  // Descriptors already closed (-1) are left out by poll.
  pollfd fds[3] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}, {in_, POLLOUT, 0}};
  bool feeding = in_ >= 0 && fed_ < input_.size();
  if (::poll(fds, feeding ? 3 : 2, -1) < 0) {
    if (errno == EINTR) return true;
    throw std::runtime_error(std::string("poll failed: ") + std::strerror(errno));
  }
  if (feeding && fds[2].revents != 0) {
    ssize_t n = write_quietly(in_, input_.data() + fed_, input_.size() - fed_);
    if (n > 0) {
      fed_ += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
      fed_ = input_.size();  // the child no longer reads its input
      close_input();
    }
  }
  // Reads what one pipe holds; closes it at its end.
  auto drain = [](int& fd, std::string& into) {
    char buffer[4096];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) return;
    if (n <= 0) {
      ::close(fd);
      fd = -1;
      return;
    }
    into.append(buffer, static_cast<std::size_t>(n));
  };
  if (out_ >= 0 && fds[0].revents != 0) drain(out_, output_);
  if (err_ >= 0 && fds[1].revents != 0) drain(err_, errors_);
  return out_ >= 0 || err_ >= 0;
}

bool ChildProcess::read_until(const std::string& text) {
  // Only the tail that a new chunk could complete is searched again.
  std::size_t from = 0;
  while (output_.find(text, from) == std::string::npos) {
    from = output_.size() >= text.size() ? output_.size() - text.size() + 1 : 0;
    if (!pump(false)) return output_.find(text, from) != std::string::npos;
  }
  return true;
}

int ChildProcess::wait() {
  while (pump(true)) {
  }
  close_input();
  if (pid_ <= 0) return -1;
  int status = 0;
  rusage usage{};
  while (::wait4(pid_, &status, 0, &usage) < 0) {
    if (errno != EINTR)
      throw std::runtime_error(std::string("wait failed: ") + std::strerror(errno));
  }
  pid_ = -1;
  status_ = status;
  peak_rss_ = usage.ru_maxrss;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void ChildProcess::kill() { signal(SIGKILL); }

void ChildProcess::signal(int number) {
  if (pid_ > 0) ::kill(pid_, number);
}

std::string find_program(const std::string& name) {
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
