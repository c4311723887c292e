// A loop-mounted file system made for a test or a benchmark.
#include "testkit/loop_mount.h"

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <random>

#include "testkit/child_process.h"

namespace tarv::testkit {

namespace fs = std::filesystem;

namespace {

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

// A fresh directory in the system's temporary directory, named in lower case; empty when none
// can be made.
fs::path fresh_directory() {
  std::random_device seed;
  std::mt19937 random(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = "tarvloop.";
    for (int i = 0; i < 8; ++i) name += static_cast<char>('a' + random() % 26);
    fs::path candidate = fs::temp_directory_path() / name;
    // mkdir fails when the name is already taken, so success means that this call made the
    // directory and it can be removed later without touching anyone else's files. A taken name
    // costs one of the 100 attempts.
    if (::mkdir(candidate.c_str(), 0700) == 0) return candidate;
  }
  return {};
}

// The mkfs program and its arguments before the image's path.
bool mkfs_of(ImageKind kind, std::string& program, std::vector<std::string>& args) {
  // The result tells whether the kind needs an image at all. For tmpfs it is false and both
  // outputs stay as they were, which the constructor reads as "no mkfs and no loop device needed".
  switch (kind) {
    case ImageKind::xfs_shared:
    case ImageKind::xfs_unshared:
      program = "mkfs.xfs";
      args = {"-q", "-f", "-m", kind == ImageKind::xfs_shared ? "reflink=1" : "reflink=0"};
      return true;
    case ImageKind::btrfs:
      program = "mkfs.btrfs";
      args = {"-q", "-f"};
      return true;
    case ImageKind::ext4:
      program = "mkfs.ext4";
      // mkfs.ext4 wants -F to work on a regular file instead of a block device without asking.
      args = {"-q", "-F"};
      return true;
    case ImageKind::tmpfs:
      return false;
  }
  return false;
}

}  // namespace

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

// The checks that need nothing on disk come first. Their early returns leave directory_ empty, so
// the destructor has nothing to undo. Once the directory exists, a failing step clears `made`
// instead, and all such failures meet in the one cleanup block near the end.
LoopMount::LoopMount(ImageKind kind, std::uint64_t bytes) {
  const std::string name = image_kind_name(kind);
  if (::geteuid() != 0) {
    skip_reason_ = "mounting " + name + " needs the superuser";
    return;
  }
  std::string mkfs;
  std::vector<std::string> mkfs_args;
  const bool image = mkfs_of(kind, mkfs, mkfs_args);
  if (image && ::access("/dev/loop-control", F_OK) != 0) {
    skip_reason_ = "no loop devices (/dev/loop-control) for " + name;
    return;
  }
  std::string mkfs_path = image ? system_program(mkfs) : "";
  if (image && mkfs_path.empty()) {
    skip_reason_ = "no " + mkfs + " for " + name + " (package xfsprogs, btrfs-progs, e2fsprogs)";
    return;
  }
  directory_ = fresh_directory();
  if (directory_.empty()) {
    skip_reason_ = "cannot make a directory for the " + name + " image";
    return;
  }
  mount_point_ = directory_ / "mnt";
  fs::path image_path = directory_ / "image";
  bool made = ::mkdir(mount_point_.c_str(), 0700) == 0;
  if (made && image) {
    // A sparse image: it takes on the disk only what the file system writes.
    int fd = ::open(image_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // ftruncate gives the file its full size without writing data; the default of 320 MiB is
    // 335,544,320 bytes. mkfs takes the size of the file system from it.
    made = fd >= 0 && ::ftruncate(fd, static_cast<off_t>(bytes)) == 0;
    if (fd >= 0) ::close(fd);
    mkfs_args.push_back(image_path.string());
    // run() is reached only when the image file is ready, so a reason it sets is about mkfs
    // itself.
    made = made && run(mkfs_path, mkfs_args);
  }
  if (made) {
    // The path may be empty here; run() then refuses it and sets the reason.
    const std::string mount_program = system_program("mount");
    if (image) {
      made = run(mount_program, {"-o", "loop", image_path.string(), mount_point_.string()});
    } else {
      made = run(mount_program, {"-t", "tmpfs", "-o", "size=" + std::to_string(bytes), "tmpfs",
                                 mount_point_.string()});
    }
  }
  if (!made) {
    // run() has already left a more exact reason when mkfs or mount failed. Only a failed mkdir,
    // open or ftruncate arrives here without one.
    if (skip_reason_.empty()) skip_reason_ = "cannot make the " + name + " image";
    remove_directory();
    mount_point_.clear();
    return;
  }
  mounted_ = true;
  assert(skip_reason_.empty());
}

LoopMount::~LoopMount() {
  if (mounted_) {
    // mount -o loop set the loop device to go with the last unmount.
    if (::umount2(mount_point_.c_str(), 0) != 0) ::umount2(mount_point_.c_str(), MNT_DETACH);
  }
  // This must come after the unmount: on a live mount, remove_all would descend into the mounted
  // files, and the mount point itself could not be removed.
  remove_directory();
}

// Each path that returns false sets skip_reason_ first, and success leaves it untouched. The
// assertion at the end of the constructor relies on this.
bool LoopMount::run(const std::string& program, const std::vector<std::string>& args) {
  if (program.empty()) {
    skip_reason_ = "a program to make the mount is missing";
    return false;
  }
  try {
    ChildProcess child(
        program, args,
        {.env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"}, .timeout = 120, .collect_errors = true});
    int code = child.wait();
    if (code == 0) return true;
    skip_reason_ =
        program + " failed (" + std::to_string(code) + "): " + child.errors() + child.output();
  } catch (const std::exception& e) {
    // A child that cannot be started or waited for becomes a skip reason too, so the constructor
    // does not throw for it.
    skip_reason_ = program + ": " + e.what();
  }
  return false;
}

// Clearing directory_ makes a second call do nothing. That matters after a failed mount, where the
// constructor has cleaned up and the destructor calls this again. Errors are swallowed because a
// destructor must not throw.
void LoopMount::remove_directory() {
  if (directory_.empty()) return;
  std::error_code ignored;
  fs::remove_all(directory_, ignored);
  directory_.clear();
}

std::int64_t shared_bytes(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  constexpr std::uint32_t kExtents = 256;
  // The kernel writes the extents directly behind the fiemap header, so both need to lie in one
  // block of memory.
  const std::size_t size = sizeof(fiemap) + kExtents * sizeof(fiemap_extent);
  std::unique_ptr<std::uint8_t[]> memory(new std::uint8_t[size]);
  auto* map = reinterpret_cast<fiemap*>(memory.get());
  std::int64_t shared = 0;
  std::uint64_t start = 0;
  for (bool last = false; !last;) {
    // The call uses the same memory for its request and its answer, so what the last round left
    // there must go before the next request is filled in.
    std::memset(memory.get(), 0, size);
    map->fm_start = start;
    map->fm_length = FIEMAP_MAX_OFFSET - start;
    // The sync flag has the file written out first, so that data still waiting for its blocks
    // appears in the map.
    map->fm_flags = FIEMAP_FLAG_SYNC;
    map->fm_extent_count = kExtents;
    if (::ioctl(fd, FS_IOC_FIEMAP, map) != 0) {
      shared = -1;
      break;
    }
    // An empty file, or one with only a hole after `start`, yields no extents and so no LAST flag;
    // without this exit the loop would go on for ever.
    if (map->fm_mapped_extents == 0) break;
    for (std::uint32_t i = 0; i < map->fm_mapped_extents; ++i) {
      const fiemap_extent& extent = map->fm_extents[i];
      if ((extent.fe_flags & FIEMAP_EXTENT_SHARED) != 0) {
        shared += static_cast<std::int64_t>(extent.fe_length);
      }
      last = (extent.fe_flags & FIEMAP_EXTENT_LAST) != 0;
      // The next round resumes behind the last extent seen: one at logical offset 4096 of length
      // 8192 gives 12288. Files with more than 256 extents need this.
      start = extent.fe_logical + extent.fe_length;
    }
  }
  ::close(fd);
  return shared;
}

}  // namespace tarv::testkit
