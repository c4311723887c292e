// A new library reserves the blocks of its writes ahead of them where the file system
// writes faster so (ext4), and gives back at its sync what it did not use; a reservation
// the disk has no room for fails no write that fits. Each file system is a loop-mounted
// image made by the test; a kind the machine cannot mount is left out, and a test skips
// when it cannot mount what it needs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "platform/console.h"
#include "platform/posix_host.h"
#include "testkit/loop_mount.h"
#include "testkit/testkit.h"

namespace tarv::platform {
namespace {

using testkit::ImageKind;
using testkit::LoopMount;

constexpr std::uint32_t kChunk = 100 * 1024;  // a copy's write, not a multiple of a block

class ReservedBlocks : public testing::Test {
 protected:
  // The new file beside `target`, as a job makes its new library.
  std::unique_ptr<ByteFile> new_file(const std::string& target) {
    std::unique_ptr<ByteFile> file;
    std::string name;
    EXPECT_EQ(host.create_temp(target, nullptr, name, file, place), kOk) << target;
    return file;
  }

  // Writes `bytes` in chunks of kChunk; false when a write fails.
  static bool put(ByteFile& file, const std::string& bytes) {
    for (std::size_t at = 0; at < bytes.size(); at += kChunk) {
      const auto count =
          static_cast<std::uint32_t>(std::min<std::size_t>(kChunk, bytes.size() - at));
      std::uint32_t moved = 0;
      if (file.write(reinterpret_cast<const std::uint8_t*>(bytes.data() + at), count, moved) !=
              kOk ||
          moved != count) {
        return false;
      }
    }
    return true;
  }

  // Completes the file under its target's name and gives back its bytes.
  std::string keep(ByteFile& file) {
    std::string name;
    EXPECT_EQ(file.sync(), kOk);
    EXPECT_EQ(file.complete(name), kOk);
    EXPECT_EQ(file.close(), kOk);
    EXPECT_EQ(place->move_in(name), kOk);
    return name;
  }

  // Writes to a new file at `path` until the file system has no more room.
  static void fill_up(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << path;
    const std::string block(1u << 16, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    EXPECT_EQ(errno, ENOSPC);
    ::fsync(fd);  // what the file system took in is on its blocks
    ::close(fd);
  }

  static std::string descriptor_path(const ByteFile& file) {
    return "/proc/self/fd/" + std::to_string(file.host_descriptor());
  }

  MemoryConsole console;
  PosixHost host{console};
  std::unique_ptr<NewFilePlace> place;
};

// Blocks reserved past the end while the file is written on ext4, none once it is synced,
// and the bytes as written on every kind.
TEST_F(ReservedBlocks, TheSyncGivesBackWhatWasReservedAndNotUsed) {
  std::string reasons;
  auto mounts = testkit::mount_every_kind(reasons);
  if (mounts.empty()) GTEST_SKIP() << "no file system could be mounted:\n" << reasons;
  const std::string bytes = testkit::random_bytes(5 * 1024 * 1024 + 123, 7740);
  for (const auto& [kind, mount] : mounts) {
    SCOPED_TRACE(testkit::image_kind_name(kind));
    const std::string target = (mount->path() / "lib.p22").string();
    auto file = new_file(target);
    ASSERT_TRUE(file);
    ASSERT_TRUE(put(*file, bytes));
    // XFS keeps blocks past the end of a file being written by its own rule: only ext4's are
    // looked at while the file is written.
    if (kind == ImageKind::ext4) {
      EXPECT_GT(testkit::bytes_mapped_from(descriptor_path(*file), 6 * 1024 * 1024), 0)
          << "nothing reserved past the bytes written";
    }
    keep(*file);
    EXPECT_TRUE(testkit::read_file(target) == bytes);
    if (kind != ImageKind::ext4) continue;
    const std::int64_t left =
        testkit::bytes_mapped_from(target, (bytes.size() + 4095) / 4096 * 4096);
    if (left >= 0) {
      EXPECT_EQ(left, 0) << "blocks left past the end";
    }
  }
}

// On an ext4 image with a little more room than the file needs, the reservation of the next
// step finds no room and ends the reserving: every write goes in, and nothing is left past
// the end.
TEST_F(ReservedBlocks, AReservationWithoutRoomFailsNoWriteThatFits) {
  LoopMount mount(ImageKind::ext4, 64ull << 20);
  if (!mount.mounted()) GTEST_SKIP() << mount.skip_reason();
  // Leave 3.5 MiB on the image: a file of that size, the rest filled up, the file removed.
  // The new file takes 3 MiB; the next reservation after 2 MiB asks for 2 MiB more.
  const std::string space = (mount.path() / "space").string();
  testkit::write_file(space, std::string(7u << 19, 's'));
  fill_up((mount.path() / "filler").string());
  ASSERT_EQ(::unlink(space.c_str()), 0);
  ::sync();
  const std::string bytes = testkit::random_bytes(3 * 1024 * 1024, 1990);
  const std::string target = (mount.path() / "lib.p22").string();
  auto file = new_file(target);
  ASSERT_TRUE(file);
  ASSERT_TRUE(put(*file, bytes));
  keep(*file);
  EXPECT_TRUE(testkit::read_file(target) == bytes);
  EXPECT_EQ(testkit::bytes_mapped_from(target, bytes.size()), 0);
}

}  // namespace
}  // namespace tarv::platform
