// Byte files that take another file's bytes by sharing its blocks: on file systems that
// share them (XFS made with reflink=1, btrfs) whole blocks are shared and the rest is left
// to the caller; elsewhere (XFS with reflink=0, ext4, tmpfs, another file system) nothing
// is, without an error. Each file system is a loop-mounted image made by the test; a kind
// the machine cannot mount is left out, and the test skips when it can mount none.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "platform/console.h"
#include "platform/posix_host.h"
#include "testkit/loop_mount.h"
#include "testkit/testkit.h"

namespace tarv::platform {
namespace {

using testkit::ImageKind;
using testkit::LoopMount;

constexpr std::uint32_t kBlock = 4096;  // the block size of the images mkfs makes here

std::string random_bytes(std::size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(count, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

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
  const std::string old = random_bytes(3 * 65536 + 1234, 7740);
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
  const std::string old = random_bytes(4 * kBlock, 1);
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
  testkit::write_file(from, random_bytes(16 * kBlock, 3));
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
// moment: written over afterwards, the source changes, the copy and what the new file shares
// from it do not. The copy is kept only when it begins with the bytes the caller says it has
// read; where it is not kept, where the file system shares nothing, and for a plain file,
// which makes no copy, there is none and the new file shares nothing from then on.
TEST_F(SharedBlocks, ACopyForSharingKeepsTheBytesOfItsMoment) {
  mount_all();
  if (mounts.empty()) GTEST_SKIP() << "no file system could be mounted:\n" << reasons;
  const std::string old = random_bytes(8 * kBlock, 11);
  const std::string over(kBlock, 'w');
  const std::string other = random_bytes(kBlock, 12);  // not what the source holds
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
      std::unique_ptr<ByteFile> copy;
      const auto* read = reinterpret_cast<const std::uint8_t*>(c.read->data());
      ASSERT_EQ(target->snapshot(*source, std::span(read, kBlock), copy), kOk);
      const bool copied = c.kept && testkit::image_kind_shares(kind);
      ASSERT_EQ(copy != nullptr, copied);
      {
        std::FILE* writer = std::fopen(from.c_str(), "r+b");
        ASSERT_NE(writer, nullptr);
        ASSERT_EQ(std::fseek(writer, 3 * kBlock, SEEK_SET), 0);
        ASSERT_EQ(std::fwrite(over.data(), 1, over.size(), writer), over.size());
        ASSERT_EQ(std::fclose(writer), 0);
      }
      ByteFile& shared_from = copied ? *copy : *source;
      std::uint32_t shared = 9;
      EXPECT_EQ(target->clone_from(shared_from, 0, 8 * kBlock, shared), kOk);
      EXPECT_EQ(shared, copied ? 8 * kBlock : 0u);
      if (copied) {
        std::string bytes(old.size(), '\0');
        std::uint32_t moved = 0;
        ASSERT_EQ(copy->seek(0), kOk);
        ASSERT_EQ(copy->read(reinterpret_cast<std::uint8_t*>(bytes.data()),
                             static_cast<std::uint32_t>(bytes.size()), moved),
                  kOk);
        EXPECT_TRUE(bytes == old) << "the copy changed with its source";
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
