// Byte files that take another file's bytes by sharing its blocks: on file systems that
// share them (XFS made with reflink=1, btrfs) whole blocks are shared and the rest is left
// to the caller; elsewhere (XFS with reflink=0, ext4, tmpfs, another file system) nothing
// is, without an error. Each file system is a loop-mounted image made by the test; a kind
// the machine cannot mount is left out, and the test skips when it can mount none.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <memory>

#include "platform/console.h"
#include "platform/posix_host.h"
#include "testkit/loop_mount.h"
#include "testkit/testkit.h"

namespace tarv::platform {
namespace {

using testkit::ImageKind;
using testkit::LoopMount;

constexpr std::uint32_t kBlock = 4096;  // the block size of the images mkfs makes here

class SharedBlocks : public testing::Test {
 protected:
  // The mounts of the kinds the machine can make; the reasons of those it cannot.
  void mount_all() { mounts = testkit::mount_every_kind(reasons); }

  static std::unique_ptr<ByteFile> opened(Host& host, const std::string& name, bool input) {
    std::unique_ptr<ByteFile> file;
    EXPECT_EQ(input ? host.open_read(name, file) : host.create(name, file), kOk) << name;
    return file;
  }

  static void put(ByteFile& file, const std::string& bytes) {
    std::uint32_t moved = 0;
    EXPECT_EQ(file.write(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                         static_cast<std::uint32_t>(bytes.size()), moved),
              kOk);
    EXPECT_EQ(moved, bytes.size());
  }

