// Text files on POSIX descriptors.
#include "platform/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "platform/unique_fd.h"

namespace tarv::platform {

namespace {

class PosixText : public TextSource {
 public:
  static constexpr std::size_t kBufferSize = 4096;

  PosixText(UniqueFd fd, HostFailures& failures)
      : fd_(std::move(fd)), failures_(failures), buffer_(kBufferSize) {}
  PosixText(const PosixText&) = delete;
  PosixText& operator=(const PosixText&) = delete;

  int get() override {
    if (next_ == end_ && !refill()) return -1;
    return buffer_[next_++];
  }
  ResultCode failure() const override { return failure_; }

 private:
  bool refill() {
    if (ended_) return false;
    for (;;) {
      ssize_t n = ::read(fd_.get(), buffer_.data(), buffer_.size());
      if (n < 0 && failures_.again(errno)) continue;
      if (n <= 0) {
        ended_ = true;
        // A read that a job-ending signal interrupted is no failure of the file: the job
        // ends by the signal.
        if (n < 0 && errno != EINTR) failure_ = failures_.note(errno);
        return false;
      }
      next_ = 0;
      end_ = static_cast<std::size_t>(n);
      return true;
    }
  }

  UniqueFd fd_;
  HostFailures& failures_;
  std::vector<unsigned char> buffer_;
  std::size_t next_ = 0;
  std::size_t end_ = 0;
  bool ended_ = false;
  ResultCode failure_ = kOk;
};

}  // namespace

int open_text_file(HostFailures& failures, const std::string& path,
                   std::unique_ptr<TextSource>& file) {
  // Without waiting: a FIFO that nobody writes opens at once, and is then refused.
  UniqueFd opened(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  const int fd = opened.get();
  if (fd < 0) return errno;
  struct stat st {};
  int error = ::fstat(fd, &st) != 0  ? errno
              : S_ISDIR(st.st_mode)  ? EISDIR
              : !S_ISREG(st.st_mode) ? EINVAL
                                     : 0;
  if (error == 0 && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) error = errno;
  if (error != 0) return error;
  file = std::make_unique<PosixText>(std::move(opened), failures);
  return 0;
}

}  // namespace tarv::platform
