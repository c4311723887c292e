// The host layer on a POSIX file system.
#include "platform/posix_host.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>

#include "platform/file_names.h"
#include "platform/name_resolver.h"
#include "platform/posix_file.h"
#include "platform/text_file.h"

namespace tarv::platform {

namespace {

constexpr int kTempAttempts = 100;
constexpr int kRandomLength = 6;

ResultCode open_resolved(NameResolver& resolver, std::string_view name, int flags,
                         std::unique_ptr<ByteFile>& file) {
  HostName resolved = resolver.resolve(name);
  if (resolved.error != 0) return result_of(resolved.error);
  if (flags & O_CREAT) resolver.changed(resolved.path);
  return result_of(open_posix_file(resolved.path, flags, file));
}

}  // namespace

PosixHost::PosixHost(Console& console, const Interrupts* interrupts)
    : console_(console), interrupts_(interrupts), random_(std::random_device{}()) {}

ResultCode PosixHost::create(std::string_view name, std::unique_ptr<ByteFile>& file) {
  return open_resolved(resolver_, name, O_RDWR | O_CREAT | O_TRUNC, file);
}

ResultCode PosixHost::open(std::string_view name, std::unique_ptr<ByteFile>& file) {
  return open_resolved(resolver_, name, O_RDWR, file);
}

ResultCode PosixHost::open_read(std::string_view name, std::unique_ptr<ByteFile>& file) {
  return open_resolved(resolver_, name, O_RDONLY | O_NONBLOCK, file);
}

FileKind PosixHost::file_kind(std::string_view name) {
  HostName resolved = resolver_.resolve(name);
  struct stat st {};
  if (resolved.error != 0 || ::stat(resolved.path.c_str(), &st) != 0) return FileKind::missing;
  if (S_ISREG(st.st_mode)) {
    const bool fits = static_cast<std::uint64_t>(st.st_size) <= PosixFile::kSizeLimit;
    return fits ? FileKind::regular : FileKind::oversized;
  }
  return S_ISDIR(st.st_mode) ? FileKind::directory : FileKind::other;
}

ResultCode PosixHost::open_text(std::string_view name, std::unique_ptr<TextSource>& file) {
  if (name.empty()) {
    file = std::make_unique<ConsoleText>(console_);
    return kOk;
  }
  HostName resolved = resolver_.resolve(name);
  if (resolved.error != 0) return result_of(resolved.error);
  return result_of(open_text_file(resolved.path, file));
}

ResultCode PosixHost::remove(std::string_view name) {
  HostName resolved = resolver_.resolve(name);
  if (resolved.error != 0) return result_of(resolved.error);
  resolver_.changed(resolved.path);
  return ::unlink(resolved.path.c_str()) != 0 ? result_of(errno) : kOk;
}

ResultCode PosixHost::rename(std::string_view from, std::string_view to) {
  HostName source = resolver_.resolve(from);
  if (source.error != 0) return result_of(source.error);
  HostName target = resolver_.resolve(to);
  if (target.error != 0) return result_of(target.error);
  resolver_.changed(source.path);
  resolver_.changed(target.path);
  return ::rename(source.path.c_str(), target.path.c_str()) != 0 ? result_of(errno) : kOk;
}

std::string PosixHost::full_path(std::string_view name) {
  std::error_code ignored;
  std::string cwd = std::filesystem::current_path(ignored).string();
  return expand_name(name, cwd.empty() ? "/" : cwd);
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
    std::string_view host_dir = dir_part(resolved.path);
    std::string dir = host_dir.empty() ? std::string(".") : std::string(host_dir);
    if (::stat(dir.c_str(), &st) != 0) return id;
    id.name = uppercase(std::string_view(resolved.path).substr(host_dir.size()));
  }
  id.known = true;
  id.device = static_cast<std::uint64_t>(st.st_dev);
  id.inode = static_cast<std::uint64_t>(st.st_ino);
  return id;
}

std::string PosixHost::random_part() {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
  std::string part;
  for (int i = 0; i < kRandomLength; ++i) part += kLetters[pick(random_)];
  return part;
}

// The new file of create_temp: its final mode and owner, and what it takes to name it.
class PosixHost::TempFile : public PosixFile {
 public:
  struct Plan {
    std::string host_dir;   // the directory's host path, "" for the current one
    std::string shown_dir;  // the directory part of the target as written
    std::string base;       // the target's base name on the host
    mode_t mode = 0;
    std::optional<std::pair<uid_t, gid_t>> owner;
  };

