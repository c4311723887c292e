// The host layer on a POSIX file system.
#include "platform/posix_host.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/file_names.h"
#include "platform/name_resolver.h"
#include "platform/posix_file.h"
#include "platform/text_file.h"

namespace tarv::platform {

namespace {

constexpr int kTempAttempts = 100;
constexpr int kRandomLength = 6;

ResultCode openresolved(NameResolver& resolver, std::string_view name, int flags,
                        std::unique_ptr<ByteFile>& file) {
  HostName resolved = resolver.resolve(name);
  if (resolved.error != 0) return resultof(resolved.error);
  if (flags & O_CREAT) resolver.changed(resolved.path);
  return resultof(openposixfile(resolved.path, flags, file));
}

// The name up to and including its last separator.
std::string_view dirpart(std::string_view name) {
  for (std::size_t i = name.size(); i > 0; --i) {
    if (ispathseparator(name[i - 1])) return name.substr(0, i);
  }
  return {};
}

}  // namespace

PosixHost::PosixHost(Console& console) : console_(console), random_(std::random_device{}()) {}

ResultCode PosixHost::create(std::string_view name, std::unique_ptr<ByteFile>& file) {
  return openresolved(resolver_, name, O_RDWR | O_CREAT | O_TRUNC, file);
}

ResultCode PosixHost::open(std::string_view name, std::unique_ptr<ByteFile>& file) {
  return openresolved(resolver_, name, O_RDWR, file);
}

ResultCode PosixHost::opentext(std::string_view name, std::unique_ptr<TextSource>& file) {
  if (name.empty()) {
    file = std::make_unique<ConsoleText>(console_);
    return kOk;
  }
  HostName resolved = resolver_.resolve(name);
  if (resolved.error != 0) return resultof(resolved.error);
  return resultof(opentextfile(resolved.path, file));
}

ResultCode PosixHost::remove(std::string_view name) {
  HostName resolved = resolver_.resolve(name);
  if (resolved.error != 0) return resultof(resolved.error);
  resolver_.changed(resolved.path);
  return ::unlink(resolved.path.c_str()) != 0 ? resultof(errno) : kOk;
}

ResultCode PosixHost::rename(std::string_view from, std::string_view to) {
  HostName source = resolver_.resolve(from);
  if (source.error != 0) return resultof(source.error);
  HostName target = resolver_.resolve(to);
  if (target.error != 0) return resultof(target.error);
  resolver_.changed(source.path);
  resolver_.changed(target.path);
  return ::rename(source.path.c_str(), target.path.c_str()) != 0 ? resultof(errno) : kOk;
}

std::string PosixHost::fullpath(std::string_view name) {
  std::error_code ignored;
  std::string cwd = std::filesystem::current_path(ignored).string();
  return expandname(name, cwd.empty() ? "/" : cwd);
}

FileIdentity PosixHost::identify(std::string_view name) {
  FileIdentity id;
  HostName resolved = resolver_.resolve(name);
  if (resolved.error != 0) return id;
  struct stat st {};
  if (::stat(resolved.path.c_str(), &st) == 0) {
    id.exists = true;
  } else {
    if (errno != ENOENT) return id;
    std::string_view hostdir = dirpart(resolved.path);
    std::string dir = hostdir.empty() ? std::string(".") : std::string(hostdir);
    if (::stat(dir.c_str(), &st) != 0) return id;
    for (char c : std::string_view(resolved.path).substr(hostdir.size())) {
      id.name += upperletter(c);
    }
  }
  id.known = true;
  id.device = static_cast<std::uint64_t>(st.st_dev);
  id.inode = static_cast<std::uint64_t>(st.st_ino);
  return id;
}

std::string PosixHost::randompart() {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
  std::string part;
  for (int i = 0; i < kRandomLength; ++i) part += kLetters[pick(random_)];
  return part;
}

ResultCode PosixHost::createtemp(std::string_view beside, std::string& tempname,
                                 std::unique_ptr<ByteFile>& file) {
  HostName resolved = resolver_.resolve(beside);
  if (resolved.error != 0) return resultof(resolved.error);
  // A target that may not be written is not replaced behind its back; one that may keeps
  // its permission bits.
  struct stat target {};
  bool replaces = ::stat(resolved.path.c_str(), &target) == 0 && S_ISREG(target.st_mode);
  if (replaces && ::faccessat(AT_FDCWD, resolved.path.c_str(), W_OK, AT_EACCESS) != 0) {
    return resultof(errno);
  }
  resolver_.changed(resolved.path);
  std::string_view hostdir = dirpart(resolved.path);
  std::string_view base = std::string_view(resolved.path).substr(hostdir.size());
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    std::string name = "." + std::string(base) + "." + randompart();
    std::string path = std::string(hostdir) + name;
    int error = openposixfile(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, file);
    if (error == 0) {
      int fd = static_cast<PosixFile&>(*file).descriptor();
      if (replaces) ::fchmod(fd, target.st_mode & 07777);
      tempname = std::string(dirpart(beside)) + name;
      return kOk;
    }
    if (error != EEXIST) return resultof(error);
  }
  return resultof(EEXIST);
}

ResultCode PosixHost::createfresh(std::string_view name, std::unique_ptr<ByteFile>& file) {
  HostName resolved = resolver_.resolve(name);
  if (resolved.error != 0) return resultof(resolved.error);
  resolver_.changed(resolved.path);
  const char* path = resolved.path.c_str();
  struct stat st {};
  if (::lstat(path, &st) == 0) {
    if (S_ISDIR(st.st_mode)) return resultof(EISDIR);
    if (::unlink(path) != 0) return resultof(errno);
  } else if (errno != ENOENT) {
    return resultof(errno);
  }
  return resultof(openposixfile(resolved.path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, file));
}

namespace {
class DirectoryLock : public HostLock {
 public:
  explicit DirectoryLock(int fd) : fd_(fd) {}
  ~DirectoryLock() override { ::close(fd_); }  // closing the descriptor releases the lock

 private:
  int fd_;
};
}  // namespace

ResultCode PosixHost::lockdirectory(std::string_view dir, bool wait,
                                    std::unique_ptr<HostLock>& lock) {
  std::string name(dir);
  while (!name.empty() && ispathseparator(name.back()) && name.size() > 1) name.pop_back();
  if (name.empty()) name = ".";
  HostName resolved = resolver_.resolve(name);
  if (resolved.error != 0) return resultof(resolved.error);
  int fd = ::open(resolved.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return resultof(errno);
  int result;
  do {
    result = ::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    int error = errno;
    ::close(fd);
    return resultof(error);
  }
  lock = std::make_unique<DirectoryLock>(fd);
  return kOk;
}

}  // namespace tarv::platform
