// The host's words for a failure: the errno that last gave the result code, else the errno
// that stands for the code; codes that no errno gives have words of their own.
#include <gtest/gtest.h>

#include <cerrno>

#include "platform/host_errors.h"

namespace tarv::platform {
namespace {

TEST(HostWords, AreThoseOfTheLastErrnoThatGaveTheCode) {
  struct Case {
    int last_errno;  // 0: none since forget_host_failure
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
    forget_host_failure();
    if (c.last_errno != 0) result_of(c.last_errno);
    EXPECT_EQ(host_words(c.code), c.words);
  }
  forget_host_failure();
}

}  // namespace
}  // namespace tarv::platform
