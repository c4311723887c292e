// The one place where a failure of the host (an errno value) becomes a result code of the
// I/O error message table. Every file operation of the POSIX host reports through it.
#pragma once

#include <string>

#include "platform/host.h"

namespace tarv::platform {

// The result code for the errno value of a failed host call (0 gives kOk). The errno of the
// last failure is kept beside it (see host_words).
ResultCode result_of(int error);

// The host's own words for a failure with result code `code`, as its other tools say them
// ("Permission denied", "No space left on device"): the text of the errno that last became
// that code, else of the errno that stands for the code (EACCES for 5, ENOSPC for 101, ...).
// A code that no errno gives (a read past the end) is said in words of its own.
std::string host_words(ResultCode code);

// Forgets the errno of the last failure: a job starts with none, so that the words of one
// job's failure never come from another's.
void forget_host_failure();

}  // namespace tarv::platform