  TempFile(int fd, Plan plan, bool unnamed, PosixHost& host)
      : PosixFile(fd, 0), plan_(std::move(plan)), unnamed_(unnamed), host_(host) {}

  ResultCode complete(std::string& temp_name) override {
    if (descriptor() < 0) return result_of(EBADF);
    if (plan_.owner && ::fchown(descriptor(), plan_.owner->first, plan_.owner->second) != 0) {
      return result_of(errno);
    }
    if (::fchmod(descriptor(), plan_.mode) != 0) return result_of(errno);
    if (!unnamed_) return kOk;
    const std::string self = "/proc/self/fd/" + std::to_string(descriptor());
    const int fd = descriptor();
    std::string name;
    int error = host_.claim_hidden_name(
        plan_.host_dir, plan_.base,
        [&self, fd](const std::string& path) {
          int result = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW);
          if (result != 0 && errno == ENOENT) {  // no /proc: the descriptor itself, if allowed
            result = ::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH);
          }
          return result == 0 ? 0 : errno;
        },
        name);
    if (error != 0) return result_of(error);
    unnamed_ = false;
    temp_name = plan_.shown_dir + name;
    return kOk;
  }

 private:
  Plan plan_;
  bool unnamed_;
  PosixHost& host_;
};

std::string PosixHost::hidden_name(std::string_view base) {
  // A base name near the host's limit for a part gives up its end, so that the hidden name
  // fits where the target's name does.
  constexpr std::size_t kAdded = 2 + kRandomLength;
  return "." + std::string(base.substr(0, kHostNameMax - kAdded)) + "." + random_part();
}

ResultCode PosixHost::create_temp(std::string_view beside, bool inplace, std::string& temp_name,
                                  std::unique_ptr<ByteFile>& file) {
  directory_failure_ = {};
  HostName resolved = resolver_.resolve(beside);
  if (resolved.error != 0) return result_of(resolved.error);
  // A target that may not be written is not replaced behind its back.
  struct stat target {};
  bool replaces = ::stat(resolved.path.c_str(), &target) == 0 && S_ISREG(target.st_mode);
  if (replaces && ::faccessat(AT_FDCWD, resolved.path.c_str(), W_OK, AT_EACCESS) != 0) {
    return result_of(errno);
  }
  resolver_.changed(resolved.path);
  TempFile::Plan plan;
  plan.host_dir = std::string(dir_part(resolved.path));
  plan.shown_dir = std::string(dir_part(beside));
  plan.base = resolved.path.substr(plan.host_dir.size());
  const uid_t user = ::geteuid();
  if (replaces && target.st_uid == user) {
    plan.mode = target.st_mode & 0777;
  } else if (replaces && inplace && user == 0) {
    plan.mode = target.st_mode & 0777;
    plan.owner = std::make_pair(target.st_uid, target.st_gid);
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    plan.mode = 0666 & ~mask;
  }
  // Unnamed first: a job that dies before the end leaves nothing behind.
  int fd = -1;
  std::string name;
  int error = make_private(plan.host_dir, plan.base, fd, name);
  if (error != 0) return result_of(error);
  const bool unnamed = name.empty();
  temp_name = unnamed ? std::string() : plan.shown_dir + name;
  file = std::make_unique<TempFile>(fd, std::move(plan), unnamed, *this);
  return kOk;
}

int PosixHost::make_private(const std::string& host_dir, std::string_view base, int& fd,
                            std::string& name) {
  const std::string dir = host_dir.empty() ? std::string(".") : host_dir;
  name.clear();
  fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  int error = fd >= 0 ? 0 : errno;
  if (error == EOPNOTSUPP || error == EISDIR || error == EINVAL) {
    error = claim_hidden_name(
        host_dir, base,
        [&fd](const std::string& path) {
          fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
          return fd >= 0 ? 0 : errno;
        },
        name);
    if (error == 0) ::fchmod(fd, 0600);  // whatever the umask left, the owner reads and writes it
  }
  // What the directory refused (creating in it, searching it) is told as its own failure.
  if (error == EACCES || error == EPERM || error == EROFS) {
    std::string shown = dir;
    while (shown.size() > 1 && shown.back() == '/') shown.pop_back();
    directory_failure_ = DirectoryFailure{error, shown};
  }
  return error;
}

int PosixHost::claim_hidden_name(const std::string& host_dir, std::string_view base,
                                 const std::function<int(const std::string& path)>& claim,
                                 std::string& name) {
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    name = hidden_name(base);
    int error = claim(host_dir + name);
    if (error != EEXIST) return error;
  }
  return EEXIST;
}

