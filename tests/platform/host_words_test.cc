// The host's words for a failure: the errno that last gave the result code, else the errno
// that stands for the code; codes that no errno gives have words of their own. The last
// errno belongs to one host and its files, never to the process.
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>

#include "platform/console.h"
#include "platform/host_errors.h"
#include "platform/posix_host.h"
#include "testkit/testkit.h"

namespace tarv::platform {
namespace {

TEST(HostWords, AreThoseOfTheLastErrnoThatGaveTheCode) {
  struct Case {
    int last_errno;  // 0: no failure noted
    ResultCode code;
    const char* words;
  };
  const Case cases[] = {
      {0, kAccessDenied, "Permission denied"},
      {0, kFileNotFound, "No such file or directory"},
      {0, kDiskFull, "No space left on device"},
      {0, kTooManyOpenFiles, "Too many open files"},
      {0, kDeviceFailure, "Input/output error"},
      {EROFS, kAccessDenied, "Read-only file system"},
      {EISDIR, kAccessDenied, "Is a directory"},
      {EDQUOT, kDiskFull, "Disk quota exceeded"},
      {EFBIG, kDiskFull, "File too large"},
      // An errno of another code is not this failure's: a write cut short is a full disk.
      {ENOENT, kDiskFull, "No space left on device"},
      {EROFS, kFileNotFound, "No such file or directory"},
      // The name resolver's ENOTDIR is mostly a missing directory.
      {ENOTDIR, kPathNotFound, "No such file or directory"},
      {0, kPathNotFound, "No such file or directory"},
      {ENAMETOOLONG, kPathNotFound, "File name too long"},
      {0, kReadPastEnd, "Read past the end of file"},
      {EIO, kReadPastEnd, "Read past the end of file"},
      {0, kFileNotOpen, "File not open"},
      {0, 12, "Error code 12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.last_errno) + " " + std::to_string(c.code));
    HostFailures failures;
    if (c.last_errno != 0) failures.note(c.last_errno);
    EXPECT_EQ(failures.words(c.code), c.words);
    EXPECT_EQ(host_words(c.code, c.last_errno), c.words);
  }
}

TEST(HostWords, KeepTheLastFailureAcrossSuccessesAndLaterOnes) {
  HostFailures failures;
  EXPECT_EQ(failures.note(EROFS), kAccessDenied);
  EXPECT_EQ(failures.note(0), kOk);
  EXPECT_EQ(failures.words(kAccessDenied), "Read-only file system");
  failures.note(EISDIR);
  EXPECT_EQ(failures.words(kAccessDenied), "Is a directory");
  // result_of maps alone: it keeps nothing.
  result_of(EROFS);
  EXPECT_EQ(failures.words(kAccessDenied), "Is a directory");
  EXPECT_EQ(host_words(kAccessDenied), "Permission denied");
}

TEST(HostWords, OfAHostAreThoseOfItsOwnFailures) {
  testkit::TempDir dir;
  MemoryConsole console;
  PosixHost failed{console};
  PosixHost other{console};
  std::unique_ptr<ByteFile> file;
  ASSERT_EQ(failed.open(dir.path().string(), file), kAccessDenied);  // a directory
  EXPECT_EQ(failed.failure_words(kAccessDenied), "Is a directory");
  EXPECT_EQ(other.failure_words(kAccessDenied), "Permission denied");
}

}  // namespace
}  // namespace tarv::platform
