// Host failures as result codes.
#include "platform/host_errors.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace tarv::platform {

namespace {

// The errno that stands for `code` when the one that gave it is not known.
int errno_of(ResultCode code) {
  switch (code) {
    case kFileNotFound:
    case kPathNotFound:  // a missing directory, as the host's tools say it (see host_words)
      return ENOENT;
    case kTooManyOpenFiles:
      return EMFILE;
    case kInvalidHandle:
      return EBADF;
    case kDiskFull:
      return ENOSPC;
    case kDeviceFailure:
      return EIO;
    case kAccessDenied:
      return EACCES;
    default:
      return 0;
  }
}

}  // namespace

// errno                                   code  meaning in the report
// --------------------------------------  ----  ----------------------------------------
// ENOENT                                     2  the file does not exist (last component)
// ENOTDIR, ENAMETOOLONG, ELOOP               3  a directory of the path does not exist or
//                                               is no directory; a drive prefix ("c:")
//                                               arrives here as ENOTDIR (see name_resolver)
// EMFILE, ENFILE                             4  no file handle left
// EACCES, EPERM, EROFS, ETXTBSY              5  refused access, read-only or immutable
//                                               file, read-only file system
// EISDIR                                     5  a directory given as a file
// EWOULDBLOCK (EAGAIN)                       5  another open of the file holds its lock
// EEXIST                                     5  a name that must be new is taken
// EOVERFLOW                                  5  a file larger than 32-bit positions reach
// EBADF                                      6  operation on a handle that is not open
// ENOSPC, EDQUOT, EFBIG                    101  no room: the write was cut short
// EIO                                      162  the device failed (no text in the table)
// anything else                              5  the host refused the operation on the file
//
// A missing directory and a missing file both come from the host as ENOENT; the name
// resolver walks the directories itself and reports a missing one as ENOTDIR, so that an
// ENOENT which reaches this table is always about the last component.
ResultCode result_of(int error) {
  switch (error) {
    case 0:
      return kOk;
    case ENOENT:
      return kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kPathNotFound;
    case EMFILE:
    case ENFILE:
      return kTooManyOpenFiles;
    case EBADF:
      return kInvalidHandle;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kDiskFull;
    case EIO:
      return kDeviceFailure;
    default:  // EACCES, EPERM, EROFS, ETXTBSY, EISDIR, EWOULDBLOCK, EEXIST, EOVERFLOW, ...
      return kAccessDenied;
  }
}

std::string host_words(ResultCode code, int last_error) {
  if (code == kReadPastEnd) return "Read past the end of file";
  if (code == kFileNotOpen) return "File not open";
  // The errno last met counts only when it gives this code: a code set without a host call
  // (a write cut short is a full disk) has no errno of its own.
  int error = last_error != 0 && result_of(last_error) == code ? last_error : errno_of(code);
  // The name resolver says ENOTDIR for a directory of the path that is missing as well as
  // for one that is no directory (and for a drive prefix); the host's tools say the first,
  // by far the more common, as ENOENT.
  if (error == ENOTDIR) error = ENOENT;
  if (error == 0) return "Error code " + std::to_string(code);
  return std::strerror(error);
}

ResultCode HostFailures::note(int error) {
  if (error != 0) last_error_ = error;
  return result_of(error);
}

}  // namespace tarv::platform
