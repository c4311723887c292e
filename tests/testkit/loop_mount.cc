// A loop-mounted file system made for a test or a benchmark.
#include "testkit/loop_mount.h"

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <linux/loop.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <random>

#include "testkit/child_process.h"

namespace tarv::testkit {

namespace fs = std::filesystem;

namespace {

// The directories of the mounts, in the system's temporary directory: "tarvmount." and eight
// lower-case letters. Each holds the mount point and, only while the image is made, the
// image's name.
constexpr const char* kDirectoryPrefix = "tarvmount.";
constexpr const char* kMountPointName = "mnt";
constexpr const char* kImageName = "image";
constexpr int kLoopAttempts = 100;  // another process may take the free loop device first

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

// A program for the superuser: on PATH, or in the system directories that a PATH without
// them leaves out.
std::string system_program(const std::string& name) {
  // An empty result means the program was found nowhere. The constructor turns that into a skip
  // reason for a missing mkfs, and run() does so for a missing mount.
  std::string found = find_program(name);
  if (!found.empty()) return found;
  for (const char* dir : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
    std::string candidate = dir + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

// The threads of this process, as /proc counts them; 0 when it cannot be read.
std::size_t thread_count() {
  std::error_code error;
  std::size_t count = 0;
  for (fs::directory_iterator it("/proc/self/task", error), end; !error && it != end;
       it.increment(error)) {
    ++count;
  }
  return error ? 0 : count;
}

std::string enter_namespace() {
  // In a process of several threads only the calling one would move: the others, and what
  // they start, would not see the mounts.
  const std::size_t threads = thread_count();
  if (threads != 1) {
    return "the process runs " + std::to_string(threads) +
           " threads: a mount namespace of its own would hold only one of them";
  }
  if (::unshare(CLONE_NEWNS) != 0) return errno_text("no mount namespace of its own (unshare)");
  // The copy shares the propagation of the host's mounts; made private, a mount made here
  // never reaches the host, nor one of the host's this namespace.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return errno_text("the mounts of the namespace cannot be made private");
  }
  return {};
}

// Removes what a process that was killed left in `parent`: directories of mounts that no
// living process holds (their mounts went with it), each an empty mount point and at most
// an image whose name was not yet removed. Nothing is removed recursively, so a directory
// that still holds a mount or anything else stays.
void remove_leftovers(const fs::path& parent) {
  std::error_code error;
  for (fs::directory_iterator it(parent, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(kDirectoryPrefix, 0) != 0) continue;
    const int fd = ::open(it->path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      ::unlinkat(fd, kImageName, 0);
      ::unlinkat(fd, kMountPointName, AT_REMOVEDIR);
      ::rmdir(it->path().c_str());
    }
    ::close(fd);
  }
}

// A fresh directory in the system's temporary directory, named in lower case, locked by this
// process for as long as `lock` stays open (a lock on it free means its owner is gone); empty
// when none can be made.
fs::path fresh_directory(int& lock) {
  std::error_code error;
  const fs::path parent = fs::temp_directory_path(error);
  if (error) return {};
  remove_leftovers(parent);
  std::random_device seed;
  std::mt19937 random(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = kDirectoryPrefix;
    for (int i = 0; i < 8; ++i) name += static_cast<char>('a' + random() % 26);
    fs::path candidate = parent / name;
    if (::mkdir(candidate.c_str(), 0700) != 0) continue;
    lock = ::open(candidate.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // Another process may have taken it for a leftover before the lock: then it is gone, or
    // another directory has its name.
    struct stat locked {};
    struct stat named {};
    if (lock >= 0 && ::flock(lock, LOCK_EX | LOCK_NB) == 0 && ::fstat(lock, &locked) == 0 &&
        ::stat(candidate.c_str(), &named) == 0 && locked.st_dev == named.st_dev &&
        locked.st_ino == named.st_ino) {
      return candidate;
    }
    if (lock >= 0) ::close(lock);
    lock = -1;
  }
  return {};
}

// The file system's type for mount(2), the mkfs program and its arguments before the
// device; false for a kind without an image.
bool mkfs_of(ImageKind kind, std::string& type, std::string& program,
             std::vector<std::string>& args) {
  switch (kind) {
    case ImageKind::xfs_shared:
    case ImageKind::xfs_unshared:
      type = "xfs";
      program = "mkfs.xfs";
      args = {"-q", "-f", "-K", "-m", kind == ImageKind::xfs_shared ? "reflink=1" : "reflink=0"};
      return true;
    case ImageKind::btrfs:
      type = "btrfs";
      program = "mkfs.btrfs";
      args = {"-q", "-f", "-K"};
      return true;
    case ImageKind::ext4:
      type = "ext4";
      program = "mkfs.ext4";
      args = {"-q", "-F", "-E", "nodiscard"};
      return true;
    case ImageKind::tmpfs:
      type = "tmpfs";
      return false;
  }
  return false;
}

// Binds a free loop device to the image `image` (a descriptor) so that the device detaches
// when its last user goes; the device's descriptor and its path, or -1 and the reason.
int attach_loop(int image, std::string& device, std::string& reason) {
  const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
  if (control < 0) {
    reason = errno_text("/dev/loop-control");
    return -1;
  }
  int loop = -1;
  for (int attempt = 0; attempt < kLoopAttempts && loop < 0; ++attempt) {
    const int number = ::ioctl(control, LOOP_CTL_GET_FREE);
    if (number < 0) {
      reason = errno_text("no free loop device");
      break;
    }
    device = "/dev/loop" + std::to_string(number);
    loop = ::open(device.c_str(), O_RDWR | O_CLOEXEC);
    if (loop < 0) {
      reason = errno_text(device);
      break;
    }
    loop_config config{};
    config.fd = static_cast<std::uint32_t>(image);
    config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
    if (::ioctl(loop, LOOP_CONFIGURE, &config) == 0) break;
    const int error = errno;
    ::close(loop);
    loop = -1;
    errno = error;
    reason = errno_text(device + ": LOOP_CONFIGURE");
    if (error != EBUSY) break;  // else another process took it first
  }
  ::close(control);
  if (loop >= 0) reason.clear();
  return loop;
}

}  // namespace

std::string enter_private_mount_namespace() {
  // The namespace belongs to the process: a child made by fork starts in its parent's and
  // enters one of its own at its first call.
  static pid_t entered_by = 0;
  static std::string refusal;
  if (entered_by != ::getpid()) {
    entered_by = ::getpid();
    refusal = enter_namespace();
  }
  return refusal;
}

const char* image_kind_name(ImageKind kind) {
  switch (kind) {
    case ImageKind::xfs_shared:
      return "XFS reflink=1";
    case ImageKind::xfs_unshared:
      return "XFS reflink=0";
    case ImageKind::btrfs:
      return "btrfs";
    case ImageKind::ext4:
      return "ext4";
    case ImageKind::tmpfs:
      return "tmpfs";
  }
  return "?";
}

bool image_kind_shares(ImageKind kind) {
  return kind == ImageKind::xfs_shared || kind == ImageKind::btrfs;
}

std::vector<std::pair<ImageKind, std::unique_ptr<LoopMount>>> mount_every_kind(
    std::string& reasons) {
  std::vector<std::pair<ImageKind, std::unique_ptr<LoopMount>>> mounts;
  for (ImageKind kind : kImageKinds) {
    // Held by pointer because a LoopMount can be neither copied nor moved. A kind that cannot be
    // mounted is destroyed at the end of its turn in the loop, after its reason has been taken.
    auto mount = std::make_unique<LoopMount>(kind);
    if (mount->mounted()) {
      mounts.emplace_back(kind, std::move(mount));
    } else {
      reasons += std::string(image_kind_name(kind)) + ": " + mount->skip_reason() + "\n";
    }
  }
  if (!reasons.empty()) std::cerr << "left out:\n" << reasons;
  return mounts;
}

LoopMount::LoopMount(ImageKind kind, std::uint64_t bytes) {
  const std::string name = image_kind_name(kind);
  if (::geteuid() != 0) {
    skip_reason_ = "mounting " + name + " needs the superuser";
    return;
  }
  std::string type;
  std::string mkfs;
  std::vector<std::string> mkfs_args;
  const bool image = mkfs_of(kind, type, mkfs, mkfs_args);
  if (image && ::access("/dev/loop-control", F_OK) != 0) {
    skip_reason_ = "no loop devices (/dev/loop-control) for " + name;
    return;
  }
  std::string mkfs_path = image ? system_program(mkfs) : "";
  if (image && mkfs_path.empty()) {
    skip_reason_ = "no " + mkfs + " for " + name + " (package xfsprogs, btrfs-progs, e2fsprogs)";
    return;
  }
  skip_reason_ = enter_private_mount_namespace();
  if (!skip_reason_.empty()) {
    skip_reason_ = name + " is not mounted in the host's namespace: " + skip_reason_;
    return;
  }
  directory_ = fresh_directory(lock_);
  if (directory_.empty()) {
    skip_reason_ = "cannot make a directory for the " + name + " image";
    return;
  }
  mount_point_ = directory_ / kMountPointName;
  if (::mkdir(mount_point_.c_str(), 0700) != 0) {
    skip_reason_ = errno_text(mount_point_.string());
  } else if (image) {
    mount_image(type, mkfs_path, mkfs_args, bytes);
  } else if (::mount("tmpfs", mount_point_.c_str(), "tmpfs", 0,
                     ("size=" + std::to_string(bytes)).c_str()) != 0) {
    skip_reason_ = errno_text("mount of a tmpfs");
  }
  if (!skip_reason_.empty()) {
    remove_directory();
    mount_point_.clear();
    return;
  }
  mounted_ = true;
}

void LoopMount::mount_image(const std::string& type, const std::string& mkfs,
                            std::vector<std::string> mkfs_args, std::uint64_t bytes) {
  // A sparse image without a name: it takes on the disk only what the file system writes,
  // and the loop device holds the last reference to it, so it goes with the device.
  const fs::path image_path = directory_ / kImageName;
  const int image = ::open(image_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (image < 0) {
    skip_reason_ = errno_text(image_path.string());
    return;
  }
  ::unlink(image_path.c_str());
  std::string device;
  int loop = -1;
  if (::ftruncate(image, static_cast<off_t>(bytes)) != 0) {
    skip_reason_ = errno_text(image_path.string());
  } else {
    loop = attach_loop(image, device, skip_reason_);
  }
  ::close(image);
  if (loop < 0) return;
  // The device stays bound while this descriptor is open, through mkfs to the mount; then
  // the mount is its user.
  mkfs_args.push_back(device);
  if (run(mkfs, mkfs_args) &&
      ::mount(device.c_str(), mount_point_.c_str(), type.c_str(), 0, nullptr) != 0) {
    skip_reason_ = errno_text("mount of " + device + " (" + type + ")");
  }
  ::close(loop);
}

LoopMount::~LoopMount() {
  if (mounted_) {
    // The loop device detaches with the last unmount.
    if (::umount2(mount_point_.c_str(), 0) != 0) ::umount2(mount_point_.c_str(), MNT_DETACH);
  }
  // This must come after the unmount: on a live mount, remove_all would descend into the mounted
  // files, and the mount point itself could not be removed.
  remove_directory();
}

bool LoopMount::run(const std::string& program, const std::vector<std::string>& args) {
  try {
    ChildProcess child(
        program, args,
        {.env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"}, .timeout = 120, .collect_errors = true});
    int code = child.wait();
    if (code == 0) return true;
    skip_reason_ =
        program + " failed (" + std::to_string(code) + "): " + child.errors() + child.output();
  } catch (const std::exception& e) {
    skip_reason_ = program + ": " + e.what();
  }
  return false;
}

void LoopMount::remove_directory() {
  if (directory_.empty()) return;
  // Not recursively: after a failed unmount the mount point still leads into the image.
  ::rmdir(mount_point_.c_str());
  ::rmdir(directory_.c_str());
  directory_.clear();
  if (lock_ >= 0) ::close(lock_);
  lock_ = -1;
}

namespace {

// Calls `each` with every extent of the file at `path`, as FIEMAP maps it (written out
// first); false when the map cannot be had.
bool for_each_extent(const std::string& path,
                     const std::function<void(const fiemap_extent&)>& each) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  constexpr std::uint32_t kExtents = 256;
  const std::size_t size = sizeof(fiemap) + kExtents * sizeof(fiemap_extent);
  std::unique_ptr<std::uint8_t[]> memory(new std::uint8_t[size]);
  auto* map = reinterpret_cast<fiemap*>(memory.get());
  bool mapped = true;
  std::uint64_t start = 0;
  for (bool last = false; !last;) {
    std::memset(memory.get(), 0, size);
    map->fm_start = start;
    map->fm_length = FIEMAP_MAX_OFFSET - start;
    map->fm_flags = FIEMAP_FLAG_SYNC;
    map->fm_extent_count = kExtents;
    if (::ioctl(fd, FS_IOC_FIEMAP, map) != 0) {
      mapped = false;
      break;
    }
    if (map->fm_mapped_extents == 0) break;
    for (std::uint32_t i = 0; i < map->fm_mapped_extents; ++i) {
      const fiemap_extent& extent = map->fm_extents[i];
      each(extent);
      last = (extent.fe_flags & FIEMAP_EXTENT_LAST) != 0;
      start = extent.fe_logical + extent.fe_length;
    }
  }
  ::close(fd);
  return mapped;
}

}  // namespace

std::int64_t shared_bytes(const std::string& path) {
  std::int64_t shared = 0;
  const bool mapped = for_each_extent(path, [&shared](const fiemap_extent& extent) {
    if ((extent.fe_flags & FIEMAP_EXTENT_SHARED) != 0) {
      shared += static_cast<std::int64_t>(extent.fe_length);
    }
  });
  return mapped ? shared : -1;
}

std::int64_t bytes_mapped_from(const std::string& path, std::uint64_t offset) {
  std::int64_t bytes = 0;
  const bool mapped = for_each_extent(path, [&bytes, offset](const fiemap_extent& extent) {
    const std::uint64_t end = extent.fe_logical + extent.fe_length;
    if (end > offset)
      bytes += static_cast<std::int64_t>(end - std::max<std::uint64_t>(offset, extent.fe_logical));
  });
  return mapped ? bytes : -1;
}

}  // namespace tarv::testkit
