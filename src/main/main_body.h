// The main program: banner, configuration of the keyed store, the two phases of a job, the
// end-of-job line, and its exit routine mainexit, which closes what the job left open.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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
  // Writes `message` and ends the job with `code`.
  [[noreturn]] void fatal(std::string_view message, std::uint16_t code);
  void mainexit();

  support::Runtime& runtime() { return rt_; }
  support::SupportLayer& support() { return support_; }
  store::Store& store() { return store_; }
  Listing& listing() { return listing_; }
  // The copy buffer, taken from the heap the first time it is asked for.
  support::CopyBuffer& takecopybuffer();
  std::uint8_t* requestbuffer() { return requestbuffer_.data(); }

 private:
  support::Runtime& rt_;
  support::SupportLayer& support_;
  store::Store& store_;
  JobState job_;
  Listing listing_;
  std::optional<support::CopyBuffer> copybuffer_;
  RequestBytes requestbuffer_{};
};

}  // namespace tarv
