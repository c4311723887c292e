// The one place where a failure of the host (an errno value) becomes a result code of the
// I/O error message table. Every file operation of the POSIX host reports through it.
#pragma once

#include "platform/host.h"

namespace tarv::platform {

// The result code for the errno value of a failed host call (0 gives kOk).
ResultCode result_of(int error);

}  // namespace tarv::platform
