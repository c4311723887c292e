// Host failures as the codes of the I/O error message table: the numbers of the table, and the
// failures made real: refused access for plain users and for root, no file handle left, no room on
// the device (also for bytes that were only gathered), closed handles, and the 4 GiB end of 32-bit
// positions.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>

#include "platform/console.h"
#include "platform/host_errors.h"
#include "platform/posix_file.h"
#include "platform/posix_host.h"
#include "testkit/testkit.h"

namespace tarv::platform {
namespace {

namespace fs = std::filesystem;

// The codes as the numbers that users and scripts see in reports and exit codes: each failure
// of the host, and the codes the librarian gives of its own.
TEST(ResultCodeTable, CodesAreTheDocumentedNumbers) {
  struct Case {
    const char* what;
    ResultCode code;
    int number;
  };
  const Case cases[] = {
      {"success", result_of(0), 0},
      {"missing file", result_of(ENOENT), 2},
      {"missing directory", result_of(ENOTDIR), 3},
      {"name too long", result_of(ENAMETOOLONG), 3},
      {"link loop", result_of(ELOOP), 3},
      {"no descriptor left", result_of(EMFILE), 4},
      {"no descriptor left in the system", result_of(ENFILE), 4},
      {"refused access", result_of(EACCES), 5},
      {"immutable file", result_of(EPERM), 5},
      {"read-only file system", result_of(EROFS), 5},
      {"program file in use", result_of(ETXTBSY), 5},
      {"directory given as a file", result_of(EISDIR), 5},
      {"lock held by another", result_of(EWOULDBLOCK), 5},
      {"name taken", result_of(EEXIST), 5},
      {"file beyond 32-bit positions", result_of(EOVERFLOW), 5},
      {"invalid handle", result_of(EBADF), 6},
      {"no room", result_of(ENOSPC), 101},
      {"quota", result_of(EDQUOT), 101},
      {"file too large", result_of(EFBIG), 101},
      {"device failure", result_of(EIO), 162},
      {"kOk", kOk, 0},
      {"kFileNotFound", kFileNotFound, 2},
      {"kPathNotFound", kPathNotFound, 3},
      {"kTooManyOpenFiles", kTooManyOpenFiles, 4},
      {"kAccessDenied", kAccessDenied, 5},
      {"kInvalidHandle", kInvalidHandle, 6},
      {"kReadPastEnd", kReadPastEnd, 100},
      {"kDiskFull", kDiskFull, 101},
      {"kFileNotOpen", kFileNotOpen, 103},
  };
  for (const Case& c : cases) EXPECT_EQ(c.code, c.number) << c.what;
}

class ResultCodes : public testing::Test {
 protected:
  ResultCode write(ByteFile& file, std::uint32_t count, std::uint32_t& moved) {
    std::vector<std::uint8_t> bytes(count, 0x5A);
    return file.write(bytes.data(), count, moved);
  }

