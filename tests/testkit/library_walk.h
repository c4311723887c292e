// The update pass's walk over a library, for tests and fuzz targets that walk one as the job
// does: the frame of a job around the two files, and the module loop of the pass.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/host.h"
#include "support/copy_skip.h"
#include "support/module_cursor.h"

namespace tarv::testkit {

// How a walk ended, and what its target holds.
struct WalkResult {
  std::optional<int> code;  // the code that ended the job; none when the walk got through
  std::string bytes;        // the target's, read after the walk
};

// Opens `in` as the source and creates `out` as the target on `host`, in a job's frame of
// its own with unlimited memory, runs `body` on them with a copy buffer, and closes the
// target; a job that ends meanwhile is told by its code. Both files are closed at the end.
WalkResult walk_library(
    platform::Host& host, const std::string& in, const std::string& out,
    const std::function<void(support::CopyBuffer& buffer, support::ObjectFile& source,
                             support::ObjectFile& target)>& body);

// The update pass's module loop over `cursor`, from the unchanged start on (share_start) to
// the end marker and the flush of the last run: module n (counted from 0, SUM entries too)
// is copied when `copies(n)` says so and skipped otherwise, and a SUM entry is passed over
// by its descriptor. `taken`, when given, hears of each module n with what take said of it
// (nothing for a SUM entry).
void pass_modules(support::ModuleCursor& cursor, const std::function<bool(unsigned n)>& copies,
                  const std::function<void(unsigned n, const support::ModuleDescriptor& desc,
                                           const support::TakenModule& taken)>& taken = {});

}  // namespace tarv::testkit