  std::vector<std::pair<ImageKind, std::unique_ptr<LoopMount>>> mounts;
  std::string reasons;
  MemoryConsole console;
  PosixHost host{console};
};

// The source's bytes from `offset`, up to `count` of them, at the target's position after
// `before` bytes written to it: whole blocks shared where the places lie on block
// boundaries and the source has them all; the caller writes the rest, and the file is the
// same either way. Written over afterwards, the target leaves the source as it was.
TEST_F(SharedBlocks, WholeBlocksAreSharedWhereTheFileSystemSharesThem) {
  mount_all();
  if (mounts.empty()) GTEST_SKIP() << "no file system could be mounted:\n" << reasons;
  const std::string old = testkit::random_bytes(3 * 65536 + 1234, 7740);
  struct Case {
    const char* what;
    std::uint32_t before;  // bytes the target has before
    std::uint32_t offset;
    std::uint32_t count;
    std::uint32_t shares;  // where the file system shares
  };
  const Case cases[] = {
      {"all of it", 0, 0, static_cast<std::uint32_t>(old.size()), 3 * 65536},
      {"after gathered bytes", kBlock, 2 * kBlock, 3 * kBlock + 5, 3 * kBlock},
      {"less than a block", 0, 0, kBlock - 1, 0},
      {"from inside a block", 0, 100, 8 * kBlock, 0},
      {"to inside a block", 10, 0, 8 * kBlock, 0},
      {"past the source's end", 0, 0, static_cast<std::uint32_t>(old.size()) + 2 * kBlock, 0},
  };
  for (const auto& [kind, mount] : mounts) {
    SCOPED_TRACE(testkit::image_kind_name(kind));
    const std::string from = (mount->path() / "old").string();
    const std::string to = (mount->path() / "new").string();
    testkit::write_file(from, old);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      auto source = opened(host, from, true);
      auto target = opened(host, to, false);
      std::string expected = old.substr(0, c.before);
      put(*target, expected);
      std::uint32_t shared = 9;
      EXPECT_EQ(target->clone_from(*source, c.offset, c.count, shared), kOk);
      EXPECT_EQ(shared, testkit::image_kind_shares(kind) ? c.shares : 0u);
      std::uint32_t at = 0;
      EXPECT_EQ(target->tell(at), kOk);
      EXPECT_EQ(at, c.before + shared);
      // The rest as a copy would write it.
      const std::string rest = old.substr(
          c.offset + shared, std::min<std::size_t>(c.count, old.size() - c.offset) - shared);
      put(*target, rest);
      EXPECT_EQ(target->close(), kOk);
      EXPECT_EQ(source->close(), kOk);
      expected += old.substr(c.offset, std::min<std::size_t>(c.count, old.size() - c.offset));
      ASSERT_TRUE(testkit::read_file(to) == expected);
      const std::int64_t flagged = testkit::shared_bytes(to);
      if (shared > 0) {
        EXPECT_GE(flagged, std::int64_t{shared});
      } else if (flagged >= 0) {
        EXPECT_EQ(flagged, 0);
      }
      // Written over, the new file keeps the old one's bytes as they were.
      auto over = opened(host, to, false);
      put(*over, std::string(expected.size(), 'x'));
      EXPECT_EQ(over->close(), kOk);
      EXPECT_TRUE(testkit::read_file(from) == old);
    }
  }
}

// Two files on two file systems that share blocks, each within itself: nothing is shared
// between them, and the file asks no more once refused.
TEST_F(SharedBlocks, NothingIsSharedAcrossFileSystems) {
  LoopMount first(ImageKind::xfs_shared);
  LoopMount second(ImageKind::xfs_shared);
  if (!first.mounted() || !second.mounted()) {
    GTEST_SKIP() << first.skip_reason() << second.skip_reason();
  }
  const std::string old = testkit::random_bytes(4 * kBlock, 1);
  testkit::write_file((first.path() / "old").string(), old);
  auto source = opened(host, (first.path() / "old").string(), true);
  auto target = opened(host, (second.path() / "new").string(), false);
  for (int call = 0; call < 2; ++call) {
    std::uint32_t shared = 9;
    EXPECT_EQ(target->clone_from(*source, 0, 4 * kBlock, shared), kOk);
    EXPECT_EQ(shared, 0u);
  }
  std::uint32_t size = 9;
  EXPECT_EQ(target->size(size), kOk);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(target->close(), kOk);
}

// A source cut short after it was opened (another process truncated it): the file system
// refuses the range that reaches beyond its end, nothing is shared and there is no error,
// so the caller's copy meets the short source and reports it.
TEST_F(SharedBlocks, ASourceCutShortUnderTheFileSharesNothing) {
  LoopMount mount(ImageKind::xfs_shared);
  if (!mount.mounted()) GTEST_SKIP() << mount.skip_reason();
  const std::string from = (mount.path() / "old").string();
  testkit::write_file(from, testkit::random_bytes(16 * kBlock, 3));
  auto source = opened(host, from, true);
  auto target = opened(host, (mount.path() / "new").string(), false);
  std::filesystem::resize_file(from, 4 * kBlock);
  std::uint32_t shared = 9;
  EXPECT_EQ(target->clone_from(*source, 0, 16 * kBlock, shared), kOk);
  EXPECT_EQ(shared, 0u);
  std::uint32_t at = 9;
  EXPECT_EQ(target->tell(at), kOk);
  EXPECT_EQ(at, 0u);
  EXPECT_EQ(target->close(), kOk);
  EXPECT_EQ(source->close(), kOk);
}

// A copy of the source made beside a new file (create_temp's) holds the source's bytes of that
// moment: written over afterwards (by write(2), or through a shared mapping, neither synced),
// the source changes, what the new file shares from the source (its copy) does not. The copy
// is kept only when it begins with the bytes the caller says it has read; where it is not
// kept, where the file system shares nothing, and for a plain file, which makes no copy,
// there is none and the new file shares nothing from then on. A range of the source counts
// as unchanged only while a copy is kept and no write has reached the range.
TEST_F(SharedBlocks, ACopyForSharingKeepsTheBytesOfItsMoment) {
  mount_all();
  if (mounts.empty()) GTEST_SKIP() << "no file system could be mounted:\n" << reasons;
  const std::string old = testkit::random_bytes(8 * kBlock, 11);
  const std::string over(kBlock, 'w');
  const std::string other = testkit::random_bytes(kBlock, 12);  // not what the source holds
  struct Case {
    const char* what;
    bool temp;                // a file of create_temp, else a plain one
    const std::string* read;  // what the caller read
    bool kept;                // where the file system shares
  };
  const Case cases[] = {
      {"a new file of create_temp", true, &old, true},
      {"bytes read that the source no longer holds", true, &other, false},
      {"a plain file", false, &old, false},
  };
  // Ranges, in blocks, that a write reached: block 3 by write(2), block 6 through a shared
  // mapping. (A range no write reached may count as changed too: the file system writes back
  // and moves whole folios of the page cache, which may be larger than a block.)
  struct Range {
    std::uint32_t from;
    std::uint32_t to;
  };
  const Range ranges[] = {{0, 8}, {3, 4}, {2, 5}, {6, 7}, {5, 8}};
  for (const auto& [kind, mount] : mounts) {
    SCOPED_TRACE(testkit::image_kind_name(kind));
    const std::string from = (mount->path() / "old").string();
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      testkit::write_file(from, old);
      auto source = opened(host, from, true);
      std::unique_ptr<ByteFile> target;
      std::string temp_name;
      std::unique_ptr<NewFilePlace> place;
      if (c.temp) {
        ASSERT_EQ(host.create_temp(from + ".new", nullptr, temp_name, target, place), kOk);
      } else {
        target = opened(host, from + ".new", false);
      }
      bool kept = !c.kept;
      const auto* read = reinterpret_cast<const std::uint8_t*>(c.read->data());
      ASSERT_EQ(target->snapshot(*source, std::span(read, kBlock), kept), kOk);
      const bool copied = c.kept && testkit::image_kind_shares(kind);
      ASSERT_EQ(kept, copied);
      bool same = !copied;
      EXPECT_EQ(target->unchanged_since_snapshot(*source, 0, 8 * kBlock, same), kOk);
      EXPECT_EQ(same, copied) << "right after the copy";
      {
        std::FILE* writer = std::fopen(from.c_str(), "r+b");
        ASSERT_NE(writer, nullptr);
        ASSERT_EQ(std::fseek(writer, 3 * kBlock, SEEK_SET), 0);
        ASSERT_EQ(std::fwrite(over.data(), 1, over.size(), writer), over.size());
        ASSERT_EQ(std::fclose(writer), 0);
        const int fd = ::open(from.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        void* map = ::mmap(nullptr, old.size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ASSERT_NE(map, MAP_FAILED);
        static_cast<char*>(map)[6 * kBlock + 5] ^= 1;
        EXPECT_EQ(::munmap(map, old.size()), 0);
        EXPECT_EQ(::close(fd), 0);
      }
      for (const Range& r : ranges) {
        SCOPED_TRACE("blocks " + std::to_string(r.from) + " to " + std::to_string(r.to));
        same = true;
        EXPECT_EQ(target->unchanged_since_snapshot(*source, r.from * kBlock,
                                                   (r.to - r.from) * kBlock, same),
                  kOk);
        EXPECT_FALSE(same);
      }
      std::uint32_t shared = 9;
      EXPECT_EQ(target->clone_from(*source, 0, 8 * kBlock, shared), kOk);
      EXPECT_EQ(shared, copied ? 8 * kBlock : 0u);
      if (copied) {
        std::string bytes(old.size(), '\0');
        std::uint32_t moved = 0;
        ASSERT_EQ(target->seek(0), kOk);
        ASSERT_EQ(target->read(reinterpret_cast<std::uint8_t*>(bytes.data()),
                               static_cast<std::uint32_t>(bytes.size()), moved),
                  kOk);
        EXPECT_TRUE(bytes == old) << "the new file took the source's later bytes";
      }
      EXPECT_EQ(testkit::read_file(from).substr(3 * kBlock, kBlock), over);
    }
  }
}

}  // namespace
}  // namespace tarv::platform