  testkit::TempDir dir;
  MemoryConsole console;
  PosixHost host{console};
};

TEST_F(ResultCodes, ReadOnlyFileIsRefusedForReadWrite) {
  if (::geteuid() == 0) {
    GTEST_SKIP() << "root ignores permission bits; ImmutableFileIsRefusedEvenForRoot covers "
                    "refused access";
  }
  testkit::write_file(dir / "ro.lib", "x");
  fs::create_directory(dir.path() / "closed");
  testkit::write_file(dir / "closed/in.lib", "x");
  ::chmod((dir / "ro.lib").c_str(), 0444);
  ::chmod((dir / "closed").c_str(), 0);
  std::unique_ptr<ByteFile> file;
  EXPECT_EQ(host.open(dir / "ro.lib", file), kAccessDenied);
  EXPECT_EQ(host.create(dir / "ro.lib", file), kAccessDenied);
  EXPECT_EQ(host.open(dir / "closed/in.lib", file), kAccessDenied);
  std::unique_ptr<TextSource> text;
  EXPECT_EQ(host.open_text(dir / "ro.lib", text), kOk);  // reading alone is allowed
  ::chmod((dir / "closed").c_str(), 0700);
}

// A directory that may be read but not searched (mode 0644) refuses the names through it with
// 5, never with 3 "Path not found": its entries can be listed, but not looked at. Root searches
// any directory, so the look-ups run in a child that has become an unprivileged user; the
// child reports the codes through a pipe.
TEST_F(ResultCodes, AnUnsearchableDirectoryIsRefusedAccess) {
  const passwd* nobody = ::getpwnam("nobody");
  if (::geteuid() == 0 && nobody == nullptr) GTEST_SKIP() << "no user nobody to drop to";
  fs::create_directories(dir.path() / "closed/sub");
  testkit::write_file(dir / "closed/in.lib", "x");
  testkit::write_file(dir / "closed/sub/in.lib", "x");
  ::chmod(dir.path().c_str(), 0755);
  ::chmod((dir / "closed").c_str(), 0644);
  const char* names[] = {"closed/in.lib", "closed/sub/in.lib", "closed/SUB/IN.LIB"};
  constexpr std::uint8_t kCannotDrop = 255;
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(report[0]);
    std::vector<std::uint8_t> codes;
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 ||
                             ::setuid(nobody->pw_uid) != 0)) {
      codes.push_back(kCannotDrop);
    } else {
      for (const char* name : names) {
        std::unique_ptr<ByteFile> file;
        codes.push_back(static_cast<std::uint8_t>(host.open(dir / name, file)));
      }
    }
    ssize_t ignored = ::write(report[1], codes.data(), codes.size());
    (void)ignored;
    ::_exit(0);
  }
  ::close(report[1]);
  std::uint8_t codes[8] = {};
  ssize_t got = ::read(report[0], codes, sizeof codes);
  ::close(report[0]);
  ::waitpid(child, nullptr, 0);
  ::chmod((dir / "closed").c_str(), 0755);
  if (got == 1 && codes[0] == kCannotDrop) GTEST_SKIP() << "cannot become user nobody here";
  ASSERT_EQ(got, 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(int{codes[i]}, int{kAccessDenied}) << names[i];
}

TEST_F(ResultCodes, ImmutableFileIsRefusedEvenForRoot) {
  std::string path = dir / "fixed.lib";
  testkit::write_file(path, "x");
  if (int error = testkit::set_immutable(path, true); error != 0) {
    GTEST_SKIP() << "cannot make a file immutable (chattr +i) here: " << std::strerror(error)
                 << "; it takes root and a file system that keeps the attribute (tmpfs and "
                    "overlayfs do not)";
  }
  std::unique_ptr<ByteFile> file;
  std::unique_ptr<TextSource> text;
  EXPECT_EQ(host.open(path, file), kAccessDenied);
  EXPECT_EQ(host.open_read(path, file), kOk);  // an input that is only read
  file.reset();
  EXPECT_EQ(host.create(path, file), kAccessDenied);
  EXPECT_EQ(host.create_fresh(path, file), kAccessDenied);
  std::string temp_name;
  std::unique_ptr<NewFilePlace> place;
  EXPECT_EQ(host.create_temp(path, nullptr, temp_name, file, place), kAccessDenied);
  EXPECT_EQ(host.remove(path), kAccessDenied);
  EXPECT_EQ(host.rename(path, dir / "other"), kAccessDenied);
  EXPECT_EQ(host.open_text(path, text), kOk);
  testkit::set_immutable(path, false);
}

TEST_F(ResultCodes, NoHandleLeftIsTooManyOpenFiles) {
  testkit::write_file(dir / "f", "x");
  {
    // One file opened while descriptors are plentiful: the sanitizer's type checks need a
    // descriptor of their own the first time they meet a type.
    std::unique_ptr<ByteFile> warm;
    ASSERT_EQ(host.open(dir / "f", warm), kOk);
  }
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  int lowest = ::dup(0);
  ASSERT_GE(lowest, 0);
  ::close(lowest);
  rlimit lowered = saved;
  lowered.rlim_cur = static_cast<rlim_t>(lowest + 2);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  std::vector<std::unique_ptr<ByteFile>> files;
  ResultCode code = kOk;
  while (code == kOk && files.size() < 10) {
    files.emplace_back();
    code = host.open(dir / "f", files.back());
  }
  files.clear();
  ::setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(code, kTooManyOpenFiles);
}

