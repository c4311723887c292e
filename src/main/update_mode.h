// The operation of a job: what request building parses from the command and what the update
// pass, the listing and the job records act on.
#pragma once

#include <cstdint>

namespace tarv {

// The operation of a job as the listing head names it (remove stands for /DELETE).
enum class UpdateMode : std::uint8_t { insert, remove, extract };

}  // namespace tarv
