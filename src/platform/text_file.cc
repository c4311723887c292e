// Text files on POSIX descriptors.
#include "platform/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace tarv::platform {

namespace {

// Sole owner of the descriptor: a copy would close it a second time.
class PosixText : public TextSource {
 public:
  static constexpr std::size_t kBufferSize = 4096;

  explicit PosixText(int fd) : fd_(fd), buffer_(kBufferSize) {}
  ~PosixText() override { ::close(fd_); }
  PosixText(const PosixText&) = delete;
  PosixText& operator=(const PosixText&) = delete;

  // The buffer holds unsigned bytes, so a byte 0xFF comes back as 255 and cannot be taken for the
  // -1 that marks the end.
  int get() override {
    if (next_ == end_ && !refill()) return -1;
    return buffer_[next_++];
  }

 private:
  bool refill() {
    if (ended_) return false;
    for (;;) {
      ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
      // A signal caught before any byte was read is not the end of the file, so the read is
      // repeated.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // Kept for good: later calls return -1 without another read, even if the file has grown.
        ended_ = true;
        return false;
      }
      next_ = 0;
      end_ = static_cast<std::size_t>(n);
      return true;
    }
  }

  int fd_;
  std::vector<unsigned char> buffer_;
  std::size_t next_ = 0;
  std::size_t end_ = 0;
  bool ended_ = false;
};

}  // namespace

int open_text_file(const std::string& path, std::unique_ptr<TextSource>& file) {
  // Without waiting: a FIFO that nobody writes opens at once, and is then refused.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno;
  struct stat st {};
  // Directories are tested first, or they would get EINVAL as other non-regular files do.
  int error = ::fstat(fd, &st) != 0  ? errno
              : S_ISDIR(st.st_mode)  ? EISDIR
              : !S_ISREG(st.st_mode) ? EINVAL
                                     : 0;
  if (error == 0 && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) error = errno;
  if (error != 0) {
    ::close(fd);
    return error;
  }
  file = std::make_unique<PosixText>(fd);
  return 0;
}

}  // namespace tarv::platform
