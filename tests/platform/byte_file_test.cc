// The buffered byte file against a plain model of its bytes: mixed small and large writes,
// seeks back and beyond the end, reads and overwrites; and what the one buffer gathers,
// holds and passes straight through.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <random>

#include "platform/console.h"
#include "platform/posix_file.h"
#include "platform/posix_host.h"
#include "testkit/testkit.h"

namespace tarv::platform {
namespace {

class ByteFiles : public testing::Test {
 protected:
  std::unique_ptr<ByteFile> make(const std::string& name, const std::string& content = {}) {
    testkit::write_file(dir / name, content);
    std::unique_ptr<ByteFile> file;
    EXPECT_EQ(host.open(dir / name, file), kOk);
    return file;
  }

  static std::string read_some(ByteFile& file, std::uint32_t count, ResultCode expected = kOk) {
    std::string bytes(count, '\0');
    std::uint32_t moved = 0;
    EXPECT_EQ(file.read(reinterpret_cast<std::uint8_t*>(bytes.data()), count, moved), expected);
    bytes.resize(moved);
    return bytes;
  }

  static std::uint32_t write_some(ByteFile& file, const std::string& bytes) {
    std::uint32_t moved = 0;
    EXPECT_EQ(file.write(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                         static_cast<std::uint32_t>(bytes.size()), moved),
              kOk);
    return moved;
  }

