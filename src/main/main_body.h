// The main program: banner, configuration of the keyed store, the two phases of a job, the
// end-of-job line, and its exit routine mainexit, which closes what the job left open.
#pragma once

#include <optional>
#include <string_view>

#include "main/job_context.h"
#include "main/job_records.h"
#include "main/job_state.h"
#include "main/listing.h"
#include "store/store.h"
#include "support/copy_skip.h"
#include "support/runtime.h"
#include "support/support_layer.h"

namespace tarv {

inline constexpr std::string_view kBanner = "       TARV version 1.16,   1990.05.30   ";

class MainBody {
 public:
  MainBody(support::Runtime& rt, support::SupportLayer& support, store::Store& store);

  // Runs the job to its end; ends it through support::JobEnd.
  [[noreturn]] void run();
  void mainexit();
  // What the --json end record tells of the job that ended with `code`.
  JobOutcome outcome(std::uint16_t code) const;

 private:
  JobState job_;
  Listing listing_;
  std::optional<support::CopyBuffer> copybuffer_;
  JobContext ctx_;
};

}  // namespace tarv