// /dev/full takes no byte: every way of writing out gathered bytes must report it.
TEST_F(ResultCodes, NoRoomIsDiskFullAndGatheredBytesAreNeverLost) {
  if (!testkit::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this host";
  std::uint32_t moved = 99;
  std::unique_ptr<ByteFile> file;
  ASSERT_EQ(host.open("/dev/full", file), kOk);
  EXPECT_EQ(write(*file, PosixFile::kBufferSize + 100, moved), kDiskFull);  // straight through
  EXPECT_EQ(moved, 0u);
  file->close();

  const std::pair<const char*, std::function<ResultCode(ByteFile&)>> write_outs[] = {
      {"close", [](ByteFile& f) { return f.close(); }},
      {"seek outside", [](ByteFile& f) { return f.seek(4 * PosixFile::kBufferSize); }},
      {"stamp",
       [](ByteFile& f) {
         FileStamp when;
         return f.stamp(when);
       }},
      {"read",
       [](ByteFile& f) {
         std::uint8_t byte = 0;
         std::uint32_t got = 0;
         return f.read(&byte, 1, got);
       }},
      {"large write",
       [this](ByteFile& f) {
         std::uint32_t got = 0;
         return write(f, PosixFile::kBufferSize + 100, got);
       }},
  };
  for (const auto& [what, write_out] : write_outs) {
    ASSERT_EQ(host.open("/dev/full", file), kOk);
    EXPECT_EQ(write(*file, 2, moved), kOk) << what;  // gathered
    EXPECT_EQ(moved, 2u);
    EXPECT_EQ(file->seek(1), kOk) << what;  // inside what is gathered
    EXPECT_EQ(write_out(*file), kDiskFull) << what;
    file->close();
  }
}

TEST_F(ResultCodes, ClosedHandleIsInvalid) {
  std::unique_ptr<ByteFile> file;
  ASSERT_EQ(host.create(dir / "f", file), kOk);
  ASSERT_EQ(file->close(), kOk);
  std::uint8_t byte = 0;
  std::uint32_t value = 0;
  FileStamp when;
  EXPECT_EQ(file->read(&byte, 1, value), kInvalidHandle);
  EXPECT_EQ(file->write(&byte, 1, value), kInvalidHandle);
  EXPECT_EQ(file->seek(0), kInvalidHandle);
  EXPECT_EQ(file->tell(value), kInvalidHandle);
  EXPECT_EQ(file->size(value), kInvalidHandle);
  EXPECT_EQ(file->stamp(when), kInvalidHandle);
  EXPECT_EQ(file->close(), kInvalidHandle);
}

// The last position is 0xFFFFFFFF: a write moves what fits below it and reports no room, and
// a file that has grown beyond it cannot be opened.
TEST_F(ResultCodes, PositionsEndAtFourGibibytes) {
  std::unique_ptr<ByteFile> file;
  ASSERT_EQ(host.create(dir / "big", file), kOk);
  std::uint32_t moved = 0;
  ASSERT_EQ(file->seek(0xFFFFFFF0u), kOk);
  EXPECT_EQ(write(*file, 32, moved), kDiskFull);
  EXPECT_EQ(moved, 15u);
  std::uint32_t value = 0;
  EXPECT_EQ(file->tell(value), kOk);
  EXPECT_EQ(value, 0xFFFFFFFFu);
  EXPECT_EQ(write(*file, 1, moved), kDiskFull);
  EXPECT_EQ(moved, 0u);
  EXPECT_EQ(file->size(value), kOk);
  EXPECT_EQ(value, 0xFFFFFFFFu);
  EXPECT_EQ(file->close(), kOk);

  fs::resize_file(dir.path() / "big", 0x100000000ull);
  EXPECT_EQ(host.open(dir / "big", file), kAccessDenied);
}

// A write that ends exactly at the last position fits; one byte further has no room. The
// file is sparse: only its last bytes take space.
TEST_F(ResultCodes, AWriteMayEndExactlyAtTheLastPosition) {
  std::unique_ptr<ByteFile> file;
  ASSERT_EQ(host.create(dir / "edge", file), kOk);
  std::uint32_t moved = 0;
  ASSERT_EQ(file->seek(0xFFFFFFF0u), kOk);
  EXPECT_EQ(write(*file, 15, moved), kOk);
  EXPECT_EQ(moved, 15u);
  EXPECT_EQ(write(*file, 1, moved), kDiskFull);
  EXPECT_EQ(moved, 0u);
  EXPECT_EQ(file->close(), kOk);
  EXPECT_EQ(fs::file_size(dir.path() / "edge"), 0xFFFFFFFFu);
  // A file of the largest size opens again.
  EXPECT_EQ(host.open(dir / "edge", file), kOk);
}

}  // namespace
}  // namespace tarv::platform