  testkit::TempDir dir;
  MemoryConsole console;
  PosixHost host{console};
};

// Small transfers stay in the buffer, large writes bypass it, large reads take fill after
// fill, held bytes are looked at where they lie; all must agree with a string that is changed the
// same way. Seeks go back into gathered bytes, into the read range, far outside it, and beyond the
// end (a write there leaves zeros in between).
TEST_F(ByteFiles, MixedTransfersMatchAPlainModel) {
  for (bool randomaccess : {false, true}) {
    SCOPED_TRACE(randomaccess ? "random access" : "buffered");
    std::mt19937 random(7740);
    auto below = [&](std::uint32_t n) {
      return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(random);
    };
    // Large writes start at what a gather holds, large reads around what a fill holds.
    auto length_of_next = [&](bool writing) {
      if (below(20) != 0) return 1 + below(40);
      return writing ? PosixFile::kGatherSize + below(3 * PosixFile::kGatherSize)
                     : PosixFile::kBufferSize - PosixFile::kGatherSize +
                           below(2 * PosixFile::kGatherSize);
    };
    auto file = make("model");
    if (randomaccess) file->set_random_access();
    std::string model;
    std::uint32_t position = 0;
    for (int step = 0; step < 20000; ++step) {
      switch (below(6)) {
        case 0:
        case 1: {
          std::string bytes(length_of_next(true), '\0');
          for (char& c : bytes) c = static_cast<char>(below(256));
          ASSERT_EQ(write_some(*file, bytes), bytes.size());
          if (model.size() < position + bytes.size()) model.resize(position + bytes.size());
          model.replace(position, bytes.size(), bytes);
          position += static_cast<std::uint32_t>(bytes.size());
          break;
        }
        case 2: {
          std::uint32_t count = length_of_next(false);
          std::string expected = position < model.size() ? model.substr(position, count) : "";
          ASSERT_EQ(read_some(*file, count), expected) << "step " << step;
          position += static_cast<std::uint32_t>(expected.size());
          break;
        }
        case 3: {
          // Mostly a short way back or ahead, so that seeks land inside the buffered range.
          auto size = static_cast<std::uint32_t>(model.size());
          std::uint32_t back = std::min(position, below(200));
          position = below(4) == 0 ? below(size + 100) : position - back + below(100);
          ASSERT_EQ(file->seek(position), kOk);
          break;
        }
        case 4: {
          // The held bytes are the model's from the position on: all that is left, or at
          // least the count asked for when a buffer holds that many.
          std::uint32_t count = length_of_next(false);
          bool take = below(2) == 0;
          const std::uint8_t* bytes = nullptr;
          std::uint32_t held = 0;
          ASSERT_EQ(file->hold(count, take, bytes, held), kOk);
          std::size_t left = position < model.size() ? model.size() - position : 0;
          ASSERT_LE(held, left) << "step " << step;
          if (count <= PosixFile::kBufferSize / 2) {
            ASSERT_GE(held, std::min<std::size_t>(count, left)) << "step " << step;
          }
          std::string seen = held ? std::string(reinterpret_cast<const char*>(bytes), held) : "";
          ASSERT_EQ(seen, model.substr(std::min<std::size_t>(position, model.size()), held))
              << "step " << step;
          if (take && held >= count) position += count;
          break;
        }
        default: {
          std::uint32_t size = 0;
          std::uint32_t at = 0;
          ASSERT_EQ(file->size(size), kOk);
          ASSERT_EQ(file->tell(at), kOk);
          ASSERT_EQ(size, model.size()) << "step " << step;
          ASSERT_EQ(at, position);
        }
      }
    }
    ASSERT_EQ(file->close(), kOk);
    EXPECT_EQ(testkit::read_file(dir / "model"), model);
  }
}

// A file for random access is kept in memory: its bytes reach the file at close, or when
// it grows beyond what is kept in memory; a full disk then shows at that call.
TEST_F(ByteFiles, RandomAccessFilesWriteOutAtCloseOrWhenTheyGrowTooLarge) {
  auto file = make("records", "0123456789");
  file->set_random_access();
  ASSERT_EQ(file->seek(4), kOk);
  EXPECT_EQ(write_some(*file, "ab"), 2u);
  ASSERT_EQ(file->seek(3), kOk);
  EXPECT_EQ(read_some(*file, 4), "3ab6");
  EXPECT_EQ(testkit::read_file(dir / "records"), "0123456789");
  ASSERT_EQ(file->close(), kOk);
  EXPECT_EQ(testkit::read_file(dir / "records"), "0123ab6789");

  file = make("large");
  file->set_random_access();
  std::string block(PosixFile::kImageLimit / 4, 'x');
  for (int i = 0; i < 4; ++i) EXPECT_EQ(write_some(*file, block), block.size());
  EXPECT_EQ(testkit::read_file(dir / "large").size(), 0u);
  EXPECT_EQ(write_some(*file, block), block.size());
  EXPECT_EQ(testkit::read_file(dir / "large").size(), 5 * block.size());
  ASSERT_EQ(file->close(), kOk);

  ASSERT_EQ(host.open("/dev/full", file), kOk);
  file->set_random_access();
  EXPECT_EQ(write_some(*file, "record"), 6u);
  EXPECT_EQ(file->close(), kDiskFull);
}

TEST_F(ByteFiles, SmallWritesGatherUntilSomethingNeedsThem) {
  auto file = make("words");
  EXPECT_EQ(write_some(*file, "\x01\x2C"), 2u);
  EXPECT_EQ(write_some(*file, std::string("\x00\x05", 2)), 2u);
  EXPECT_EQ(file->seek(1), kOk);  // back inside the gathered bytes
  EXPECT_EQ(write_some(*file, "\xFF"), 1u);
  EXPECT_EQ(testkit::read_file(dir / "words"), "");
  // The size counts the gathered bytes without writing them out.
  std::uint32_t size = 0;
  EXPECT_EQ(file->size(size), kOk);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(testkit::read_file(dir / "words"), "");
  FileStamp when;
  EXPECT_EQ(file->stamp(when), kOk);
  EXPECT_EQ(testkit::read_file(dir / "words"), std::string("\x01\xFF\x00\x05", 4));
  EXPECT_EQ(write_some(*file, "ab"), 2u);
  EXPECT_EQ(file->close(), kOk);
  EXPECT_EQ(testkit::read_file(dir / "words"), std::string("\x01\xFF"
                                                           "ab",
                                                           4));
}

// A seek inside the bytes already read takes them from the buffer; one outside reads again.
// The file is changed behind the handle's back to tell the two apart.
TEST_F(ByteFiles, SeeksInsideTheReadRangeDoNotReadAgain) {
  std::string content(3 * PosixFile::kBufferSize, 'o');
  auto file = make("held", content);
  EXPECT_EQ(read_some(*file, 2), "oo");
  content[50] = 'n';
  content[2 * PosixFile::kBufferSize] = 'n';
  testkit::write_file(dir / "held", content);
  ASSERT_EQ(file->seek(50), kOk);
  EXPECT_EQ(read_some(*file, 1), "o");
  ASSERT_EQ(file->seek(2 * PosixFile::kBufferSize), kOk);
  EXPECT_EQ(read_some(*file, 1), "n");
  file->close();
}

// The first fill reads a little; a hold for more reads on after it, the bytes held staying
// where they are (not read again: a change to them on disk is not seen), and the fills after
// it take the whole buffer.
TEST_F(ByteFiles, TheFirstFillIsShortAndAHoldForMoreReadsOnAfterIt) {
  std::string content(3 * PosixFile::kBufferSize, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 13 + i / 512);
  auto file = make("first", content);
  const std::uint8_t* bytes = nullptr;
  std::uint32_t held = 0;
  ASSERT_EQ(file->hold(10, false, bytes, held), kOk);
  EXPECT_EQ(held, PosixFile::kFirstFill);
  EXPECT_TRUE(file->holds_more());
  const std::uint8_t* first = bytes;
  std::string changed = content;
  changed[0] = static_cast<char>(~changed[0]);
  testkit::write_file(dir / "first", changed);
  ASSERT_EQ(file->hold(PosixFile::kFirstFill + 100, false, bytes, held), kOk);
  EXPECT_EQ(bytes, first);
  EXPECT_EQ(held, PosixFile::kBufferSize);
  EXPECT_FALSE(file->holds_more());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), held), content.substr(0, held));
  // Past the buffer: a whole buffer from the position's page on.
  ASSERT_EQ(file->seek(PosixFile::kBufferSize + 5), kOk);
  ASSERT_EQ(file->hold(1, false, bytes, held), kOk);
  EXPECT_EQ(held, PosixFile::kBufferSize - 5);
  EXPECT_FALSE(file->holds_more());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), held),
            changed.substr(PosixFile::kBufferSize + 5, held));
  file->close();
}

