// The job context: what the two phases of a job and the main program's exit routine reach,
// as one set of references built once by the main program: the run-time frame, the object
// file access, the parameters, the keyed store, the listing and the copy buffer.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>

#include "main/listing.h"
#include "store/store.h"
#include "support/copy_skip.h"
#include "support/object_file.h"
#include "support/parameters.h"
#include "support/runtime.h"

namespace tarv {

struct JobContext {
  support::Runtime& rt;
  support::ObjectAccess& objects;
  support::Parameters& params;
  store::Store& store;
  Listing& listing;
  std::optional<support::CopyBuffer>& copybuffer;  // empty until it is first taken

  // The copy buffer, taken from the job's heap the first time it is asked for (the update
  // pass asks once the old library is open) and kept to the end of the job.
  support::CopyBuffer& take_copy_buffer() {
    if (!copybuffer) copybuffer.emplace(rt);
    return *copybuffer;
  }

  // Writes `message` (whole: a name in it however long) and ends the job with `code`;
  // standard error gets "tarv: <subject>: <what>".
  [[noreturn]] void fatal(std::string_view message, std::uint16_t code, std::string_view subject,
                          std::string_view what) {
    rt.writeln(message);
    rt.diagnose(subject, what);
    rt.end_job(code);
  }
  // The same where standard error is to say the listing's line itself, without its marks
  // ("*** File ..." gives "tarv: File ...").
  [[noreturn]] void fatal(std::string_view message, std::uint16_t code) {
    std::string_view plain = message;
    plain.remove_prefix(std::min(plain.find_first_not_of("*!- "), plain.size()));
    fatal(message, code, {}, plain);
  }
};

}  // namespace tarv