ResultCode PosixHost::sync_directory(std::string_view name) {
  HostName resolved = resolver_.resolve(name);
  if (resolved.error != 0) return result_of(resolved.error);
  std::string dir(dir_part(resolved.path));
  if (dir.empty()) dir = ".";
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return result_of(errno);
  int result;
  do {
    result = ::fsync(fd);
  } while (result != 0 && errno == EINTR);
  // A file system that cannot sync a directory (EINVAL) keeps its entries its own way.
  int error = result != 0 && errno != EINVAL ? errno : 0;
  ::close(fd);
  return result_of(error);
}

ResultCode PosixHost::create_fresh(std::string_view name, std::unique_ptr<ByteFile>& file) {
  HostName resolved = resolver_.resolve(name);
  if (resolved.error != 0) return result_of(resolved.error);
  resolver_.changed(resolved.path);
  const char* path = resolved.path.c_str();
  struct stat st {};
  if (::lstat(path, &st) == 0) {
    if (S_ISDIR(st.st_mode)) return result_of(EISDIR);
    if (::unlink(path) != 0) return result_of(errno);
  } else if (errno != ENOENT) {
    return result_of(errno);
  }
  return result_of(
      open_posix_file(resolved.path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, file, 0600));
}

ResultCode PosixHost::create_unnamed(std::string_view name, std::unique_ptr<ByteFile>& file) {
  directory_failure_ = {};
  HostName resolved = resolver_.resolve(name);
  if (resolved.error != 0) return result_of(resolved.error);
  const std::string host_dir(dir_part(resolved.path));
  int fd = -1;
  std::string hidden;
  if (int error = make_private(host_dir, resolved.path.substr(host_dir.size()), fd, hidden);
      error != 0) {
    return result_of(error);
  }
  // A file system without unnamed files: the name goes as soon as the file is open, and
  // the file stays the job's own for as long as it keeps it open.
  if (!hidden.empty() && ::unlink((host_dir + hidden).c_str()) != 0) {
    const int error = errno;
    ::close(fd);
    return result_of(error);
  }
  return result_of(make_posix_file(fd, file));
}

namespace {

// A lock held on a descriptor; closing the descriptor releases it.
class DescriptorLock : public HostLock {
 public:
  explicit DescriptorLock(int fd) : fd_(fd) {}
  ~DescriptorLock() override { ::close(fd_); }

 private:
  int fd_;
};

// A wait that a job-ending signal ends gives up (EINTR), so that the job ends at once. With
// signals to heed, the wait is a try every kLockRetry: a signal that comes just before a
// blocking flock(2) would not interrupt it, and the wait could last as long as the other job.
constexpr timespec kLockRetry{0, 20'000'000};

int flock_on(int fd, bool wait, const Interrupts* interrupts) {
  const bool heed = wait && interrupts != nullptr;
  for (;;) {
    if (heed && interrupts->caught() != 0) return EINTR;
    int result = ::flock(fd, LOCK_EX | (wait && !heed ? 0 : LOCK_NB));
    if (result == 0) return 0;
    if (errno == EINTR) continue;
    if (!heed || errno != EWOULDBLOCK) return errno;
    ::nanosleep(&kLockRetry, nullptr);
  }
}

// Locks the file under `path` (opened by `open`, which gives a descriptor or -1 with errno),
// until the locked file is the one that stands under the name.
ResultCode lock_until_stable(const std::string& path, bool wait, const Interrupts* interrupts,
                             const std::function<int()>& open, std::unique_ptr<HostLock>& lock) {
  for (;;) {
    int fd = open();
    if (fd < 0) return result_of(errno);
    if (int error = flock_on(fd, wait, interrupts); error != 0) {
      ::close(fd);
      return result_of(error);
    }
    struct stat held {};
    struct stat named {};
    int lookup = ::stat(path.c_str(), &named);
    if (::fstat(fd, &held) == 0 && lookup == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      lock = std::make_unique<DescriptorLock>(fd);
      return kOk;
    }
    ::close(fd);  // replaced or removed while we waited: lock what stands there now
  }
}

}  // namespace

ResultCode PosixHost::lock_file(std::string_view name, bool wait, std::unique_ptr<HostLock>& lock) {
  HostName resolved = resolver_.resolve(name);
  if (resolved.error != 0) return result_of(resolved.error);
  const std::string& path = resolved.path;
  return lock_until_stable(
      path, wait, interrupts_,
      [&path] { return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); }, lock);
}

}  // namespace tarv::platform