// A large write goes straight to the file; a large read, through fill after fill of the
// buffer, gets every byte and stops at the end.
TEST_F(ByteFiles, LargeTransfersGoStraightThrough) {
  constexpr std::uint32_t kSize = 6 * PosixFile::kBufferSize + 1696;
  constexpr std::uint32_t kHalf = kSize / 2;
  std::string content(kSize, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 256);
  auto file = make("large");
  EXPECT_EQ(write_some(*file, "head"), 4u);
  EXPECT_EQ(write_some(*file, content), content.size());
  // The gathered head and the content go out together up to the last multiple of the gather
  // size; only the rest waits in the buffer.
  const std::string whole = "head" + content;
  const std::size_t cut = whole.size() - whole.size() % PosixFile::kGatherSize;
  EXPECT_EQ(testkit::read_file(dir / "large"), whole.substr(0, cut));
  ASSERT_EQ(file->seek(4), kOk);
  EXPECT_EQ(testkit::read_file(dir / "large"), whole);  // the seek wrote out the rest
  EXPECT_EQ(read_some(*file, kSize), content);
  ASSERT_EQ(file->seek(kHalf + 4), kOk);
  EXPECT_EQ(read_some(*file, kSize), content.substr(kHalf));  // cut by the end, code 0
  EXPECT_EQ(read_some(*file, 2), "");
  std::uint32_t at = 0;
  EXPECT_EQ(file->tell(at), kOk);
  EXPECT_EQ(at, kSize + 4);
  EXPECT_EQ(file->close(), kOk);
}

TEST_F(ByteFiles, StampIsTheLocalModificationTime) {
  std::tm when{};
  when.tm_year = 1990 - 1900;
  when.tm_mon = 4;
  when.tm_mday = 30;
  when.tm_hour = 14;
  when.tm_min = 5;
  when.tm_isdst = -1;
  timespec times[2] = {{std::mktime(&when), 0}, {std::mktime(&when), 0}};
  auto file = make("old.p22", "x");
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "old.p22").c_str(), times, 0), 0);
  FileStamp stamp;
  ASSERT_EQ(file->stamp(stamp), kOk);
  EXPECT_EQ(stamp.year, 1990);
  EXPECT_EQ(stamp.month, 5);
  EXPECT_EQ(stamp.day, 30);
  EXPECT_EQ(stamp.hour, 14);
  EXPECT_EQ(stamp.minute, 5);
  file->close();
}

}  // namespace
}  // namespace tarv::platform
