// Host failures as result codes.
#include "platform/host_errors.h"

#include <cerrno>

namespace tarv::platform {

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

}  // namespace tarv::platform
