// The host layer on a POSIX file system.
#include "platform/posix_host.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <ctime>

namespace tarv::platform {

ResultCode resultof(int error) {
  switch (error) {
    case 0: return kOk;
    case ENOENT: return kFileNotFound;
    case ENOTDIR: return kPathNotFound;
    case EMFILE:
    case ENFILE: return kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY: return kAccessDenied;
    case EBADF: return kInvalidHandle;
    case ENOSPC:
    case EFBIG:
    case EDQUOT: return kDiskFull;
    default: return kAccessDenied;
  }
}

std::string hostpath(std::string_view name) {
  std::string path(name);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

namespace {

class PosixFile : public ByteFile {
 public:
  explicit PosixFile(int fd) : fd_(fd) {}
  ~PosixFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  ResultCode read(std::uint8_t* buffer, std::uint32_t count, std::uint32_t& moved) override {
    moved = 0;
    while (moved < count) {
      ssize_t n = ::read(fd_, buffer + moved, count - moved);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return resultof(errno);
      if (n == 0) break;
      moved += static_cast<std::uint32_t>(n);
    }
    return kOk;
  }

  ResultCode write(const std::uint8_t* buffer, std::uint32_t count,
                   std::uint32_t& moved) override {
    moved = 0;
    while (moved < count) {
      ssize_t n = ::write(fd_, buffer + moved, count - moved);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return resultof(errno);
      if (n == 0) break;
      moved += static_cast<std::uint32_t>(n);
    }
    return kOk;
  }

  ResultCode seek(std::uint32_t position) override {
    return ::lseek(fd_, static_cast<off_t>(position), SEEK_SET) < 0 ? resultof(errno) : kOk;
  }

  ResultCode tell(std::uint32_t& position) override {
    off_t at = ::lseek(fd_, 0, SEEK_CUR);
    if (at < 0) return resultof(errno);
    position = static_cast<std::uint32_t>(at);
    return kOk;
  }

  ResultCode size(std::uint32_t& bytes) override {
    struct stat st{};
    if (::fstat(fd_, &st) != 0) return resultof(errno);
    bytes = static_cast<std::uint32_t>(st.st_size);
    return kOk;
  }

  ResultCode stamp(FileStamp& when) override {
    struct stat st{};
    if (::fstat(fd_, &st) != 0) return resultof(errno);
    std::tm local{};
    time_t t = st.st_mtime;
    ::localtime_r(&t, &local);
    when = FileStamp{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                     local.tm_min};
    return kOk;
  }

  ResultCode close() override {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) != 0 ? resultof(errno) : kOk;
  }

 private:
  int fd_;
};

class PosixText : public TextSource {
 public:
  explicit PosixText(std::FILE* file) : file_(file) {}
  ~PosixText() override { std::fclose(file_); }
  int get() override { return std::fgetc(file_); }

 private:
  std::FILE* file_;
};

class ConsoleText : public TextSource {
 public:
  explicit ConsoleText(Console& console) : console_(console) {}
  int get() override { return console_.getbyte(); }

 private:
  Console& console_;
};

ResultCode openfd(const std::string& path, int flags, std::unique_ptr<ByteFile>& file) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0) return resultof(errno);
  struct stat st{};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return kAccessDenied;
  }
  file = std::make_unique<PosixFile>(fd);
  return kOk;
}

}  // namespace

ResultCode PosixHost::create(std::string_view name, std::unique_ptr<ByteFile>& file) {
  return openfd(hostpath(name), O_RDWR | O_CREAT | O_TRUNC, file);
}

ResultCode PosixHost::open(std::string_view name, std::unique_ptr<ByteFile>& file) {
  return openfd(hostpath(name), O_RDWR, file);
}

ResultCode PosixHost::opentext(std::string_view name, std::unique_ptr<TextSource>& file) {
  if (name.empty()) {
    file = std::make_unique<ConsoleText>(console_);
    return kOk;
  }
  std::FILE* f = std::fopen(hostpath(name).c_str(), "rb");
  if (!f) return resultof(errno);
  file = std::make_unique<PosixText>(f);
  return kOk;
}

ResultCode PosixHost::remove(std::string_view name) {
  return ::unlink(hostpath(name).c_str()) != 0 ? resultof(errno) : kOk;
}

ResultCode PosixHost::rename(std::string_view from, std::string_view to) {
  return ::rename(hostpath(from).c_str(), hostpath(to).c_str()) != 0 ? resultof(errno) : kOk;
}

std::string PosixHost::fullpath(std::string_view name) {
  std::string path = hostpath(name);
  if (path.empty() || path[0] != '/') {
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd)) path = std::string(cwd) + "/" + path;
  }
  std::string out;
  for (char c : path) out += (c == '/') ? '\\' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace tarv::platform
